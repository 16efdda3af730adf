// ctest-labels: unit
#include "platform/registry/registry.h"
#include "platform/win/locations.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"
#include "support/temp_hive.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

using namespace velmora::registry;
using velmora::test::ClearHives;
using velmora::test::ScopedHiveRoot;

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override { ClearHives(); }
    void TearDown() override
    {
        SetHiveReadOnly(Hive::CurrentUser, false);
        SetHiveReadOnly(Hive::LocalMachine, false);
    }
};

std::vector<BYTE> Bytes(std::initializer_list<int> list)
{
    std::vector<BYTE> out;
    for (int b : list)
        out.push_back(static_cast<BYTE>(b));
    return out;
}

RegValue Raw(HKEY key, const wchar_t* name)
{
    RegKey borrowed(key);
    RegValue v;
    EXPECT_EQ(borrowed.QueryValue(name, v), 0L);
    borrowed.Release(); // the caller keeps its handle
    return v;
}

unsigned Mode(const std::filesystem::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

} // namespace

TEST_F(Registry, KeysAndValuesAreFoundInAnyCaseAndKeepTheirOwnCase)
{
    RegKey key;
    DWORD disposition = 0;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\X\\Ключ", KEY_ALL_ACCESS, &disposition), 0L);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(key.SetString(L"Name", L"v"), 0L);

    RegKey again;
    ASSERT_EQ(again.Create(HKEY_CURRENT_USER, L"SOFTWARE\\x\\КЛЮЧ", KEY_ALL_ACCESS, &disposition), 0L);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    std::wstring text;
    EXPECT_EQ(again.QueryString(L"NAME", text), 0L);
    EXPECT_EQ(text, L"v");
    EXPECT_EQ(again.SetString(L"nAmE", L"w"), 0L); // the same value, overwritten

    RegKey software;
    ASSERT_EQ(software.Open(HKEY_CURRENT_USER, L"\\software\\"), 0L); // empty components are skipped
    std::vector<std::wstring> names;
    ASSERT_EQ(software.EnumSubKeys(names), 0L);
    EXPECT_EQ(names, std::vector<std::wstring>{L"X"});
    std::vector<NamedValue> values;
    ASSERT_EQ(key.EnumValues(values), 0L);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, L"Name");
    EXPECT_EQ(DecodeString(values[0].value.data.data(), values[0].value.data.size()), L"w");
}

TEST_F(Registry, OpenCreateAndHandleErrors)
{
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"A\\B", 0, KEY_READ, &h), 2L);
    EXPECT_EQ(h, nullptr);
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disposition),
              0L);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    HKEY b = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"A\\B", 0, KEY_READ | KEY_WOW64_64KEY, &b), 0L);
    HKEY c = nullptr;
    ASSERT_EQ(RegOpenKeyExW(b, L"c", 0, KEY_READ | KEY_WOW64_32KEY, &c), 0L);
    EXPECT_EQ(RegCloseKey(c), 0L);
    EXPECT_EQ(RegCloseKey(b), 0L);
    EXPECT_EQ(RegCloseKey(h), 0L);

    // Closed or foreign handles give 6; closing a root is allowed.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(h, L"x", nullptr, nullptr, nullptr, &size), 6L);
    EXPECT_EQ(RegCloseKey(h), 6L);
    EXPECT_EQ(RegCloseKey(nullptr), 6L);
    EXPECT_EQ(RegCloseKey(HKEY_USERS), 6L);
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, L"x", 0, KEY_READ, &h), 6L);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), 0L);

    // Names: 255 characters fit, 256 do not; value names up to 16383.
    RegKey k;
    EXPECT_EQ(k.Create(HKEY_CURRENT_USER, std::wstring(255, L'k')), 0L);
    EXPECT_EQ(k.Create(HKEY_CURRENT_USER, std::wstring(256, L'k')), 87L);
    EXPECT_EQ(k.SetDword(std::wstring(16383, L'v'), 1), 0L);
    EXPECT_EQ(k.SetDword(std::wstring(16384, L'v'), 1), 87L);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, nullptr, 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr), 87L);
}

