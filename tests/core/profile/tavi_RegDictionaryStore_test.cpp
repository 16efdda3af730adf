// ctest-labels: unit
#include "core/profile/tavi_RegDictionaryStore.h"

#include "core/utils/tavi_utils.h"
#include "platform/registry/registry.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"
#include "support/blob_helpers.h"
#include "support/temp_hive.h"

#include <gtest/gtest.h>

using namespace Tavi;
using namespace Tavi::TaviProfile;
using velmora::registry::RegKey;
using velmora::test::ErrorChain;

namespace {

const std::wstring kStore = CRegDictionaryStore::kStoreKeyPath;

class RegDictionaryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { velmora::test::ClearHives(); }
};

CTaviDictionary Dictionary(int type, std::initializer_list<std::pair<const char*, const wchar_t*>> entries)
{
    CTaviDictionary d;
    d.SetType(type);
    for (const auto& [oid, name] : entries)
        d[oid] = name;
    return d;
}

// A store whose n-th value write fails.
class FailingStore : public CRegDictionaryStore {
public:
    explicit FailingStore(int failAt) : m_failAt(failAt) {}
    void WriteString(const std::wstring& name, const std::wstring& value) override
    {
        if (++m_writes == m_failAt)
            Check(ERROR_DISK_FULL);
        CRegDictionaryStore::WriteString(name, value);
    }

private:
    int m_failAt;
    int m_writes = 0;
};

TEST(TaviDictionary, TheTypeStartsSetAndOnlyChangesWhenSet)
{
    CTaviDictionary d;
    EXPECT_EQ(d.GetType(), SIGN_USAGE);
    d.SetType(7);
    d["1.2"] = L"x";
    CTaviDictionary copy = d;
    EXPECT_EQ(copy.GetType(), 7);
    copy.Crypto::COids::Clear();
    EXPECT_EQ(copy.GetType(), 7);
    EXPECT_STREQ(DictionaryTypeName(7), L"Unknown");
    EXPECT_STREQ(DictionaryTypeName(SIGN_USAGE), L"SignUsage");
}

TEST_F(RegDictionaryStoreTest, LoadOnAnEmptyHiveCreatesTheKeyAndSaveNeedsNoLoad)
{
    CRegDictionaryStore store;
    store.Load();
    EXPECT_EQ(store.GetCount(), 0u);
    EXPECT_TRUE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kStore));
    velmora::test::ClearHives();
    CRegDictionaryStore fresh; // never loaded: the missing key counts as empty
    fresh.Add(Dictionary(SIGN_USAGE, {{"1.2.3", L"three"}}));
    fresh.Save();
    CRegDictionaryStore read;
    read.Load();
    EXPECT_EQ(read.GetCount(), 1u);
}

TEST_F(RegDictionaryStoreTest, ValuesOfAnySizeLoadFully)
{
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kStore + L"\\SignUsage"), 0L);
    const std::wstring longName(1999, L'\u0416'); // 4,000 bytes with the terminator
    ASSERT_EQ(key.SetString(L"1.2.1", L"first"), 0L);
    ASSERT_EQ(key.SetString(L"1.2.2", longName), 0L);
    ASSERT_EQ(key.SetValue(L"1.2.3", REG_SZ, nullptr, 0), 0L);
    const BYTE one = 0x41;
    ASSERT_EQ(key.SetValue(L"1.2.4", REG_SZ, &one, 1), 0L);
    ASSERT_EQ(key.SetString(L"1.2.5", L"after"), 0L);
    CRegDictionaryStore store;
    store.Load();
    CTaviDictionary d;
    store.GetDictionaryByType(SIGN_USAGE, d);
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d.at("1.2.2"), longName);
    EXPECT_EQ(d.at("1.2.3"), L"");
    EXPECT_EQ(d.at("1.2.4"), L"");
    EXPECT_EQ(d.at("1.2.5"), L"after");
}

