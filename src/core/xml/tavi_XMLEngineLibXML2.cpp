// CXMLEngineLibXML2: loading, parsing and the signer certificate of an XML signature. The writer
// is in tavi_XMLWriter.cpp.
#include "core/xml/tavi_XMLEngineLibXML2.h"

#include "core/base/tavi_Base64.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/unicode.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <memory>

TAVI_SOURCE_FILE("src/tavi_XML")

namespace Tavi {

namespace {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

struct CtxtFree {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};
using CtxtPtr = std::unique_ptr<xmlParserCtxt, CtxtFree>;

struct XmlCharFree {
    void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharFree>;

// What a parse reports back through the context's private pointer.
struct ParseState {
    std::string firstError; // the first error libxml2 reported, with its line
    std::string refusal;    // why the document was refused (entity declarations)
};

ParseState* StateOf(void* userData)
{
    auto* ctxt = static_cast<xmlParserCtxt*>(userData);
    return ctxt ? static_cast<ParseState*>(ctxt->_private) : nullptr;
}

// libxml2's errors are collected for the exception text instead of going to stderr.
void OnStructuredError(void* userData, xmlError* error)
{
    ParseState* state = StateOf(userData);
    if (!state || !error || error->level < XML_ERR_ERROR || !state->firstError.empty())
        return;
    std::string message = error->message ? error->message : "unknown error";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    state->firstError = FormatStringA("line %d: %s", error->line, message.c_str());
}

// Entity declarations are refused outright: they are the road to entity bombs and to external
// entities that name local files or network addresses. None of our documents declares any.
void Refuse(void* userData, const xmlChar* name)
{
    ParseState* state = StateOf(userData);
    if (state && state->refusal.empty())
        state->refusal = FormatStringA("entity declarations are not accepted (entity '%s')",
                                       name ? reinterpret_cast<const char*>(name) : "");
    xmlStopParser(static_cast<xmlParserCtxt*>(userData));
}

void OnEntityDecl(void* userData, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    Refuse(userData, name);
}

void OnUnparsedEntityDecl(void* userData, const xmlChar* name, const xmlChar*, const xmlChar*, const xmlChar*)
{
    Refuse(userData, name);
}

[[noreturn]] void ThrowParseError(const std::string& detail)
{
    TAVI_THROW(CXMLEngineLibXML2, CErrorIdSpec(459, 0), ToWide(detail));
}

// Parses a whole document safely or raises 459: no network, no entity substitution, no DTD
// loading or attribute defaults, libxml2's own size and depth limits kept (no XML_PARSE_HUGE).
DocPtr ParseDocument(const char* data, size_t size)
{
    if (size > static_cast<size_t>(INT_MAX))
        ThrowParseError(FormatStringA("the document is too large (%zu bytes)", size));
    if (size == 0)
        ThrowParseError("the document is empty");
    const std::string beyond = CheckXMLLimits(data, size, GetXMLLimits());
    if (!beyond.empty())
        ThrowParseError(beyond);

    xmlInitParser();
    CtxtPtr ctxt(xmlCreateMemoryParserCtxt(data, static_cast<int>(size)));
    if (!ctxt || !ctxt->sax)
        ThrowParseError("libxml2 could not create a parser");

    ParseState state;
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_BIG_LINES);
    // Stated again, whatever process-wide defaults another library may have changed.
    ctxt->replaceEntities = 0;
    ctxt->loadsubset = 0;
    ctxt->validate = 0;
    ctxt->_private = &state;
    ctxt->sax->serror = OnStructuredError;
    ctxt->sax->entityDecl = OnEntityDecl;
    ctxt->sax->unparsedEntityDecl = OnUnparsedEntityDecl;

    xmlParseDocument(ctxt.get());
    DocPtr doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;

    if (!state.refusal.empty())
        ThrowParseError(state.refusal);
    if (!ctxt->wellFormed || !doc)
        ThrowParseError(state.firstError.empty() ? std::string("the document is not well-formed") : state.firstError);
    if (!xmlDocGetRootElement(doc.get()))
        ThrowParseError("the document has no root element");
    return doc;
}

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Narrow(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : std::string(); }

// Reads libxml2 elements into nodes, optionally carrying the source line for progress reports.
// Each child of the libxml2 tree is freed once it has been read, so that the two trees are not
// both whole in memory at once.
class CTreeReader {
public:
    CTreeReader(bool withProgress, XMLProgressCallback callback, std::uintptr_t context)
        : m_bProgress(withProgress), m_callback(callback), m_context(context)
    {
    }

