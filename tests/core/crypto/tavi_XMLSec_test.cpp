// ctest-labels: unit peer
// XML signature checking. RSA documents are signed by the xmlsec1 program with a key and a
// self-signed certificate made by openssl; GOST R 34.10-2012 documents are signed through our own
// xmlsec transforms and checked a second time without xmlsec (libxml2 canonicalisation, the
// GOST R 34.11-2012 digest and the signature checked by OpenSSL with the gost engine).
#include "core/crypto/tavi_XMLSec.h"
#include "core/crypto/tavi_ProviderBackend.h"
#include "core/crypto/tavi_ProviderKnownBase.h"
#include "core/crypto/tavi_XMLSecGost.h"
#include "core/base/tavi_exception.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <libxml/c14n.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpathInternals.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::HaveProgram;
using velmora::test::ReadFile;
using velmora::test::RunCommand;
using velmora::test::TempDir;
using velmora::test::WriteFile;

namespace {

CBlob ToBlob(const std::string& s)
{
    return CBlob(s.data(), s.size());
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const auto pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos)
        text.replace(pos, from.size(), to);
    return text;
}

// The error id of the outermost record of a failure (the one the raising level gave).
int OuterErrorIdOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CException& e) {
        return std::stoi(e.GetInfo().m_strCode);
    }
    return -1;
}

int ErrorIdOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return GetOriginalErrorCode(e);
    }
    return -1;
}

std::string Base64(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Unbase64(std::string text)
{
    std::string clean;
    for (char c : text)
        if (!isspace(static_cast<unsigned char>(c)))
            clean += c;
    std::string out(clean.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0)
        return {};
    if (clean.size() >= 1 && clean[clean.size() - 1] == '=')
        --n;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=')
        --n;
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string Template(const std::string& signatureMethod, const std::string& digestMethod,
                     const std::string& certificate = std::string(), const std::string& referenceUri = std::string())
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Envelope xmlns=\"urn:velmora:test\">\n"
           "  <Data>Hello, signed world!</Data>\n"
           "  <Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">\n"
           "    <SignedInfo>\n"
           "      <CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>\n"
           "      <SignatureMethod Algorithm=\"" +
           signatureMethod +
           "\"/>\n"
           "      <Reference URI=\"" +
           referenceUri +
           "\">\n"
           "        <Transforms>\n"
           "          <Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>\n"
           "        </Transforms>\n"
           "        <DigestMethod Algorithm=\"" +
           digestMethod +
           "\"/>\n"
           "        <DigestValue/>\n"
           "      </Reference>\n"
           "    </SignedInfo>\n"
           "    <SignatureValue/>\n"
           "    <KeyInfo><X509Data><X509Certificate>" +
           certificate +
           "</X509Certificate></X509Data></KeyInfo>\n"
           "  </Signature>\n"
           "</Envelope>\n";
}

const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
const char* kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";

// An RSA key and self-signed certificate from openssl, and documents signed with them by xmlsec1.
class XMLSecRsaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TempDir>();
        if (!HaveProgram("openssl") || !HaveProgram("xmlsec1"))
            return;
        const std::string key = (*s_dir / "key.pem").string();
        const std::string cert = (*s_dir / "cert.pem").string();
        const std::string certDer = (*s_dir / "cert.der").string();
        auto r = RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                             "-subj", "/CN=Velmora XML signature test", "-days", "30", "-sha256"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = RunCommand({"openssl", "x509", "-in", cert, "-outform", "DER", "-out", certDer});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        s_certDer = ReadFile(certDer);
        s_signed = Sign(Template(kRsaSha256, kSha256), "signed.xml");
        s_other = MakeOtherCertificate();
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override
    {
        if (s_signed.empty())
            GTEST_SKIP() << "openssl or xmlsec1 is missing";
    }

    static std::string Sign(const std::string& templ, const std::string& name)
    {
        const std::string in = (*s_dir / (name + ".in")).string();
        const std::string out = (*s_dir / name).string();
        WriteFile(in, templ);
        const std::string keyAndCert = (*s_dir / "key.pem").string() + "," + (*s_dir / "cert.pem").string();
        auto r = RunCommand({"xmlsec1", "--sign", "--privkey-pem", keyAndCert, "--output", out, in});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.exitCode == 0 ? ReadFile(out) : std::string();
    }

    static std::string MakeOtherCertificate()
    {
        const std::string key = (*s_dir / "other.key").string();
        const std::string cert = (*s_dir / "other.der").string();
        auto r = RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-outform",
                             "DER", "-out", cert, "-subj", "/CN=Someone else", "-days", "30"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadFile(cert);
    }

    static std::string EmbeddedCertificateBase64(const std::string& document)
    {
        const auto a = document.find("<X509Certificate>") + std::strlen("<X509Certificate>");
        const auto b = document.find("</X509Certificate>");
        return document.substr(a, b - a);
    }

    CProvInfos m_providers;
    static std::unique_ptr<TempDir> s_dir;
    static std::string s_certDer;
    static std::string s_signed;
    static std::string s_other;
};

