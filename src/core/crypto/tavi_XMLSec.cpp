#include "core/crypto/tavi_XMLSec.h"

#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_XMLSecGost.h"
#include "core/xml/tavi_XMLEngineLibXML2.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/utils/tavi_utils.h"

#include <climits>
#include <memory>
#include <mutex>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <xmlsec/errors.h>
#include <xmlsec/openssl/app.h>
#include <xmlsec/openssl/crypto.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

TAVI_SOURCE_FILE("src/crypto/tavi_XMLSec")

namespace Tavi::Crypto {

namespace {

constexpr int kKeysManagerFailed = 545;
constexpr int kVerificationFailed = 232;
constexpr int kNoDocument = 459;

constexpr DWORD kCertEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD kSignatureAlgClass = 0x2000;

struct KeysMngrDeleter {
    void operator()(xmlSecKeysMngrPtr p) const { xmlSecKeysMngrDestroy(p); }
};
struct KeyDeleter {
    void operator()(xmlSecKeyPtr p) const { xmlSecKeyDestroy(p); }
};
struct DSigCtxDeleter {
    void operator()(xmlSecDSigCtxPtr p) const { xmlSecDSigCtxDestroy(p); }
};
struct ParserCtxtDeleter {
    void operator()(xmlParserCtxtPtr p) const { xmlFreeParserCtxt(p); }
};
using KeysMngrPtr = std::unique_ptr<xmlSecKeysMngr, KeysMngrDeleter>;
using KeyPtr = std::unique_ptr<xmlSecKey, KeyDeleter>;
using DSigCtxPtr = std::unique_ptr<xmlSecDSigCtx, DSigCtxDeleter>;
using ParserCtxtPtr = std::unique_ptr<xmlParserCtxt, ParserCtxtDeleter>;

// xmlsec's error reports go to our log (xmlsec prints them to stderr otherwise).
void OnXmlSecError(const char* file, int line, const char* func, const char* errorObject, const char* errorSubject,
                   int reason, const char* msg)
{
    const std::wstring text =
        FormatString(L"xmlsec: %s:%d %s: object=%s subject=%s reason=%d: %s", file ? file : "", line, func ? func : "",
                     errorObject ? errorObject : "", errorSubject ? errorSubject : "", reason, msg ? msg : "");
    LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_DEBUG, text);
}

// xmlsec and its OpenSSL back end, started once for the process and never shut down here: a
// checker's end must not pull the library from under another checker.
std::once_flag g_xmlSecOnce;
bool g_xmlSecReady = false;

void StartXmlSec()
{
    xmlInitParser();
    if (xmlSecInit() < 0) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_ERROR, L"xmlSecInit() failed");
        return;
    }
    if (xmlSecCheckVersion() != 1) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_ERROR, L"The xmlsec library version does not fit");
        return;
    }
    if (xmlSecOpenSSLAppInit(nullptr) < 0 || xmlSecOpenSSLInit() < 0) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_ERROR, L"xmlsec's OpenSSL back end failed to start");
        return;
    }
    // Set last: the initialisation steps may install xmlsec's default (stderr) reporter.
    xmlSecErrorsSetCallback(OnXmlSecError);
    if (!XMLSecGost::Register())
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"The GOST transforms could not be registered");
    g_xmlSecReady = true;
}

bool EnsureXmlSec()
{
    std::call_once(g_xmlSecOnce, StartXmlSec);
    return g_xmlSecReady;
}

// Entity declarations are refused, as the XML layer refuses them.
void OnEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    auto* parser = static_cast<xmlParserCtxtPtr>(ctx);
    *static_cast<bool*>(parser->_private) = true;
    xmlStopParser(parser);
}

void OnUnparsedEntityDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* parser = static_cast<xmlParserCtxtPtr>(ctx);
    *static_cast<bool*>(parser->_private) = true;
    xmlStopParser(parser);
}

void OnQuietError(void*, xmlErrorPtr) {}

} // namespace

CXMLSec::CXMLSec() = default;

CXMLSec::CXMLSec(const CBlob& document)
{
    ParseDocument(document);
}

CXMLSec::CXMLSec(const CBlob& document, const CProvInfos* providers, const wchar_t* pkcs11Folder)
{
    Init(document, providers, pkcs11Folder);
}

CXMLSec::~CXMLSec()
{
    if (m_pDocument)
        xmlFreeDoc(m_pDocument);
}

void CXMLSec::ParseDocument(const CBlob& document)
{
    if (m_pDocument) {
        xmlFreeDoc(m_pDocument);
        m_pDocument = nullptr;
    }
    const size_t size = document.GetSize();
    if (size == 0 || size > CXMLEngineLibXML2::kMaxDocumentSize || size > static_cast<size_t>(INT_MAX))
        return;
    xmlInitParser();
    ParserCtxtPtr ctxt(
        xmlCreateMemoryParserCtxt(reinterpret_cast<const char*>(document.GetData()), static_cast<int>(size)));
    if (!ctxt || !ctxt->sax)
        return;
    bool refused = false;
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET);
    // Stated again, whatever process-wide defaults another library may have changed.
    ctxt->replaceEntities = 0;
    ctxt->loadsubset = 0;
    ctxt->validate = 0;
    ctxt->_private = &refused;
    ctxt->sax->entityDecl = OnEntityDecl;
    ctxt->sax->unparsedEntityDecl = OnUnparsedEntityDecl;
    ctxt->sax->serror = OnQuietError;
    xmlParseDocument(ctxt.get());
    xmlDocPtr doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    if (refused || !ctxt->wellFormed) {
        if (doc)
            xmlFreeDoc(doc);
        return;
    }
    m_pDocument = doc;
}

