// ctest-labels: unit
// CCertificate's ownership rules and context properties, the CRL, CRL entry and CTL holders, the
// request and certificate infos, the name-string helpers and the OpenSSL-layer utilities.
#include "core/crypto/tavi_CRL.h"
#include "core/crypto/tavi_CTL.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CertPolicies.h"
#include "core/crypto/tavi_CertificateInfo.h"
#include "core/crypto/tavi_PKIKeyUsage.h"
#include "core/crypto/tavi_OpenSSLUtils.h"
#include "platform/capi/context_property.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/signed_content.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"
#include "support/blob_helpers.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/objects.h>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::OriginalCode;

// The ids of the records of what f raises, outermost first.
template <class F>
std::vector<int> Codes(F&& f)
{
    std::vector<int> out;
    try {
        f();
    } catch (const CException& e) {
        for (const auto& info : e.GetInfos()) {
            out.push_back(std::stoi(info.m_strCode));
        }
    }
    return out;
}

class CertificateObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_test = velmora::test::MakeTestCert({"CN=Object,O=Org", "", "01", 1700000000, 4102444800,
                                              {{"basicConstraints", "critical,CA:TRUE"}}});
        m_cert.CreateCertificateContext(CBlob(m_test.der.data(), m_test.der.size()));
    }

    velmora::test::TestCert m_test;
    CCertificate m_cert;
};

TEST_F(CertificateObjectTest, ReferencesAreTakenAndReleasedByTheRules)
{
    PCCERT_CONTEXT ctx = m_cert.GetCertContext(true);
    m_cert.SetTagName("Signer");
    m_cert.SetLdapEntryName(L"CN=Entry");
    EXPECT_TRUE(CCertificate(m_cert).GetTagName().empty()); // copies take context, engine and entry name
    EXPECT_EQ(CCertificate(m_cert).GetLdapEntryName(), L"CN=Entry");
    {
        CCertificate copy(m_cert);
        EXPECT_EQ(copy.GetCertContext(), ctx);
        m_cert.clear();
        EXPECT_TRUE(m_cert.IsEmpty());
        EXPECT_EQ(copy.GetCertContext(true)->cbCertEncoded, m_test.der.size()); // still valid
        m_cert = copy;
    }
    EXPECT_TRUE(m_cert.IsRootCertificate());
    m_cert.Assign(m_cert);
    EXPECT_EQ(m_cert.GetCertContext(), ctx);

    CCertificate other;
    PCCERT_CONTEXT own = CertDuplicateCertificateContext(ctx);
    EXPECT_EQ(other.Attach(own, RCIPtr<CEngine>()), nullptr);
    PCCERT_CONTEXT previous = other.Attach(nullptr, RCIPtr<CEngine>());
    EXPECT_EQ(previous, own);
    CertFreeCertificateContext(previous);

    CCertificate adopted(CertDuplicateCertificateContext(ctx), FALSE);
    PCCERT_CONTEXT detached = adopted.Detach();
    EXPECT_TRUE(adopted.IsEmpty());
    CertFreeCertificateContext(detached);

    EXPECT_EQ(OriginalCode([] { CCertificate bad(nullptr, FALSE); }), 131);
    CCertificate none(nullptr, TRUE);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none.FreeCertificateContext(true), FALSE);
    EXPECT_EQ(OriginalCode([&] { none.GetEncoded(); }), 131);
    EXPECT_EQ(OriginalCode([&] { none.CompareCertificate(m_cert, CCertificate::kDefaultEncoding); }), 131);
    EXPECT_TRUE(m_cert.CompareCertificate(CCertificate(m_cert), CCertificate::kDefaultEncoding));

    // A failed creation leaves the certificate empty, with the call's text inside 418.
    CCertificate broken(m_cert);
    EXPECT_EQ(Codes([&] { broken.CreateCertificateContext(CBlob(reinterpret_cast<const BYTE*>("junk"), 4)); })[0],
              418);
    EXPECT_TRUE(broken.IsEmpty());
}

