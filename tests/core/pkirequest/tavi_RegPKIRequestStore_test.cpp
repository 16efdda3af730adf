// ctest-labels: unit
#include "core/pkirequest/tavi_RegPKIRequestStore.h"

#include "platform/registry/registry.h"
#include "platform/win/winerror.h"
#include "support/blob_helpers.h"
#include "support/temp_hive.h"

#include <gtest/gtest.h>

using namespace Tavi;
using namespace Tavi::TaviPKIRequest;
using velmora::registry::RegKey;
using velmora::test::ErrorChain;

namespace {

const std::wstring kStore = CRegPKIRequestStore::kStoreKeyPath;

class RegPKIRequestStoreTest : public ::testing::Test {
protected:
    void SetUp() override { velmora::test::ClearHives(); }
};

// A store whose list the test may fill without the checks of Add.
class OpenStore : public CRegPKIRequestStore {
public:
    std::vector<CTaviPKIRequest>& List() { return m_requests; }
};

CTaviPKIRequest Filled()
{
    CTaviPKIRequest r;
    r.Request = velmora::test::Hex("30 82 01 0a 02 01 00");
    r.RequestID = L"CA-17";
    r.OperCertificate = velmora::test::Hex("01 02 03");
    r.CertificateTemplate = velmora::test::Hex("04 05");
    r.RequestType = REQUEST_TYPE_REVOCATION;
    r.CAType = CA_TYPE_WEB_SERVICE;
    r.RevocationReason = REVOCATION_REASON_CERTIFICATE_UNHOLD;
    r.Comment = L"\u041e\u0442\u0437\u044b\u0432"; // Cyrillic text
    r.OperCertSubject = L"CN=Operator";
    r.RequestGenTime.wYear = 2024;
    r.RequestGenTime.wMonth = 1;
    r.RequestGenTime.wDay = 15;
    r.RequestGenTime.wHour = 10;
    r.RequestGenTime.wMinute = 30;
    r.Status = REQUEST_CREATED;
    return r;
}

void ExpectSame(const CTaviPKIRequest& a, const CTaviPKIRequest& b)
{
    EXPECT_EQ(a.ID, b.ID);
    EXPECT_EQ(a.Request, b.Request);
    EXPECT_EQ(a.RequestID, b.RequestID);
    EXPECT_EQ(a.OperCertificate, b.OperCertificate);
    EXPECT_EQ(a.SignCertificate, b.SignCertificate);
    EXPECT_EQ(a.CertificateTemplate, b.CertificateTemplate);
    EXPECT_EQ(a.RequestType, b.RequestType);
    EXPECT_EQ(a.CAType, b.CAType);
    EXPECT_EQ(a.RevocationReason, b.RevocationReason);
    EXPECT_EQ(a.Comment, b.Comment);
    EXPECT_EQ(a.CertHoldDuration, b.CertHoldDuration);
    EXPECT_EQ(a.OperCertSerNum, b.OperCertSerNum);
    EXPECT_EQ(a.OperCertSubject, b.OperCertSubject);
    EXPECT_EQ(a.RequestGenTime.wYear, b.RequestGenTime.wYear);
    EXPECT_EQ(a.RequestGenTime.wMonth, b.RequestGenTime.wMonth);
    EXPECT_EQ(a.RequestGenTime.wDay, b.RequestGenTime.wDay);
    EXPECT_EQ(a.RequestGenTime.wHour, b.RequestGenTime.wHour);
    EXPECT_EQ(a.RequestGenTime.wMinute, b.RequestGenTime.wMinute);
    EXPECT_EQ(a.RequestGenTime.wSecond, b.RequestGenTime.wSecond);
    EXPECT_EQ(a.Status, b.Status);
}

TEST(PKIRequestRecord, NewCopiedAndClearedRecords)
{
    CTaviPKIRequest a, b;
    EXPECT_EQ(a.ID.size(), 38u);
    EXPECT_NE(a.ID, b.ID);
    EXPECT_EQ(CTaviPKIRequest(a).ID, a.ID);
    EXPECT_EQ(a.RequestType, -1);
    EXPECT_EQ(a.CAType, -1);
    EXPECT_EQ(a.RevocationReason, -1);
    EXPECT_EQ(a.Status, -1);
    CTaviPKIRequest f = Filled();
    f.Clear();
    EXPECT_TRUE(f.ID.empty());
    EXPECT_TRUE(f.Request.empty());
    EXPECT_FALSE(IsTimePresent(f.RequestGenTime));
    SYSTEMTIME bad{};
    bad.wYear = 2024;
    bad.wMonth = 13;
    bad.wDay = 1;
    EXPECT_FALSE(IsTimePresent(bad));
    SYSTEMTIME epoch{};
    epoch.wYear = 1601;
    epoch.wMonth = 1;
    epoch.wDay = 1;
    EXPECT_FALSE(IsTimePresent(epoch));
}

TEST_F(RegPKIRequestStoreTest, LoadOnAnEmptyHiveCreatesTheStoreKey)
{
    CRegPKIRequestStore store;
    store.Load();
    std::uint32_t count = 9;
    EXPECT_EQ(store.GetCount(count), 0u);
    EXPECT_TRUE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kStore));
}