TEST_F(Registry, AccessRightsOfTheHandleAreEnforced)
{
    RegKey writer;
    ASSERT_EQ(writer.Create(HKEY_CURRENT_USER, L"Rights"), 0L);
    ASSERT_EQ(writer.SetDword(L"d", 7), 0L);

    RegKey reader;
    ASSERT_EQ(reader.Open(HKEY_CURRENT_USER, L"Rights", KEY_READ), 0L);
    EXPECT_EQ(reader.SetDword(L"d", 8), 5L);
    EXPECT_EQ(reader.DeleteValue(L"d"), 5L);
    DWORD d = 0;
    EXPECT_EQ(reader.QueryDword(L"d", d), 0L);
    EXPECT_EQ(d, 7u);

    RegKey writeOnly;
    ASSERT_EQ(writeOnly.Open(HKEY_CURRENT_USER, L"Rights", KEY_WRITE), 0L);
    EXPECT_EQ(writeOnly.QueryDword(L"d", d), 5L);
    std::vector<std::wstring> names;
    EXPECT_EQ(writeOnly.EnumSubKeys(names), 5L);
    EXPECT_EQ(writeOnly.SetDword(L"d", 9), 0L);
}

struct TypedCase {
    const char* label;
    DWORD type;
    std::vector<BYTE> data;
};

TEST_F(Registry, TypedValuesKeepTheirExactBytes)
{
    const std::vector<TypedCase> cases = {
        {"string with terminator", REG_SZ, Bytes({'h', 0, 'i', 0, 0, 0})},
        {"empty string", REG_SZ, Bytes({0, 0})},
        {"string of zero bytes", REG_SZ, {}},
        {"expand string", REG_EXPAND_SZ, EncodeString(L"%HOME%\\x")},
        {"non-BMP string", REG_SZ, Bytes({0x3D, 0xD8, 0x00, 0xDE, 0, 0})},
        {"empty binary", REG_BINARY, {}},
        {"binary with NULs", REG_BINARY, Bytes({0, 1, 0, 0xFF})},
        {"dword", REG_DWORD, Bytes({0xEF, 0xBE, 0xAD, 0xDE})},
        {"qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"multi string", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0})},
        {"none", REG_NONE, Bytes({9})},
    };
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Typed"), 0L);
    for (const auto& c : cases) {
        const std::wstring name = velmora::win::Utf8ToWide(c.label);
        ASSERT_EQ(key.SetValue(name, c.type, c.data.data(), c.data.size()), 0L) << c.label;
    }
    for (const auto& c : cases) {
        const std::wstring name = velmora::win::Utf8ToWide(c.label);
        DWORD type = 99, size = 0;
        ASSERT_EQ(RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &size), 0L) << c.label;
        EXPECT_EQ(type, c.type) << c.label;
        EXPECT_EQ(size, c.data.size()) << c.label;
        EXPECT_EQ(Raw(key.Get(), name.c_str()).data, c.data) << c.label;
    }

    // The typed helpers read and write the same bytes.
    std::wstring text;
    EXPECT_EQ(key.QueryString(L"non-BMP string", text), 0L);
    EXPECT_EQ(text, L"\U0001F600");
    EXPECT_EQ(key.QueryString(L"expand string", text), 0L);
    EXPECT_EQ(text, L"%HOME%\\x"); // not expanded
    EXPECT_EQ(key.QueryString(L"string of zero bytes", text), 0L);
    EXPECT_EQ(text, L"");
    DWORD d = 0;
    EXPECT_EQ(key.QueryDword(L"dword", d), 0L);
    EXPECT_EQ(d, 0xDEADBEEFu);
    std::uint64_t q = 0;
    EXPECT_EQ(key.QueryQword(L"qword", q), 0L);
    EXPECT_EQ(q, 0x0807060504030201ull);
    std::vector<std::wstring> list;
    EXPECT_EQ(key.QueryMultiString(L"multi string", list), 0L);
    EXPECT_EQ(list, (std::vector<std::wstring>{L"a", L"bc"}));
    std::vector<BYTE> bin{1};
    EXPECT_EQ(key.QueryBinary(L"empty binary", bin), 0L);
    EXPECT_TRUE(bin.empty());
    EXPECT_EQ(key.QueryDword(L"string with terminator", d), 13L);
    EXPECT_EQ(key.QueryString(L"dword", text), 13L);

    ASSERT_EQ(key.SetMultiString(L"m2", {L"x", L"\U0001F600"}), 0L);
    EXPECT_EQ(Raw(key.Get(), L"m2").data, Bytes({'x', 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 0, 0}));
    EXPECT_EQ(key.SetMultiString(L"m3", {L"x", L""}), 87L);
    ASSERT_EQ(key.SetQword(L"q2", 42), 0L);
    EXPECT_EQ(key.QueryQword(L"q2", q), 0L);
    EXPECT_EQ(q, 42u);

    // Sizes must fit the fixed-size types.
    const BYTE three[3] = {1, 2, 3};
    EXPECT_EQ(RegSetValueExW(key.Get(), L"bad", 0, REG_DWORD, three, 3), 87L);
    EXPECT_EQ(RegSetValueExW(key.Get(), L"bad", 0, REG_QWORD, three, 3), 87L);
    EXPECT_EQ(RegSetValueExW(key.Get(), L"bad", 0, REG_BINARY, nullptr, 3), 87L);
}