void CXMLSec::Init(const CBlob& document, const CProvInfos* providers, const wchar_t* pkcs11Folder)
{
    TAVI_TRACE(L"CXMLSec::Init()");
    m_SignerCertificate = CXMLEngineLibXML2::GetSignatureCertificate(document);

    CCertificate certificate;
    certificate.CreateCertificateContext(m_SignerCertificate, kCertEncoding);
    const std::string oid = certificate.GetSignatureAlgorithmOid();
    const ALG_ID algId = CUtils::OIDToAlgId(oid.c_str());

    m_pEngine = CEngine::CreatePreferredEngine(algId, kSignatureAlgClass, providers, pkcs11Folder, false);
    m_dwProvKind = m_pEngine->GetProvInfo().m_dwKind;

    // Every engine kind is checked with xmlsec's OpenSSL back end here; a failure to start it
    // shows as 545 or 232 in Verify.
    EnsureXmlSec();
    ParseDocument(document);
}

DWORD CXMLSec::Verify()
{
    TAVI_TRACE(L"CXMLSec::Verify()");
    // Without a signer certificate there is no key to check the signature with.
    if (m_SignerCertificate.GetSize() == 0 || m_pEngine.IsNull())
        return VS_UNSUFFICIENT_INFO;
    if (m_SignerCertificate.GetSize() > 0xFFFFFFFFu)
        TAVI_THROW(CXMLSec, CErrorIdSpec(kKeysManagerFailed, 0));
    const xmlSecByte* certData = m_SignerCertificate.GetData();
    const auto certSize = static_cast<xmlSecSize>(m_SignerCertificate.GetSize());

    KeysMngrPtr manager(EnsureXmlSec() ? xmlSecKeysMngrCreate() : nullptr);
    if (!manager || xmlSecOpenSSLAppDefaultKeysMngrInit(manager.get()) < 0)
        TAVI_THROW(CXMLSec, CErrorIdSpec(kKeysManagerFailed, 0));
    if (xmlSecOpenSSLAppKeysMngrCertLoadMemory(manager.get(), certData, certSize, xmlSecKeyDataFormatCertDer,
                                               xmlSecKeyDataTypeUnknown) < 0)
        TAVI_THROW(CXMLSec, CErrorIdSpec(kKeysManagerFailed, 0));

    KeyPtr key(
        XMLSecGost::IsGostCertificate(certData, certSize)
            ? XMLSecGost::KeyFromCertificate(certData, certSize)
            : xmlSecOpenSSLAppKeyLoadMemory(certData, certSize, xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr));
    if (!key)
        TAVI_THROW(CXMLSec, CErrorIdSpec(kKeysManagerFailed, 0));
    // The signature context gets a key of its own, so that the signature is checked with the key
    // of the embedded certificate; the manager keeps the original.
    KeyPtr signKey(xmlSecKeyDuplicate(key.get()));
    if (!signKey)
        TAVI_THROW(CXMLSec, CErrorIdSpec(kKeysManagerFailed, 0));
    if (xmlSecOpenSSLAppDefaultKeysMngrAdoptKey(manager.get(), key.get()) < 0)
        TAVI_THROW(CXMLSec, CErrorIdSpec(kKeysManagerFailed, 0));
    key.release(); // adopted: the keys manager frees it

    DSigCtxPtr context(xmlSecDSigCtxCreate(manager.get()));
    if (!context)
        TAVI_THROW(CXMLSec, CErrorIdSpec(kVerificationFailed, 0));
    context->signKey = signKey.release(); // adopted: xmlSecDSigCtxDestroy frees it
    // References may point only into this document: no files, no network.
    context->enabledReferenceUris = xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
    context->transformCtx.enabledUris = xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
    // Every registered transform may appear in a Reference except XSLT, whose stylesheets are
    // programs taken from the document.
    xmlSecPtrListPtr ids = xmlSecTransformIdsGet();
    for (xmlSecSize i = 0, n = xmlSecPtrListGetSize(ids); i < n; ++i) {
        auto id = static_cast<xmlSecTransformId>(xmlSecPtrListGetItem(ids, i));
        if (id && id != xmlSecTransformXsltId && xmlSecDSigCtxEnableReferenceTransform(context.get(), id) < 0)
            TAVI_THROW(CXMLSec, CErrorIdSpec(kVerificationFailed, 0));
    }

    xmlNodePtr root = m_pDocument ? xmlDocGetRootElement(m_pDocument) : nullptr;
    if (!root)
        TAVI_THROW(CXMLSec, CErrorIdSpec(kNoDocument, 0));
    xmlNodePtr signature = xmlSecFindNode(root, xmlSecNodeSignature, xmlSecDSigNs);
    if (!signature || xmlSecDSigCtxVerify(context.get(), signature) < 0)
        TAVI_THROW(CXMLSec, CErrorIdSpec(kVerificationFailed, 0));

    const xmlSecTransformPtr method = context->signMethod;
    m_strSignatureMethod = (method && method->id && method->id->name)
                               ? ToWide(std::string(reinterpret_cast<const char*>(method->id->name)))
                               : std::wstring();
    return context->status == xmlSecDSigStatusSucceeded ? VS_CORRECT : VS_UNCORRECT;
}

} // namespace Tavi::Crypto