std::unique_ptr<TempDir> XMLSecRsaTest::s_dir;
std::string XMLSecRsaTest::s_certDer;
std::string XMLSecRsaTest::s_signed;
std::string XMLSecRsaTest::s_other;

TEST_F(XMLSecRsaTest, DocumentSignedByXmlsec1IsCorrect)
{
    CXMLSec checker(ToBlob(s_signed), &m_providers, L"");
    EXPECT_EQ(checker.m_dwProvKind, PROVINFO_KIND_OPENSSL_FALLBACK);
    EXPECT_EQ(checker.Verify(), VS_CORRECT);
    EXPECT_EQ(checker.m_strSignatureMethod, L"rsa-sha256");
    EXPECT_TRUE(checker.m_SignerCertificate == ToBlob(s_certDer));
    // Verifying again gives the same answer.
    EXPECT_EQ(checker.Verify(), VS_CORRECT);
}

TEST_F(XMLSecRsaTest, CheckedWithTheCryptoApiEngineWhenAProviderFits)
{
    ASSERT_EQ(RegisterOwnProviders(), 0L);
    CProvInfos providers;
    providers.EnumProvInfos(PROVINFO_ALGORITHMS, nullptr, kOwnRsaAesProviderName, false, 0);
    ASSERT_EQ(providers.size(), 1u);
    CXMLSec checker(ToBlob(s_signed), &providers, L"");
    EXPECT_EQ(checker.m_dwProvKind, PROVINFO_KIND_CAPI);
    EXPECT_EQ(checker.Verify(), VS_CORRECT);
}

TEST_F(XMLSecRsaTest, TamperedDocumentsAreUncorrect)
{
    struct Case {
        const char* what;
        std::string document;
    };
    std::string badSignature = s_signed;
    const auto value = badSignature.find("<SignatureValue>") + std::strlen("<SignatureValue>") + 10;
    badSignature[value] = badSignature[value] == 'A' ? 'B' : 'A';
    const std::string otherCert = Replace(s_signed, EmbeddedCertificateBase64(s_signed), Base64(s_other));
    const Case cases[] = {
        {"signed content changed", Replace(s_signed, "Hello, signed world!", "Hello, signed world?")},
        {"element added", Replace(s_signed, "</Data>", "</Data><More/>")},
        {"signature value changed", badSignature},
        {"certificate of someone else", otherCert},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CXMLSec checker(ToBlob(c.document), &m_providers, L"");
        EXPECT_EQ(checker.Verify(), VS_UNCORRECT);
        EXPECT_EQ(checker.m_strSignatureMethod, L"rsa-sha256");
    }
}