TEST_F(CertificateObjectTest, ContextPropertiesThroughTheCertificate)
{
    auto name = velmora::win::WideToUtf16LeBytes(L"Мой сертификат", true);
    m_cert.SetCertificateContextProperty(CERT_FRIENDLY_NAME_PROP_ID, CBlob(name.data(), name.size()));
    CBlob read;
    m_cert.GetCertificateContextProperty(CERT_FRIENDLY_NAME_PROP_ID, read);
    EXPECT_EQ(velmora::test::HexText(read), velmora::test::HexText(CBlob(name.data(), name.size())));
    std::wstring display;
    EXPECT_TRUE(m_cert.GetNameString(5, 0, nullptr, display));
    EXPECT_EQ(display, L"Мой сертификат");

    // Wrong size for the access state, and an id the blob form refuses: 87 inside 426.
    EXPECT_EQ(Codes([&] { m_cert.SetCertificateContextProperty(14, CBlob(reinterpret_cast<const BYTE*>("abc"), 3)); }),
              (std::vector<int>{426, 87}));
    EXPECT_EQ(Codes([&] { m_cert.SetCertificateContextProperty(2, CBlob(reinterpret_cast<const BYTE*>("abcd"), 4)); }),
              (std::vector<int>{426, 87}));
    CCertificate empty;
    EXPECT_EQ(OriginalCode([&] { empty.SetCertificateContextProperty(2, CBlob()); }), 87); // arguments first
    const DWORD state = 1;
    m_cert.SetCertificateContextProperty(14, CBlob(reinterpret_cast<const BYTE*>(&state), 4));
    EXPECT_TRUE(m_cert.HasCertificateContextProperty(14));

    // Missing: false, or CRYPT_E_NOT_FOUND inside 422 (and inside 426 for the provider info).
    EXPECT_FALSE(m_cert.HasCertificateContextProperty(CERT_KEY_PROV_INFO_PROP_ID));
    EXPECT_EQ(Codes([&] { m_cert.GetCertificateContextProperty(13, read); }),
              (std::vector<int>{422, static_cast<int>(CRYPT_E_NOT_FOUND)}));
    EXPECT_EQ(Codes([&] { m_cert.GetProvInfoCertificateContextProperty(nullptr, nullptr, 0); }),
              (std::vector<int>{426, 422, static_cast<int>(CRYPT_E_NOT_FOUND)}));

    // Provider info: a CryptoAPI provider needs a type and a key spec; OpenSSL and PKCS#11 do not.
    CProvInfo cryptoApi(75, L"Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider");
    cryptoApi.m_dwKind = 1;
    CKeyContainer noSpec(L"container", nullptr, 0);
    EXPECT_EQ(OriginalCode([&] { m_cert.SetProvInfoCertificateContextProperty(cryptoApi, noSpec); }), 87);
    CProvInfo openssl(0, L"OpenSSL");
    openssl.m_dwKind = 0x8000;
    m_cert.SetProvInfoCertificateContextProperty(openssl, noSpec);
    m_cert.SetProvInfoCertificateContextProperty(cryptoApi, CKeyContainer(L"контейнер", nullptr, 2));
    CProvInfo provInfo(1, L"stale");
    CKeyContainer container(L"stale", L"stale", 9);
    m_cert.GetProvInfoCertificateContextProperty(&provInfo, &container, 0);
    EXPECT_EQ(provInfo.m_strName, cryptoApi.m_strName);
    EXPECT_EQ(provInfo.m_dwProvType, 75u);
    EXPECT_EQ(provInfo.m_dwKind, 0u);
    EXPECT_EQ(container.m_strContainerName, L"контейнер");
    EXPECT_TRUE(container.m_strUniqueName.empty());
    EXPECT_EQ(container.m_dwKeySpec, 2u);
    m_cert.GetProvInfoCertificateContextProperty(nullptr, nullptr, 0); // exists: no failure

    // A copy views the same context: it sees the property.
    CCertificate copy(m_cert);
    EXPECT_TRUE(copy.HasCertificateContextProperty(CERT_KEY_PROV_INFO_PROP_ID));
}

