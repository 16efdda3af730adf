#include "core/base/tavi_date.h"

#include "core/base/tavi_exception.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <clocale>
#include <cwchar>
#include <locale.h>

TAVI_SOURCE_FILE("src/tavi_date")

namespace Tavi {

namespace {

constexpr std::uint64_t kUnixEpochCount = 116444736000000000ull;

// The LC_TIME conventions of the user's environment, independent of the process locale (the
// user interface may change that); "C" when the environment names no usable locale.
class CUserTimeLocale {
public:
    CUserTimeLocale()
    {
        m_locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        if (!m_locale)
            m_locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }
    ~CUserTimeLocale()
    {
        if (m_locale)
            freelocale(m_locale);
    }
    CUserTimeLocale(const CUserTimeLocale&) = delete;
    CUserTimeLocale& operator=(const CUserTimeLocale&) = delete;
    locale_t Get() const { return m_locale; }

private:
    locale_t m_locale = static_cast<locale_t>(0);
};

} // namespace

CDateTime::CDateTime(std::int64_t seconds, std::uint32_t microseconds) : m_dwHighDateTime(0), m_dwLowDateTime(0)
{
    struct tm tmUtc {};
    const time_t t = static_cast<time_t>(seconds);
    if (!gmtime_r(&t, &tmUtc))
        tmUtc = tm{}; // stays zero: day 0 makes the SYSTEMTIME invalid below
    SYSTEMTIME st{};
    const long year = static_cast<long>(tmUtc.tm_year) + 1900;
    // Years that WORD cannot hold are out of the SYSTEMTIME range anyway; 0 keeps them invalid.
    st.wYear = (year >= 0 && year <= 0xFFFF) ? static_cast<WORD>(year) : 0;
    st.wMonth = static_cast<WORD>(tmUtc.tm_mon + 1);
    st.wDay = static_cast<WORD>(tmUtc.tm_mday);
    st.wHour = static_cast<WORD>(tmUtc.tm_hour);
    st.wMinute = static_cast<WORD>(tmUtc.tm_min);
    st.wSecond = static_cast<WORD>(tmUtc.tm_sec);
    st.wMilliseconds = static_cast<WORD>(microseconds / 1000 > 0xFFFF ? 0xFFFF : microseconds / 1000);
    SetFromSystemTime(st);
}

CDateTime::CDateTime(std::uint64_t count)
    : m_dwHighDateTime(static_cast<DWORD>(count >> 32)), m_dwLowDateTime(static_cast<DWORD>(count & 0xFFFFFFFFu))
{
}

CDateTime::CDateTime(const SYSTEMTIME& st) : m_dwHighDateTime(0), m_dwLowDateTime(0) { SetFromSystemTime(st); }

void CDateTime::SetFromSystemTime(const SYSTEMTIME& st)
{
    FILETIME ft{};
    if (!SystemTimeToFileTime(&st, &ft))
        ft = FILETIME{};
    m_dwHighDateTime = ft.dwHighDateTime;
    m_dwLowDateTime = ft.dwLowDateTime;
}

bool CDateTime::ToFields(SYSTEMTIME& st) const
{
    FILETIME ft{};
    ft.dwHighDateTime = m_dwHighDateTime;
    ft.dwLowDateTime = m_dwLowDateTime;
    if (!FileTimeToSystemTime(&ft, &st)) {
        st = SYSTEMTIME{};
        return false;
    }
    return true;
}

void CDateTime::Clear() { *this = CDateTime(kUnixEpochCount); }

CDateTime CDateTime::Now()
{
    SYSTEMTIME st{};
    ::GetSystemTime(&st);
    return CDateTime(st);
}

int CDateTime::GetYear() const { return ToSystemTime().wYear; }
int CDateTime::GetMonth() const { return ToSystemTime().wMonth; }
int CDateTime::GetDay() const { return ToSystemTime().wDay; }
int CDateTime::GetHour() const { return ToSystemTime().wHour; }
int CDateTime::GetMinute() const { return ToSystemTime().wMinute; }
int CDateTime::GetSecond() const { return ToSystemTime().wSecond; }
int CDateTime::GetMilliseconds() const { return ToSystemTime().wMilliseconds; }

std::int64_t CDateTime::GetTimeT() const
{
    SYSTEMTIME st{};
    if (!ToFields(st))
        return -1;
    struct tm tmUtc {};
    tmUtc.tm_year = st.wYear - 1900;
    tmUtc.tm_mon = st.wMonth - 1;
    tmUtc.tm_mday = st.wDay;
    tmUtc.tm_hour = st.wHour;
    tmUtc.tm_min = st.wMinute;
    tmUtc.tm_sec = st.wSecond;
    return static_cast<std::int64_t>(timegm(&tmUtc));
}

std::uint64_t CDateTime::ToUInt64() const
{
    return static_cast<std::uint64_t>(m_dwHighDateTime) << 32 | m_dwLowDateTime;
}

SYSTEMTIME CDateTime::ToSystemTime() const
{
    SYSTEMTIME st{};
    ToFields(st);
    return st;
}

std::wstring CDateTime::FormatTime() const
{
    SYSTEMTIME st{};
    if (!ToFields(st))
        TAVI_THROW(CDateTime, CErrorIdSpec(static_cast<int>(GetLastError()), 2), std::wstring());
    struct tm tmUtc {};
    tmUtc.tm_hour = st.wHour;
    tmUtc.tm_min = st.wMinute;
    tmUtc.tm_sec = st.wSecond;
    tmUtc.tm_mday = st.wDay;
    tmUtc.tm_mon = st.wMonth - 1;
    tmUtc.tm_year = st.wYear - 1900;
    tmUtc.tm_wday = st.wDayOfWeek;

    CUserTimeLocale locale;
    wchar_t buffer[1024];
    size_t n = locale.Get() ? wcsftime_l(buffer, 1024, L"%X", &tmUtc, locale.Get()) : 0;
    if (n == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        TAVI_THROW(CDateTime, CErrorIdSpec(static_cast<int>(GetLastError()), 2), std::wstring());
    }
    return std::wstring(buffer, n);
}

bool CDateTime::operator==(const CDateTime& other) const
{
    return m_dwHighDateTime == other.m_dwHighDateTime && m_dwLowDateTime == other.m_dwLowDateTime;
}
bool CDateTime::operator!=(const CDateTime& other) const { return !(*this == other); }
bool CDateTime::operator<(const CDateTime& other) const
{
    return m_dwHighDateTime < other.m_dwHighDateTime ||
           (m_dwHighDateTime == other.m_dwHighDateTime && m_dwLowDateTime < other.m_dwLowDateTime);
}
bool CDateTime::operator>(const CDateTime& other) const { return other < *this; }
bool CDateTime::operator<=(const CDateTime& other) const { return *this < other || *this == other; }
bool CDateTime::operator>=(const CDateTime& other) const { return *this > other || *this == other; }

} // namespace Tavi
