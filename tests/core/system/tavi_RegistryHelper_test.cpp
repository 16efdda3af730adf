// ctest-labels: unit
#include "core/system/tavi_RegistryHelper.h"

#include "core/base/tavi_exception.h"
#include "platform/registry/registry.h"
#include "platform/win/winerror.h"
#include "support/temp_hive.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Tavi;
using velmora::registry::RegKey;
using velmora::registry::RegValue;

namespace {

const std::wstring kRoot = L"SOFTWARE\\QUOR Fenwick\\Harbinor";
const std::wstring kKey = kRoot + L"\\Test";

class RegistryHelper : public ::testing::Test {
protected:
    void SetUp() override
    {
        velmora::test::ClearHives();
        ASSERT_EQ(m_key.Create(HKEY_CURRENT_USER, kKey), 0L);
    }
    RegKey m_key;
};

// A store-like user of the instance face: sets its two paths as the profile stores do.
class CTestStore : public CRegistryHelper {
public:
    CTestStore()
    {
        m_strBasePath = kRoot + L"\\TestProfileStore";
        m_strRootPath = kRoot;
    }
    using CRegistryHelper::m_strBasePath;
};

// The records of a raised core exception: codes, newest first.
std::vector<std::wstring> Codes(const std::function<void()>& call, std::wstring* extra = nullptr)
{
    try {
        call();
    } catch (const CException& e) {
        std::vector<std::wstring> codes;
        for (const auto& info : e.GetInfos())
            codes.push_back(info.m_strCode);
        if (extra)
            *extra = e.GetInfo().m_strExtra;
        return codes;
    }
    return {};
}

} // namespace

TEST_F(RegistryHelper, StaticStringReadsCheckTypeSizeAndTerminator)
{
    ASSERT_EQ(m_key.SetDword(L"Dword", 5), 0L);
    ASSERT_EQ(m_key.SetValue(L"Zero", REG_SZ, nullptr, 0), 0L);
    const BYTE terminator[2] = {0, 0};
    ASSERT_EQ(m_key.SetValue(L"Empty", REG_SZ, terminator, 2), 0L);
    const BYTE unterminated[4] = {'a', 0, 'b', 0};
    ASSERT_EQ(m_key.SetValue(L"Unterminated", REG_SZ, unterminated, 4), 0L);
    const BYTE odd[5] = {'a', 0, 0, 0, 0};
    ASSERT_EQ(m_key.SetValue(L"Odd", REG_SZ, odd, 5), 0L);
    ASSERT_EQ(m_key.SetString(L"Expand", L"%TEMP%", REG_EXPAND_SZ), 0L);

    struct Case {
        const wchar_t* name;
        LONG code;
        std::wstring text; // the result; "unchanged" when the read fails
    };
    for (const auto& c : {Case{L"Dword", 13, L"unchanged"}, Case{L"Zero", 3, L"unchanged"}, Case{L"Empty", 0, L""},
                          Case{L"Unterminated", 13, L"unchanged"}, Case{L"Odd", 13, L"unchanged"},
                          Case{L"Expand", 0, L"%TEMP%"}, Case{L"Missing", 2, L"unchanged"}}) {
        std::wstring text = L"unchanged";
        EXPECT_EQ(CRegistryHelper::ReadString(HKEY_CURRENT_USER, kKey, c.name, text), c.code) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
    std::wstring text;
    EXPECT_EQ(CRegistryHelper::ReadString(HKEY_CURRENT_USER, kKey + L"\\Nope", L"x", text), 2L);
    DWORD d = 0;
    EXPECT_EQ(CRegistryHelper::ReadDWORD(HKEY_CURRENT_USER, kKey, L"Empty", d), 13L);
    EXPECT_EQ(CRegistryHelper::ReadDWORD(HKEY_CURRENT_USER, kKey, L"Dword", d), 0L);
    EXPECT_EQ(d, 5u);
}

TEST_F(RegistryHelper, StaticWritesCreateTheKeyAndBinaryReadsAnySize)
{
    const std::wstring deep = kRoot + L"\\New\\Deeper";
    ASSERT_EQ(CRegistryHelper::WriteString(HKEY_CURRENT_USER, deep, L"S", L"text"), 0L);
    ASSERT_EQ(CRegistryHelper::WriteDWORD(HKEY_CURRENT_USER, deep, L"D", 0x01020304), 0L);
    RegValue v;
    RegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, deep), 0L);
    ASSERT_EQ(key.QueryValue(L"S", v), 0L);
    EXPECT_EQ(v.type, REG_SZ);
    EXPECT_EQ(v.data.size(), 10u); // 2 x (4 + 1)
    ASSERT_EQ(key.QueryValue(L"D", v), 0L);
    EXPECT_EQ(v.data, (std::vector<BYTE>{4, 3, 2, 1}));

    ASSERT_EQ(m_key.SetBinary(L"Empty", {}), 0L);
    std::vector<BYTE> big(5000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<BYTE>(i * 7);
    ASSERT_EQ(m_key.SetBinary(L"Big", big), 0L);
    CBlob blob(3);
    EXPECT_EQ(CRegistryHelper::ReadBinary(HKEY_CURRENT_USER, kKey, L"Empty", blob), 0L);
    EXPECT_EQ(blob.GetSize(), 0u);
    EXPECT_EQ(CRegistryHelper::ReadBinary(HKEY_CURRENT_USER, kKey, L"Big", blob), 0L);
    EXPECT_EQ(std::vector<BYTE>(blob.begin(), blob.end()), big);
    EXPECT_EQ(CRegistryHelper::ReadBinary(HKEY_CURRENT_USER, kKey, L"Missing", blob), 2L);
}