TEST_F(CertificateObjectTest, ExtensionsAndBasicConstraints)
{
    EXPECT_EQ(m_cert.FindExtension("2.5.29.99"), nullptr);
    ASSERT_NE(m_cert.FindExtension("2.5.29.19"), nullptr);
    CBasicConstraints2 constraints;
    EXPECT_TRUE(m_cert.GetBasicConstraints(constraints));
    EXPECT_TRUE(constraints.IsCA());
    CCertificatePolicies policies;
    EXPECT_FALSE(m_cert.GetCertificatePolicies(policies));
    CCertificate empty;
    EXPECT_EQ(Codes([&] { empty.FindExtension("2.5.29.19"); }), (std::vector<int>{451, 131}));
    EXPECT_EQ(Codes([&] { empty.GetIntendedKeyUsage(); }), (std::vector<int>{420, 131}));
}

TEST(CertificateNameHelpers, OrderAndPartValues)
{
    EXPECT_EQ(NormalizeNameString(L"O=Org; CN=Holder, T=Title, C=RU, OU=Unit, SN=Surname"),
              L"CN=Holder,O=Org,OU=Unit,C=RU,T=Title,SN=Surname");
    const std::wstring name = L"CN=\"Surname, Given\", C=RU, E=\"\"\"x\"\"\"";
    EXPECT_EQ(GetNamePartValue(name, L"CN", true, nullptr), L"Surname, Given");
    EXPECT_EQ(GetNamePartValue(name, L"CN=", false, nullptr), L"\"Surname, Given\"");
    EXPECT_EQ(GetNamePartValue(name, L"C", true, nullptr), L"RU");
    EXPECT_EQ(GetNamePartValue(name, L"E", true, nullptr), L"\"x\"");
    EXPECT_EQ(GetNamePartValue(L"CN=\"\"\"\"", L"CN", true, nullptr), L"");
    EXPECT_EQ(GetNamePartValue(name, L"OU", true, L"\"dflt\""), L"\"dflt\"");
    EXPECT_EQ(OriginalCode([&] { GetNamePartValue(name, L"OU", true, nullptr); }), 1168);
    EXPECT_EQ(OriginalCode([&] { GetNamePartValue(name, L"", true, nullptr); }), 32000);
}

TEST(CrlHolders, EmptyObjectsAndEntries)
{
    CCrl crl;
    EXPECT_TRUE(crl.IsEmpty());
    EXPECT_EQ(OriginalCode([&] { crl.GetEncoded(); }), 453);
    CXMLNode parent("Root", L"");
    EXPECT_EQ(Codes([&] { crl.WriteToXMLTree(parent); }), (std::vector<int>{505, 453}));
    EXPECT_EQ(parent.GetChildCount(), 0);
    EXPECT_FALSE(crl.FreeContext(true));

    BYTE serial[] = {0x01, 0x02, 0x3F};
    CRL_ENTRY raw{{3, serial}, {}, 0, nullptr};
    CCrlEntry entry(&raw);
    EXPECT_EQ(entry.GetSerialNumber(), L"3F0201");
    DWORD reason = 7;
    EXPECT_FALSE(entry.GetReasonCode(reason));
    EXPECT_EQ(reason, 7u);
    CRL_ENTRY noSerial{{0, nullptr}, {}, 0, nullptr};
    CCrlEntry empty(&noSerial);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(OriginalCode([&] { empty.GetRevocationDate(); }), 473);

    velmora::test::TestCertSpec caSpec;
    caSpec.subject = "CN=CA";
    auto ca = velmora::test::MakeTestCert(caSpec);
    const auto der = velmora::test::MakeTestCrl(ca.der, ca.key.get(), {}, 1710000000, 1712000000);
    crl.CreateContext(CBlob(der.data(), der.size()));
    std::list<CCrlEntry> entries{CCrlEntry(&raw)};
    EXPECT_EQ(crl.GetEntries(entries), 0u);
    EXPECT_TRUE(entries.empty());
    FILETIME publish{1, 1};
    EXPECT_FALSE(crl.GetNextPublishTime(&publish, 2));
    EXPECT_EQ(publish.dwLowDateTime, 0u);
    EXPECT_EQ(OriginalCode([&] { crl.GetNextPublishTime(nullptr, 0); }), 32000);
    PCCRL_CONTEXT detached = crl.Detach();
    CCrl other(detached, false); // adopts
    EXPECT_EQ(other.GetCrlContext(), detached);
    EXPECT_EQ(Codes([&] { crl.CreateContext(CBlob(reinterpret_cast<const BYTE*>("x"), 1)); })[0], 454);
}