    // Reads element into node (consuming element's children); true when a text value was taken.
    bool Read(xmlNode* element, CXMLNode& node)
    {
        node.SetName(Narrow(element->name));

        std::vector<CXMLAttribute> attributes;
        for (const xmlAttr* a = element->properties; a; a = a->next) {
            // Character and predefined references are already resolved in the children.
            XmlCharPtr value(xmlNodeListGetString(element->doc, a->children, 1));
            CXMLAttribute attribute;
            attribute.SetName(Narrow(a->name));
            attribute.SetValue(velmora::win::Utf8ToWide(Narrow(value.get())));
            attributes.push_back(attribute);
        }
        node.SetAttributes(attributes);

        // The pieces of text, kept in the libxml2 tree until the element is read.
        std::vector<xmlNode*> pieces;
        for (xmlNode* c = element->children; c;) {
            xmlNode* next = c->next;
            const bool comment = c->type == XML_COMMENT_NODE;
            if (c->type == XML_ELEMENT_NODE) {
                std::unique_ptr<CXMLNode> child(new CXMLNode);
                Read(c, *child);
                node.GetChildren().push_back(child.get());
                child.release(); // owned by node
                Free(c);
            } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                pieces.push_back(c);
            } else {
                Free(c); // comments and processing instructions are not kept
            }
            if (m_bProgress && next && !comment) {
                const long line = xmlGetLineNo(next);
                if (line >= 0)
                    m_nLine = static_cast<std::int32_t>(line);
            }
            c = next;
        }
        const bool valueTaken = TakeText(pieces, node);
        for (xmlNode* piece : pieces)
            Free(piece);
        if (m_bProgress && m_callback) {
            std::int32_t progress = m_nLine / 200;
            m_callback(&progress, m_context);
        }
        return valueTaken;
    }

    std::int32_t Line() const { return m_nLine; }

private:
    static void Free(xmlNode* node)
    {
        xmlUnlinkNode(node);
        xmlFreeNode(node);
    }

    static const char* Content(const xmlNode* piece)
    {
        return piece->content ? reinterpret_cast<const char*>(piece->content) : "";
    }

    // The element's value: the pieces from the first that counts to the last that is not blank,
    // joined. False (and the node untouched) when no piece counts.
    bool TakeText(const std::vector<xmlNode*>& pieces, CXMLNode& node) const
    {
        size_t first = pieces.size();
        for (size_t i = 0; i < pieces.size() && first == pieces.size(); ++i)
            if (Counts(Content(pieces[i])))
                first = i;
        if (first == pieces.size())
            return false;
        size_t last = first;
        for (size_t i = first + 1; i < pieces.size(); ++i)
            if (!IsBlankOnly(Content(pieces[i])))
                last = i;
        bool cdata = false;
        std::wstring value;
        if (first == last) {
            value = velmora::win::Utf8ToWide(Content(pieces[first]));
            cdata = pieces[first]->type == XML_CDATA_SECTION_NODE;
        } else {
            std::string text;
            for (size_t i = first; i <= last; ++i) {
                text += Content(pieces[i]);
                cdata = cdata || pieces[i]->type == XML_CDATA_SECTION_NODE;
            }
            value = velmora::win::Utf8ToWide(text);
        }
        node.SwapValue(value);
        if (cdata)
            node.SetCData(true);
        return true;
    }

    // Text made only of blanks is layout; with progress, text that begins with a blank is too.
    bool Counts(const char* text) const
    {
        if (m_bProgress)
            return *text != '\0' && !IsXmlBlank(*text);
        return !IsBlankOnly(text);
    }

    static bool IsBlankOnly(const char* text)
    {
        for (; *text; ++text)
            if (!IsXmlBlank(*text))
                return false;
        return true;
    }

    bool m_bProgress;
    XMLProgressCallback m_callback;
    std::uintptr_t m_context;
    std::int32_t m_nLine = 0;
};

const xmlChar* const kDSigNs = reinterpret_cast<const xmlChar*>("http://www.w3.org/2000/09/xmldsig#");

bool IsDSigElement(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name)) &&
           node->ns && xmlStrEqual(node->ns->href, kDSigNs);
}

// The first element of that name in the signature namespace: the node, its following siblings
// and all their descendants, depth first.
const xmlNode* FindDSigNode(const xmlNode* node, const char* name)
{
    for (; node; node = node->next) {
        if (IsDSigElement(node, name))
            return node;
        if (const xmlNode* found = FindDSigNode(node->children, name))
            return found;
    }
    return nullptr;
}

const xmlNode* FindDSigChild(const xmlNode* parent, const char* name)
{
    for (const xmlNode* c = parent->children; c; c = c->next)
        if (IsDSigElement(c, name))
            return c;
    return nullptr;
}

} // namespace

CXMLEngineLibXML2::CXMLEngineLibXML2() = default;