TEST_F(RegistryHelper, ReadStringListStopsAtTheFirstGap)
{
    for (const wchar_t* n : {L"1", L"2", L"4"})
        ASSERT_EQ(m_key.SetString(n, std::wstring(L"v") + n), 0L);
    std::list<std::wstring> list{L"kept"};
    EXPECT_EQ(CRegistryHelper::ReadStringList(HKEY_CURRENT_USER, kKey, L"", 1, list), 0L);
    EXPECT_EQ(list, (std::list<std::wstring>{L"kept", L"v1", L"v2"}));

    list.clear();
    EXPECT_EQ(CRegistryHelper::ReadStringList(HKEY_CURRENT_USER, kKey, L"", 5, list), 2L);
    EXPECT_TRUE(list.empty());
}

TEST_F(RegistryHelper, WriteStringListRemovesStaleHigherNumberedValues)
{
    ASSERT_EQ(CRegistryHelper::WriteStringList(HKEY_CURRENT_USER, kKey, L"", 1, {L"a", L"b", L"c"}), 0L);
    ASSERT_EQ(m_key.SetString(L"5", L"beyond a gap"), 0L);
    ASSERT_EQ(m_key.SetString(L"0", L"below the first index"), 0L);
    ASSERT_EQ(m_key.SetString(L"Other", L"not numbered"), 0L);
    ASSERT_EQ(m_key.SetString(L"007", L"not a number the list writes"), 0L);

    ASSERT_EQ(CRegistryHelper::WriteStringList(HKEY_CURRENT_USER, kKey, L"", 1, {L"x", L"y"}), 0L);
    std::list<std::wstring> list;
    EXPECT_EQ(CRegistryHelper::ReadStringList(HKEY_CURRENT_USER, kKey, L"", 1, list), 0L);
    EXPECT_EQ(list, (std::list<std::wstring>{L"x", L"y"}));
    std::wstring text;
    EXPECT_EQ(m_key.QueryString(L"3", text), 2L);
    EXPECT_EQ(m_key.QueryString(L"5", text), 2L);
    for (const wchar_t* kept : {L"0", L"Other", L"007"})
        EXPECT_EQ(m_key.QueryString(kept, text), 0L) << kept;

    // Growing again after shrinking reads back exactly the new list; a prefix is honoured.
    ASSERT_EQ(CRegistryHelper::WriteStringList(HKEY_CURRENT_USER, kKey, L"Item", 1, {L"p", L"q", L"r"}), 0L);
    ASSERT_EQ(CRegistryHelper::WriteStringList(HKEY_CURRENT_USER, kKey, L"Item", 1, {L"p"}), 0L);
    list.clear();
    EXPECT_EQ(CRegistryHelper::ReadStringList(HKEY_CURRENT_USER, kKey, L"Item", 1, list), 0L);
    EXPECT_EQ(list, std::list<std::wstring>{L"p"});
    EXPECT_EQ(m_key.QueryString(L"1", text), 0L); // the unprefixed list is untouched
    EXPECT_EQ(text, L"x");

    // A list written to a key that cannot be written keeps the old list whole.
    velmora::registry::SetHiveReadOnly(velmora::registry::Hive::CurrentUser, true);
    EXPECT_EQ(CRegistryHelper::WriteStringList(HKEY_CURRENT_USER, kKey, L"", 1, {L"z"}), 5L);
    velmora::registry::SetHiveReadOnly(velmora::registry::Hive::CurrentUser, false);
    list.clear();
    EXPECT_EQ(CRegistryHelper::ReadStringList(HKEY_CURRENT_USER, kKey, L"", 1, list), 0L);
    EXPECT_EQ(list, (std::list<std::wstring>{L"x", L"y"}));
}

