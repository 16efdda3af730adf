// ctest-labels: unit
#include "core/base/tavi_CompiledPcrePattern.h"
#include "core/base/tavi_exception.h"
#include "core/utils/tavi_utils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>

using namespace Tavi;

namespace {

using Matches = std::vector<std::pair<int, int>>;

bool Search(const std::wstring& text, const std::wstring& pattern, bool caseSensitive = true, Matches* matches = nullptr,
            int start = 0)
{
    return CUtils::RegexSearch(text, pattern, nullptr, matches, start, 0, caseSensitive);
}

// Restores the process locale; the tests below switch it to show that nothing depends on it.
struct LocaleGuard {
    std::string saved = std::setlocale(LC_ALL, nullptr);
    ~LocaleGuard() { std::setlocale(LC_ALL, saved.c_str()); }
};

} // namespace

TEST(UtilsRegex, EscapeRegexEscapesBackslashFirstAndAnchorsTheMask)
{
    const struct {
        const wchar_t* mask;
        const wchar_t* expression;
    } cases[] = {
        {L"*.txt", L"\\A(?:.+\\.txt)\\z"},
        {L"file?.doc", L"\\A(?:file.\\.doc)\\z"},
        {L"a\\b", L"\\A(?:a\\\\b)\\z"},
        {L"^$.[](){}|+", L"\\A(?:\\^\\$\\.\\[\\]\\(\\)\\{\\}\\|\\+)\\z"},
        {L"", L"\\A(?:)\\z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUtils::EscapeRegex(c.mask), c.expression) << ToAnsi(c.mask);
}

TEST(UtilsRegex, MasksMatchWholeNames)
{
    const struct {
        const wchar_t* mask;
        const wchar_t* name;
        bool found;
    } cases[] = {
        {L"*.txt", L"report.txt", true},
        {L"*.txt", L"a.txt.bak", false},
        {L"*.txt", L".txt", false},
        {L"*.txt", L"reportXtxt", false},
        {L"*.corp", L"x.corp", true},
        {L"*.corp", L"x.corp.evil.com", false},
        {L"*.corp", L"evil.com/x.corp", true}, // "*" takes any characters
        {L"file?.doc", L"file1.doc", true},
        {L"file?.doc", L"file12.doc", false},
        {L"file?.doc", L"file.doc", false},
        {L"file?.doc", L"myfile1.doc", false},
        {L"a+b(1).txt", L"a+b(1).txt", true},
        {L"c:\\temp\\*", L"c:\\temp\\x", true},
        {L"*.txt", L"\u043e\u0442\u0447\u0451\u0442.txt", true}, // Cyrillic name
    };
    for (const auto& c : cases)
        EXPECT_EQ(Search(c.name, CUtils::EscapeRegex(c.mask)), c.found) << ToAnsi(c.mask) << " ~ " << ToAnsi(c.name);
}

TEST(UtilsRegex, CaseInsensitiveSearchKeepsEscapesAndOffsets)
{
    EXPECT_TRUE(Search(L"Example.COM", L"example", false));
    EXPECT_FALSE(Search(L"Example.COM", L"example", true));
    EXPECT_TRUE(Search(L"host.CORP", CUtils::EscapeRegex(L"*.corp"), false));
    EXPECT_TRUE(Search(L"\u041f\u0420\u0418\u0412\u0415\u0422", L"\u043f\u0440\u0438\u0432\u0435\u0442", false));

    // \d and \w keep their meaning in a search that is not case-sensitive.
    Matches m;
    EXPECT_TRUE(Search(L"abc123", L"\\d+", false, &m));
    EXPECT_EQ(m, (Matches{{3, 6}}));
    EXPECT_FALSE(Search(L"ABC", L"\\d", false));
    EXPECT_FALSE(Search(L"...", L"\\w", false));
}

TEST(UtilsRegex, MatchListHoldsByteOffsetsOfMatchAndGroups)
{
    Matches m{{9, 9}};
    EXPECT_TRUE(Search(L"abc", L"b(c)", true, &m));
    EXPECT_EQ(m, (Matches{{1, 3}, {2, 3}}));

    // Each Cyrillic letter counts two UTF-8 bytes, a character outside the BMP four.
    EXPECT_TRUE(Search(L"\u0430\u0431\u0432 x", L"x", true, &m));
    EXPECT_EQ(m, (Matches{{7, 8}}));
    EXPECT_TRUE(Search(L"\U0001F600x", L"x", true, &m));
    EXPECT_EQ(m, (Matches{{4, 5}}));

    // A group that took no part is (-1, -1).
    EXPECT_TRUE(Search(L"b", L"(a)|(b)", true, &m));
    EXPECT_EQ(m, (Matches{{0, 1}, {-1, -1}, {0, 1}}));

    // The start offset, and no match empties the list.
    EXPECT_TRUE(Search(L"abab", L"ab", true, &m, 1));
    EXPECT_EQ(m, (Matches{{2, 4}}));
    EXPECT_FALSE(Search(L"abc", L"x", true, &m));
    EXPECT_TRUE(m.empty());
}

TEST(UtilsRegex, FullOutputVectorIsFoundWithThirtyPairs)
{
    std::wstring pattern;
    for (int i = 0; i < 35; ++i)
        pattern += L"(a)";
    Matches m;
    EXPECT_TRUE(Search(std::wstring(35, L'a'), pattern, true, &m));
    ASSERT_EQ(m.size(), 30u);
    EXPECT_EQ(m[0], std::make_pair(0, 35));
    EXPECT_EQ(m[29], std::make_pair(28, 29));
}

TEST(UtilsRegex, PcreErrorsAreRaisedNotFound)
{
    auto expectRaised = [](const std::function<void()>& f, const char* what) {
        try {
            f();
            ADD_FAILURE() << what << ": nothing raised";
        } catch (const CException& e) {
            EXPECT_EQ(GetOriginalErrorCode(e), 87) << what;
            EXPECT_EQ(e.GetInfo().m_strTypeName, L"Tavi::CUtils") << what;
            EXPECT_FALSE(e.GetInfo().m_strExtra.empty()) << what;
        }
    };
    Matches m{{1, 1}};
    expectRaised([&] { Search(L"abc", L"a(b", true, &m); }, "unclosed group");
    EXPECT_TRUE(m.empty());
    expectRaised([&] { Search(L"abc", L"a", true, nullptr, 7); }, "start beyond the text");
    expectRaised([&] { Search(L"\u0430b", L"b", true, nullptr, 1); }, "start inside a character");
    // Wide text that is no Unicode raises from the conversion.
    EXPECT_THROW(Search(std::wstring(1, static_cast<wchar_t>(0xD800)), L"a"), CException);
}

TEST(UtilsRegex, CallersCompiledPatternIsUsedAndReused)
{
    CCompiledPcrePattern compiled("EXAMPLE", CCompiledPcrePattern::PCRE_UTF8, 0);
    // The pattern argument is not used when a compiled pattern is given.
    EXPECT_TRUE(CUtils::RegexSearch(L"www.EXAMPLE.com", L"nothing", &compiled, nullptr, 0, 0, true));
    EXPECT_FALSE(CUtils::RegexSearch(L"www.example.com", L"", &compiled, nullptr, 0, 0, true));
    // Not case-sensitive: the text is upper-cased for the caller's pattern.
    EXPECT_TRUE(CUtils::RegexSearch(L"www.example.com", L"", &compiled, nullptr, 0, 0, false));
    // Match options pass through.
    CCompiledPcrePattern maybeEmpty("A*", CCompiledPcrePattern::PCRE_UTF8, 0);
    EXPECT_TRUE(CUtils::RegexSearch(L"B", L"", &maybeEmpty, nullptr, 0, 0, true));
    EXPECT_FALSE(CUtils::RegexSearch(L"B", L"", &maybeEmpty, nullptr, 0, CCompiledPcrePattern::PCRE_NOTEMPTY, true));
}

TEST(UtilsStrings, CaseConversionIgnoresTheProcessLocale)
{
    LocaleGuard guard;
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(CUtils::ToUpper(std::wstring(L"\u043f\u0440\u0438\u0432\u0435\u0442 abc")),
              L"\u041f\u0420\u0418\u0412\u0415\u0422 ABC");
    EXPECT_EQ(CUtils::ToLower(std::wstring(L"\u041f\u0420\u0418 ABC \U0001F600")), L"\u043f\u0440\u0438 abc \U0001F600");
    EXPECT_EQ(CUtils::ToUpper(std::string("\xd0\xbf\xd1\x80\xd0\xb8 abc")), "\xd0\x9f\xd0\xa0\xd0\x98 ABC");
    EXPECT_EQ(CUtils::ToLower(std::string("\xd0\x9f\xd0\xa0\xd0\x98 ABC")), "\xd0\xbf\xd1\x80\xd0\xb8 abc");
    // Bytes that are not UTF-8 are kept; their ASCII letters still convert.
    EXPECT_EQ(CUtils::ToUpper(std::string("ab\xff" "c")), "AB\xff" "C");
}

TEST(UtilsStrings, NarrowWideAndUtf8)
{
    const std::wstring wide = L"\u0442\u0435\u0441\u0442 \U0001F600";
    const std::string utf8 = "\xd1\x82\xd0\xb5\xd1\x81\xd1\x82 \xf0\x9f\x98\x80";
    EXPECT_EQ(CUtils::ToUtf8(wide), utf8);
    EXPECT_EQ(CUtils::ToAnsi(wide), utf8);
    EXPECT_EQ(CUtils::ToAnsi(utf8), utf8);
    EXPECT_EQ(CUtils::ToWide(utf8), wide);
    EXPECT_EQ(CUtils::ToWide(wide), wide);
    EXPECT_THROW(CUtils::ToUtf8(std::wstring(1, static_cast<wchar_t>(0xDC00))), CException);
}

TEST(UtilsStrings, ListsAreClearedAndCopiedInOrder)
{
    std::list<std::wstring> std{L"old"};
    CUtils::ToStdStringList({CString(L"b"), CString(L"a"), CString(L"")}, std);
    EXPECT_EQ(std, (std::list<std::wstring>{L"b", L"a", L""}));

    std::list<CString> atl{CString(L"old")};
    CUtils::ToCStringList({L"x", L"y"}, atl);
    ASSERT_EQ(atl.size(), 2u);
    EXPECT_EQ(atl.front(), L"x");
    EXPECT_EQ(atl.back(), L"y");
}

TEST(UtilsStrings, SwapMapsExchangesContents)
{
    std::map<std::string, std::wstring> narrow{{"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87", L"v1"}};
    std::map<std::wstring, std::wstring> wide{{L"a", L"x"}, {L"b", L"y"}};
    CUtils::SwapMaps(narrow, wide);
    EXPECT_EQ(narrow, (std::map<std::string, std::wstring>{{"a", L"x"}, {"b", L"y"}}));
    EXPECT_EQ(wide, (std::map<std::wstring, std::wstring>{{L"\u043a\u043b\u044e\u0447", L"v1"}}));
}

TEST(UtilsCodeMaps, VerifyStatus)
{
    const struct {
        int code, status;
    } pairs[] = {{0, 1}, {1, 101}, {8, 108}, {15, 115}};
    for (const auto& p : pairs) {
        EXPECT_EQ(CUtils::ToVerifyStatus(p.code), p.status);
        EXPECT_EQ(CUtils::FromVerifyStatus(p.status), p.code);
    }
    for (int notCades : {0, 2, 50, 100})
        EXPECT_EQ(CUtils::FromVerifyStatus(notCades), -1) << notCades;
}

TEST(UtilsCodeMaps, OperationTexts)
{
    std::wstring four, other;
    ASSERT_TRUE(CUtils::GetOperationText(four, 4));
    ASSERT_TRUE(CUtils::GetOperationText(other, 16384));
    EXPECT_EQ(four, other);
    EXPECT_EQ(four, GetResourceErrorText(643));

    const struct {
        unsigned long code;
        int id;
    } table[] = {{1, 641}, {2, 642}, {32, 649}, {1024, 645}, {2048, 646}, {4096, 647}, {32768, 648}, {8192, 643}};
    for (const auto& t : table) {
        std::wstring text;
        EXPECT_TRUE(CUtils::GetOperationText(text, t.code));
        EXPECT_EQ(text, GetResourceErrorText(t.id));
        EXPECT_NE(text, kNoResourceText);
    }

    std::wstring text = L"stale";
    EXPECT_FALSE(CUtils::GetOperationText(text, 3));
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(CUtils::GetOperationText(text, 0));
}