TEST_F(XMLSecRsaTest, DocumentsWithoutUsableKeyInfoFailInInit)
{
    const auto keyInfoStart = s_signed.find("<KeyInfo>");
    const auto keyInfoEnd = s_signed.find("</KeyInfo>") + std::strlen("</KeyInfo>");
    const std::string noKeyInfo = s_signed.substr(0, keyInfoStart) + s_signed.substr(keyInfoEnd);
    const std::string noX509Data =
        s_signed.substr(0, keyInfoStart) + "<KeyInfo><KeyName>k</KeyName></KeyInfo>" + s_signed.substr(keyInfoEnd);
    const std::string noSignature = "<Envelope><Data>x</Data></Envelope>";
    const std::string notACertificate =
        Replace(s_signed, EmbeddedCertificateBase64(s_signed), Base64("not a certificate"));
    const std::string emptyCertificate = Replace(s_signed, EmbeddedCertificateBase64(s_signed), "");

    EXPECT_EQ(ErrorIdOf([&] { CXMLSec c(ToBlob(noKeyInfo), &m_providers, L""); }), 545);
    EXPECT_EQ(ErrorIdOf([&] { CXMLSec c(ToBlob(noSignature), &m_providers, L""); }), 545);
    EXPECT_EQ(ErrorIdOf([&] { CXMLSec c(ToBlob(noX509Data), &m_providers, L""); }), 519);
    // The certificate object's failure comes through unchanged: 418 over the layer's error.
    EXPECT_EQ(OuterErrorIdOf([&] { CXMLSec c(ToBlob(notACertificate), &m_providers, L""); }), 418);
    const auto inner = static_cast<unsigned>(ErrorIdOf([&] { CXMLSec c(ToBlob(notACertificate), &m_providers, L""); }));
    EXPECT_EQ(inner & 0xFFFFFF00u, 0x80093100u) << std::hex << inner; // a CRYPT_E_ASN1_* code
    EXPECT_EQ(OuterErrorIdOf([&] { CXMLSec c(ToBlob(emptyCertificate), &m_providers, L""); }), 418);
    EXPECT_EQ(ErrorIdOf([&] { CXMLSec c(ToBlob("<not xml"), &m_providers, L""); }), 459);
    // A null provider list is refused by the engine factory.
    EXPECT_EQ(ErrorIdOf([&] { CXMLSec c(ToBlob(s_signed), nullptr, L""); }), 444);
}

TEST_F(XMLSecRsaTest, CheckerWithoutCertificateHasInsufficientInfo)
{
    CXMLSec parsedOnly(ToBlob(s_signed));
    EXPECT_NE(parsedOnly.m_pDocument, nullptr);
    EXPECT_EQ(parsedOnly.Verify(), VS_UNSUFFICIENT_INFO);
    CXMLSec empty;
    EXPECT_EQ(empty.Verify(), VS_UNSUFFICIENT_INFO);
}

TEST_F(XMLSecRsaTest, SeveralCheckersInOneProcess)
{
    // Side by side, and one after another: no checker shuts xmlsec down for the others.
    auto first = std::make_unique<CXMLSec>(ToBlob(s_signed), &m_providers, L"");
    CXMLSec second(ToBlob(Replace(s_signed, "signed world!", "signed world?")), &m_providers, L"");
    EXPECT_EQ(first->Verify(), VS_CORRECT);
    EXPECT_EQ(second.Verify(), VS_UNCORRECT);
    first.reset();
    EXPECT_EQ(second.Verify(), VS_UNCORRECT);
    for (int i = 0; i < 3; ++i) {
        CXMLSec next(ToBlob(s_signed), &m_providers, L"");
        EXPECT_EQ(next.Verify(), VS_CORRECT);
    }
}