TEST_F(RegistryHelper, EnumValueNamesReadsValuesOfAnySize)
{
    ASSERT_EQ(m_key.SetString(L"1.2.3", L"first"), 0L);
    const std::wstring longText(1000, L'Ж');
    ASSERT_EQ(m_key.SetString(L"1.2.4", longText), 0L); // 2002 bytes
    ASSERT_EQ(m_key.SetString(std::wstring(300, L'n'), L"long name"), 0L);
    ASSERT_EQ(m_key.SetString(L"1.2.5", L"after"), 0L);

    std::map<std::wstring, std::wstring> values{{L"stale", L"x"}};
    EXPECT_EQ(CRegistryHelper::EnumValueNames(HKEY_CURRENT_USER, kKey, values), 0L);
    EXPECT_EQ(values, (std::map<std::wstring, std::wstring>{{L"1.2.3", L"first"},
                                                            {L"1.2.4", longText},
                                                            {std::wstring(300, L'n'), L"long name"},
                                                            {L"1.2.5", L"after"}}));

    std::map<std::wstring, std::wstring> untouched{{L"k", L"v"}};
    EXPECT_EQ(CRegistryHelper::EnumValueNames(HKEY_CURRENT_USER, kKey + L"\\Missing", untouched), 2L);
    EXPECT_EQ(untouched.size(), 1u);
}

TEST_F(RegistryHelper, WriteValuesReportsAFailedWriteAndKeepsNothingOfIt)
{
    const std::wstring dict = kRoot + L"\\Dictionary";
    ASSERT_EQ(CRegistryHelper::WriteValues(HKEY_CURRENT_USER, dict, {{L"1.2.643", L"GOST"}, {L"2.5.4.3", L"CN"}}), 0L);
    std::map<std::wstring, std::wstring> values;
    ASSERT_EQ(CRegistryHelper::EnumValueNames(HKEY_CURRENT_USER, dict, values), 0L);
    EXPECT_EQ(values.size(), 2u);

    const std::map<std::wstring, std::wstring> bad{
        {L"0.new", L"written first"}, {std::wstring(20000, L'x'), L"refused"}, {L"2.5.4.3", L"changed"}};
    EXPECT_EQ(CRegistryHelper::WriteValueMap(HKEY_CURRENT_USER, dict, bad), 87L);
    std::map<std::wstring, std::wstring> after;
    ASSERT_EQ(CRegistryHelper::EnumValueNames(HKEY_CURRENT_USER, dict, after), 0L);
    EXPECT_EQ(after, values);

    EXPECT_EQ(CRegistryHelper::WriteValues(HKEY_CURRENT_USER, kRoot + L"\\NewDict", bad), 87L);
    EXPECT_FALSE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kRoot + L"\\NewDict"));
}

TEST_F(RegistryHelper, OpenKeyCreatesTheWholePathAndLeavesItWritable)
{
    CTestStore store;
    store.OpenKey(kRoot + L"\\Fresh\\Path", L"UI");
    EXPECT_TRUE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kRoot + L"\\Fresh\\Path\\UI"));
    EXPECT_EQ(store.WriteString(L"S", L"v"), 0L);
    EXPECT_EQ(store.WriteDWORD(L"D", 7), 0L);
    CBlob blob(std::string("\x00\x01\x02", 3).data(), 3);
    EXPECT_EQ(store.WriteBinary(L"B", blob), 0L);
    EXPECT_EQ(store.WriteBinary(L"E", CBlob()), 0L);

    std::wstring s;
    DWORD d = 0;
    CBlob read(9);
    store.ReadString(L"S", s);
    store.ReadDWORD(L"D", d);
    EXPECT_EQ(store.ReadBinary(L"B", read), 0L);
    EXPECT_EQ(s, L"v");
    EXPECT_EQ(d, 7u);
    EXPECT_EQ(read, blob);
    EXPECT_EQ(store.ReadBinary(L"E", read), 0L);
    EXPECT_EQ(read.GetSize(), 0u);

    // The sub-key form puts the base path in front.
    store.OpenKey(L"{id-1}");
    EXPECT_TRUE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kRoot + L"\\TestProfileStore\\{id-1}"));
    store.OpenKey(L"");
    EXPECT_NE(store.GetKey(), nullptr);
    // Both empty in the path form: only the user's root is reopened, the working key stays.
    HKEY before = store.GetKey();
    store.OpenKey(L"", L"");
    EXPECT_EQ(store.GetKey(), before);
}

