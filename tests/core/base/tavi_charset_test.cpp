// ctest-labels: unit
#include "core/base/tavi_charset.h"
#include "core/base/tavi_exception.h"
#include "platform/win/unicode.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <functional>

using namespace Tavi;

namespace {

// "Привет" in CP1251, CP866 and UTF-8.
const std::string kCp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2";
const std::string kCp866 = "\x8f\xe0\xa8\xa2\xa5\xe2";
const std::string kUtf8 = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
const std::wstring kWide = L"\u041f\u0440\u0438\u0432\u0435\u0442";
// A character outside the Basic Multilingual Plane (U+1F600) between two letters.
const std::wstring kNonBmp = L"a\U0001F600b";
const std::string kNonBmpUtf8 = "a\xf0\x9f\x98\x80" "b";

CBlob Bytes(const std::string& s) { return CBlob(s.data(), s.size()); }

// Runs f and returns the core exception it raises (fails the test when it raises nothing else).
CException Raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CException& e) {
        return e;
    }
    ADD_FAILURE() << "no core exception raised";
    return CException(std::runtime_error("none"));
}

bool StartsWith(const std::wstring& s, const std::wstring& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

} // namespace

TEST(Iconv, ConstantsAndWideCharset)
{
    EXPECT_EQ(CIconv::m_strASCII, L"ASCII");
    EXPECT_EQ(CIconv::m_strCP1251, L"CP1251");
    EXPECT_EQ(CIconv::m_strCP866, L"CP866");
    EXPECT_EQ(CIconv::m_strUTF8, L"UTF-8");
    EXPECT_EQ(CIconv::m_strUCS2LE, L"UCS-2LE");
    EXPECT_EQ(CIconv::GetWideCharset(), L"WCHAR_T");
}

TEST(Iconv, CyrillicRoundTripsBetweenCp1251Utf8AndWide)
{
    EXPECT_EQ(CIconv::ConvertString(CIconv::m_strCP1251, CIconv::m_strUTF8, kCp1251), kUtf8);
    EXPECT_EQ(CIconv::ConvertString(CIconv::m_strUTF8, CIconv::m_strCP1251, kUtf8), kCp1251);

    const std::wstring wideCharsets[] = {CIconv::GetWideCharset(), CIconv::m_strUCS2LE};
    for (const auto& wide : wideCharsets) {
        SCOPED_TRACE(ToAnsi(wide));
        EXPECT_EQ(CIconv::ConvertToWString(CIconv::m_strUTF8, wide, kUtf8), kWide);
        EXPECT_EQ(CIconv::ConvertToWString(CIconv::m_strCP1251, wide, kCp1251), kWide);
        EXPECT_EQ(CIconv::ConvertFromWString(wide, CIconv::m_strUTF8, kWide), kUtf8);
        EXPECT_EQ(CIconv::ConvertFromWString(wide, CIconv::m_strCP1251, kWide), kCp1251);
    }
}

TEST(Iconv, Cp866ZipEntryNameRoundTrip)
{
    const std::wstring name = CIconv::ConvertToWString(CIconv::m_strCP866, CIconv::GetWideCharset(), kCp866 + ".txt");
    EXPECT_EQ(name, kWide + L".txt");
    EXPECT_EQ(CIconv::ConvertFromWString(CIconv::GetWideCharset(), CIconv::m_strCP866, name), kCp866 + ".txt");
}

TEST(Iconv, NonBmpCharacterSurvivesUtf16AndWcharPaths)
{
    for (const auto& wide : {CIconv::GetWideCharset(), CIconv::m_strUCS2LE, std::wstring(L"UTF-16LE")}) {
        SCOPED_TRACE(ToAnsi(wide));
        EXPECT_EQ(CIconv::ConvertFromWString(wide, CIconv::m_strUTF8, kNonBmp), kNonBmpUtf8);
        EXPECT_EQ(CIconv::ConvertToWString(CIconv::m_strUTF8, wide, kNonBmpUtf8), kNonBmp);
    }
    // The UTF-16LE bytes hold the surrogate pair.
    const CBlob utf16 = CIconv::Convert(CIconv::m_strUTF8, CIconv::m_strUCS2LE, Bytes(kNonBmpUtf8));
    EXPECT_EQ(utf16.ToString(), std::string("a\0\x3d\xd8\x00\xde" "b\0", 8));
}

TEST(Iconv, EqualNamesCopyWithoutConverting)
{
    const CBlob invalid = Bytes("\xff\xfe not UTF-8");
    // "utf8" in any case is "UTF-8": the same name, so the bytes are copied as they are.
    EXPECT_EQ(CIconv::Convert(L"utf8", L"UTF-8", invalid), invalid);
    EXPECT_EQ(CIconv::Convert(L"Utf8", L"uTF8", invalid), invalid);
    // "UTF-8" and "utf-8" differ as names: iconv runs and refuses the input.
    EXPECT_EQ(GetOriginalErrorCode(Raised([&] { CIconv::Convert(L"UTF-8", L"utf-8", invalid); })), 87);
    EXPECT_TRUE(CIconv::Convert(CIconv::m_strCP1251, CIconv::m_strUTF8, CBlob()).empty());
}