TEST_F(XMLSecRsaTest, ReferencesOutsideTheDocumentAreNotFollowed)
{
    const std::string data = (*s_dir / "outside.txt").string();
    WriteFile(data, "data outside the document\n");
    std::string templ = Template(kRsaSha256, kSha256, std::string(), data);
    templ = Replace(templ,
                    "          <Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>\n", "");
    templ = Replace(templ, "        <Transforms>\n        </Transforms>\n", "");
    const std::string signedDoc = Sign(templ, "outside.xml");
    ASSERT_FALSE(signedDoc.empty());
    CXMLSec checker(ToBlob(signedDoc), &m_providers, L"");
    DWORD status = 0;
    const int error = ErrorIdOf([&] { status = checker.Verify(); });
    EXPECT_EQ(error, 232) << "status " << status;
}

TEST_F(XMLSecRsaTest, XsltTransformsAreRefused)
{
    const std::string xslt =
        "          <Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xslt-19991116\">\n"
        "            <xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
        "              <xsl:template match=\"/\"><xsl:value-of select=\"'fixed'\"/></xsl:template>\n"
        "            </xsl:stylesheet>\n"
        "          </Transform>\n";
    const std::string enveloped =
        "          <Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>\n";
    const std::string templ = Replace(Template(kRsaSha256, kSha256), enveloped, enveloped + xslt);
    const std::string signedDoc = Sign(templ, "xslt.xml");
    ASSERT_FALSE(signedDoc.empty());
    CXMLSec checker(ToBlob(signedDoc), &m_providers, L"");
    EXPECT_EQ(ErrorIdOf([&] { checker.Verify(); }), 232);
}

TEST_F(XMLSecRsaTest, ExternalEntitiesAreNeverExpanded)
{
    const std::string secretPath = (*s_dir / "secret.txt").string();
    WriteFile(secretPath, "TOP-SECRET-CONTENT");
    const std::string doctype = "<!DOCTYPE Envelope [<!ENTITY xxe SYSTEM \"file://" + secretPath + "\">]>\n";
    std::string xxe = s_signed;
    xxe.insert(xxe.find("<Envelope"), doctype);
    xxe = Replace(xxe, "Hello, signed world!", "&xxe;");

    // The checker refuses the entity declaration, with and without the certificate step.
    EXPECT_EQ(ErrorIdOf([&] { CXMLSec c(ToBlob(xxe), &m_providers, L""); }), 459);
    CXMLSec parsedOnly(ToBlob(xxe));
    EXPECT_EQ(parsedOnly.m_pDocument, nullptr);

    // After checkers have run, libxml2's process-wide defaults are untouched: a later plain parse
    // elsewhere in the process still leaves the entity unexpanded.
    {
        CXMLSec checker(ToBlob(s_signed), &m_providers, L"");
        EXPECT_EQ(checker.Verify(), VS_CORRECT);
    }
    EXPECT_EQ(xmlSubstituteEntitiesDefault(0), 0);
    xmlDocPtr doc = xmlReadMemory(xxe.data(), static_cast<int>(xxe.size()), nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    xmlChar* dump = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &dump, &size);
    const std::string text(reinterpret_cast<const char*>(dump), static_cast<size_t>(size));
    xmlFree(dump);
    xmlFreeDoc(doc);
    EXPECT_EQ(text.find("TOP-SECRET-CONTENT"), std::string::npos);
    EXPECT_NE(text.find("&xxe;"), std::string::npos);
}