TEST_F(RegistryHelper, InstanceFailuresAreWrappedInTheOperationsId)
{
    ASSERT_EQ(m_key.SetDword(L"Dword", 5), 0L);
    ASSERT_EQ(m_key.SetValue(L"Zero", REG_SZ, nullptr, 0), 0L);
    ASSERT_EQ(m_key.SetString(L"Text", L"t"), 0L);
    CTestStore store;
    store.m_strBasePath = kKey;
    store.OpenKey(L"");

    std::wstring text, extra;
    EXPECT_EQ(Codes([&] { store.ReadString(L"Dword", text); }, &extra),
              (std::vector<std::wstring>{L"471", L"13 (0x0000000D)"}));
    EXPECT_EQ(extra, L"Read string from Dword failed");
    EXPECT_EQ(Codes([&] { store.ReadString(L"Zero", text); }),
              (std::vector<std::wstring>{L"471", L"127 (0x0000007F)"}));
    try {
        store.ReadString(L"Zero", text);
    } catch (const CException& e) {
        EXPECT_EQ(e.GetInfos()[1].m_strMessage, L"Error reading registry value");
        EXPECT_EQ(e.GetInfo().m_strTypeName, L"Tavi::CRegistryHelper");
        EXPECT_EQ(e.GetInfo().m_strFile, L"src/profile/tavi_RegistryHelper");
    }
    DWORD d = 0;
    EXPECT_EQ(Codes([&] { store.ReadDWORD(L"Text", d); }), (std::vector<std::wstring>{L"117", L"13 (0x0000000D)"}));
    EXPECT_EQ(Codes([&] { store.ReadDWORD(L"Missing", d); }), (std::vector<std::wstring>{L"117", L"2 (0x00000002)"}));
    CBlob blob;
    EXPECT_EQ(Codes([&] { store.ReadBinary(L"Dword", blob); }),
              (std::vector<std::wstring>{L"118", L"13 (0x0000000D)"}));
    EXPECT_EQ(Codes([&] { store.DeleteSubKey(L"Missing"); }), (std::vector<std::wstring>{L"120", L"2 (0x00000002)"}));

    // A helper without a working key fails on every operation with 6.
    CRegistryHelper closed;
    EXPECT_EQ(Codes([&] { closed.WriteString(L"x", L"y"); }), (std::vector<std::wstring>{L"121", L"6 (0x00000006)"}));
    EXPECT_EQ(Codes([&] { closed.WriteDWORD(L"x", 1); }), (std::vector<std::wstring>{L"122", L"6 (0x00000006)"}));
    EXPECT_EQ(Codes([&] { closed.WriteBinary(L"x", blob); }), (std::vector<std::wstring>{L"123", L"6 (0x00000006)"}));
    std::list<std::wstring> names;
    EXPECT_EQ(Codes([&] { closed.ReadSubKeys(names); }, &extra),
              (std::vector<std::wstring>{L"472", L"6 (0x00000006)"}));
    EXPECT_EQ(extra, L"ReadSubKeys() failed");

    // A user hive that cannot be written: OpenKey fails with 5 inside its id.
    velmora::registry::SetHiveReadOnly(velmora::registry::Hive::CurrentUser, true);
    EXPECT_EQ(Codes([&] { store.OpenKey(L"x"); }), (std::vector<std::wstring>{L"146", L"5 (0x00000005)"}));
    EXPECT_EQ(Codes([&] { store.OpenKey(kRoot, L"x"); }), (std::vector<std::wstring>{L"112", L"5 (0x00000005)"}));
    velmora::registry::SetHiveReadOnly(velmora::registry::Hive::CurrentUser, false);
    // After a failed OpenKey the working key is the one open before.
    store.ReadString(L"Text", text);
    EXPECT_EQ(text, L"t");
}