TEST_F(RegDictionaryStoreTest, TypesRoundTripUnderTheirNames)
{
    {
        CRegDictionaryStore store;
        store.Add(Dictionary(SIGN_USAGE, {{"1.1", L"a"}, {"1.2", L"b"}}));
        store.Add(Dictionary(7, {{"9.9", L"other"}}));
        store.Add(Dictionary(SIGN_USAGE, {{"1.2", L"B"}, {"1.3", L"c"}}));
        store.Save();
    }
    EXPECT_TRUE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kStore + L"\\Unknown"));
    CRegDictionaryStore store;
    store.Load();
    ASSERT_EQ(store.GetCount(), 2u);
    CTaviDictionary sign, unknown;
    store.GetDictionaryByType(SIGN_USAGE, sign);
    EXPECT_EQ(sign.size(), 3u);
    EXPECT_EQ(sign.at("1.2"), L"B") << "the later friendly name wins";
    store.GetDictionary(1, unknown);
    EXPECT_EQ(unknown.GetType(), kUnknownDictionaryType);
    EXPECT_EQ(unknown.count("9.9"), 1u);
    // Saved again, the unknown dictionary stays apart from the sign-usage one.
    store.Save();
    CRegDictionaryStore again;
    again.Load();
    EXPECT_EQ(again.GetCount(), 2u);
    store.GetDictionaryByType(SIGN_USAGE, sign);
    EXPECT_EQ(sign.count("9.9"), 0u);
}

TEST_F(RegDictionaryStoreTest, SignUsageKeyNamesIgnoreCase)
{
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kStore + L"\\signusage"), 0L);
    ASSERT_EQ(key.SetString(L"1.2.643.100.1", L"OGRN"), 0L);
    CRegDictionaryStore store;
    store.Load();
    CTaviDictionary d;
    store.GetDictionaryByType(SIGN_USAGE, d);
    EXPECT_EQ(d.at("1.2.643.100.1"), L"OGRN");
}

TEST_F(RegDictionaryStoreTest, AFailedSaveLeavesTheOldContentWhole)
{
    {
        CRegDictionaryStore store;
        store.Add(Dictionary(SIGN_USAGE, {{"1.1", L"a"}, {"1.2", L"b"}, {"1.3", L"c"}}));
        store.Save();
    }
    const auto before = velmora::test::Snapshot(HKEY_CURRENT_USER, kStore);
    FailingStore store(2);
    store.Load();
    store.Clear();
    store.Add(Dictionary(SIGN_USAGE, {{"2.1", L"x"}, {"2.2", L"y"}}));
    const auto chain = ErrorChain([&] { store.Save(); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), 581);
    EXPECT_EQ(chain.back(), ERROR_DISK_FULL);
    EXPECT_EQ(velmora::test::Snapshot(HKEY_CURRENT_USER, kStore), before);
}

TEST_F(RegDictionaryStoreTest, ListOperationsReportTheirIds)
{
    CRegDictionaryStore store;
    CTaviDictionary d;
    EXPECT_EQ(ErrorChain([&] { store.GetDictionaryByType(SIGN_USAGE, d); }), (std::vector<int>{577, 688}));
    EXPECT_EQ(ErrorChain([&] { store.GetDictionaryByType(1, d); }), (std::vector<int>{577, 689}));
    EXPECT_EQ(ErrorChain([&] { store.GetDictionary(0, d); }), (std::vector<int>{577, 576}));
    EXPECT_EQ(ErrorChain([&] { store.Remove(0); }), (std::vector<int>{573, 576}));
    store.Add(Dictionary(3, {{"1", L"first"}}));
    store.Add(Dictionary(SIGN_USAGE, {{"2", L"second"}}));
    store.Add(Dictionary(SIGN_USAGE, {{"3", L"third"}}));
    store.GetDictionaryByType(SIGN_USAGE, d);
    EXPECT_EQ(d.count("2"), 1u) << "the first of its type";
    store.Remove(0);
    store.GetDictionary(0, d);
    EXPECT_EQ(d.count("2"), 1u);
    CUtils::FillDefaultDictionary(store);
    EXPECT_EQ(store.GetCount(), 3u);
}

} // namespace
