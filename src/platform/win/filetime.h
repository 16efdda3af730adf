// FILETIME and SYSTEMTIME: Windows time values (100-ns ticks since 1601-01-01 UTC, and broken-down
// time) and their conversions to and from POSIX time.
#pragma once

#include "platform/win/wintypes.h"

#include <ctime>

struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

struct SYSTEMTIME {
    WORD wYear = 0;
    WORD wMonth = 0;
    WORD wDayOfWeek = 0;
    WORD wDay = 0;
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
};

namespace velmora::win {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDifferenceSeconds = 11'644'473'600;

inline std::uint64_t FileTimeToTicks(const FILETIME& ft)
{
    return std::uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}
inline FILETIME TicksToFileTime(std::uint64_t ticks)
{
    return FILETIME{static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
}

// POSIX seconds (+ nanoseconds) <-> FILETIME. Times before 1601 clamp to 0.
FILETIME UnixToFileTime(std::int64_t seconds, long nanoseconds = 0);
std::int64_t FileTimeToUnix(const FILETIME& ft);

} // namespace velmora::win

void GetSystemTimeAsFileTime(FILETIME* ft);
void GetSystemTime(SYSTEMTIME* st);
void GetLocalTime(SYSTEMTIME* st);
// Return FALSE (and set last error 87) for values out of range.
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
