// CUtils' certificate and trust-list helpers: the certificate that knows its key, the newest
// trust lists of the user's "CA" store, trust lists through a serialized store, and names for
// OpenSSL.
#include "core/utils/tavi_utils.h"

#include "core/crypto/tavi_CTL.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/openssl/tavi_X509Name.h"
#include "core/crypto/tavi_certname.h"
#include "platform/capi/store_api.h"
#include "support/test_ctl.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/objects.h>
#include <openssl/x509.h>

namespace {

using Tavi::CBlob;
using Tavi::CUtils;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CCtl;
using velmora::test::DerBytes;
using velmora::test::CtlBytes;
using velmora::test::MakeTestCert;
using velmora::test::MakeTestCtl;
using velmora::test::TestCert;

constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

CCertificate Cert(const DerBytes& der)
{
    CCertificate c;
    c.CreateCertificateContext(CBlob(der.data(), der.size()));
    return c;
}

HCERTSTORE UserStore(const wchar_t* name)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

void SetKeyLink(PCCERT_CONTEXT cert)
{
    std::wstring container = L"container";
    std::wstring provider = L"provider";
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = container.data();
    info.pwszProvName = provider.data();
    info.dwProvType = 24;
    info.dwKeySpec = AT_KEYEXCHANGE;
    ASSERT_TRUE(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
}

TEST(CertificateHelpers, FindCertificateWithKey)
{
    const TestCert withKey = MakeTestCert({"CN=Keyed", "", "11", 1700000000, 4102444800, {}});
    const TestCert stranger = MakeTestCert({"CN=Stranger", "", "12", 1700000000, 4102444800, {}});
    CCertificate out;
    EXPECT_FALSE(CUtils::FindCertificateWithKey(Cert(stranger.der), out));
    EXPECT_TRUE(out.IsEmpty());

    const CCertificate linked = Cert(withKey.der);
    SetKeyLink(linked.GetCertContext(true));
    EXPECT_TRUE(CUtils::FindCertificateWithKey(linked, out));
    EXPECT_EQ(out.GetCertContext(true), linked.GetCertContext(true)); // itself

    HCERTSTORE my = UserStore(L"My");
    ASSERT_TRUE(CertAddCertificateContextToStore(my, linked.GetCertContext(true), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(my, 0);
    const CCertificate fromFile = Cert(withKey.der);
    EXPECT_FALSE(fromFile.HasCertificateContextProperty(CERT_KEY_PROV_INFO_PROP_ID));
    ASSERT_TRUE(CUtils::FindCertificateWithKey(fromFile, out));
    EXPECT_NE(out.GetCertContext(true), fromFile.GetCertContext(true)); // the twin of "My"
    EXPECT_TRUE(out.HasCertificateContextProperty(CERT_KEY_PROV_INFO_PROP_ID));
}

TEST(CertificateHelpers, SelectNewestCtls)
{
    const TestCert signer = MakeTestCert({"CN=List Signer", "", "21", 1700000000, 4102444800, {}});
    const TestCert other = MakeTestCert({"CN=Other Signer", "", "22", 1700000000, 4102444800, {}});
    const CCtl current = MakeTestCtl("LIST", 1700000000, &signer);
    const CCtl unsignedList = MakeTestCtl("BARE", 1700000000, nullptr);
    std::vector<CCtl> out;

    CUtils::SelectNewestCtls({}, out);
    EXPECT_TRUE(out.empty());

    HCERTSTORE ca = UserStore(L"CA");
    auto add = [&](const CCtl& ctl) {
        ASSERT_TRUE(CertAddCTLContextToStore(ca, ctl.GetCTLContext(true), CERT_STORE_ADD_ALWAYS, nullptr));
    };
    add(current);
    CUtils::SelectNewestCtls({current, unsignedList}, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].GetCTLContext(true)->cbCtlEncoded, current.GetCTLContext(true)->cbCtlEncoded);

    add(MakeTestCtl("LIST", 1800000000, &other));   // later, another signer: ignored
    add(MakeTestCtl("OTHER", 1800000000, &signer)); // later, another list: ignored
    const CCtl later = MakeTestCtl("LIST", 1750000000, &signer);
    add(later);
    const CCtl laterBare = MakeTestCtl("BARE", 1750000000, nullptr);
    add(laterBare);
    CUtils::SelectNewestCtls({current, unsignedList}, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Tavi::CBlob(out[0].GetCTLContext(true)->pbCtlEncoded, out[0].GetCTLContext(true)->cbCtlEncoded),
              Tavi::CBlob(later.GetCTLContext(true)->pbCtlEncoded, later.GetCTLContext(true)->cbCtlEncoded));
    EXPECT_EQ(out[1].GetCTLContext(true)->pCtlInfo->ThisUpdate.dwLowDateTime,
              laterBare.GetCTLContext(true)->pCtlInfo->ThisUpdate.dwLowDateTime);
    CertCloseStore(ca, 0);
}

TEST(CertificateHelpers, CtlsRoundTripThroughASerializedStore)
{
    const TestCert signer = MakeTestCert({"CN=List Signer", "", "31", 1700000000, 4102444800, {}});
    const CCtl first = MakeTestCtl("ONE", 1700000000, &signer);
    const CCtl second = MakeTestCtl("TWO", 1700000000, nullptr);
    CBlob sst;
    CUtils::CtlsToSst({first, second, first}, sst);
    std::vector<CCtl> back;
    CUtils::CtlsFromSst(sst, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].GetCTLContext(true)->pCtlInfo->ListIdentifier.cbData, 3u);
    CUtils::CtlsToSst({}, sst);
    CUtils::CtlsFromSst(sst, back);
    EXPECT_TRUE(back.empty());
}

TEST(CertificateHelpers, CertNameToX509Name)
{
    const Tavi::Crypto::CCertName name(L"CN=Иван Петров, O=Velmora, C=RU, INN=007700000001", CERT_X500_NAME_STR);
    const Tavi::Crypto::CX509Name x509 = CUtils::CertNameToX509Name(name);
    ASSERT_EQ(x509.GetEntryCount(), 4);
    char text[256] = {};
    X509_NAME_oneline(x509.Get(), text, sizeof(text));
    const std::string line = text;
    EXPECT_NE(line.find("O=Velmora"), std::string::npos) << line;
    EXPECT_NE(line.find("C=RU"), std::string::npos) << line;
    const X509_NAME_ENTRY* cn = X509_NAME_get_entry(x509.Get(), X509_NAME_get_index_by_NID(x509.Get(), NID_commonName, -1));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(cn));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)), "Иван Петров");
    OPENSSL_free(utf8);
    const int inn = X509_NAME_get_index_by_OBJ(x509.Get(), OBJ_txt2obj("1.2.643.3.131.1.1", 1), -1);
    ASSERT_GE(inn, 0);
    EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(x509.Get(), inn))), V_ASN1_NUMERICSTRING);

    EXPECT_EQ(CUtils::CertNameToX509Name(Tavi::Crypto::CCertName()).GetEntryCount(), 0);
}

} // namespace
