// Tavi::CDateTime: a point in time as a FILETIME count (100-ns ticks since 1601-01-01 UTC), with
// conversions to and from time_t seconds, SYSTEMTIME fields and the raw 64-bit count. Every
// conversion is UTC; no time-zone adjustment is ever made.
#pragma once

#include "platform/win/filetime.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace Tavi {

class CDateTime {
public:
    // The given instant at millisecond precision (microseconds / 1000, unchecked: 1000 ms or
    // more is rejected like any invalid SYSTEMTIME). Default: 1970-01-01 00:00:00 UTC. An instant
    // that cannot be broken down or lies outside the SYSTEMTIME range gives count 0 (1601-01-01).
    CDateTime(std::int64_t seconds = 0, std::uint32_t microseconds = 0);
    // The raw count, kept at full precision.
    CDateTime(std::uint64_t count);
    // An instant given as UTC fields; an invalid SYSTEMTIME gives count 0.
    CDateTime(const SYSTEMTIME& st);
    CDateTime(const CDateTime& other) = default;
    CDateTime& operator=(const CDateTime& other) = default;

    void Clear();
    static CDateTime Now();

    // Fields of the UTC value. For counts that no SYSTEMTIME can hold (top bit set) every field
    // is 0 and GetTimeT gives -1.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetMilliseconds() const;
    // Seconds since 1970 UTC (negative before), milliseconds dropped.
    std::int64_t GetTimeT() const;
    std::uint64_t ToUInt64() const;
    SYSTEMTIME ToSystemTime() const;
    // The time of day of the UTC value in the time format of the user's locale (LC_TIME of the
    // environment). Raises the last error when it cannot be formatted.
    std::wstring FormatTime() const;

    bool operator==(const CDateTime& other) const;
    bool operator!=(const CDateTime& other) const;
    bool operator<(const CDateTime& other) const;
    bool operator>(const CDateTime& other) const;
    bool operator<=(const CDateTime& other) const;
    bool operator>=(const CDateTime& other) const;

private:
    void SetFromSystemTime(const SYSTEMTIME& st);
    // FileTimeToSystemTime of the value; false (and zeroed fields) when it is rejected.
    bool ToFields(SYSTEMTIME& st) const;

    DWORD m_dwHighDateTime;
    DWORD m_dwLowDateTime;
};

} // namespace Tavi
