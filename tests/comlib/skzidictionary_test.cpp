// ctest-labels: unit
// The certified crypto-tool dictionary: the file's entries, the built-in ones, and lookups by
// keywords in provider names.
#include "comlib/SkziDictionary.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

namespace {

CSkziElement Find(const CSkziDictionary& dictionary, const std::wstring& provider, bool* found = nullptr)
{
    CSkziElement entry(L"untouched", {}, {});
    bool ok = dictionary.Find(provider, entry);
    if (found)
        *found = ok;
    return entry;
}

} // namespace

TEST(SkziDictionary, WithoutAFileTheBuiltInEntriesAnswer)
{
    velmora::test::TempDir dir;
    CSkziDictionary dictionary(dir / "missing.xml");
    ASSERT_EQ(dictionary.size(), 2u);
    bool found = false;
    CSkziElement entry = Find(dictionary, L"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(entry.GetName(), L"КриптоПро CSP");
    EXPECT_EQ(entry.GetVersions(), std::list<std::wstring>{L"3.6"});
    // A name that merely contains a keyword is found; another letter case is not.
    EXPECT_EQ(Find(dictionary, L"Signal-COM CPGOST Cryptographic Provider v2").GetName(), L"SignalCom CSP");
    Find(dictionary, L"signal-com cpgost cryptographic provider", &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(Find(dictionary, L"nothing", &found).GetName(), L"untouched");
    EXPECT_FALSE(found);
    // The default file lies in the user's data folder.
    EXPECT_EQ(CSkziDictionary::DefaultFile().filename(), "SKZI.xml");
    EXPECT_EQ(CSkziDictionary::DefaultFile().parent_path().filename(), "misc");
}

TEST(SkziDictionary, AFileWithEntriesReplacesTheBuiltInOnes)
{
    velmora::test::TempDir dir;
    velmora::test::WriteFile(dir / "SKZI.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<KnownSKZI>
  <Other/>
  <SKZI>
    <Name>First</Name>
    <Versions><Version>1.0</Version><Ignored>x</Ignored></Versions>
    <Versions><Version>2.0</Version></Versions>
    <Keywords><Keyword>Alpha</Keyword></Keywords>
  </SKZI>
  <SKZI>
    <Keywords><Keyword></Keyword></Keywords>
    <Name>Catch-all</Name>
  </SKZI>
  <SKZI>
    <Name>Late</Name>
    <Keywords><Keyword>Beta</Keyword></Keywords>
  </SKZI>
</KnownSKZI>
)");
    CSkziDictionary dictionary(dir / "SKZI.xml");
    ASSERT_EQ(dictionary.size(), 3u);
    EXPECT_EQ(dictionary[0].GetVersions(), (std::list<std::wstring>{L"1.0", L"2.0"}));
    EXPECT_EQ(Find(dictionary, L"Alpha and Beta").GetName(), L"First"); // the earlier entry wins
    // An empty keyword occurs in every name, from its place in the list on.
    EXPECT_EQ(Find(dictionary, L"Beta only").GetName(), L"Catch-all");
    bool found = false;
    Find(dictionary, L"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", &found);
    EXPECT_TRUE(found); // by the catch-all, not by a built-in entry
}

TEST(SkziDictionary, FilesThatYieldNothingFallBackToTheBuiltInEntries)
{
    velmora::test::TempDir dir;
    const std::vector<std::string> files = {
        "<KnownSKZI><SKZI><Name>broken", // not well-formed
        "<Other><SKZI><Name>A</Name></SKZI></Other>", // another root
        "<KnownSKZI/>",                  // no entry
    };
    for (const std::string& text : files) {
        velmora::test::WriteFile(dir / "SKZI.xml", text);
        CSkziDictionary dictionary(dir / "SKZI.xml");
        ASSERT_EQ(dictionary.size(), 2u) << text;
        EXPECT_EQ(dictionary[0].GetName(), L"КриптоПро CSP");
    }
    // An entry without a name has an empty name.
    velmora::test::WriteFile(dir / "SKZI.xml", "<KnownSKZI><SKZI><Keywords><Keyword>K</Keyword></Keywords></SKZI></KnownSKZI>");
    CSkziDictionary nameless(dir / "SKZI.xml");
    ASSERT_EQ(nameless.size(), 1u);
    EXPECT_EQ(nameless[0].GetName(), L"");
}