TEST_F(RegistryHelper, ReadSubKeysAndDeleteSubKey)
{
    CTestStore store;
    store.m_strBasePath = kKey;
    store.OpenKey(L"");
    std::list<std::wstring> names{L"stale"};
    store.ReadSubKeys(names);
    EXPECT_TRUE(names.empty());

    for (const wchar_t* p : {L"b\\x\\y", L"A", L"c\\deep\\deeper\\deepest"}) {
        RegKey k;
        ASSERT_EQ(k.Create(m_key.Get(), p), 0L);
        ASSERT_EQ(k.SetDword(L"v", 1), 0L);
    }
    store.ReadSubKeys(names);
    EXPECT_EQ(names, (std::list<std::wstring>{L"A", L"b", L"c"}));
    store.EnumSubKeys(names);
    EXPECT_EQ(names.size(), 3u);

    store.DeleteSubKey(L"C");
    EXPECT_FALSE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kKey + L"\\c"));
    store.DeleteSubKey(L"b");
    store.ReadSubKeys(names);
    EXPECT_EQ(names, std::list<std::wstring>{L"A"});
}

// Names holding a NUL would be cut short on their way to the registry (and name another key or
// value), and "\" names no key: each is refused with 87 and changes nothing.
TEST_F(RegistryHelper, NamesThatAreEmptyOrHoldANulAreRefused)
{
    using namespace std::string_literals;
    RegKey sub;
    ASSERT_EQ(sub.Create(m_key.Get(), L"Sub"), 0L);
    ASSERT_EQ(m_key.SetString(L"a", L"kept"), 0L);
    ASSERT_EQ(m_key.SetDword(L"d", 1), 0L);
    const auto before = velmora::test::Snapshot(HKEY_CURRENT_USER, kKey);
    CTestStore store;
    store.m_strBasePath = kKey;
    store.OpenKey(L"");

    std::wstring text;
    DWORD d = 0;
    CBlob blob;
    const std::vector<std::wstring> refused{L"87 (0x00000057)"};
    struct Case {
        const char* label;
        std::function<void()> call;
        std::wstring id;
    };
    const std::vector<Case> instanceCases = {
        {"DeleteSubKey of a separator", [&] { store.DeleteSubKey(L"\\"); }, L"120"},
        {"DeleteSubKey with a NUL", [&] { store.DeleteSubKey(L"Sub\0evil"s); }, L"120"},
        {"WriteString with a NUL in the name", [&] { store.WriteString(L"a\0evil"s, L"x"); }, L"121"},
        {"WriteString with a NUL in the text", [&] { store.WriteString(L"a", L"x\0evil"s); }, L"121"},
        {"WriteDWORD with a NUL in the name", [&] { store.WriteDWORD(L"d\0evil"s, 2); }, L"122"},
        {"WriteBinary with a NUL in the name", [&] { store.WriteBinary(L"d\0evil"s, blob); }, L"123"},
        {"ReadString with a NUL in the name", [&] { store.ReadString(L"a\0evil"s, text); }, L"471"},
        {"ReadDWORD with a NUL in the name", [&] { store.ReadDWORD(L"d\0evil"s, d); }, L"117"},
        {"OpenKey with a NUL in the path", [&] { store.OpenKey(L"Sub\0evil"s); }, L"146"},
    };
    for (const auto& c : instanceCases) {
        const auto codes = Codes(c.call);
        ASSERT_EQ(codes.size(), 2u) << c.label;
        EXPECT_EQ(codes[0], c.id) << c.label;
        EXPECT_EQ(codes[1], refused[0]) << c.label;
        EXPECT_EQ(velmora::test::Snapshot(HKEY_CURRENT_USER, kKey), before) << c.label;
    }
    EXPECT_EQ(CRegistryHelper::WriteString(HKEY_CURRENT_USER, kKey, L"a\0evil"s, L"x"), 87L);
    EXPECT_EQ(CRegistryHelper::WriteDWORD(HKEY_CURRENT_USER, kKey, L"d\0evil"s, 2), 87L);
    EXPECT_EQ(CRegistryHelper::ReadString(HKEY_CURRENT_USER, kKey, L"a\0evil"s, text), 87L);
    EXPECT_EQ(CRegistryHelper::ReadBinary(HKEY_CURRENT_USER, kKey, L"d\0evil"s, blob), 87L);
    EXPECT_EQ(CRegistryHelper::WriteValues(HKEY_CURRENT_USER, kKey, {{L"a\0evil"s, L"x"}}), 87L);
    EXPECT_EQ(velmora::test::Snapshot(HKEY_CURRENT_USER, kKey), before);
}