TEST_F(Registry, TwoCallReadGivesTheSizeThen234ThenTheData)
{
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"TwoCall"), 0L);
    ASSERT_EQ(key.SetString(L"s", L"hello"), 0L);

    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExW(key.Get(), L"s", nullptr, &type, nullptr, &size), 0L);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 12u); // five UTF-16 units and the terminator

    std::vector<BYTE> buffer(size - 1, 0xAA);
    DWORD shortSize = size - 1;
    EXPECT_EQ(RegQueryValueExW(key.Get(), L"s", nullptr, &type, buffer.data(), &shortSize), 234L);
    EXPECT_EQ(shortSize, 12u);
    EXPECT_EQ(buffer, std::vector<BYTE>(11, 0xAA)); // untouched

    buffer.assign(size, 0);
    ASSERT_EQ(RegQueryValueExW(key.Get(), L"s", nullptr, &type, buffer.data(), &size), 0L);
    EXPECT_EQ(DecodeString(buffer.data(), size), L"hello");

    EXPECT_EQ(RegQueryValueExW(key.Get(), L"missing", nullptr, &type, nullptr, &size), 2L);
    EXPECT_EQ(RegQueryValueExW(key.Get(), L"s", nullptr, &type, buffer.data(), nullptr), 87L);
    EXPECT_EQ(RegQueryValueExW(key.Get(), L"s", nullptr, nullptr, nullptr, nullptr), 0L); // existence only
}

