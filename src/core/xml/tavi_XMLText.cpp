#include "core/xml/tavi_XMLText.h"

#include "core/base/tavi_StrFn.h"
#include "core/base/tavi_charset.h"
#include "core/base/tavi_exception.h"

#include <algorithm>
#include <cstdint>
#include <limits>

TAVI_SOURCE_FILE("src/tavi_XML")

namespace Tavi::XmlText {

namespace {

bool IsAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

template <class T, class Wide>
T Clamp(Wide value)
{
    if (value < static_cast<Wide>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (value > static_cast<Wide>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

} // namespace

std::string AnsiName(const std::string& utf8Name)
{
    // Code page 1251 is ASCII in its lower half: most names need no conversion at all.
    if (IsAscii(utf8Name))
        return utf8Name;
    try {
        return CIconv::ConvertString(CIconv::m_strUTF8, CIconv::m_strCP1251, utf8Name);
    } catch (const std::exception&) {
        return std::string();
    }
}

std::wstring FromBool(bool value) { return value ? L"True" : L"False"; }
std::wstring FromULong(unsigned long value) { return FormatString(L"%lu", value); }
std::wstring FromLong(long value) { return FormatString(L"%ld", value); }
std::wstring FromInt(int value) { return FormatString(L"%d", value); }
std::wstring FromBlob(const CBlob& value) { return ToWide(value.ToHex(16, "%02x ", " ")); }
std::wstring FromNarrow(const char* value) { return value ? ToWide(std::string(value)) : std::wstring(); }
std::wstring FromWide(const wchar_t* value) { return value ? std::wstring(value) : std::wstring(); }

bool& ToBool(const std::wstring& text, bool& out) { return CStrFn::ToBool(text, out); }

unsigned int& ToUInt(const std::wstring& text, unsigned int& out, unsigned int minimum, unsigned int maximum)
{
    return CStrFn::ToUInt(text, out, minimum, maximum);
}

unsigned long& ToULong(const std::wstring& text, unsigned long& out, unsigned long minimum, unsigned long maximum)
{
    unsigned int lo = 1, hi = 0; // no range
    if (minimum <= maximum) {
        lo = Clamp<std::uint32_t>(minimum);
        hi = Clamp<std::uint32_t>(maximum);
    }
    unsigned int value = 0;
    struct Store { // the output holds the parsed value also when the range check fails
        unsigned long& out;
        unsigned int& value;
        ~Store() { out = value; }
    } store{out, value};
    CStrFn::ToUInt(text, value, lo, hi);
    return out;
}

int& ToInt(const std::wstring& text, int& out, int minimum, int maximum)
{
    return CStrFn::ToInt(text, out, minimum, maximum);
}

long& ToLong(const std::wstring& text, long& out, long minimum, long maximum)
{
    int lo = 1, hi = 0; // no range
    if (minimum <= maximum) {
        lo = Clamp<std::int32_t>(minimum);
        hi = Clamp<std::int32_t>(maximum);
    }
    int value = 0;
    struct Store {
        long& out;
        int& value;
        ~Store() { out = value; }
    } store{out, value};
    CStrFn::ToInt(text, value, lo, hi);
    return out;
}

CBlob& ToBlob(const std::wstring& text, CBlob& out, bool allowEmpty) { return CStrFn::ToBlob(text, out, allowEmpty); }

} // namespace Tavi::XmlText