CXMLEngineLibXML2::CXMLEngineLibXML2(const CXMLNode& root) : CXMLEngine(root) {}

CXMLEngineLibXML2::~CXMLEngineLibXML2() = default;

void CXMLEngineLibXML2::LoadFromFile(const std::wstring& path)
{
    TAVI_TRACE(L"CXMLEngineLibXML2::LoadFromFile()");
    CBlob data;
    data.LoadFromFile(path, 0, GetXMLLimits().m_nMaxDocumentSize);
    ParseText(reinterpret_cast<const char*>(data.GetData()), data.GetSize(), false, nullptr, 0);
}

std::int32_t CXMLEngineLibXML2::LoadFromFile(const std::wstring& path, XMLProgressCallback callback,
                                             std::uintptr_t context)
{
    TAVI_TRACE(L"CXMLEngineLibXML2::LoadFromFile()");
    CBlob data;
    data.LoadFromFile(path, 0, GetXMLLimits().m_nMaxDocumentSize);
    return ParseText(reinterpret_cast<const char*>(data.GetData()), data.GetSize(), true, callback, context);
}

void CXMLEngineLibXML2::SaveToFile(const std::wstring& path)
{
    TAVI_TRACE(L"CXMLEngineLibXML2::SaveToFile()");
    std::string text;
    Serialize(text, "    ");
    CBlob data(text.data(), text.size());
    data.SaveToFile(path, true);
}

void CXMLEngineLibXML2::Parse(const std::string& text)
{
    TAVI_TRACE(L"CXMLEngineLibXML2::Parse()");
    ParseText(text.data(), text.size(), false, nullptr, 0);
}

std::int32_t CXMLEngineLibXML2::Parse(const std::string& text, XMLProgressCallback callback, std::uintptr_t context)
{
    TAVI_TRACE(L"CXMLEngineLibXML2::Parse()");
    return ParseText(text.data(), text.size(), true, callback, context);
}

std::int32_t CXMLEngineLibXML2::ParseText(const char* data, size_t size, bool withProgress,
                                          XMLProgressCallback callback, std::uintptr_t context)
{
    DocPtr doc = ParseDocument(data ? data : "", size);
    xmlNode* rootElement = xmlDocGetRootElement(doc.get());

    // The tree is read aside first, so that a failure leaves the engine as it was.
    CTreeReader reader(withProgress, callback, context);
    CXMLNode root;
    const bool valueTaken = reader.Read(rootElement, root);
    std::wstring encoding = doc->encoding ? ToWide(Narrow(doc->encoding)) : std::wstring(L"UTF-8");
    doc.reset();

    std::vector<CXMLNode*>& children = GetChildren();
    children.reserve(children.size() + root.GetChildren().size());
    SetName(root.GetName());
    SetAttributes(root.GetAttributes());
    if (valueTaken) {
        std::wstring value;
        root.SwapValue(value);
        SwapValue(value);
        if (root.IsCData())
            SetCData(true);
    }
    children.insert(children.end(), root.GetChildren().begin(), root.GetChildren().end());
    root.GetChildren().clear(); // the children now belong to the engine
    m_strEncoding.swap(encoding);
    return reader.Line();
}

CBlob CXMLEngineLibXML2::GetSignatureCertificate(const CBlob& document)
{
    TAVI_TRACE(L"CXMLEngineLibXML2::GetSignatureCertificate()");
    const auto* data = reinterpret_cast<const char*>(document.GetData());
    DocPtr doc = ParseDocument(data ? data : "", document.GetSize());

    const xmlNode* signature = FindDSigNode(xmlDocGetRootElement(doc.get()), "Signature");
    const xmlNode* keyInfo = signature ? FindDSigChild(signature, "KeyInfo") : nullptr;
    if (!keyInfo)
        TAVI_THROW(CXMLEngineLibXML2, CErrorIdSpec(545, 0));
    const xmlNode* x509Data = FindDSigChild(keyInfo, "X509Data");
    if (!x509Data)
        TAVI_THROW(CXMLEngineLibXML2, CErrorIdSpec(519, 0));

    for (const xmlNode* c = x509Data->children; c; c = c->next) {
        if (!IsDSigElement(c, "X509Certificate"))
            continue;
        XmlCharPtr content(xmlNodeGetContent(c));
        const std::string text = Narrow(content.get());
        size_t room = 0;
        CBase64Engine::DecodeTolerant(text.data(), text.size(), nullptr, &room);
        CBlob der(room);
        if (room && !CBase64Engine::DecodeTolerant(text.data(), text.size(), der.GetData(), &room))
            TAVI_THROW(CXMLEngineLibXML2, CErrorIdSpec(461, 0));
        der.Resize(room);
        return der;
    }
    return CBlob();
}

} // namespace Tavi
