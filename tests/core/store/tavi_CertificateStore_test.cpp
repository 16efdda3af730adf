// CCertificateStore: ownership of the handle, the error ids of its operations, finds with the
// CERT_ID retry, the revocation check against the store's CRLs, and the store files.
#include "core/store/tavi_CertificateStore.h"

#include "platform/win/winerror.h"
#include "support/blob_helpers.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

namespace {

using Tavi::CBlob;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CCertificateStore;
using Tavi::Crypto::CCrl;
using velmora::test::DerBytes;
using velmora::test::ErrorChain;
using velmora::test::MakeTestCert;
using velmora::test::MakeTestCrl;

constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr std::int64_t kPast = 1700000000;
constexpr std::int64_t kFuture = 4000000000;

CCertificate Cert(const DerBytes& der)
{
    CCertificate c;
    c.CreateCertificateContext(CBlob(der.data(), der.size()));
    return c;
}

CCrl Crl(const DerBytes& der)
{
    CCrl c;
    c.CreateContext(CBlob(der.data(), der.size()));
    return c;
}

CCertificateStore Memory()
{
    CCertificateStore store;
    store.OpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    return store;
}

bool HandleOpen(HCERTSTORE handle)
{
    HCERTSTORE again = CertDuplicateStore(handle);
    if (again == nullptr) {
        return false;
    }
    CertCloseStore(again, 0);
    return true;
}

TEST(CertificateStore, OwnershipOfTheHandle)
{
    HCERTSTORE kept = nullptr;
    {
        CCertificateStore notOwning(FALSE);
        notOwning.OpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        kept = notOwning.GetHandle();
    }
    EXPECT_TRUE(HandleOpen(kept));
    {
        CCertificateStore source(kept, FALSE, TRUE);
        CCertificateStore copy(source);
        EXPECT_EQ(copy.GetHandle(), kept);
    }
    EXPECT_FALSE(HandleOpen(kept)); // both references closed

    // Assigning over an owned store closes the reference held before.
    CCertificateStore target = Memory();
    const HCERTSTORE before = target.GetHandle();
    CCertificateStore other = Memory();
    target = other;
    EXPECT_EQ(target.GetHandle(), other.GetHandle());
    EXPECT_FALSE(HandleOpen(before));

    CCertificateStore empty;
    target = empty;
    EXPECT_EQ(target.GetHandle(), nullptr);

    // Assigning a handle takes it as it is.
    HCERTSTORE raw = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    CCertificateStore holder(FALSE);
    holder = raw;
    EXPECT_EQ(holder.GetHandle(), raw);
    EXPECT_TRUE(holder.CloseStore(raw, 0));
    EXPECT_EQ(holder.GetHandle(), raw); // an explicit handle leaves the object as it was
    HCERTSTORE none = nullptr;
    holder = none;
    EXPECT_EQ(holder.GetHandle(), nullptr);
}

TEST(CertificateStore, ErrorIdsOfItsOperations)
{
    CCertificateStore empty;
    CBlob out;
    struct Case {
        const char* what;
        std::function<void()> call;
        std::vector<int> chain;
    } cases[] = {
        {"duplicate", [&] { empty.Duplicate(); }, {259, 258}},
        {"save as PKCS #7", [&] { empty.SaveStoreAsPKCS7(out, kEnc, 0); }, {556, 264, 258}},
        {"export PFX", [&] { empty.ExportPFX(out, nullptr, 0); }, {558, 258}},
        {"enumerate", [&] {
             std::vector<CCertificate> list;
             empty.EnumCertificates(list);
         },
         {522, 262}},
        {"existing", [&] {
             CCertificate found;
             empty.FindExistingCertificate(nullptr, found);
         },
         {281, 258}},
        {"collection", [&] { empty.AddStoreToCollection(reinterpret_cast<HCERTSTORE>(1), nullptr, 0, 0); }, {266, 258}},
        {"PKCS #7 of nothing", [&] { empty.OpenPKCS7(CBlob(), 0, 0, kEnc); },
         {524, 273, static_cast<int>(CRYPT_E_ASN1_EOD)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorChain(c.call), c.chain);
    }
    CCertificateStore store = Memory();
    EXPECT_EQ(ErrorChain([&] { store.AddCertificate(nullptr, CERT_STORE_ADD_ALWAYS, nullptr); }),
              (std::vector<int>{286, 131}));
    EXPECT_EQ(ErrorChain([&] { store.GetStoreProperty(CERT_STORE_LOCALIZED_NAME_PROP_ID, out); }),
              (std::vector<int>{276, static_cast<int>(CRYPT_E_NOT_FOUND)}));
    EXPECT_EQ(ErrorChain([&] {
                  store.ImportPfx(CBlob(std::string("not a package").data(), 13), 0, L"x");
              }),
              (std::vector<int>{525, ERROR_INVALID_DATA}));
    EXPECT_EQ(store.GetHandle(), nullptr);
}

TEST(CertificateStore, CertIdSearchRetriesWithTheSignOctet)
{
    auto ca = MakeTestCert({"CN=Id CA", "", "01", kPast, kFuture, {}});
    auto high = MakeTestCert({"CN=High", "CN=Id CA", "8001", kPast, kFuture, {}}, ca.key.get());
    auto low = MakeTestCert({"CN=Low", "CN=Id CA", "7001", kPast, kFuture, {}}, ca.key.get());
    CCertificateStore store = Memory();
    for (const DerBytes* der : {&ca.der, &high.der, &low.der}) {
        store.AddCertificate(Cert(*der).GetCertContext(true), CERT_STORE_ADD_ALWAYS, nullptr);
    }
    const CCertificate probe = Cert(high.der);
    BYTE serial[] = {0x01, 0x80}; // as a caller takes it from a message: no sign octet
    CERT_ID id{};
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    id.IssuerSerialNumber.Issuer = probe.GetCertContext(true)->pCertInfo->Issuer;
    id.IssuerSerialNumber.SerialNumber = CRYPT_INTEGER_BLOB{2, serial};
    std::vector<CCertificate> found;
    store.FindCertificates(found, CERT_FIND_CERT_ID, &id, 0, kEnc);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].CompareCertificate(probe, kEnc));
    EXPECT_EQ(id.IssuerSerialNumber.SerialNumber.cbData, 2u);

