// ctest-labels: unit
// Certificates and trust lists of profiles on the certificate-store layer: the empty store and the
// first certificate of a store, and a profile's trust lists through the registry and XML stores,
// refreshed from the user's "CA" store when they are read.
#include "core/profile/tavi_ProfileCertStores.h"
#include "core/profile/tavi_ProfileCertStores_fault.h"

#include "core/profile/tavi_RegProfileStore.h"
#include "core/profile/tavi_XMLProfileStore.h"
#include "core/sst/tavi_sst.h"
#include "core/utils/tavi_utils.h"
#include "platform/capi/store_api.h"
#include "platform/capi/store_sst.h"
#include "support/blob_helpers.h"
#include "support/log_capture.h"
#include "support/temp_hive.h"
#include "support/test_ctl.h"
#include "support/test_pki.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

using namespace Tavi;
using namespace Tavi::TaviProfile;
using Tavi::Crypto::CCtl;
using velmora::registry::RegKey;
using velmora::test::CtlBytes;
using velmora::test::MakeTestCert;
using velmora::test::MakeTestCtl;
using velmora::test::TestCert;

namespace {

constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const std::wstring kStore = CRegProfileStore::kStoreKeyPath;
const CBlob kEmptyImage(capi::sst::kEmptyStore, sizeof capi::sst::kEmptyStore);

std::vector<CBlob> Encoded(const std::vector<CCtl>& ctls)
{
    std::vector<CBlob> out;
    for (const CCtl& ctl : ctls)
        out.push_back(CtlBytes(ctl));
    return out;
}

// The user's "CA" store: emptied of trust lists before and after each test.
void ClearCaTrustLists()
{
    HCERTSTORE ca = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"CA");
    ASSERT_NE(ca, nullptr);
    for (PCCTL_CONTEXT c = nullptr; (c = CertEnumCTLsInStore(ca, nullptr)) != nullptr;)
        ASSERT_TRUE(CertDeleteCTLFromStore(c));
    CertCloseStore(ca, 0);
}

void AddToCa(const CCtl& ctl)
{
    HCERTSTORE ca = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"CA");
    ASSERT_NE(ca, nullptr);
    ASSERT_TRUE(CertAddCTLContextToStore(ca, ctl.GetCTLContext(true), CERT_STORE_ADD_ALWAYS, nullptr));
    CertCloseStore(ca, 0);
}

// Makes the refresh of trust lists from the user's "CA" store fail for the object's life.
class FailingCaStore {
public:
    FailingCaStore()
    {
        Tavi::TaviProfile::detail::SetCtlRefreshHook([] { throw std::runtime_error("the CA store cannot be read"); });
    }
    ~FailingCaStore() { Tavi::TaviProfile::detail::SetCtlRefreshHook({}); }
};

TEST(ProfileCertificateStores, TheEmptyStoreAndTheFirstCertificate)
{
    EXPECT_EQ(CreateEmptySerializedStore(), kEmptyImage);
    EXPECT_TRUE(FirstCertificateInStore(kEmptyImage).empty());

    const TestCert first = MakeTestCert({"CN=First", "", "01", 1700000000, 4102444800, {}});
    const TestCert second = MakeTestCert({"CN=Second", "", "02", 1700000000, 4102444800, {}});
    SST::CSST store;
    store.CreateStore();
    for (const TestCert* cert : {&first, &second}) {
        PCCERT_CONTEXT c = CertCreateCertificateContext(kEnc, cert->der.data(), static_cast<DWORD>(cert->der.size()));
        store.AddCertificate(c);
        CertFreeCertificateContext(c);
    }
    CBlob bytes;
    store.SaveToMem(bytes);
    EXPECT_EQ(FirstCertificateInStore(bytes), CBlob(first.der.data(), first.der.size()));

    const std::vector<int> chain = velmora::test::ErrorChain([] { FirstCertificateInStore(CBlob("\x01\x02\x03", 3)); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), 125);
}

class TrustListCalls : public ::testing::Test {
protected:
    void SetUp() override { ClearCaTrustLists(); }
    void TearDown() override { ClearCaTrustLists(); }
};

