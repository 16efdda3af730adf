// ctest-labels: unit
#include "core/base/tavi_date.h"

#include "core/base/tavi_exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

using namespace Tavi;

namespace {

constexpr std::uint64_t kEpochCount = 116444736000000000ull;

SYSTEMTIME Fields(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    SYSTEMTIME st{};
    st.wYear = WORD(y);
    st.wMonth = WORD(mo);
    st.wDay = WORD(d);
    st.wHour = WORD(h);
    st.wMinute = WORD(mi);
    st.wSecond = WORD(s);
    st.wMilliseconds = WORD(ms);
    return st;
}

void ExpectFields(const CDateTime& t, int y, int mo, int d, int h, int mi, int s, int ms)
{
    EXPECT_EQ(t.GetYear(), y);
    EXPECT_EQ(t.GetMonth(), mo);
    EXPECT_EQ(t.GetDay(), d);
    EXPECT_EQ(t.GetHour(), h);
    EXPECT_EQ(t.GetMinute(), mi);
    EXPECT_EQ(t.GetSecond(), s);
    EXPECT_EQ(t.GetMilliseconds(), ms);
}

} // namespace

TEST(DateTime, DefaultAndClearAreTheUnixEpoch)
{
    CDateTime t;
    ExpectFields(t, 1970, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(t.GetTimeT(), 0);
    EXPECT_EQ(t.ToUInt64(), kEpochCount);

    CDateTime other(std::uint64_t{12345});
    other.Clear();
    EXPECT_EQ(other, t);
}

TEST(DateTime, SecondsAndMicrosecondsKeepMilliseconds)
{
    CDateTime t(std::int64_t{1000000000}, 999999);
    ExpectFields(t, 2001, 9, 9, 1, 46, 40, 999);
    EXPECT_EQ(t.GetTimeT(), 1000000000);
    EXPECT_EQ(t.ToUInt64(), (1000000000ull + 11644473600ull) * 10000000ull + 9990000ull);
}

struct KnownInstant {
    std::int64_t seconds;
    std::uint64_t count;
    int y, mo, d, h, mi, s;
};

class DateTimeKnownInstant : public ::testing::TestWithParam<KnownInstant> {};

// time_t, fields and raw count agree in all three directions.
TEST_P(DateTimeKnownInstant, ConvertsBetweenTimeTFieldsAndCount)
{
    const KnownInstant& k = GetParam();
    CDateTime fromSeconds(k.seconds);
    EXPECT_EQ(fromSeconds.ToUInt64(), k.count);
    ExpectFields(fromSeconds, k.y, k.mo, k.d, k.h, k.mi, k.s, 0);
    EXPECT_EQ(fromSeconds.GetTimeT(), k.seconds);

    CDateTime fromFields(Fields(k.y, k.mo, k.d, k.h, k.mi, k.s));
    EXPECT_EQ(fromFields, fromSeconds);
    CDateTime fromCount(k.count);
    EXPECT_EQ(fromCount, fromSeconds);
    const SYSTEMTIME st = fromCount.ToSystemTime();
    EXPECT_EQ(st.wYear, k.y);
    EXPECT_EQ(st.wDay, k.d);
}

INSTANTIATE_TEST_SUITE_P(
    Instants, DateTimeKnownInstant,
    ::testing::Values(KnownInstant{0, kEpochCount, 1970, 1, 1, 0, 0, 0},
                      KnownInstant{951782400, 125962560000000000ull, 2000, 2, 29, 0, 0, 0},   // leap day (400 rule)
                      KnownInstant{1709208000, 133536816000000000ull, 2024, 2, 29, 12, 0, 0}, // leap day
                      KnownInstant{4107542400, 157520160000000000ull, 2100, 3, 1, 0, 0, 0},   // 2100 has no 29 Feb
                      KnownInstant{-1, 116444735990000000ull, 1969, 12, 31, 23, 59, 59},      // before 1970
                      KnownInstant{-2203891200, 94405824000000000ull, 1900, 3, 1, 0, 0, 0},
                      KnownInstant{-11644473600, 0, 1601, 1, 1, 0, 0, 0},                     // first instant
                      KnownInstant{253402300799, 2650467743990000000ull, 9999, 12, 31, 23, 59, 59}));

struct Unrepresentable {
    const char* what;
    std::int64_t seconds;
    std::uint32_t microseconds;
};

class DateTimeOutOfRange : public ::testing::TestWithParam<Unrepresentable> {};

// Instants that cannot be converted hold zero (1601-01-01 00:00:00), never a wrapped value.
TEST_P(DateTimeOutOfRange, GivesZero)
{
    CDateTime t(GetParam().seconds, GetParam().microseconds);
    EXPECT_EQ(t.ToUInt64(), 0u) << GetParam().what;
    ExpectFields(t, 1601, 1, 1, 0, 0, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DateTimeOutOfRange,
    ::testing::Values(Unrepresentable{"1500 ms", 0, 1500000},
                      Unrepresentable{"65536 ms would wrap a WORD to 0", 0, 65536000},
                      Unrepresentable{"before 1601", -11644473601, 0},
                      Unrepresentable{"year 30828", 910692748800, 0},
                      Unrepresentable{"cannot be broken down", std::numeric_limits<std::int64_t>::max(), 0},
                      Unrepresentable{"cannot be broken down", std::numeric_limits<std::int64_t>::min(), 0}));

TEST(DateTime, InvalidSystemTimesGiveZero)
{
    EXPECT_EQ(CDateTime(Fields(2023, 2, 29)).ToUInt64(), 0u);
    EXPECT_EQ(CDateTime(Fields(2100, 2, 29)).ToUInt64(), 0u);
    EXPECT_EQ(CDateTime(Fields(2024, 4, 31)).ToUInt64(), 0u);
    EXPECT_EQ(CDateTime(Fields(2024, 13, 1)).ToUInt64(), 0u);
    EXPECT_EQ(CDateTime(Fields(2024, 1, 1, 24)).ToUInt64(), 0u);
    EXPECT_EQ(CDateTime(Fields(1600, 12, 31, 23, 59, 59)).ToUInt64(), 0u);
    EXPECT_NE(CDateTime(Fields(2000, 2, 29)).ToUInt64(), 0u);
}

TEST(DateTime, RawCountKeepsFullPrecision)
{
    const std::uint64_t count = 133536816000000000ull + 1234567; // 123.4567 ms past the second
    CDateTime t(count);
    EXPECT_EQ(t.ToUInt64(), count);
    EXPECT_EQ(t.GetMilliseconds(), 123);
    EXPECT_EQ(t.GetTimeT(), 1709208000);
}

TEST(DateTime, CountsNoSystemTimeCanHoldGiveZeroFieldsAndDoNotFormat)
{
    CDateTime t(std::uint64_t{0x8000000000000000ull});
    EXPECT_EQ(t.ToUInt64(), 0x8000000000000000ull);
    ExpectFields(t, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(t.GetTimeT(), -1);
    try {
        t.FormatTime();
        FAIL() << "nothing raised";
    } catch (const CException& e) {
        EXPECT_EQ(GetOriginalErrorCode(e), 87);
    }
}

TEST(DateTime, ComparisonsFollowTheCount)
{
    const CDateTime a(Fields(2024, 2, 29, 12, 0, 0, 0));
    const CDateTime same(Fields(2024, 2, 29, 12, 0, 0, 0));
    const CDateTime later(Fields(2024, 2, 29, 12, 0, 0, 1)); // only the low half differs
    EXPECT_EQ(a.ToUInt64() >> 32, later.ToUInt64() >> 32);
    EXPECT_TRUE(a == same && !(a != same) && a <= same && a >= same && !(a < same) && !(a > same));
    EXPECT_TRUE(a < later && later > a && a <= later && later >= a && a != later);
    EXPECT_FALSE(later < a || a > later || later <= a || a >= later);

    // High halves decide even when the low halves order the other way (unsigned compare).
    const CDateTime lowHigh(std::uint64_t{0x00000001FFFFFFFFull});
    const CDateTime highLow(std::uint64_t{0x0000000200000000ull});
    EXPECT_TRUE(lowHigh < highLow);
    EXPECT_TRUE(highLow > lowHigh);
    const CDateTime lowBig(std::uint64_t{0x0000000180000000ull});
    const CDateTime lowSmall(std::uint64_t{0x000000017FFFFFFFull});
    EXPECT_TRUE(lowSmall < lowBig); // top bit of the low half is not a sign
}

TEST(DateTime, NowLiesBetweenTwoReadingsOfTheClock)
{
    // time() reads the coarse clock, which may lag the precise one across a second boundary.
    auto seconds = [] {
        struct timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<std::int64_t>(ts.tv_sec);
    };
    const std::int64_t before = seconds();
    const CDateTime now = CDateTime::Now();
    const std::int64_t after = seconds();
    EXPECT_GE(now.GetTimeT(), before);
    EXPECT_LE(now.GetTimeT(), after);
}

TEST(DateTime, FormatTimeShowsTheUtcTimeOfDayInTheUserLocale)
{
    const char* saved = std::getenv("LC_ALL");
    const std::string savedValue = saved ? saved : "";
    setenv("LC_ALL", "C", 1);
    const std::wstring text = CDateTime(std::int64_t{1000000000}, 999999).FormatTime();
    if (saved)
        setenv("LC_ALL", savedValue.c_str(), 1);
    else
        unsetenv("LC_ALL");
    EXPECT_EQ(text, L"01:46:40");
}