TEST_F(Registry, EnumerationOrderIsFoldedNameForKeysAndInsertionForValues)
{
    RegKey root;
    ASSERT_EQ(root.Create(HKEY_CURRENT_USER, L"Order"), 0L);
    for (const wchar_t* name : {L"b", L"C", L"a", L"B2", L"_x"}) {
        RegKey sub;
        ASSERT_EQ(sub.Create(root.Get(), name), 0L);
    }
    std::vector<std::wstring> keys;
    ASSERT_EQ(root.EnumSubKeys(keys), 0L);
    // Upper-case folding: "_" (0x5F) sorts after the letters.
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"a", L"b", L"B2", L"C", L"_x"}));

    for (const wchar_t* name : {L"z", L"a", L"m"})
        ASSERT_EQ(root.SetDword(name, 1), 0L);
    ASSERT_EQ(root.SetDword(L"A", 2), 0L); // rewriting keeps the place
    ASSERT_EQ(root.DeleteValue(L"z"), 0L); // deleting and writing again goes to the end
    ASSERT_EQ(root.SetDword(L"z", 3), 0L);
    std::vector<NamedValue> values;
    ASSERT_EQ(root.EnumValues(values), 0L);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].name, L"a");
    EXPECT_EQ(values[1].name, L"m");
    EXPECT_EQ(values[2].name, L"z");

    // By index, 259 after the last; a short name buffer gives 234 and the length needed.
    wchar_t name[8];
    DWORD length = 8;
    EXPECT_EQ(RegEnumKeyExW(root.Get(), 5, name, &length, nullptr, nullptr, nullptr, nullptr), 259L);
    length = 8;
    EXPECT_EQ(RegEnumValueW(root.Get(), 3, name, &length, nullptr, nullptr, nullptr, nullptr), 259L);
    length = 2;
    EXPECT_EQ(RegEnumKeyExW(root.Get(), 2, name, &length, nullptr, nullptr, nullptr, nullptr), 234L);
    EXPECT_EQ(length, 2u);
    length = 3;
    ASSERT_EQ(RegEnumKeyExW(root.Get(), 2, name, &length, nullptr, nullptr, nullptr, nullptr), 0L);
    EXPECT_STREQ(name, L"B2");
    length = 8;
    BYTE data[2];
    DWORD size = sizeof data;
    EXPECT_EQ(RegEnumValueW(root.Get(), 0, name, &length, nullptr, nullptr, data, &size), 234L);
    EXPECT_EQ(size, 4u);

    DWORD subKeys = 0, maxSub = 0, count = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyW(root.Get(), nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &count, &maxName,
                               &maxData, nullptr, nullptr),
              0L);
    EXPECT_EQ(subKeys, 5u);
    EXPECT_EQ(maxSub, 2u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(maxName, 1u);
    EXPECT_EQ(maxData, 4u);
}

TEST_F(Registry, DeleteKeyNeedsNoSubKeysAndDeleteTreeRemovesEverything)
{
    RegKey leaf;
    ASSERT_EQ(leaf.Create(HKEY_CURRENT_USER, L"Tree\\A\\B\\C"), 0L);
    ASSERT_EQ(leaf.SetDword(L"v", 1), 0L);
    RegKey a;
    ASSERT_EQ(a.Create(HKEY_CURRENT_USER, L"Tree\\A"), 0L);
    ASSERT_EQ(a.SetDword(L"va", 1), 0L);

    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Tree\\A"), 5L);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Tree\\Missing"), 2L);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Tree\\Missing"), 2L);

    // Emptying a key keeps it.
    ASSERT_EQ(RegDeleteTreeW(a.Get(), nullptr), 0L);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Tree\\A"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Tree\\A\\B"));
    DWORD d = 0;
    EXPECT_EQ(a.QueryDword(L"va", d), 2L);
    // A handle on a deleted key reports it.
    EXPECT_EQ(leaf.SetDword(L"v", 2), 1018L);

    ASSERT_EQ(leaf.Create(HKEY_CURRENT_USER, L"Tree\\A\\B\\C"), 0L);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"TREE\\a"), 0L);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Tree\\A"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Tree"));
    EXPECT_EQ(a.QueryDword(L"va", d), 1018L);
    DWORD disposition = 0;
    ASSERT_EQ(leaf.Create(HKEY_CURRENT_USER, L"Tree\\A\\B\\C", KEY_ALL_ACCESS, &disposition), 0L);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(leaf.QueryDword(L"v", d), 2L);

    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Tree\\A\\B\\C"), 0L);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Tree\\A\\B\\C"));
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L""), 5L); // the hive's root stays
}

