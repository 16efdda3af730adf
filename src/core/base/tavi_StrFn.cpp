#include "core/base/tavi_StrFn.h"

#include "core/base/tavi_exception.h"
#include "platform/win/unicode.h"

#include <cstdint>
#include <cwctype>

#include <locale.h>

TAVI_SOURCE_FILE("src/tavi_StrFn")

namespace Tavi {

namespace {

[[noreturn]] void ThrowInvalid() { TAVI_THROW(CStrFn, CErrorIdSpec(602, 0)); }

struct ParsedNumber {
    std::uint32_t value = 0;
    bool trailing = false; // characters left after the number
    bool overflow = false; // the magnitude does not fit 32 bits
};

// Decimal parse with the rules of a 32-bit wcstoul: leading white space, an optional sign, the
// digits; a '-' negates modulo 2^32. Text with no digits parses as 0 and leaves everything
// unconsumed. Unlike wcstoul a magnitude beyond 32 bits is reported (the value saturates).
ParsedNumber ParseUInt32(const std::wstring& text)
{
    ParsedNumber parsed;
    const wchar_t* s = text.c_str();
    const wchar_t* p = s;
    while (*p == L' ' || (*p >= L'\t' && *p <= L'\r'))
        ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-')
        negative = *p++ == L'-';
    const wchar_t* digits = p;
    std::uint64_t magnitude = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        if (magnitude <= 0xFFFFFFFFull)
            magnitude = magnitude * 10 + static_cast<unsigned>(*p - L'0');
    }
    if (p == digits) {
        parsed.trailing = *s != L'\0';
        return parsed;
    }
    if (magnitude > 0xFFFFFFFFull) {
        parsed.overflow = true;
        parsed.value = 0xFFFFFFFFu;
    } else {
        const auto m = static_cast<std::uint32_t>(magnitude);
        parsed.value = negative ? static_cast<std::uint32_t>(0u - m) : m;
    }
    parsed.trailing = *p != L'\0';
    return parsed;
}

template <class T>
T& ToSigned32(const std::wstring& text, T& out, T minimum, T maximum)
{
    const ParsedNumber parsed = ParseUInt32(text);
    out = static_cast<T>(static_cast<std::int32_t>(parsed.value));
    if (parsed.trailing || parsed.overflow)
        ThrowInvalid();
    if (minimum <= maximum && (out < minimum || out > maximum))
        ThrowInvalid();
    return out;
}

locale_t CLocale()
{
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

bool EqualsNoCase(const std::wstring& a, const wchar_t* b)
{
    const locale_t loc = CLocale();
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        const wint_t x = loc ? towlower_l(static_cast<wint_t>(a[i]), loc) : static_cast<wint_t>(a[i]);
        const wint_t y = loc ? towlower_l(static_cast<wint_t>(b[i]), loc) : static_cast<wint_t>(b[i]);
        if (x != y)
            return false;
    }
    return i == a.size() && !b[i];
}

} // namespace

CBlob& CStrFn::ToBlob(const std::wstring& text, CBlob& out, bool allowEmpty)
{
    out.FromHex(velmora::win::WideToUtf8(text));
    if (!allowEmpty && out.GetSize() == 0)
        ThrowInvalid();
    return out;
}

int& CStrFn::ToInt(const std::wstring& text, int& out, int minimum, int maximum)
{
    return ToSigned32(text, out, minimum, maximum);
}

LONG& CStrFn::ToLong(const std::wstring& text, LONG& out, LONG minimum, LONG maximum)
{
    return ToSigned32(text, out, minimum, maximum);
}

unsigned int& CStrFn::ToUInt(const std::wstring& text, unsigned int& out, unsigned int minimum, unsigned int maximum)
{
    const ParsedNumber parsed = ParseUInt32(text);
    out = parsed.value;
    if (parsed.trailing || parsed.overflow)
        ThrowInvalid();
    if (minimum <= maximum && (out < minimum || out > maximum))
        ThrowInvalid();
    return out;
}

bool& CStrFn::ToBool(const std::wstring& text, bool& out)
{
    for (const wchar_t* word : {L"true", L"yes", L"enable", L"enabled", L"+"}) {
        if (EqualsNoCase(text, word))
            return out = true;
    }
    for (const wchar_t* word : {L"false", L"no", L"disable", L"disabled", L"-"}) {
        if (EqualsNoCase(text, word))
            return out = false;
    }
    // A number beyond 32 bits is still "not 0", so it reads as true.
    const ParsedNumber parsed = ParseUInt32(text);
    out = parsed.value != 0;
    if (parsed.trailing)
        ThrowInvalid();
    return out;
}

} // namespace Tavi
