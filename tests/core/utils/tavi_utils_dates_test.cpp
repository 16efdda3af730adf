// ctest-labels: unit
#include "core/base/tavi_exception.h"
#include "core/utils/tavi_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using Tavi::CUtils;

namespace {

SYSTEMTIME Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    return st;
}

// Runs a test body in a fixed time zone three hours east of UTC, without summer time.
struct FixedZone {
    FixedZone()
    {
        const char* old = std::getenv("TZ");
        m_old = old ? old : "";
        m_had = old != nullptr;
        setenv("TZ", "XYZ-3", 1);
        tzset();
    }
    ~FixedZone()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string m_old;
    bool m_had;
};

} // namespace

TEST(DateTexts, PicturesMixDateAndTimeElements)
{
    const SYSTEMTIME t = Make(2026, 12, 16, 17, 7, 5);
    struct Case {
        const wchar_t* picture;
        const wchar_t* expected;
    } cases[] = {
        {L"yyyy.MM.dd HH:mm:ss", L"2026.12.16 17:07:05"},
        {L"d.M.yy", L"16.12.26"},
        {L"H:m:s", L"17:7:5"},
        {L"hh:mm tt", L"05:07 PM"},
        {L"dd MMM yyyy", L"16 Dec 2026"},
        {L"dddd, MMMM d", L"Wednesday, December 16"},
        {L"'day' d 'o''clock'", L"day 16 o'clock"},
        {L"[-/-]", L"[-/-]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUtils::FormatDateTime(t, 0, c.picture), c.expected) << c.picture;
    EXPECT_EQ(CUtils::FormatDateTimeA(t, 0, L"yyyy"), "2026");
}

TEST(DateTexts, NamesWithPictureLettersAreFormattedOnce)
{
    // "March" holds an 'h', "Thursday" an 'h', 's' and 't': a second pass would replace them.
    const SYSTEMTIME t = Make(2026, 3, 5, 9, 30, 0);
    EXPECT_EQ(CUtils::FormatDateTime(t, 0, L"dddd d MMMM HH:mm"), L"Thursday 5 March 09:30");
}

TEST(DateTexts, ConversionCodes)
{
    FixedZone zone;
    const SYSTEMTIME noon = Make(2026, 6, 1, 12, 0, 0);
    EXPECT_EQ(CUtils::FormatDateTime(noon, -1, L"HH:mm"), L"15:00");
    EXPECT_EQ(CUtils::FormatDateTime(noon, 0, L"HH:mm"), L"12:00");
    EXPECT_EQ(CUtils::FormatDateTime(noon, 1, L"HH:mm"), L"09:00");
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&noon, &ft));
    EXPECT_EQ(CUtils::FormatFileTime(ft, -1, L"dd.MM.yyyy HH:mm"), L"01.06.2026 15:00");
    FILETIME local = CUtils::FileTimeToLocal(ft);
    EXPECT_EQ(CompareFileTime(&ft, &local), -1);
    FILETIME back = CUtils::LocalToFileTime(local);
    EXPECT_EQ(CompareFileTime(&ft, &back), 0);
}

TEST(DateTexts, VariantTimes)
{
    // 46007.5 is 16 December 2025, noon.
    EXPECT_EQ(CUtils::FormatVariantTime(46007.5, 0, L"yyyy-MM-dd HH:mm"), L"2025-12-16 12:00");
    EXPECT_EQ(CUtils::FormatVariantTime(0.25, 0, L"yyyy-MM-dd HH:mm"), L"1899-12-30 06:00");
    EXPECT_EQ(CUtils::FormatVariantTime(1e12, 0, L"yyyy"), L""); // out of range: empty
}

TEST(DateParsing, FieldsYearWindowAndValidity)
{
    const std::string fmt = "%d.%d.%d %d:%d:%d";
    SYSTEMTIME t = CUtils::ParseDateTime(std::string("16.12.26 17:07:05"), 0, fmt);
    EXPECT_EQ(t.wYear, 2026);
    EXPECT_EQ(t.wMonth, 12);
    EXPECT_EQ(t.wDay, 16);
    EXPECT_EQ(t.wHour, 17);
    EXPECT_EQ(t.wSecond, 5);
    EXPECT_EQ(t.wDayOfWeek, 0);

    EXPECT_EQ(CUtils::ParseDateTime(std::string("1.1.69"), 0, fmt).wYear, 2069);
    EXPECT_EQ(CUtils::ParseDateTime(std::string("1.1.70"), 0, fmt).wYear, 1970);
    EXPECT_EQ(CUtils::ParseDateTime(std::wstring(L"1.1.1999 1:2:3"), 0, std::wstring(L"%d.%d.%d %d:%d:%d")).wYear,
              1999);

    const SYSTEMTIME zero{};
    for (const char* bad : {"31.02.2026", "29.02.2023", "16.12", "0.1.2026", "1.13.2026", "1.1.2026 24:00:00", "x"}) {
        SYSTEMTIME r = CUtils::ParseDateTime(std::string(bad), 0, fmt);
        EXPECT_EQ(r.wYear, zero.wYear) << bad;
        EXPECT_EQ(r.wDay, zero.wDay) << bad;
    }
    EXPECT_EQ(CUtils::ParseDateTime(std::string("29.02.2024"), 0, fmt).wDay, 29);
}

TEST(DateParsing, ConversionAfterParsing)
{
    FixedZone zone;
    SYSTEMTIME t = CUtils::ParseDateTime(std::string("1.6.2026 15:00:00"), 1, "%d.%d.%d %d:%d:%d");
    EXPECT_EQ(t.wHour, 12);
}

TEST(Rounding, RoundUp)
{
    EXPECT_EQ(CUtils::RoundUp(0, 8), 0u);
    EXPECT_EQ(CUtils::RoundUp(9, 8), 16u);
    EXPECT_EQ(CUtils::RoundUp(16, 8), 16u);
    EXPECT_EQ(CUtils::RoundUp(5ull << 32, 4096), 5ull << 32);
    try {
        CUtils::RoundUp(5, 0);
        FAIL();
    } catch (const Tavi::CExceptionImplEx<CUtils>& e) {
        EXPECT_EQ(Tavi::GetOriginalErrorCode(e), 32000);
    }
}

TEST(GuidTexts, CaseAndBraces)
{
    std::wstring a = CUtils::NewGuidString(false, true);
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(std::count(a.begin(), a.end(), L'-'), 4);
    for (wchar_t c : a)
        EXPECT_FALSE(c >= L'a' && c <= L'f');
    std::wstring b = CUtils::NewGuidString(true, false);
    ASSERT_EQ(b.size(), 38u);
    EXPECT_EQ(b.front(), L'{');
    for (wchar_t c : b)
        EXPECT_FALSE(c >= L'A' && c <= L'F');
    const unsigned char d4[8] = {0x9E, 0xF9, 0x2F, 0x9F, 0xAD, 0xFC, 0xD3, 0xB1};
    EXPECT_EQ(CUtils::GuidToString(0x243CF830, 0x9C2C, 0x4E47, d4, true, true),
              L"{243CF830-9C2C-4E47-9EF9-2F9FADFCD3B1}");
}