TEST_F(TrustListCalls, LoadAppendsSaveWritesTheStoreAndBadBytesLeaveTheListAlone)
{
    const TestCert signer = MakeTestCert({"CN=List Signer", "", "31", 1700000000, 4102444800, {}});
    const CCtl a = MakeTestCtl("A", 1700000000, &signer), b = MakeTestCtl("B", 1700000000, nullptr),
               c = MakeTestCtl("C", 1700000000, &signer);

    CBlob empty;
    CUtils::SaveCtlsAsSST({}, empty);
    EXPECT_EQ(empty, kEmptyImage);

    CBlob two;
    CUtils::SaveCtlsAsSST({b, c}, two);
    std::vector<CCtl> list{a};
    CUtils::LoadCtlsFromSST(two, list);
    CUtils::LoadCtlsFromSST(CBlob(), list);
    CUtils::LoadCtlsFromSST(kEmptyImage, list);
    EXPECT_EQ(Encoded(list), Encoded({a, b, c})) << "appended in the store's order";

    // The same operations as the generic helpers.
    CBlob generic;
    CUtils::CtlsToSst({b, c}, generic);
    EXPECT_EQ(generic, two);
    CUtils::CtlsFromSst(two, list);
    EXPECT_EQ(Encoded(list), Encoded({b, c})) << "in place of the list";

    for (const CBlob& bad : {CBlob("\x01\x02", 2), CBlob(two.data(), two.size() - 5)}) {
        std::vector<CCtl> kept{a};
        const std::vector<int> chain = velmora::test::ErrorChain([&] { CUtils::LoadCtlsFromSST(bad, kept); });
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain.front(), 523) << "the certificate store's exception";
        EXPECT_EQ(Encoded(kept), Encoded({a}));
    }
}

TEST_F(TrustListCalls, UpdateTakesNewerListsAlsoInPlace)
{
    const TestCert signer = MakeTestCert({"CN=List Signer", "", "41", 1700000000, 4102444800, {}});
    const CCtl old = MakeTestCtl("LIST", 1700000000, &signer), bare = MakeTestCtl("BARE", 1700000000, nullptr);
    const CCtl newer = MakeTestCtl("LIST", 1750000000, &signer);
    AddToCa(newer);

    // Source and target may be one list.
    std::vector<CCtl> list{old, bare};
    CUtils::UpdateCtlsFromCAStore(list, list);
    EXPECT_EQ(Encoded(list), Encoded({newer, bare}));

    // An empty source opens no store and empties the target.
    std::vector<CCtl> target{bare};
    CUtils::UpdateCtlsFromCAStore({}, target);
    EXPECT_TRUE(target.empty());
}

// A profile's trust lists through either store.
enum class StoreKind { Registry, Xml };

class ProfileTrustLists : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        velmora::test::ClearHives();
        ClearCaTrustLists();
    }
    void TearDown() override { ClearCaTrustLists(); }

    void Save(const CTaviProfile& profile)
    {
        if (GetParam() == StoreKind::Registry) {
            CRegProfileStore store;
            store.Load();
            store.AddProfile(profile);
            store.Save();
        } else {
            CXMLProfileStore store(Path());
            store.AddProfile(profile);
            store.Save();
        }
    }

    // The profile as a new store reads it.
    CTaviProfile Load(const std::wstring& id)
    {
        CTaviProfile read;
        if (GetParam() == StoreKind::Registry) {
            CRegProfileStore store;
            store.Load();
            EXPECT_TRUE(store.FindProfile(id, read));
        } else {
            CXMLProfileStore store(Path());
            store.Load();
            EXPECT_TRUE(store.FindProfile(id, read));
        }
        return read;
    }

    // The trust lists as the store keeps them: the registry value, or the XML element's hex.
    std::string Stored(const std::wstring& id)
    {
        if (GetParam() == StoreKind::Registry) {
            RegKey key;
            EXPECT_EQ(key.Open(HKEY_CURRENT_USER, kStore + L"\\" + id), 0L);
            std::vector<BYTE> value;
            EXPECT_EQ(key.QueryBinary(L"Ctls", value), 0L);
            return velmora::test::HexText(CBlob(value.data(), value.size()));
        }
        const std::string text = velmora::test::ReadFile(dir / "profiles.xml");
        const size_t empty = text.find("<Ctls />");
        if (empty != std::string::npos)
            return "";
        const size_t open = text.find("<Ctls>") + 6;
        std::string hex = text.substr(open, text.find("</Ctls>") - open);
        hex.erase(std::remove_if(hex.begin(), hex.end(), [](char ch) { return ch == ' ' || ch == '\n'; }), hex.end());
        std::transform(hex.begin(), hex.end(), hex.begin(), [](char ch) { return static_cast<char>(std::toupper(ch)); });
        return hex;
    }

    // Replaces the stored trust lists of a saved profile by the bytes.
    void StoreBytes(const std::wstring& id, const CBlob& bytes)
    {
        if (GetParam() == StoreKind::Registry) {
            RegKey key;
            ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kStore + L"\\" + id, KEY_READ | KEY_WRITE), 0L);
            ASSERT_EQ(key.SetBinary(L"Ctls", bytes.data(), bytes.size()), 0L);
            return;
        }
        std::string text = velmora::test::ReadFile(dir / "profiles.xml");
        const size_t at = text.find("<Ctls />");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 8, "<Ctls>" + velmora::test::HexText(bytes) + "</Ctls>");
        velmora::test::WriteFile(dir / "profiles.xml", text);
    }

    std::wstring Path() const { return Tavi::ToWide((dir / "profiles.xml").string()); }

    velmora::test::TempDir dir;
    const TestCert signer = MakeTestCert({"CN=List Signer", "", "51", 1700000000, 4102444800, {}});
    const TestCert stranger = MakeTestCert({"CN=Other Signer", "", "52", 1700000000, 4102444800, {}});
};