TEST_F(RegPKIRequestStoreTest, ValuesAsStoredAndSaveLoadSaveIsIdempotent)
{
    const CTaviPKIRequest filled = Filled();
    CTaviPKIRequest bare;
    {
        CRegPKIRequestStore store;
        store.Add(filled);
        store.Add(bare);
        store.Save();
    }
    RegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kStore + L"\\" + filled.ID), 0L);
    std::wstring time;
    EXPECT_EQ(key.QueryString(L"RequestGenTime", time), 0L);
    EXPECT_EQ(time, L"2024.01.15 10:30:00");
    velmora::registry::RegValue reason;
    ASSERT_EQ(key.QueryValue(L"RevocationReason", reason), 0L);
    EXPECT_EQ(reason.type, REG_DWORD);
    EXPECT_EQ(reason.data, (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));
    std::wstring none;
    EXPECT_EQ(key.QueryString(L"CertHoldDuration", none), ERROR_FILE_NOT_FOUND) << "empty texts are not written";
    RegKey bareKey;
    ASSERT_EQ(bareKey.Open(HKEY_CURRENT_USER, kStore + L"\\" + bare.ID), 0L);
    std::vector<velmora::registry::NamedValue> values;
    ASSERT_EQ(bareKey.EnumValues(values), 0L);
    std::vector<std::wstring> names;
    for (const auto& v : values)
        names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Request", L"RequestType", L"CAType", L"RevocationReason", L"Status"}));

    const auto first = velmora::test::Snapshot(HKEY_CURRENT_USER, kStore);
    CRegPKIRequestStore store;
    store.Load();
    std::uint32_t count = 0;
    ASSERT_EQ(store.GetCount(count), 2u);
    for (std::uint32_t i = 0; i < count; ++i) {
        CTaviPKIRequest r;
        store.GetRequest(i, r);
        ExpectSame(r, r.ID == filled.ID ? filled : bare);
    }
    store.Save();
    EXPECT_EQ(velmora::test::Snapshot(HKEY_CURRENT_USER, kStore), first);
}

TEST_F(RegPKIRequestStoreTest, ValuesOfOtherTypesOrSeparatorsAreReadAsSpecified)
{
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kStore + L"\\{LOOSE}"), 0L);
    ASSERT_EQ(key.SetString(L"Status", L"8"), 0L);
    ASSERT_EQ(key.SetString(L"RequestGenTime", L"2024-01-15 10:30:05"), 0L);
    ASSERT_EQ(key.SetString(L"Comment", L""), 0L);
    CRegPKIRequestStore store;
    store.Load();
    CTaviPKIRequest r;
    store.GetRequest(0, r);
    EXPECT_EQ(r.ID, L"{LOOSE}");
    EXPECT_EQ(r.Status, -1);
    EXPECT_EQ(r.RequestGenTime.wYear, 2024);
    EXPECT_EQ(r.RequestGenTime.wSecond, 5);
    EXPECT_EQ(r.Comment, L"");
    EXPECT_TRUE(r.Request.empty());
}

