// CXMLEngineLibXML2: the XML engine over libxml2.
//
// Parsing is done by libxml2 without network access, without entity substitution and without
// loading any DTD; a document that declares entities is refused, so neither an entity bomb nor
// an external entity can take effect. Text that is not well-formed raises 459 and leaves the
// engine as it was (the caller's next save cannot destroy a file it failed to read). Documents
// beyond the limits of tavi_XMLLimits.h (size, nodes, attributes per element) raise 459 too.
//
// An element's value is its text: the pieces of text and CDATA between its comments, processing
// instructions and child elements are joined, from the first piece that counts to the last one
// that is not only white space (white space before and after that span is layout).
//
// Writing is our own: UTF-8 with the declaration line <?xml version="1.0" encoding="utf-8" ?>,
// one element per line indented by the given indent per level. Text that XML 1.0 cannot carry
// (control characters other than tab, LF and CR, unpaired surrogates, U+FFFE/U+FFFF) and names
// that are not XML names are refused with 87 (kind 2), since writing them would make a file
// that no parser reads back. A "]]>" in a CDATA value is split across two adjacent CDATA
// sections (which reading joins again), and a "--" in a comment is written as "- -". A CR in
// element text or tab/LF/CR in an attribute value is written as a character reference so that
// it reads back as it was; a CR inside a CDATA section reads back as LF (XML's line-end rule).
//
// Failures are CExceptionImplEx<CXMLEngineLibXML2>; file errors come from CBlob unchanged.
#pragma once

#include "core/xml/tavi_XMLEngine.h"
#include "core/xml/tavi_XMLLimits.h"
#include "core/base/tavi_blob.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavi {

class CXMLEngineLibXML2 : public CXMLEngine {
public:
    // Larger documents are refused (a guard against memory exhaustion); the limits of reading
    // are in tavi_XMLLimits.h.
    static constexpr size_t kMaxDocumentSize = CXMLLimits().m_nMaxDocumentSize;

    CXMLEngineLibXML2();
    // The root becomes a deep copy of the node: used to write a tree built elsewhere.
    explicit CXMLEngineLibXML2(const CXMLNode& root);
    CXMLEngineLibXML2(const CXMLEngineLibXML2&) = default;
    CXMLEngineLibXML2& operator=(const CXMLEngineLibXML2&) = default;
    // The root becomes a deep copy of the node (the document encoding stays).
    CXMLEngineLibXML2& operator=(const CXMLNode& root) override
    {
        CXMLEngine::operator=(root);
        return *this;
    }
    ~CXMLEngineLibXML2() override;

    // Reads the file (through CBlob) and parses it.
    void LoadFromFile(const std::wstring& path) override;
    // Writes the document with an indent of four spaces, through CBlob::SaveToFile (a temporary
    // file renamed over the target; removed on error).
    void SaveToFile(const std::wstring& path) override;
    // Builds the tree from XML text, adding to the engine's current content (callers parse into
    // a fresh engine). Malformed text raises 459 and leaves the engine unchanged.
    void Parse(const std::string& text) override;
    // The declaration line and the root element written with the indent.
    void Serialize(std::string& output, const std::string& indent) override;

    // The same with progress reports; the result is the source line reached.
    virtual std::int32_t LoadFromFile(const std::wstring& path, XMLProgressCallback callback, std::uintptr_t context);
    virtual std::int32_t Parse(const std::string& text, XMLProgressCallback callback, std::uintptr_t context);

    // The encoding named in the declaration of the last parsed document ("UTF-8" when none).
    const std::wstring& GetDocumentEncoding() const { return m_strEncoding; }

    // The DER bytes of the first X509Certificate of the XML-DSig Signature's KeyInfo/X509Data in
    // the document; empty when X509Data holds none. Raises 459 (not XML), 545 (no Signature with
    // KeyInfo), 519 (no X509Data).
    static CBlob GetSignatureCertificate(const CBlob& document);

private:
    std::int32_t ParseText(const char* data, size_t size, bool withProgress, XMLProgressCallback callback,
                           std::uintptr_t context);

    std::wstring m_strEncoding = L"UTF-8";
};

} // namespace Tavi