    BYTE lowSerial[] = {0x01, 0x70};
    id.IssuerSerialNumber.SerialNumber = CRYPT_INTEGER_BLOB{2, lowSerial};
    store.FindCertificates(found, CERT_FIND_CERT_ID, &id, 0, kEnc);
    EXPECT_EQ(found.size(), 1u);
    BYTE none[] = {0x02, 0x80};
    id.IssuerSerialNumber.SerialNumber = CRYPT_INTEGER_BLOB{2, none};
    store.FindCertificates(found, CERT_FIND_CERT_ID, &id, 0, kEnc);
    EXPECT_TRUE(found.empty());
}

TEST(CertificateStore, CheckCertificateInCrls)
{
    auto ca = MakeTestCert({"CN=Revoking CA", "", "01", kPast, kFuture, {}});
    auto intruder = MakeTestCert({"CN=Intruder", "", "02", kPast, kFuture, {}});
    auto leaf = MakeTestCert({"CN=Revoked Leaf", "CN=Revoking CA", "0A", kPast, kFuture, {}}, ca.key.get());
    const CCertificate subject = Cert(leaf.der);
    const DerBytes notListed = MakeTestCrl(ca.der, ca.key.get(), {{"0B", kPast, -1}}, kPast, kFuture);
    const DerBytes noReason = MakeTestCrl(ca.der, ca.key.get(), {{"0A", kPast, -1}}, kPast + 10, kFuture);
    const DerBytes keyCompromise = MakeTestCrl(ca.der, ca.key.get(), {{"0A", kPast, 1}}, kPast + 20, kFuture);
    const DerBytes expired = MakeTestCrl(ca.der, ca.key.get(), {{"0A", kPast, 1}}, kPast + 30, kPast + 40);
    const DerBytes forgedNewer = MakeTestCrl(ca.der, intruder.key.get(), {}, kPast + 50, kFuture);

    struct Case {
        const char* what;
        std::vector<const DerBytes*> crls;
        bool withIssuer;
        LONG expected;
    } cases[] = {
        {"no CRL", {}, true, -5},
        {"CRL without its issuer certificate", {&notListed}, false, -5},
        {"forged CRL alone", {&forgedNewer}, true, -5},
        {"not listed", {&notListed}, true, -1},
        {"listed without a reason", {&noReason}, true, 0},
        {"key compromise", {&keyCompromise}, true, 1},
        {"the later CRL decides", {&notListed, &keyCompromise, &noReason}, true, 1},
        {"a newer forged CRL counts for nothing", {&notListed, &forgedNewer}, true, -1},
        {"past its next update", {&keyCompromise, &expired}, true, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCertificateStore store = Memory();
        if (c.withIssuer) {
            store.AddCertificate(Cert(ca.der).GetCertContext(true), CERT_STORE_ADD_ALWAYS, nullptr);
        }
        for (const DerBytes* crl : c.crls) {
            store.AddCrl(Crl(*crl).GetCrlContext(true), CERT_STORE_ADD_ALWAYS, nullptr);
        }
        CCrl used;
        EXPECT_EQ(store.CheckCertificateInCrls(subject.GetCertContext(true), &used), c.expected);
        EXPECT_EQ(used.IsEmpty(), c.expected == -5);
    }
}

TEST(CertificateStore, StoreFilesRoundTrip)
{
    auto ca = MakeTestCert({"CN=File CA", "", "01", kPast, kFuture, {}});
    CCertificateStore store;
    store.OpenSst(CBlob(), 0, 0, 0); // the empty image
    std::vector<CCertificate> list;
    store.EnumCertificates(list);
    EXPECT_TRUE(list.empty());
    PCCERT_CONTEXT stored = nullptr;
    store.AddCertificate(Cert(ca.der).GetCertContext(true), CERT_STORE_ADD_REPLACE_EXISTING, &stored);
    std::vector<BYTE> name = {'F', 0, 0, 0};
    CRYPT_DATA_BLOB value{4, name.data()};
    ASSERT_TRUE(CertSetCertificateContextProperty(stored, CERT_FRIENDLY_NAME_PROP_ID, 0, &value));
    CertFreeCertificateContext(stored);

    CBlob sst;
    store.SaveStoreAsSST(sst, 0);
    CCertificateStore back;
    back.OpenSst(sst, 0, 0, 0);
    back.EnumCertificates(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].HasCertificateContextProperty(CERT_FRIENDLY_NAME_PROP_ID));

    CBlob p7;
    store.SaveStoreAsPKCS7(p7, kEnc, 0);
    back.OpenPKCS7(p7, 0, 0, kEnc);
    back.EnumCertificates(list);
    EXPECT_EQ(list.size(), 1u);
    std::vector<Tavi::Crypto::CCtl> ctls;
    back.EnumCtls(ctls);
    EXPECT_TRUE(ctls.empty());
}

} // namespace
