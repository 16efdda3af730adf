#include "platform/win/unicode.h"

namespace velmora::win {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsValidScalar(char32_t c) { return c <= 0x10FFFF && !IsSurrogate(c); }

template <class Emit>
bool DecodeUtf16(const char16_t* p, std::size_t n, Emit emit)
{
    bool ok = true;
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(c)) {
            c = kReplacement;
            ok = false;
        }
        emit(c);
    }
    return ok;
}

template <class Emit>
void EncodeUtf16(char32_t c, Emit emit)
{
    if (!IsValidScalar(c))
        c = kReplacement;
    if (c >= 0x10000) {
        c -= 0x10000;
        emit(static_cast<char16_t>(0xD800 + (c >> 10)));
        emit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        emit(static_cast<char16_t>(c));
    }
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 sequence at p[i]; advances i. Returns false for a malformed sequence
// (overlong forms, surrogates, values above U+10FFFF, truncation), consuming one byte.
bool DecodeUtf8(std::string_view s, std::size_t& i, char32_t& c)
{
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        c = b;
        ++i;
        return true;
    }
    int len;
    char32_t min;
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        c = b & 0x1F;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        c = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        c = b & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return false;
    }
    if (i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return false;
    }
    for (int k = 1; k < len; ++k) {
        auto cb = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((cb & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    if (c < min || !IsValidScalar(c)) {
        ++i;
        return false;
    }
    i += static_cast<std::size_t>(len);
    return true;
}

} // namespace

std::u16string WideToUtf16(std::wstring_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t w : text)
        EncodeUtf16(static_cast<char32_t>(w), [&](char16_t u) { out += u; });
    return out;
}

bool TryUtf16ToWide(std::u16string_view text, std::wstring& out)
{
    out.clear();
    out.reserve(text.size());
    return DecodeUtf16(text.data(), text.size(), [&](char32_t c) { out += static_cast<wchar_t>(c); });
}

std::wstring Utf16ToWide(std::u16string_view text)
{
    std::wstring out;
    TryUtf16ToWide(text, out);
    return out;
}

void AppendUtf16Le(std::vector<std::uint8_t>& out, std::wstring_view text)
{
    for (wchar_t w : text)
        EncodeUtf16(static_cast<char32_t>(w), [&](char16_t u) {
            out.push_back(static_cast<std::uint8_t>(u & 0xFF));
            out.push_back(static_cast<std::uint8_t>(u >> 8));
        });
}

std::vector<std::uint8_t> WideToUtf16LeBytes(std::wstring_view text, bool withTerminator)
{
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 2 + 2);
    AppendUtf16Le(out, text);
    if (withTerminator) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

bool TryUtf16LeBytesToWide(const void* data, std::size_t bytes, std::wstring& out)
{
    auto p = static_cast<const std::uint8_t*>(data);
    std::u16string units(bytes / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return TryUtf16ToWide(units, out);
}

std::wstring Utf16LeBytesToWide(const void* data, std::size_t bytes)
{
    std::wstring out;
    if (data && bytes)
        TryUtf16LeBytesToWide(data, bytes, out);
    return out;
}

std::size_t Utf16Length(std::wstring_view text)
{
    std::size_t n = 0;
    for (wchar_t w : text)
        n += (static_cast<char32_t>(w) >= 0x10000 && IsValidScalar(static_cast<char32_t>(w))) ? 2 : 1;
    return n;
}

bool TryWideToUtf8(std::wstring_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    bool ok = true;
    for (wchar_t w : text) {
        auto c = static_cast<char32_t>(w);
        if (!IsValidScalar(c)) {
            c = kReplacement;
            ok = false;
        }
        AppendUtf8(out, c);
    }
    return ok;
}

std::string WideToUtf8(std::wstring_view text)
{
    std::string out;
    TryWideToUtf8(text, out);
    return out;
}

bool TryUtf8ToWide(std::string_view text, std::wstring& out)
{
    out.clear();
    out.reserve(text.size());
    bool ok = true;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        if (!DecodeUtf8(text, i, c)) {
            c = kReplacement;
            ok = false;
        }
        out += static_cast<wchar_t>(c);
    }
    return ok;
}

std::wstring Utf8ToWide(std::string_view text)
{
    std::wstring out;
    TryUtf8ToWide(text, out);
    return out;
}

} // namespace velmora::win