// ---- GOST R 34.10-2012 ----------------------------------------------------------------------------

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct DocFree {
    void operator()(xmlDocPtr p) const { xmlFreeDoc(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

struct GostCase {
    const char* name;
    int keyNid;
    const char* digest;
    const char* signatureHref;
    const char* digestHref;
    const wchar_t* method;
    size_t digestSize;
    size_t signatureSize;
};

const GostCase kGostCases[] = {
    {"Gost2012_256", NID_id_GostR3410_2012_256, "md_gost12_256", XMLSecGost::kSignature256Href,
     XMLSecGost::kDigest256Href, L"gostr34102012-gostr34112012-256", 32, 64},
    {"Gost2012_512", NID_id_GostR3410_2012_512, "md_gost12_512", XMLSecGost::kSignature512Href,
     XMLSecGost::kDigest512Href, L"gostr34102012-gostr34112012-512", 64, 128},
};

class XMLSecGostTest : public ::testing::TestWithParam<GostCase> {
protected:
    void SetUp() override
    {
        if (!XMLSecGost::LoadGostEngine())
            GTEST_SKIP() << "the gost engine is not installed";
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(GetParam().keyNid, nullptr);
        ASSERT_NE(ctx, nullptr);
        EVP_PKEY* key = nullptr;
        ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
        ASSERT_GT(EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A"), 0);
        ASSERT_EQ(EVP_PKEY_keygen(ctx, &key), 1);
        EVP_PKEY_CTX_free(ctx);
        m_key.reset(key);

        m_cert.reset(X509_new());
        X509* cert = m_cert.get();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x1234);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("GOST XML signer"),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        ASSERT_GT(X509_sign(cert, key, EVP_get_digestbyname(GetParam().digest)), 0);
        unsigned char* der = nullptr;
        const int size = i2d_X509(cert, &der);
        ASSERT_GT(size, 0);
        m_certDer.assign(reinterpret_cast<char*>(der), static_cast<size_t>(size));
        OPENSSL_free(der);
    }

    // The template, signed in place by our transforms through xmlsec.
    std::string SignWithOurTransforms()
    {
        const std::string templ = Template(GetParam().signatureHref, GetParam().digestHref, Base64(m_certDer));
        // The first checker starts xmlsec and registers the transforms.
        CXMLSec starter(ToBlob(templ), &m_providers, L"");

        DocPtr doc(xmlReadMemory(templ.data(), static_cast<int>(templ.size()), nullptr, nullptr, XML_PARSE_NONET));
        EXPECT_TRUE(doc);
        xmlNodePtr signature = xmlSecFindNode(xmlDocGetRootElement(doc.get()), xmlSecNodeSignature, xmlSecDSigNs);
        EXPECT_NE(signature, nullptr);
        xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
        EXPECT_NE(ctx, nullptr);
        ctx->signKey = XMLSecGost::KeyFromPrivateKey(m_key.get()); // the context frees it
        EXPECT_NE(ctx->signKey, nullptr);
        EXPECT_EQ(xmlSecDSigCtxSign(ctx, signature), 0);
        xmlSecDSigCtxDestroy(ctx);
        xmlChar* dump = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc.get(), &dump, &size);
        std::string out(reinterpret_cast<const char*>(dump), static_cast<size_t>(size));
        xmlFree(dump);
        return out;
    }

    PkeyPtr m_key;
    X509Ptr m_cert;
    std::string m_certDer;
    CProvInfos m_providers;
};

std::string ChildText(xmlNodePtr parent, const char* name)
{
    xmlNodePtr node = xmlSecFindNode(parent, BAD_CAST name, xmlSecDSigNs);
    if (!node)
        return {};
    xmlChar* content = xmlNodeGetContent(node);
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

std::string Canonical(xmlDocPtr doc, xmlNodeSetPtr nodes)
{
    xmlChar* out = nullptr;
    const int size = xmlC14NDocDumpMemory(doc, nodes, XML_C14N_1_0, nullptr, 0, &out);
    std::string text = size >= 0 ? std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(size)) : "";
    xmlFree(out);
    return text;
}

// Every node of the subtree, with its attributes and the namespace nodes in scope (XPath's
// "(.//. | .//@* | .//namespace::*)" node set, as XML-DSig canonicalises SignedInfo).
void CollectSubtree(xmlDocPtr doc, xmlNodePtr node, xmlNodeSetPtr set)
{
    xmlXPathNodeSetAdd(set, node);
    if (node->type == XML_ELEMENT_NODE) {
        xmlNsPtr* inScope = xmlGetNsList(doc, node);
        for (xmlNsPtr* ns = inScope; ns && *ns; ++ns)
            xmlXPathNodeSetAddNs(set, node, *ns);
        xmlFree(inScope);
        for (xmlAttrPtr a = node->properties; a; a = a->next)
            xmlXPathNodeSetAdd(set, reinterpret_cast<xmlNodePtr>(a));
    }
    for (xmlNodePtr c = node->children; c; c = c->next)
        CollectSubtree(doc, c, set);
}

TEST_P(XMLSecGostTest, SignedByOurTransformsIsCorrectAndChecksOutIndependently)
{
    const std::string signedDoc = SignWithOurTransforms();
    ASSERT_FALSE(signedDoc.empty());

    CXMLSec checker(ToBlob(signedDoc), &m_providers, L"");
    EXPECT_EQ(checker.Verify(), VS_CORRECT);
    EXPECT_EQ(checker.m_strSignatureMethod, GetParam().method);
    EXPECT_TRUE(checker.m_SignerCertificate == ToBlob(m_certDer));

    // The second path: libxml2 and OpenSSL only.
    DocPtr doc(xmlReadMemory(signedDoc.data(), static_cast<int>(signedDoc.size()), nullptr, nullptr, XML_PARSE_NONET));
    ASSERT_TRUE(doc);
    xmlNodePtr signature = xmlSecFindNode(xmlDocGetRootElement(doc.get()), xmlSecNodeSignature, xmlSecDSigNs);
    ASSERT_NE(signature, nullptr);
    const std::string digestValue = Unbase64(ChildText(signature, "DigestValue"));
    const std::string signatureValue = Unbase64(ChildText(signature, "SignatureValue"));
    ASSERT_EQ(digestValue.size(), GetParam().digestSize);
    ASSERT_EQ(signatureValue.size(), GetParam().signatureSize);

    // SignedInfo canonicalised (inclusive C14N 1.0 of its subtree), checked with the public key.
    xmlNodePtr signedInfo = xmlSecFindNode(signature, BAD_CAST "SignedInfo", xmlSecDSigNs);
    ASSERT_NE(signedInfo, nullptr);
    xmlNodeSetPtr set = xmlXPathNodeSetCreate(nullptr);
    CollectSubtree(doc.get(), signedInfo, set);
    const std::string canonicalSignedInfo = Canonical(doc.get(), set);
    xmlXPathFreeNodeSet(set);
    ASSERT_EQ(canonicalSignedInfo.rfind("<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">", 0), 0u);

    PkeyPtr publicKey(X509_get_pubkey(m_cert.get()));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_get_digestbyname(GetParam().digest), nullptr, publicKey.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signatureValue.data()), signatureValue.size(),
                               reinterpret_cast<const unsigned char*>(canonicalSignedInfo.data()),
                               canonicalSignedInfo.size()),
              1);
    EVP_MD_CTX_free(md);

    // The digest of the document without its signature (the enveloped-signature transform).
    xmlUnlinkNode(signature);
    xmlFreeNode(signature);
    const std::string canonicalDocument = Canonical(doc.get(), nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    ASSERT_EQ(EVP_Digest(canonicalDocument.data(), canonicalDocument.size(), digest, &digestSize,
                         EVP_get_digestbyname(GetParam().digest), nullptr),
              1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digest), digestSize), digestValue);
}

TEST_P(XMLSecGostTest, TamperedGostDocumentIsUncorrect)
{
    const std::string signedDoc = SignWithOurTransforms();
    ASSERT_FALSE(signedDoc.empty());
    CXMLSec checker(ToBlob(Replace(signedDoc, "Hello, signed world!", "Hello, signed world.")), &m_providers, L"");
    EXPECT_EQ(checker.Verify(), VS_UNCORRECT);
}

INSTANTIATE_TEST_SUITE_P(Gost, XMLSecGostTest, ::testing::ValuesIn(kGostCases),
                         [](const ::testing::TestParamInfo<GostCase>& info) { return std::string(info.param.name); });

} // namespace
