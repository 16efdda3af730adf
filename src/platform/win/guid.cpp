#include "platform/win/guid.h"

#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <sys/random.h>

namespace velmora::win {

namespace {

int HexValue(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <class Char>
std::optional<GUID> Parse(std::basic_string_view<Char> text)
{
    if (text.size() == 38) {
        if (text.front() != Char('{') || text.back() != Char('}'))
            return std::nullopt;
        text = text.substr(1, 36);
    }
    if (text.size() != 36)
        return std::nullopt;
    // Positions of the dashes in the 36-character form.
    for (size_t pos : {8u, 13u, 18u, 23u})
        if (text[pos] != Char('-'))
            return std::nullopt;
    std::uint8_t bytes[16];
    size_t b = 0;
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            ++i;
            continue;
        }
        int hi = HexValue(static_cast<int>(text[i]));
        int lo = HexValue(static_cast<int>(text[i + 1]));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[b++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    GUID g;
    g.Data1 = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
    g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    return g;
}

} // namespace

std::string GuidToStringA(const GUID& g, bool braces)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X%s", braces ? "{" : "",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7], braces ? "}" : "");
    return buf;
}

std::wstring GuidToString(const GUID& g, bool braces)
{
    std::string a = GuidToStringA(g, braces);
    return std::wstring(a.begin(), a.end());
}

std::optional<GUID> GuidFromString(std::wstring_view text) { return Parse(text); }
std::optional<GUID> GuidFromString(std::string_view text) { return Parse(text); }

GUID NewGuid()
{
    std::uint8_t r[16];
    size_t got = 0;
    while (got < sizeof r) {
        ssize_t n = getrandom(r + got, sizeof r - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    r[6] = static_cast<std::uint8_t>((r[6] & 0x0f) | 0x40); // version 4
    r[8] = static_cast<std::uint8_t>((r[8] & 0x3f) | 0x80); // RFC 4122 variant
    GUID g;
    g.Data1 = std::uint32_t(r[0]) << 24 | std::uint32_t(r[1]) << 16 | std::uint32_t(r[2]) << 8 | r[3];
    g.Data2 = static_cast<std::uint16_t>(r[4] << 8 | r[5]);
    g.Data3 = static_cast<std::uint16_t>(r[6] << 8 | r[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = r[8 + i];
    return g;
}

GUID MakeGuid(std::string_view text)
{
    auto g = GuidFromString(text);
    if (!g)
        throw std::invalid_argument("bad GUID text");
    return *g;
}

} // namespace velmora::win

HRESULT CoCreateGuid(GUID* guid)
{
    if (!guid)
        return E_INVALIDARG;
    *guid = velmora::win::NewGuid();
    return S_OK;
}

int StringFromGUID2(REFGUID guid, wchar_t* buffer, int size)
{
    std::wstring s = velmora::win::GuidToString(guid, true);
    if (!buffer || size < static_cast<int>(s.size()) + 1)
        return 0;
    std::wmemcpy(buffer, s.c_str(), s.size() + 1);
    return static_cast<int>(s.size()) + 1;
}

HRESULT CLSIDFromString(const wchar_t* text, CLSID* clsid)
{
    if (!text || !clsid)
        return E_INVALIDARG;
    auto g = velmora::win::GuidFromString(std::wstring_view(text));
    if (!g || std::wstring_view(text).size() != 38)
        return CO_E_CLASSSTRING;
    *clsid = *g;
    return S_OK;
}

HRESULT IIDFromString(const wchar_t* text, IID* iid) { return CLSIDFromString(text, iid); }