TEST_F(RegPKIRequestStoreTest, RemovedRecordsLoseTheirKeysAndCaseChangesKeepTheirs)
{
    RegKey old;
    ASSERT_EQ(old.Create(HKEY_CURRENT_USER, kStore + L"\\{abc}"), 0L);
    CTaviPKIRequest gone;
    {
        CRegPKIRequestStore store;
        store.Load();
        store.Add(gone);
        CTaviPKIRequest renamed = Filled();
        renamed.ID = L"{ABC}";
        store.Add(renamed);
        store.Save();
    }
    EXPECT_TRUE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kStore + L"\\{ABC}"));
    CRegPKIRequestStore store;
    store.Load();
    store.Remove(gone);
    store.Save();
    EXPECT_FALSE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kStore + L"\\" + gone.ID));
    std::uint32_t count = 0;
    CRegPKIRequestStore again;
    again.Load();
    EXPECT_EQ(again.GetCount(count), 1u);
    CTaviPKIRequest r;
    EXPECT_EQ(again.GetRequest(0, r).RequestID, L"CA-17");
}

TEST_F(RegPKIRequestStoreTest, UnusableIdsAreRefusedAndNothingIsWritten)
{
    CRegPKIRequestStore store;
    for (const std::wstring& id : {std::wstring(), std::wstring(L"..\\other")}) {
        CTaviPKIRequest r;
        r.ID = id;
        const auto chain = ErrorChain([&] { store.Add(r); });
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain.front(), 499);
        EXPECT_EQ(chain.back(), ERROR_INVALID_PARAMETER);
    }
    OpenStore open;
    open.Load();
    CTaviPKIRequest good;
    open.Add(good);
    open.Save();
    const auto before = velmora::test::Snapshot(HKEY_CURRENT_USER, kStore);
    CTaviPKIRequest bad;
    bad.ID = L"a\\b";
    open.List().push_back(bad);
    const auto chain = ErrorChain([&] { open.Save(); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), 148);
    EXPECT_EQ(velmora::test::Snapshot(HKEY_CURRENT_USER, kStore), before);
}

TEST_F(RegPKIRequestStoreTest, ListOperationsReportTheirIds)
{
    CRegPKIRequestStore store;
    CTaviPKIRequest r;
    EXPECT_EQ(ErrorChain([&] { store.RemoveAt(0); }), (std::vector<int>{500, 479}));
    EXPECT_EQ(ErrorChain([&] { store.Remove(r); }), (std::vector<int>{500, 479}));
    CTaviPKIRequest a, b;
    store.Add(a);
    store.Add(b);
    a.Comment = L"second version";
    store.Add(a);
    std::uint32_t count = 0;
    EXPECT_EQ(store.GetCount(count), 2u);
    EXPECT_EQ(store.GetRequest(0, r).Comment, L"second version");
    EXPECT_EQ(ErrorChain([&] { store.GetRequest(2, r); }), (std::vector<int>{496, 478}));
    EXPECT_EQ(ErrorChain([&] { store.RemoveAt(-1); }), (std::vector<int>{500, 480}));
    EXPECT_EQ(ErrorChain([&] { store.RemoveAt(2); }), (std::vector<int>{500, 480}));
    EXPECT_EQ(ErrorChain([&] { store.Remove(CTaviPKIRequest()); }), (std::vector<int>{500, 480}));
    store.RemoveAt(0);
    EXPECT_EQ(store.GetRequest(0, r).ID, b.ID);
}

} // namespace
