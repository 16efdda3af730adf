// CSST: certificates to a serialized-store blob and back, its error ids, and the web-service
// settings that keep their client certificate in that form.
#include "core/sst/tavi_sst.h"

#include "core/crypto/tavi_CertUtil.h"
#include "core/profile/tavi_ServiceProfile.h"
#include "core/utils/tavi_utils.h"
#include "platform/registry/regkey.h"
#include "support/blob_helpers.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

namespace {

using Tavi::CBlob;
using Tavi::Crypto::CCertificate;
using Tavi::SST::CSST;
using velmora::test::ErrorChain;
using velmora::test::MakeTestCert;

CCertificate Cert(const velmora::test::DerBytes& der)
{
    CCertificate c;
    c.CreateCertificateContext(CBlob(der.data(), der.size()));
    return c;
}

TEST(Sst, CertificatesRoundTripWithTheirProperties)
{
    const CCertificate first = Cert(MakeTestCert({"CN=First", "", "01", 1700000000, 4102444800, {}}).der);
    const CCertificate second = Cert(MakeTestCert({"CN=Second", "", "02", 1700000000, 4102444800, {}}).der);
    std::vector<BYTE> name = {'S', 0, 0, 0};
    CRYPT_DATA_BLOB value{4, name.data()};
    ASSERT_TRUE(CertSetCertificateContextProperty(second.GetCertContext(true), CERT_FRIENDLY_NAME_PROP_ID, 0, &value));

    CSST writer;
    CBlob empty;
    writer.CreateStore();
    writer.SaveToMem(empty);
    EXPECT_EQ(empty.GetSize(), 20u);
    writer.AddCertificate(first.GetCertContext(true));
    writer.AddCertificate(second.GetCertContext(true));
    writer.AddCertificate(first.GetCertContext(true)); // held once
    CBlob blob;
    writer.SaveToMem(blob);

    CSST reader;
    reader.OpenFromMem(blob);
    std::vector<CCertificate> back;
    reader.GetCertificates(back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[0].CompareCertificate(second, X509_ASN_ENCODING) || back[1].CompareCertificate(second, X509_ASN_ENCODING));
    const CCertificate& named = back[0].CompareCertificate(second, X509_ASN_ENCODING) ? back[0] : back[1];
    EXPECT_TRUE(named.HasCertificateContextProperty(CERT_FRIENDLY_NAME_PROP_ID));

    reader.OpenFromMem(empty);
    reader.GetCertificates(back);
    EXPECT_TRUE(back.empty());
    writer.CreateStore(); // a second store is empty
    writer.GetCertificates(back);
    EXPECT_TRUE(back.empty());
    EXPECT_TRUE(reader.CloseStore());
    EXPECT_TRUE(reader.CloseStore());
}

TEST(Sst, ErrorIds)
{
    CSST sst;
    CBlob out;
    EXPECT_EQ(ErrorChain([&] { sst.SaveToMem(out); }), (std::vector<int>{124, 264, 258}));
    EXPECT_EQ(ErrorChain([&] { sst.OpenFromMem(CBlob("not a store", 11)); })[0], 125);
    std::vector<CCertificate> list;
    EXPECT_EQ(ErrorChain([&] { sst.GetCertificates(list); })[0], 434);
    EXPECT_EQ(ErrorChain([&] { sst.AddCertificate(nullptr); })[0], 433);
}

TEST(Sst, WebServiceClientCertificateIsKeptAsASerializedStore)
{
    const auto made = MakeTestCert({"CN=Client", "", "03", 1700000000, 4102444800, {}});
    const CBlob der(made.der.data(), made.der.size());
    Tavi::TaviProfile::CWebServiceProfile profile;
    profile.SetClientCertificate(der);
    Tavi::CUtils::StoreWebServiceSettings(profile);

    const std::wstring ssl = L"SOFTWARE\\QUOR Fenwick\\Harbinor\\UI\\WebService\\SSLCert";
    velmora::registry::RegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, ssl, KEY_READ | KEY_WRITE), 0L);
    std::vector<BYTE> value;
    ASSERT_EQ(key.QueryBinary(L"ClientCertificate", value), 0L);
    ASSERT_GT(value.size(), 20u);
    EXPECT_EQ(std::string(value.begin() + 4, value.begin() + 8), "CERT");

    Tavi::TaviProfile::CWebServiceProfile loaded;
    Tavi::CUtils::LoadWebServiceSettings(loaded, false);
    EXPECT_EQ(loaded.GetClientCertificate(), der);

    // A value written as the certificate's DER by an earlier version still reads.
    ASSERT_EQ(key.SetBinary(L"ClientCertificate", made.der.data(), made.der.size()), 0L);
    Tavi::TaviProfile::CWebServiceProfile legacy;
    Tavi::CUtils::LoadWebServiceSettings(legacy, false);
    EXPECT_EQ(legacy.GetClientCertificate(), der);
}

} // namespace