TEST(Iconv, BadInputSequenceIsIdZeroOverInvalidParameter)
{
    const std::string truncated = kUtf8.substr(0, kUtf8.size() - 1);
    const CException e = Raised([&] { CIconv::Convert(CIconv::m_strUTF8, CIconv::m_strCP1251, Bytes(truncated)); });
    ASSERT_EQ(e.GetInfos().size(), 2u);
    EXPECT_EQ(e.GetInfos()[0].m_strCode, L"0");
    EXPECT_TRUE(StartsWith(e.GetInfos()[1].m_strCode, L"87 ")) << ToAnsi(e.GetInfos()[1].m_strCode);
    EXPECT_EQ(e.GetInfos()[0].m_strTypeName, L"Tavi::CIconv");
    EXPECT_EQ(e.GetInfos()[1].m_strFile, L"src/tavi_charset");

    // A character the target cannot hold, and a wide unit that is no character.
    EXPECT_EQ(GetOriginalErrorCode(Raised([&] { CIconv::ConvertFromWString(L"WCHAR_T", L"CP1251", L"\u4e2d"); })), 87);
    for (const auto& wide : {CIconv::GetWideCharset(), CIconv::m_strUCS2LE})
        for (wchar_t unit : {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)}) {
            const CException bad = Raised([&] { CIconv::ConvertFromWString(wide, L"UTF-8", std::wstring(1, unit)); });
            EXPECT_EQ(bad.GetInfos().size(), 2u);
            EXPECT_EQ(GetOriginalErrorCode(bad), 87);
        }
}

TEST(Iconv, UnknownCharsetIsInvalidParameterRaisedDirectly)
{
    for (const auto& [from, to] : {std::pair<std::wstring, std::wstring>{L"UTF-8", L"NO-SUCH-CHARSET"},
                                   {L"NO-SUCH-CHARSET", L"UTF-8"},
                                   {L"", L"UTF-8"}}) {
        SCOPED_TRACE(ToAnsi(from + L" -> " + to));
        const CException e = Raised([&, &from = from, &to = to] { CIconv::Convert(from, to, Bytes("abc")); });
        ASSERT_EQ(e.GetInfos().size(), 1u);
        EXPECT_TRUE(StartsWith(e.GetInfos()[0].m_strCode, L"87 "));
    }
}

TEST(Iconv, OutputLongerThanTheFirstBufferIsComplete)
{
    // CJK text from UTF-16LE to UTF-8: three bytes out for every two in.
    std::wstring cjk;
    for (int i = 0; i < 3000; ++i)
        cjk += static_cast<wchar_t>(0x4e00 + i % 500);
    const std::string utf8 = CIconv::ConvertFromWString(CIconv::m_strUCS2LE, CIconv::m_strUTF8, cjk);
    EXPECT_EQ(utf8, velmora::win::WideToUtf8(cjk));

    // Four bytes out for every byte in grows the buffer more than once.
    const std::string ascii(5000, 'x');
    EXPECT_EQ(CIconv::ConvertToWString(CIconv::m_strASCII, CIconv::GetWideCharset(), ascii), std::wstring(5000, L'x'));
}

TEST(Iconv, GrowingKeepsTheShiftStateOfStatefulCharsets)
{
    // UTF-32 writes its byte-order mark once per descriptor; the output needs the buffer to grow.
    const std::string text(300, 'a');
    const CBlob utf32 = CIconv::Convert(CIconv::m_strUTF8, L"UTF-32", Bytes(text));
    ASSERT_EQ(utf32.size(), 4u + 4u * text.size());
    EXPECT_EQ(CIconv::Convert(L"UTF-32", CIconv::m_strUTF8, utf32).ToString(), text);

    // ISO-2022-JP switches between ASCII and JIS X 0208 with escape sequences; the buffer grows in
    // the middle of a JIS run and the text must still come back whole.
    std::string mixed;
    for (int i = 0; i < 400; ++i)
        mixed += "a\xe3\x81\x82"; // "a" and HIRAGANA LETTER A
    const CBlob jis = CIconv::Convert(CIconv::m_strUTF8, L"ISO-2022-JP", Bytes(mixed));
    EXPECT_GT(jis.size(), 2 * mixed.size() + 4);
    EXPECT_EQ(CIconv::Convert(L"ISO-2022-JP", CIconv::m_strUTF8, jis).ToString(), mixed);
}

TEST(Iconv, ConvertToWStringDropsAPartialLastUnit)
{
    // Not a wide target: the bytes are UTF-16LE units and an odd last byte is dropped.
    EXPECT_EQ(CIconv::ConvertToWString(CIconv::m_strASCII, CIconv::m_strASCII, "abc"), std::wstring(1, L'\x6261'));
    // A wchar_t target drops a partial last unit.
    const std::string units = CIconv::ConvertFromWString(L"WCHAR_T", L"WCHAR_T", L"xy");
    EXPECT_EQ(CIconv::ConvertToWString(L"WCHAR_T", L"WCHAR_T", units.substr(0, units.size() - 1)), L"x");
}

TEST(Iconv, SupportedCharsetsAreReplacedAndOpenable)
{
    std::set<std::wstring> charsets{L"stale entry"};
    CIconv::GetSupportedCharsets(charsets);
    EXPECT_EQ(charsets.count(L"stale entry"), 0u);
    for (const wchar_t* name : {L"UTF-8", L"CP1251", L"CP866", L"WCHAR_T", L"UTF-16LE", L"ISO-8859-1", L"ASCII"})
        EXPECT_EQ(charsets.count(name), 1u) << ToAnsi(name);
    EXPECT_GT(charsets.size(), 500u);

    // Every listed name is one that iconv opens.
    for (const auto& name : charsets) {
        iconv_t cd = iconv_open("UTF-8", ToAnsi(name).c_str());
        EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << ToAnsi(name);
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
}