// Names that normalise to nothing, or hold a NUL (which a C string would cut short), are refused
// with 87 wherever a name enters, and change nothing.
TEST_F(Registry, NamesThatAreEmptyOrHoldANulAreRefusedAndChangeNothing)
{
    using namespace std::string_literals;
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Hostile"), 0L);
    ASSERT_EQ(key.SetString(L"a", L"kept"), 0L);
    ASSERT_EQ(key.SetDword(L"v", 1), 0L);
    RegKey inner;
    ASSERT_EQ(inner.Create(key.Get(), L"Inner\\Deeper"), 0L);
    ASSERT_EQ(inner.SetDword(L"d", 2), 0L);
    ASSERT_EQ(RegKey().Create(key.Get(), L"Leaf"), 0L);
    const auto before = velmora::test::Snapshot(HKEY_CURRENT_USER, L"Hostile");
    ASSERT_EQ(before.size(), 7u);

    struct Case {
        const char* label;
        std::function<LONG()> call;
    };
    const std::vector<Case> cases = {
        {"DeleteTree of a separator", [&] { return key.DeleteTree(L"\\"); }},
        {"DeleteTree of separators", [&] { return key.DeleteTree(L"\\\\\\"); }},
        {"DeleteTree of an empty name", [&] { return key.DeleteTree(L""); }},
        {"DeleteTree of a name with a NUL", [&] { return key.DeleteTree(L"Inner\0evil"s); }},
        {"DeleteSubKey of a separator", [&] { return key.DeleteSubKey(L"\\"); }},
        {"DeleteSubKey of a name with a NUL", [&] { return key.DeleteSubKey(L"Leaf\0evil"s); }},
        {"RegDeleteTreeW of a separator", [&] { return RegDeleteTreeW(key.Get(), L"\\"); }},
        {"RegDeleteKeyW of separators", [&] { return RegDeleteKeyW(key.Get(), L"\\\\"); }},
        {"SetString with a NUL in the name", [&] { return key.SetString(L"a\0evil"s, L"x"); }},
        {"SetString with a NUL in the text", [&] { return key.SetString(L"a", L"x\0evil"s); }},
        {"SetDword with a NUL in the name", [&] { return key.SetDword(L"v\0evil"s, 9); }},
        {"SetMultiString with a NUL in the name", [&] { return key.SetMultiString(L"a\0evil"s, {L"x"}); }},
        {"DeleteValue with a NUL in the name", [&] { return key.DeleteValue(L"v\0evil"s); }},
        {"Create with a NUL in the path", [&] { return RegKey().Create(key.Get(), L"Leaf\0evil"s); }},
        {"Open with a NUL in the path", [&] { return RegKey().Open(HKEY_CURRENT_USER, L"Hostile\0evil"s); }},
        {"QueryValue with a NUL in the name", [&] {
             RegValue v;
             return key.QueryValue(L"a\0evil"s, v);
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), 87L) << c.label;
        EXPECT_EQ(velmora::test::Snapshot(HKEY_CURRENT_USER, L"Hostile"), before) << c.label;
    }
}

TEST_F(Registry, ClassesRootLiesBelowTheMachineHive)
{
    RegKey cls;
    ASSERT_EQ(cls.Create(HKEY_CLASSES_ROOT, L"CLSID\\{0BBA0B86-766C-4755-A443-243FF2BD8D29}"), 0L);
    ASSERT_EQ(cls.SetString(L"", L"Default"), 0L);
    RegKey machine;
    ASSERT_EQ(machine.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{0bba0b86-766c-4755-a443-243ff2bd8d29}"),
              0L);
    std::wstring text;
    EXPECT_EQ(machine.QueryString(L"", text), 0L);
    EXPECT_EQ(text, L"Default");
    std::vector<std::wstring> names;
    EXPECT_EQ(RegKey(HKEY_CLASSES_ROOT).EnumSubKeys(names), 0L);
    EXPECT_EQ(names, std::vector<std::wstring>{L"CLSID"});
}

