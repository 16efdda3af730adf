// ctest-labels: unit
#include "core/profile/tavi_XmlDictionaryStore.h"

#include "platform/win/unicode.h"
#include "support/blob_helpers.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Tavi;
using namespace Tavi::TaviProfile;
using velmora::test::ErrorChain;
using velmora::test::ReadFile;
using velmora::test::WriteFile;

namespace {

CTaviDictionary Dictionary(int type, std::initializer_list<std::pair<const char*, const wchar_t*>> entries)
{
    CTaviDictionary d;
    d.SetType(type);
    for (const auto& [oid, name] : entries)
        d[oid] = name;
    return d;
}

class XmlDictionaryStoreTest : public ::testing::Test {
protected:
    velmora::test::TempDir dir;
    std::filesystem::path file = dir / "dictionaries.xml";
    std::wstring path = velmora::win::Utf8ToWide(file.string());
};

TEST_F(XmlDictionaryStoreTest, WritesTheLayoutAndReadsEveryDictionaryBack)
{
    CXmlOidsDictionaryStore empty(path);
    empty.Save();
    EXPECT_EQ(ReadFile(file), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<DictionaryStore />\n");

    CXmlOidsDictionaryStore store(path);
    store.Add(Dictionary(SIGN_USAGE, {{"1.2.3.10", L"Ten"}, {"1.2.3.9", L"Nine & co"}}));
    store.Add(Dictionary(7, {{"1.5", L"Other"}}));
    store.Add(Dictionary(SIGN_USAGE, {}));
    store.Save();
    EXPECT_EQ(ReadFile(file), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                              "<DictionaryStore>\n"
                              "    <SignUsage>\n"
                              "        <OIDs>\n"
                              "            <OID>\n"
                              "                <Value>1.2.3.10</Value>\n"
                              "                <FriendlyName>Ten</FriendlyName>\n"
                              "            </OID>\n"
                              "            <OID>\n"
                              "                <Value>1.2.3.9</Value>\n"
                              "                <FriendlyName>Nine &amp; co</FriendlyName>\n"
                              "            </OID>\n"
                              "        </OIDs>\n"
                              "    </SignUsage>\n"
                              "    <Unknown>\n"
                              "        <OIDs>\n"
                              "            <OID>\n"
                              "                <Value>1.5</Value>\n"
                              "                <FriendlyName>Other</FriendlyName>\n"
                              "            </OID>\n"
                              "        </OIDs>\n"
                              "    </Unknown>\n"
                              "    <SignUsage>\n"
                              "        <OIDs />\n"
                              "    </SignUsage>\n"
                              "</DictionaryStore>\n");

    CXmlOidsDictionaryStore again(path);
    again.Load();
    ASSERT_EQ(again.GetCount(), 3u);
    CTaviDictionary d;
    again.GetDictionary(0, d);
    EXPECT_EQ(d.GetType(), SIGN_USAGE);
    EXPECT_EQ(d.size(), 2u);
    EXPECT_EQ(d["1.2.3.9"], L"Nine & co");
    again.GetDictionary(1, d); // kept, so that a load and a save lose nothing
    EXPECT_EQ(d.GetType(), kUnknownDictionaryType);
    EXPECT_EQ(d["1.5"], L"Other");
    again.GetDictionary(2, d);
    EXPECT_EQ(d.GetType(), SIGN_USAGE);
    EXPECT_TRUE(d.empty());
}

TEST_F(XmlDictionaryStoreTest, SeveralListsInOneElementAndUnknownRootChildren)
{
    WriteFile(file, "<DictionaryStore><Other><OIDs /></Other><SignUsage><OIDs /><EKU><OID><Value>1.2</Value>"
                    "<FriendlyName>x</FriendlyName></OID></EKU></SignUsage></DictionaryStore>");
    CXmlOidsDictionaryStore store(path);
    store.Load();
    EXPECT_EQ(store.GetCount(), 2u);
}

TEST_F(XmlDictionaryStoreTest, AFileThatCannotBeReadFailsLoadAndIsNotReplaced)
{
    struct Case {
        const char* text; // null: no file
        int cause;
    } cases[] = {
        {nullptr, 0},
        {"<Dictionaries />", 459},
        {"<DictionaryStore><SignUsage>", 459},
        {"<DictionaryStore><SignUsage><OIDs /><List /></SignUsage></DictionaryStore>", 597},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        std::filesystem::remove(file);
        if (c.text)
            WriteFile(file, c.text);
        CXmlOidsDictionaryStore store(path);
        store.Add(Dictionary(SIGN_USAGE, {{"1.2", L"n"}}));
        const std::vector<int> chain = ErrorChain([&] { store.Load(); });
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain.front(), 580);
        if (c.cause) {
            EXPECT_EQ(chain.back(), c.cause);
        }
        EXPECT_EQ(store.GetCount(), 0u);
        if (!c.text) {
            store.Save(); // nothing was there to lose
            EXPECT_TRUE(std::filesystem::exists(file));
            continue;
        }
        EXPECT_EQ(ErrorChain([&] { store.Save(); }), std::vector<int>{kUnreadStoreFile});
        EXPECT_EQ(ReadFile(file), c.text);
    }
}

} // namespace
