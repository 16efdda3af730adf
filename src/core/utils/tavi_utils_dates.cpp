// Date and time display texts, date parsing, file-time conversions, rounding and GUID texts.
//
// Pictures mix the date elements (d, M, y, g) and the time elements (h, H, m, s, t) of the
// Windows date and time pictures. They are formatted in one pass, so a month or day name that
// holds picture letters ("March" has an 'h') is never formatted a second time.
#include "core/base/tavi_exception.h"
#include "core/utils/tavi_utils.h"
#include "platform/win/guid.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"

#include <langinfo.h>
#include <locale.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cwctype>

TAVI_SOURCE_FILE("src/tavi_utils")

namespace Tavi {

namespace {

// The user's time locale (LC_TIME from the environment), else the C locale.
locale_t TimeLocale()
{
    static locale_t loc = [] {
        locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

std::wstring LangInfo(nl_item item)
{
    const char* s = nl_langinfo_l(item, TimeLocale());
    return s ? velmora::win::Utf8ToWide(s) : std::wstring();
}

constexpr nl_item kMonths[] = {MON_1, MON_2, MON_3, MON_4, MON_5, MON_6, MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
constexpr nl_item kAbMonths[] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                 ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
constexpr nl_item kDays[] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
constexpr nl_item kAbDays[] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};

std::wstring Number(unsigned value, int width)
{
    wchar_t buf[16];
    std::swprintf(buf, 16, L"%0*u", width, value);
    return buf;
}

// Day of week (0 = Sunday) of a civil date.
unsigned WeekDay(const SYSTEMTIME& st)
{
    using namespace std::chrono;
    year_month_day ymd{year{st.wYear}, month{st.wMonth}, day{st.wDay}};
    if (!ymd.ok())
        return st.wDayOfWeek % 7;
    return weekday{sys_days{ymd}}.c_encoding();
}

bool ValidSystemTime(const SYSTEMTIME& st)
{
    using namespace std::chrono;
    year_month_day ymd{year{st.wYear}, month{st.wMonth}, day{st.wDay}};
    return st.wYear >= 1601 && ymd.ok() && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
           st.wMilliseconds < 1000;
}

// Applies a time conversion code: -1 UTC -> local, 1 local -> UTC, anything else nothing.
bool Convert(SYSTEMTIME& st, int conversion)
{
    if (conversion != -1 && conversion != 1)
        return true;
    FILETIME ft, out;
    if (!SystemTimeToFileTime(&st, &ft))
        return false;
    if (!(conversion == -1 ? FileTimeToLocalFileTime(&ft, &out) : LocalFileTimeToFileTime(&ft, &out)))
        return false;
    return FileTimeToSystemTime(&out, &st) != FALSE;
}

// Formats one run of a picture letter; returns false for a letter that is no element.
bool FormatElement(wchar_t letter, size_t count, const SYSTEMTIME& st, std::wstring& out)
{
    switch (letter) {
    case L'd':
        if (count == 1)
            out += Number(st.wDay, 1);
        else if (count == 2)
            out += Number(st.wDay, 2);
        else
            out += LangInfo(count == 3 ? kAbDays[WeekDay(st)] : kDays[WeekDay(st)]);
        return true;
    case L'M':
        if (count == 1)
            out += Number(st.wMonth, 1);
        else if (count == 2)
            out += Number(st.wMonth, 2);
        else
            out += LangInfo(count == 3 ? kAbMonths[st.wMonth - 1] : kMonths[st.wMonth - 1]);
        return true;
    case L'y':
        if (count == 1)
            out += Number(st.wYear % 100, 1);
        else if (count == 2)
            out += Number(st.wYear % 100, 2);
        else
            out += Number(st.wYear, 4);
        return true;
    case L'g':
        out += L"A.D.";
        return true;
    case L'h': {
        unsigned h = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
        out += Number(h, count >= 2 ? 2 : 1);
        return true;
    }
    case L'H':
        out += Number(st.wHour, count >= 2 ? 2 : 1);
        return true;
    case L'm':
        out += Number(st.wMinute, count >= 2 ? 2 : 1);
        return true;
    case L's':
        out += Number(st.wSecond, count >= 2 ? 2 : 1);
        return true;
    case L't': {
        std::wstring marker = LangInfo(st.wHour < 12 ? AM_STR : PM_STR);
        if (marker.empty())
            marker = st.wHour < 12 ? L"AM" : L"PM";
        out += count == 1 ? marker.substr(0, 1) : marker;
        return true;
    }
    default:
        return false;
    }
}

std::wstring FormatPicture(const SYSTEMTIME& st, const std::wstring& picture)
{
    std::wstring out;
    for (size_t i = 0; i < picture.size();) {
        wchar_t c = picture[i];
        if (c == L'\'') {
            // Quoted literal text; two quotes stand for one.
            size_t j = i + 1;
            if (j < picture.size() && picture[j] == L'\'') {
                out += L'\'';
                i += 2;
                continue;
            }
            while (j < picture.size()) {
                if (picture[j] == L'\'') {
                    if (j + 1 < picture.size() && picture[j + 1] == L'\'') {
                        out += L'\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                out += picture[j++];
            }
            i = j + 1;
            continue;
        }
        size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c)
            ++run;
        if (!FormatElement(c, run, st, out))
            out.append(run, c);
        i += run;
    }
    return out;
}

// OLE automation date: days since 1899-12-30; the fraction is the time of day (for negative
// dates the fraction still counts forward from midnight).
bool VariantTimeToSystemTimeLocal(double date, SYSTEMTIME& st)
{
    if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0)
        return false;
    double days = std::trunc(date);
    double frac = std::fabs(date - days);
    long long ms = std::llround(frac * 86400000.0);
    if (ms >= 86400000) {
        ms -= 86400000;
        days += date < 0 ? -1 : 1;
    }
    using namespace std::chrono;
    sys_days base = sys_days{year{1899} / December / 30} + std::chrono::days{static_cast<long long>(days)};
    year_month_day ymd{base};
    st = SYSTEMTIME{};
    st.wYear = static_cast<WORD>(int(ymd.year()));
    st.wMonth = static_cast<WORD>(unsigned(ymd.month()));
    st.wDay = static_cast<WORD>(unsigned(ymd.day()));
    st.wDayOfWeek = static_cast<WORD>(weekday{base}.c_encoding());
    st.wHour = static_cast<WORD>(ms / 3600000);
    st.wMinute = static_cast<WORD>(ms / 60000 % 60);
    st.wSecond = static_cast<WORD>(ms / 1000 % 60);
    st.wMilliseconds = static_cast<WORD>(ms % 1000);
    return true;
}

} // namespace

std::wstring CUtils::FormatDateTime(const SYSTEMTIME& time, int conversion, const std::wstring& picture)
{
    SYSTEMTIME st = time;
    if (!Convert(st, conversion) || !ValidSystemTime(st))
        return std::wstring();
    return FormatPicture(st, picture);
}

std::string CUtils::FormatDateTimeA(const SYSTEMTIME& time, int conversion, const std::wstring& picture)
{
    return Tavi::ToAnsi(FormatDateTime(time, conversion, picture));
}

std::wstring CUtils::FormatVariantTime(double date, int conversion, const std::wstring& picture)
{
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTimeLocal(date, st))
        st = SYSTEMTIME{};
    return FormatDateTime(st, conversion, picture);
}

std::string CUtils::FormatVariantTimeA(double date, int conversion, const std::wstring& picture)
{
    return Tavi::ToAnsi(FormatVariantTime(date, conversion, picture));
}

std::wstring CUtils::FormatFileTime(const FILETIME& time, int conversion, const std::wstring& picture)
{
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&time, &st))
        st = SYSTEMTIME{};
    return FormatDateTime(st, conversion, picture);
}

