// CXmlStoreFile<Owner>: the file side that the XML stores (profiles, dictionaries, certificate
// requests) share.
//
// Loading reads and parses the whole file (XML from outside: no network, no entities, no DTD,
// bounded sizes; see tavi_XMLEngineLibXML2.h), checks the root element's name (459) and hands the
// root to the store, which builds its new content aside and takes it only when all of it was read.
// Any failure (a missing or unreadable file, text that is no XML, a wrong root, one malformed
// value) is logged at WARN, leaves the store empty and is raised as the store's load id around the
// cause: a store never reports a file it could not read as an empty one.
//
// Saving writes the whole document through a temporary file that is synced and renamed over the
// target (OutputFile), so the file is the old one or the new one, never a torn mix. After a failed
// Load the store refuses to save over a file at its path (740): its empty content would replace
// profiles it never read. A later successful Load lifts the refusal; so does the file's removal.
#pragma once

#include "core/base/tavi_exception.h"
#include "core/xml/tavi_XMLEngineLibXML2.h"
#include "platform/win/unicode.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace Tavi {

// The value forms the XML records share: a number as an unsigned 32-bit decimal stored as its bits
// ("-1" is -1, "" is 0; trailing characters or overflow raise 602), a blob as hexadecimal (an empty
// text is an empty blob; other characters raise 13).
inline int XmlNumber(const CXMLNode& node)
{
    unsigned int value = 0;
    node.GetValue(value);
    return static_cast<int>(value);
}

inline CBlob XmlBlob(const CXMLNode& node)
{
    CBlob blob;
    node.GetValue(blob, true);
    return blob;
}

// The store did not read the file at its path at its last Load; it does not overwrite it.
inline constexpr int kUnreadStoreFile = 740;

template <class Owner>
class CXmlStoreFile {
public:
    // source: the name the store's exceptions and log lines record; loadId: the id (kind 0) around
    // a failed Load's cause.
    CXmlStoreFile(const char* source, int loadId, std::wstring path)
        : m_source(source), m_loadId(loadId), m_filePath(std::move(path))
    {
    }
    CXmlStoreFile(const CXmlStoreFile&) = default;
    // A store's assignment copies records, never where they are kept.
    CXmlStoreFile& operator=(const CXmlStoreFile&) { return *this; }
    virtual ~CXmlStoreFile() = default;

    const std::wstring& GetFilePath() const { return m_filePath; }
    // True from a failed Load until a successful one.
    bool LoadFailed() const { return m_loadFailed; }

protected:
    // Parses the file, checks the root's name, then read(root). On failure reset() runs and the
    // failure is raised as described above.
    template <class Read, class Reset>
    void LoadDocument(const char* rootName, Read&& read, Reset&& reset)
    {
        try {
            CXMLEngineLibXML2 document;
            document.LoadFromFile(m_filePath);
            if (document.GetName() != rootName)
                throw CExceptionImplEx<Owner>(m_source, __LINE__, CErrorIdSpec(459, 0),
                                              L"The root element is not " + ToWide(std::string(rootName)));
            read(static_cast<const CXMLNode&>(document));
            m_loadFailed = false;
        } catch (const std::exception& e) {
            reset();
            m_loadFailed = true;
            WrapAndRethrow<Owner>(m_source, __LINE__, e, CErrorIdSpec(m_loadId, 0), m_filePath);
        } catch (...) {
            reset();
            m_loadFailed = true;
            WrapUnknownAndRethrow<Owner>(m_source, __LINE__);
        }
    }

    // Writes the document over the file (failures of the XML layer pass unchanged).
    void SaveDocument(CXMLEngineLibXML2& document)
    {
        std::error_code ec;
        if (m_loadFailed && std::filesystem::exists(std::filesystem::path(velmora::win::WideToUtf8(m_filePath)), ec))
            throw CExceptionImplEx<Owner>(m_source, __LINE__, CErrorIdSpec(kUnreadStoreFile, 0), m_filePath);
        document.SaveToFile(m_filePath);
    }

private:
    const char* m_source;
    int m_loadId;
    std::wstring m_filePath;
    bool m_loadFailed = false;
};

} // namespace Tavi