TEST_F(Registry, AReadOnlyMachineHiveDeniesWritesWith5AndStillReads)
{
    RegKey setup;
    ASSERT_EQ(setup.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Quor\\Harbinor"), 0L);
    ASSERT_EQ(setup.SetDword(L"UseProxy", 0), 0L);
    setup.Close();

    SetHiveReadOnly(Hive::LocalMachine, true);
    RegKey key;
    EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Quor\\Harbinor", KEY_READ | KEY_WRITE), 5L);
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Quor\\Harbinor", KEY_READ), 0L);
    DWORD d = 9;
    EXPECT_EQ(key.QueryDword(L"UseProxy", d), 0L);
    EXPECT_EQ(d, 0u);
    EXPECT_EQ(key.SetDword(L"UseProxy", 1), 5L); // the handle has no write right anyway

    HKEY h = nullptr;
    const BYTE one[4] = {1, 0, 0, 0};
    EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, L"x", 0, REG_DWORD, one, 4), 5L);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"New", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr), 5L);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              5L);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr), 0L);
    RegCloseKey(h);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE"), 5L);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Missing"), 2L);
    EXPECT_EQ(BeginTransaction(HKEY_LOCAL_MACHINE), 5L);
    EXPECT_EQ(RegTransaction(HKEY_LOCAL_MACHINE).Status(), 5L);

    // The user's hive is not affected, and lifting the mode allows writes again.
    EXPECT_EQ(RegKey().Create(HKEY_CURRENT_USER, L"StillWritable"), 0L);
    SetHiveReadOnly(Hive::LocalMachine, false);
    EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, L"x", 0, REG_DWORD, one, 4), 0L);
}

TEST_F(Registry, HivesAreMadeOnFirstWriteOnlyAndTheUserHiveIsPrivate)
{
    ScopedHiveRoot root;
    const auto userDb = HiveDatabasePath(Hive::CurrentUser);
    const auto machineDb = HiveDatabasePath(Hive::LocalMachine);
    EXPECT_EQ(userDb, velmora::win::UserConfigDir() / "registry.db");
    EXPECT_EQ(userDb.parent_path().parent_path().parent_path(), root.path());

    // Reading an absent hive finds nothing and makes nothing.
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &h), 2L);
    wchar_t name[8];
    DWORD length = 8;
    EXPECT_EQ(RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr, nullptr, nullptr), 259L);
    EXPECT_FALSE(std::filesystem::exists(userDb));
    EXPECT_FALSE(std::filesystem::exists(machineDb));

    // A read-only machine hive that does not exist stays absent on writes.
    SetHiveReadOnly(Hive::LocalMachine, true);
    EXPECT_EQ(RegKey().Create(HKEY_LOCAL_MACHINE, L"SOFTWARE"), 5L);
    EXPECT_FALSE(std::filesystem::exists(machineDb));
    SetHiveReadOnly(Hive::LocalMachine, false);

    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\Private"), 0L);
    ASSERT_EQ(key.SetString(L"Secret", L"x"), 0L);
    EXPECT_EQ(Mode(userDb), 0600u);
    EXPECT_EQ(Mode(userDb.parent_path()), 0700u);
    EXPECT_EQ(Mode(userDb.string() + "-wal"), 0600u);

    ASSERT_EQ(RegKey().Create(HKEY_LOCAL_MACHINE, L"SOFTWARE"), 0L);
    EXPECT_EQ(Mode(machineDb), 0644u);
}