std::string CUtils::FormatFileTimeA(const FILETIME& time, int conversion, const std::wstring& picture)
{
    return Tavi::ToAnsi(FormatFileTime(time, conversion, picture));
}

SYSTEMTIME CUtils::ParseDateTime(const std::string& text, int conversion, const std::string& format)
{
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    // The format is the caller's own (never outside input) and must take six int pointers.
    int filled = std::sscanf(text.c_str(), format.c_str(), &day, &month, &year, &hour, &minute, &second);
    if (year < 100 && year >= 70)
        year += 1900;
    else if (year < 70)
        year += 2000;
    SYSTEMTIME st{};
    if (filled <= 2 || day < 1 || day > 31 || month < 1 || month > 12 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59 || year > 30827)
        return SYSTEMTIME{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    // A date that does not exist (31.02) is not a point in time.
    if (!ValidSystemTime(st))
        return SYSTEMTIME{};
    if (!Convert(st, conversion))
        return SYSTEMTIME{};
    st.wDayOfWeek = 0;
    st.wMilliseconds = 0;
    return st;
}

SYSTEMTIME CUtils::ParseDateTime(const std::wstring& text, int conversion, const std::wstring& format)
{
    return ParseDateTime(Tavi::ToAnsi(text), conversion, Tavi::ToAnsi(format));
}

FILETIME CUtils::FileTimeToLocal(const FILETIME& utc)
{
    FILETIME local{};
    if (!FileTimeToLocalFileTime(&utc, &local))
        return FILETIME{};
    return local;
}

FILETIME CUtils::LocalToFileTime(const FILETIME& local)
{
    FILETIME utc{};
    if (!LocalFileTimeToFileTime(&local, &utc))
        return FILETIME{};
    return utc;
}

unsigned long long CUtils::RoundUp(unsigned long long value, unsigned long long multiple)
{
    if (multiple == 0)
        TAVI_THROW(CUtils, CErrorIdSpec(32000, 0));
    return (value + multiple - 1) / multiple * multiple;
}

GUID CUtils::CreateGuid()
{
    GUID g;
    HRESULT hr = CoCreateGuid(&g);
    if (FAILED(hr))
        TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
    return g;
}

std::wstring CUtils::NewGuidString(bool withBraces, bool upperCase)
{
    return GuidToString(CreateGuid(), withBraces, upperCase);
}

std::wstring CUtils::GuidToString(const GUID& guid, bool withBraces, bool upperCase)
{
    std::wstring text = velmora::win::GuidToString(guid, withBraces);
    for (auto& c : text)
        c = upperCase ? static_cast<wchar_t>(std::towupper(c)) : static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring CUtils::GuidToString(unsigned long data1, unsigned short data2, unsigned short data3,
                                  const unsigned char data4[8], bool withBraces, bool upperCase)
{
    GUID g;
    g.Data1 = static_cast<std::uint32_t>(data1);
    g.Data2 = data2;
    g.Data3 = data3;
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = data4[i];
    return GuidToString(g, withBraces, upperCase);
}

} // namespace Tavi