TEST_P(ProfileTrustLists, TwoListsRoundTripAndAnEmptyListIsStoredEmpty)
{
    CTaviProfile profile;
    profile.Description = L"with lists";
    profile.Ctls = {MakeTestCtl("SIGNED", 1700000000, &signer), MakeTestCtl("BARE", 1700000000, nullptr)};
    Save(profile);
    CBlob expected;
    CUtils::SaveCtlsAsSST(profile.Ctls, expected);
    EXPECT_EQ(Stored(profile.ID), velmora::test::HexText(expected));
    EXPECT_EQ(Encoded(Load(profile.ID).Ctls), Encoded(profile.Ctls));

    profile.Ctls.clear();
    Save(profile);
    EXPECT_EQ(Stored(profile.ID), "") << "an empty list is stored empty, not as an empty store";
    EXPECT_TRUE(Load(profile.ID).Ctls.empty());
}

TEST_P(ProfileTrustLists, ANewerListOfTheUsersCaStoreTakesThePlaceOfTheStoredOne)
{
    const CCtl list = MakeTestCtl("LIST", 1700000000, &signer), bare = MakeTestCtl("BARE", 1700000000, nullptr);
    CTaviProfile profile;
    profile.Ctls = {list, bare};
    Save(profile);
    const std::string stored = Stored(profile.ID);

    AddToCa(list);                                          // the same: not later
    AddToCa(MakeTestCtl("LIST", 1800000000, &stranger));    // later, another signer
    AddToCa(MakeTestCtl("OTHER", 1800000000, &signer));     // later, another list
    AddToCa(MakeTestCtl("BARE", 1700000000, nullptr));      // equal ThisUpdate
    const CCtl newer = MakeTestCtl("LIST", 1750000000, &signer);
    AddToCa(newer);
    AddToCa(MakeTestCtl("LIST", 1760000000, &signer));      // also newer, but after the first match

    CTaviProfile read = Load(profile.ID);
    EXPECT_EQ(Encoded(read.Ctls), Encoded({newer, bare}));
    EXPECT_EQ(Stored(profile.ID), stored) << "reading changes nothing stored";
    Save(read);
    CBlob refreshed;
    CUtils::SaveCtlsAsSST({newer, bare}, refreshed);
    EXPECT_EQ(Stored(profile.ID), velmora::test::HexText(refreshed)) << "the next save keeps the newer list";
}

TEST_P(ProfileTrustLists, StoredListsStayWhenTheCaStoreCannotBeRead)
{
    CTaviProfile profile;
    profile.Ctls = {MakeTestCtl("LIST", 1700000000, &signer), MakeTestCtl("BARE", 1700000000, nullptr)};
    Save(profile);
    AddToCa(MakeTestCtl("LIST", 1750000000, &signer));
    FailingCaStore failing;
    velmora::test::LogCapture log;
    EXPECT_EQ(Encoded(Load(profile.ID).Ctls), Encoded(profile.Ctls));
    EXPECT_TRUE(log.Contains("the CA store cannot be read"));
}

TEST_P(ProfileTrustLists, BytesThatAreNoStoreLeaveTheProfileWithoutLists)
{
    CTaviProfile profile;
    profile.Description = L"still read";
    Save(profile);
    StoreBytes(profile.ID, CBlob("\x01\x02\x03", 3));
    velmora::test::LogCapture log;
    const CTaviProfile read = Load(profile.ID);
    EXPECT_TRUE(read.Ctls.empty());
    EXPECT_EQ(read.Description, L"still read");
    EXPECT_FALSE(log.Events().empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, ProfileTrustLists, ::testing::Values(StoreKind::Registry, StoreKind::Xml),
                         [](const auto& info) { return info.param == StoreKind::Registry ? "Registry" : "Xml"; });

} // namespace