TEST_F(Registry, AUserHiveFileWithWiderModeIsMadePrivateWhenOpened)
{
    ScopedHiveRoot root;
    const auto userDb = HiveDatabasePath(Hive::CurrentUser);
    velmora::test::WriteFile(userDb, "");
    ::chmod(userDb.c_str(), 0644);
    ::chmod(userDb.parent_path().c_str(), 0755);
    ASSERT_EQ(RegKey().Create(HKEY_CURRENT_USER, L"Software"), 0L);
    EXPECT_EQ(Mode(userDb), 0600u);
    EXPECT_EQ(Mode(userDb.parent_path()), 0700u);
}

TEST_F(Registry, PolicyOverlayUserThenUserPolicyThenMachinePolicy)
{
    const std::wstring sub = L"UI\\WebService";
    RegKey user, userPolicy, machinePolicy;
    ASSERT_EQ(user.Create(HKEY_CURRENT_USER, L"SOFTWARE\\QUOR Fenwick\\Harbinor\\UI\\WebService"), 0L);
    ASSERT_EQ(userPolicy.Create(HKEY_CURRENT_USER, L"SOFTWARE\\Policies\\Quor\\Harbinor\\UI\\WebService"), 0L);
    ASSERT_EQ(machinePolicy.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Quor\\Harbinor\\UI\\WebService"), 0L);
    ASSERT_EQ(user.SetDword(L"A", 1), 0L);
    ASSERT_EQ(user.SetDword(L"B", 1), 0L);
    ASSERT_EQ(user.SetDword(L"UseProxy", 1), 0L);
    ASSERT_EQ(userPolicy.SetDword(L"b", 2), 0L);
    ASSERT_EQ(userPolicy.SetDword(L"D", 2), 0L);
    ASSERT_EQ(machinePolicy.SetDword(L"UseProxy", 0), 0L);

    struct Expect {
        const wchar_t* name;
        DWORD value;
        ValueSource source;
    };
    for (const auto& e :
         {Expect{L"A", 1, ValueSource::User}, Expect{L"B", 2, ValueSource::UserPolicy},
          Expect{L"D", 2, ValueSource::UserPolicy}, Expect{L"UseProxy", 0, ValueSource::MachinePolicy}}) {
        DWORD d = 99;
        ValueSource source = ValueSource::None;
        EXPECT_EQ(ReadDwordWithPolicy(sub, e.name, d, &source), 0L) << e.name;
        EXPECT_EQ(d, e.value) << e.name;
        EXPECT_EQ(source, e.source) << e.name;
    }
    RegValue v;
    ValueSource source = ValueSource::MachinePolicy;
    EXPECT_EQ(ReadWithPolicy(sub, L"Missing", v, &source), 2L);
    EXPECT_EQ(source, ValueSource::None);
    EXPECT_EQ(ReadWithPolicy(sub, L"UseProxy", v, &source, false), 0L);
    EXPECT_EQ(v.data, Bytes({1, 0, 0, 0}));
    EXPECT_EQ(source, ValueSource::User);

    std::vector<NamedValue> merged;
    ASSERT_EQ(ReadKeyWithPolicy(sub, merged), 0L);
    ASSERT_EQ(merged.size(), 4u);
    const std::vector<std::pair<std::wstring, int>> expected = {{L"A", 1}, {L"B", 2}, {L"UseProxy", 0}, {L"D", 2}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(merged[i].name, expected[i].first);
        EXPECT_EQ(merged[i].value.data[0], expected[i].second) << merged[i].name;
    }
    EXPECT_EQ(ReadKeyWithPolicy(L"UI\\Nothing", merged), 2L);

    // Only a machine policy: still found.
    RegKey onlyMachine;
    ASSERT_EQ(onlyMachine.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\Quor\\Harbinor\\Only"), 0L);
    ASSERT_EQ(onlyMachine.SetString(L"ServiceAddress", L"https://ca.example"), 0L);
    std::wstring text;
    EXPECT_EQ(ReadStringWithPolicy(L"Only", L"ServiceAddress", text, &source), 0L);
    EXPECT_EQ(text, L"https://ca.example");
    EXPECT_EQ(source, ValueSource::MachinePolicy);
}
