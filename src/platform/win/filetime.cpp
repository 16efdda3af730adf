#include "platform/win/filetime.h"

#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <chrono>

namespace velmora::win {

FILETIME UnixToFileTime(std::int64_t seconds, long nanoseconds)
{
    std::int64_t s = seconds + kEpochDifferenceSeconds;
    if (s < 0)
        return FILETIME{};
    return TicksToFileTime(static_cast<std::uint64_t>(s) * kTicksPerSecond + static_cast<std::uint64_t>(nanoseconds / 100));
}

std::int64_t FileTimeToUnix(const FILETIME& ft)
{
    return static_cast<std::int64_t>(FileTimeToTicks(ft) / kTicksPerSecond) - kEpochDifferenceSeconds;
}

} // namespace velmora::win

namespace {

using namespace std::chrono;

// Days since 1970-01-01 for a civil date (proleptic Gregorian), and back.
sys_days ToDays(int y, unsigned m, unsigned d) { return sys_days{year{y} / month{m} / day{d}}; }

bool TicksToSystemTime(std::uint64_t ticks, SYSTEMTIME* st)
{
    if (ticks >= 0x8000000000000000ull)
        return false;
    std::int64_t totalMs = static_cast<std::int64_t>(ticks / 10'000);
    std::int64_t secs1970 = totalMs / 1000 - velmora::win::kEpochDifferenceSeconds;
    std::int64_t days = secs1970 >= 0 ? secs1970 / 86400 : (secs1970 - 86399) / 86400;
    std::int64_t secOfDay = secs1970 - days * 86400;
    sys_days sd{std::chrono::days{days}};
    year_month_day ymd{sd};
    weekday wd{sd};
    st->wYear = static_cast<WORD>(int(ymd.year()));
    st->wMonth = static_cast<WORD>(unsigned(ymd.month()));
    st->wDay = static_cast<WORD>(unsigned(ymd.day()));
    st->wDayOfWeek = static_cast<WORD>(wd.c_encoding());
    st->wHour = static_cast<WORD>(secOfDay / 3600);
    st->wMinute = static_cast<WORD>(secOfDay / 60 % 60);
    st->wSecond = static_cast<WORD>(secOfDay % 60);
    st->wMilliseconds = static_cast<WORD>(totalMs % 1000);
    return true;
}

bool SystemTimeToTicks(const SYSTEMTIME& st, std::uint64_t* ticks)
{
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wHour > 23 ||
        st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999)
        return false;
    year_month_day ymd{year{st.wYear}, month{st.wMonth}, day{st.wDay}};
    if (st.wDay < 1 || !ymd.ok())
        return false;
    std::int64_t days = ToDays(st.wYear, st.wMonth, st.wDay).time_since_epoch().count();
    std::int64_t secs = days * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond +
                        velmora::win::kEpochDifferenceSeconds;
    *ticks = static_cast<std::uint64_t>(secs) * velmora::win::kTicksPerSecond +
             static_cast<std::uint64_t>(st.wMilliseconds) * 10'000;
    return true;
}

long LocalOffsetSeconds(std::int64_t unixSeconds)
{
    time_t t = static_cast<time_t>(unixSeconds);
    struct tm tmLocal {};
    localtime_r(&t, &tmLocal);
    return tmLocal.tm_gmtoff;
}

} // namespace

void GetSystemTimeAsFileTime(FILETIME* ft)
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    *ft = velmora::win::UnixToFileTime(ts.tv_sec, ts.tv_nsec);
}

void GetSystemTime(SYSTEMTIME* st)
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, st);
}

void GetLocalTime(SYSTEMTIME* st)
{
    FILETIME ft, local;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToLocalFileTime(&ft, &local);
    FileTimeToSystemTime(&local, st);
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st)
{
    if (!ft || !st || !TicksToSystemTime(velmora::win::FileTimeToTicks(*ft), st)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft)
{
    std::uint64_t ticks = 0;
    if (!st || !ft || !SystemTimeToTicks(*st, &ticks)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *ft = velmora::win::TicksToFileTime(ticks);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local)
{
    if (!utc || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::int64_t ticks = static_cast<std::int64_t>(velmora::win::FileTimeToTicks(*utc));
    long off = LocalOffsetSeconds(velmora::win::FileTimeToUnix(*utc));
    *local = velmora::win::TicksToFileTime(static_cast<std::uint64_t>(ticks + std::int64_t(off) * velmora::win::kTicksPerSecond));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc)
{
    if (!utc || !local) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::int64_t ticks = static_cast<std::int64_t>(velmora::win::FileTimeToTicks(*local));
    // The offset at the local wall time, found from the UTC guess and refined once.
    long off = LocalOffsetSeconds(velmora::win::FileTimeToUnix(*local));
    std::int64_t guess = ticks - std::int64_t(off) * velmora::win::kTicksPerSecond;
    off = LocalOffsetSeconds(velmora::win::FileTimeToUnix(velmora::win::TicksToFileTime(static_cast<std::uint64_t>(guess))));
    *utc = velmora::win::TicksToFileTime(static_cast<std::uint64_t>(ticks - std::int64_t(off) * velmora::win::kTicksPerSecond));
    return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b)
{
    std::uint64_t x = velmora::win::FileTimeToTicks(*a), y = velmora::win::FileTimeToTicks(*b);
    return x < y ? -1 : (x > y ? 1 : 0);
}