TEST(CtlHolder, EmptyAdoptedAndDuplicated)
{
    CCtl empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetCTLContext(false), nullptr);
    EXPECT_EQ(OriginalCode([&] { empty.GetCTLContext(true); }), 599);
    empty.Release();
    EXPECT_TRUE(empty.FreeCTLContext(true));
    EXPECT_FALSE(empty.DeleteCTLFromStore(false));
    EXPECT_EQ(OriginalCode([&] { empty.DeleteCTLFromStore(true); }), 599);
    EXPECT_EQ(OriginalCode([&] { empty.CreateCTLContext(CBlob(reinterpret_cast<const BYTE*>("x"), 1)); }),
              static_cast<int>(CRYPT_E_ASN1_EOD));
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(CertificateRequestInfo, DefaultsAndCopies)
{
    CCertificateRequestInfo info;
    EXPECT_EQ(info.GetNotBefore().GetTimeT(), 0);
    EXPECT_EQ(info.GetCertRequestInfo()->dwVersion, 0u);
    EXPECT_EQ(info.GetCertRequestInfo()->Subject.cbData, 0u);
    info.SetSubject(CCertName(L"CN=Request", CERT_X500_NAME_STR));
    EXPECT_GT(info.GetCertRequestInfo()->Subject.cbData, 0u);
    info.SetVersion(1);
    info.SetNotBefore(CDateTime(std::int64_t{1700000000}));
    info.SetProvInfo(CProvInfo(75, L"Provider"));
    CCertificateRequestInfo copy(info);
    EXPECT_EQ(copy.GetVersion(), 1u);
    EXPECT_EQ(copy.GetSubject().ToString(CERT_X500_NAME_STR), L"CN=Request");
    EXPECT_EQ(copy.GetNotBefore().GetTimeT(), 0);
    EXPECT_TRUE(copy.GetProvInfo().m_strName.empty());
    info.Set(nullptr);
    EXPECT_EQ(info.GetProvInfo().m_strName, L"Provider");
    EXPECT_EQ(info.GetCertRequestInfo()->Subject.cbData, 0u);

    CXMLNode wrong("Other", L"");
    EXPECT_EQ(Codes([&] { info.ReadFromXML(wrong); }), (std::vector<int>{0, 87}));
    CXMLNode parent("Root", L"");
    copy.WriteToXMLTree(parent);
    CCertificateRequestInfo back;
    back.ReadFromXML(*parent.GetChild(0));
    EXPECT_EQ(back.GetSubject().ToString(CERT_X500_NAME_STR), L"CN=Request");
    EXPECT_EQ(back.GetVersion(), 0u);

    // Extensions become one extension-request attribute holding their DER; a "Signature" child
    // cannot be read.
    CCertExtensions extensions;
    extensions.push_back(CCertExtension("2.5.29.15", velmora::test::Hex("03 02 07 80"), true));
    CXMLNode request("CertificationRequestInfo", L"");
    extensions.WriteToXMLTree(request);
    back.ReadFromXML(request);
    ASSERT_EQ(back.GetAttributes().size(), 1u);
    EXPECT_EQ(back.GetAttributes().front().GetObjId(), "1.3.6.1.4.1.311.2.1.14");
    ASSERT_EQ(back.GetAttributes().front().size(), 1u);
    EXPECT_EQ(velmora::test::HexText(back.GetAttributes().front().front().GetBlob()),
              velmora::test::HexText(extensions.Encode()));
    request.AddChild(CXMLNode("Signature", L""));
    EXPECT_EQ(Codes([&] { back.ReadFromXML(request); }), (std::vector<int>{0, 504}));
}

