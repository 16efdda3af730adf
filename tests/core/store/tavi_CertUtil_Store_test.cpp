// CCertUtil's search utilities over stores and lists.
#include "core/crypto/tavi_CertUtil.h"

#include "core/crypto/tavi_Certificate.h"
#include "platform/capi/store_api.h"
#include "support/blob_helpers.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

namespace {

using Tavi::CBlob;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CCertUtil;
using velmora::test::ErrorChain;
using velmora::test::MakeTestCert;

constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

TEST(CertUtilStore, SystemStoresAreSearchedPersonalFirst)
{
    const auto both = MakeTestCert({"CN=Both", "", "01", 1700000000, 4102444800, {}});
    const auto book = MakeTestCert({"CN=Book only", "", "02", 1700000000, 4102444800, {}});
    for (const wchar_t* name : {L"MY", L"AddressBook"}) {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
        PCCERT_CONTEXT added = nullptr;
        ASSERT_TRUE(CertAddEncodedCertificateToStore(store, kEnc, both.der.data(), static_cast<DWORD>(both.der.size()),
                                                     CERT_STORE_ADD_ALWAYS, &added));
        std::vector<BYTE> friendly = {static_cast<BYTE>(name[0]), 0, 0, 0};
        CRYPT_DATA_BLOB value{4, friendly.data()};
        CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &value);
        CertFreeCertificateContext(added);
        if (name[0] == L'A') {
            CertAddEncodedCertificateToStore(store, kEnc, book.der.data(), static_cast<DWORD>(book.der.size()),
                                             CERT_STORE_ADD_ALWAYS, nullptr);
        }
        CertCloseStore(store, 0);
    }
    CCertificate found;
    const std::wstring bothText = L"Both";
    ASSERT_TRUE(CCertUtil::FindCertificateInSystemStores(found, CERT_FIND_SUBJECT_STR_W, bothText.c_str(), 0, kEnc));
    Tavi::CBlob name;
    found.GetCertificateContextProperty(CERT_FRIENDLY_NAME_PROP_ID, name);
    EXPECT_EQ(name.GetData()[0], 'M');
    const std::wstring bookText = L"Book only";
    EXPECT_TRUE(CCertUtil::FindCertificateInSystemStores(found, CERT_FIND_SUBJECT_STR_W, bookText.c_str(), 0, kEnc));
    const CCertificate before = found;
    const std::wstring none = L"Nobody";
    EXPECT_FALSE(CCertUtil::FindCertificateInSystemStores(found, CERT_FIND_SUBJECT_STR_W, none.c_str(), 0, kEnc));
    EXPECT_EQ(found.GetCertContext(true), before.GetCertContext(true));
}

TEST(CertUtilStore, ListsAndErrors)
{
    const auto first = MakeTestCert({"CN=First", "", "01", 1700000000, 4102444800, {}});
    const auto second = MakeTestCert({"CN=Second", "", "02", 1700000000, 4102444800, {}});
    const std::vector<CBlob> blobs = {CBlob(first.der.data(), first.der.size()), CBlob(second.der.data(), second.der.size())};
    std::vector<CCertificate> list;
    Tavi::Crypto::BlobsToCertificates(blobs, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(CCertUtil::FindCertificateByCertInfo(list, list[1].GetCertContext(true)->pCertInfo), list.begin() + 1);
    std::vector<CBlob> encoded = blobs;
    EXPECT_EQ(CCertUtil::FindCertificateByCertInfo(encoded, list[1].GetCertContext(true)->pCertInfo), encoded.begin() + 1);
    EXPECT_EQ(ErrorChain([&] { CCertUtil::FindCertificateByCertInfo(list, nullptr); }), (std::vector<int>{417, 131}));
    EXPECT_EQ(ErrorChain([&] { CCertUtil::EnumCertificatesInStore(nullptr, list); }), (std::vector<int>{296, 87}));
    EXPECT_EQ(ErrorChain([&] { CCertUtil::FindCertificateInStore(nullptr, kEnc, 0, CERT_FIND_ANY, nullptr, list); }),
              (std::vector<int>{290, 87}));
    EXPECT_EQ(ErrorChain([&] { CCertUtil::CreateEngines(list, nullptr, nullptr, false); }), (std::vector<int>{444}));

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    for (const CBlob& b : blobs) {
        CertAddEncodedCertificateToStore(store, kEnc, b.GetData(), static_cast<DWORD>(b.GetSize()), CERT_STORE_ADD_ALWAYS,
                                         nullptr);
    }
    CCertUtil::EnumCertificatesInStore(store, list);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(CertCloseStore(store, 0)); // the caller's handle stayed the caller's
}

} // namespace