TEST(OpenSSLUtils, ObjectTexts)
{
    ASN1_OBJECT* object = OBJ_txt2obj("1.2.840.113549.1.9.6", 1);
    EXPECT_EQ(COpenSSLUtils::ObjectToText(object), "1.2.840.113549.1.9.6");
    ASN1_OBJECT_free(object);
    EXPECT_EQ(COpenSSLUtils::NidToText(NID_commonName), "2.5.4.3");
    EXPECT_EQ(OriginalCode([] { COpenSSLUtils::NidToText(999999); }), 32000);
    EXPECT_EQ(OriginalCode([] { COpenSSLUtils::ObjectToText(nullptr); }), 32000);
    ASN1_UTCTIME* time = COpenSSLUtils::MakeUTCTime(1700000000);
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time))), "231114221320Z");
    ASN1_UTCTIME_free(time);
}

} // namespace

namespace {

// A certificate of a key in the default provider of its type, signed by that key through the
// certificate info's view; its key-provider info names no provider.
TEST(CertificateProvider, ProviderNameOfTheDefaultProviderIsAskedFromTheKey)
{
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, L"core certificate test", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET))
        << std::hex << GetLastError();
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, 0, &key));
    CryptDestroyKey(key);
    DWORD size = 0;
    ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &size));
    std::vector<std::max_align_t> keyInfo(size / sizeof(std::max_align_t) + 1);
    auto* publicKey = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data());
    ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, publicKey, &size));

    velmora::test::TestCertSpec spec;
    spec.subject = "CN=Provider key";
    const auto templateCert = velmora::test::MakeTestCert(spec);
    CCertificate source;
    source.CreateCertificateContext(CBlob(templateCert.der.data(), templateCert.der.size()));
    CCertificateInfo info(source.GetCertContext(true)->pCertInfo);
    info.SetSubjectPublicKeyInfo(CSubjectPublicKeyInfo(publicKey));
    info.SetSignatureAlgorithm(CAlgId("1.2.840.113549.1.1.11"));
    info.UpdateCertInfo();
    CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>("1.2.840.113549.1.1.11"), {0, nullptr}};
    ASSERT_TRUE(CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                              info.GetCertInfo(), &algorithm, nullptr, nullptr, &size));
    std::vector<BYTE> der(size);
    ASSERT_TRUE(CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED,
                                              info.GetCertInfo(), &algorithm, nullptr, der.data(), &size));
    CryptReleaseContext(prov, 0);

    CCertificate cert;
    cert.CreateCertificateContext(CBlob(der.data(), size));
    EXPECT_TRUE(CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, der.data(), size, publicKey));
    CRYPT_KEY_PROV_INFO provInfo{const_cast<LPWSTR>(L"core certificate test"), nullptr, PROV_RSA_AES, 0, 0, nullptr,
                                 AT_SIGNATURE};
    cert.SetCertificateContextProperty(CERT_KEY_PROV_INFO_PROP_ID, 0, &provInfo);
    CProvInfo provider;
    CKeyContainer container;
    cert.GetProvInfoCertificateContextProperty(&provider, &container, 0);
    EXPECT_FALSE(provider.m_strName.empty());
    EXPECT_EQ(provider.m_dwProvType, static_cast<DWORD>(PROV_RSA_AES));
    EXPECT_EQ(container.m_strContainerName, L"core certificate test");
    CryptAcquireContextW(&prov, L"core certificate test", nullptr, PROV_RSA_AES, CRYPT_DELETEKEYSET);
}

} // namespace
