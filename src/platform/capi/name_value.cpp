#include "platform/capi/name_value.h"

#include "platform/capi/oids.h"
#include "platform/win/unicode.h"

#include <cstring>

namespace capi::names {

using namespace capi::der;
using velmora::win::AppendUtf16Le;
using velmora::win::TryUtf8ToWide;
using velmora::win::Utf16LeBytesToWide;
using velmora::win::Utf8ToWide;
using velmora::win::WideToUtf8;

DWORD ValueTypeFromTag(std::uint8_t tag)
{
    switch (tag) {
    case kOctetString: return CERT_RDN_OCTET_STRING;
    case kNumericString: return CERT_RDN_NUMERIC_STRING;
    case kPrintableString: return CERT_RDN_PRINTABLE_STRING;
    case kTeletexString: return CERT_RDN_TELETEX_STRING;
    case kVideotexString: return CERT_RDN_VIDEOTEX_STRING;
    case kIa5String: return CERT_RDN_IA5_STRING;
    case kGraphicString: return CERT_RDN_GRAPHIC_STRING;
    case kVisibleString: return CERT_RDN_VISIBLE_STRING;
    case kGeneralString: return CERT_RDN_GENERAL_STRING;
    case kUniversalString: return CERT_RDN_UNIVERSAL_STRING;
    case kBmpString: return CERT_RDN_BMP_STRING;
    case kUtf8String: return CERT_RDN_UTF8_STRING;
    default: return 0;
    }
}

std::uint8_t TagFromValueType(DWORD type)
{
    switch (type) {
    case CERT_RDN_OCTET_STRING: return kOctetString;
    case CERT_RDN_NUMERIC_STRING: return kNumericString;
    case CERT_RDN_PRINTABLE_STRING: return kPrintableString;
    case CERT_RDN_TELETEX_STRING: return kTeletexString;
    case CERT_RDN_VIDEOTEX_STRING: return kVideotexString;
    case CERT_RDN_IA5_STRING: return kIa5String;
    case CERT_RDN_GRAPHIC_STRING: return kGraphicString;
    case CERT_RDN_VISIBLE_STRING: return kVisibleString;
    case CERT_RDN_GENERAL_STRING: return kGeneralString;
    case CERT_RDN_UNIVERSAL_STRING: return kUniversalString;
    case CERT_RDN_BMP_STRING: return kBmpString;
    case CERT_RDN_UTF8_STRING: return kUtf8String;
    default: return 0;
    }
}

bool IsPrintableChar(std::uint32_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return c != 0 && std::strchr(" '()+,-./:=?", static_cast<int>(c)) != nullptr && c < 0x80;
}

namespace {

bool Is8BitType(DWORD type)
{
    switch (type) {
    case CERT_RDN_NUMERIC_STRING:
    case CERT_RDN_PRINTABLE_STRING:
    case CERT_RDN_TELETEX_STRING:
    case CERT_RDN_VIDEOTEX_STRING:
    case CERT_RDN_IA5_STRING:
    case CERT_RDN_GRAPHIC_STRING:
    case CERT_RDN_VISIBLE_STRING:
    case CERT_RDN_GENERAL_STRING:
        return true;
    default:
        return false;
    }
}

Bytes SwapUnits(const Bytes& in, std::size_t unit)
{
    if (in.size() % unit != 0) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    Bytes out(in.size());
    for (std::size_t i = 0; i < in.size(); i += unit) {
        for (std::size_t k = 0; k < unit; ++k) {
            out[i + k] = in[i + unit - 1 - k];
        }
    }
    return out;
}

Bytes WideToUtf16Le(const std::wstring& text)
{
    Bytes out;
    AppendUtf16Le(out, text);
    return out;
}

std::wstring Latin1ToWide(const Bytes& bytes)
{
    std::wstring text;
    text.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
        text += static_cast<wchar_t>(b);
    }
    return text;
}

std::wstring UniversalToWide(const Bytes& bigEndian)
{
    if (bigEndian.size() % 4 != 0) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    std::wstring text;
    for (std::size_t i = 0; i < bigEndian.size(); i += 4) {
        std::uint32_t c = std::uint32_t(bigEndian[i]) << 24 | std::uint32_t(bigEndian[i + 1]) << 16 |
                          std::uint32_t(bigEndian[i + 2]) << 8 | bigEndian[i + 3];
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = 0xFFFD;
        }
        text += static_cast<wchar_t>(c);
    }
    return text;
}

// T61 octets: UTF-8 when they are valid UTF-8 (unless disabled), else one character per octet.
std::wstring T61ToWide(const Bytes& bytes, bool ie4Utf8)
{
    std::wstring text;
    if (ie4Utf8 && TryUtf8ToWide(std::string(bytes.begin(), bytes.end()), text)) {
        return text;
    }
    return Latin1ToWide(bytes);
}

std::wstring UnicodeText(const CERT_RDN_VALUE_BLOB& value)
{
    if (value.pbData == nullptr) {
        if (value.cbData != 0) {
            Fail(E_INVALIDARG);
        }
        return {};
    }
    std::size_t size = value.cbData;
    if (size == 0) {
        // Zero-terminated UTF-16.
        while (value.pbData[size] != 0 || value.pbData[size + 1] != 0) {
            size += 2;
        }
    }
    return Utf16LeBytesToWide(value.pbData, size);
}

// The index of the first character the type cannot hold, or npos.
std::size_t FirstInvalid(DWORD type, const std::wstring& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<std::uint32_t>(text[i]);
        bool ok = true;
        switch (type) {
        case CERT_RDN_NUMERIC_STRING: ok = (c >= '0' && c <= '9') || c == ' '; break;
        case CERT_RDN_PRINTABLE_STRING: ok = IsPrintableChar(c); break;
        case CERT_RDN_IA5_STRING: ok = c < 0x80; break;
        case CERT_RDN_VISIBLE_STRING: ok = c >= 0x20 && c < 0x7F; break;
        case CERT_RDN_TELETEX_STRING:
        case CERT_RDN_VIDEOTEX_STRING:
        case CERT_RDN_GRAPHIC_STRING:
        case CERT_RDN_GENERAL_STRING: ok = c <= 0xFF; break;
        default: break;
        }
        if (!ok) {
            return i;
        }
    }
    return std::wstring::npos;
}

HRESULT InvalidCode(DWORD type)
{
    switch (type) {
    case CERT_RDN_NUMERIC_STRING: return CRYPT_E_INVALID_NUMERIC_STRING;
    case CERT_RDN_PRINTABLE_STRING: return CRYPT_E_INVALID_PRINTABLE_STRING;
    case CERT_RDN_IA5_STRING: return CRYPT_E_INVALID_IA5_STRING;
    default: return CRYPT_E_INVALID_X500_STRING;
    }
}

bool OidIs(const char* oid, const char* which)
{
    return oid != nullptr && std::strcmp(oid, which) == 0;
}

bool IsNumericOid(const char* oid)
{
    return OidIs(oid, szOID_INN) || OidIs(oid, szOID_OGRN) || OidIs(oid, szOID_SNILS) || OidIs(oid, szOID_OGRNIP) ||
           OidIs(oid, szOID_INNLE);
}

void AppendWideAs(DWORD type, const std::wstring& text, Bytes& out)
{
    const std::uint8_t tag = TagFromValueType(type);
    if (Is8BitType(type)) {
        Bytes octets;
        for (wchar_t c : text) {
            octets.push_back(static_cast<std::uint8_t>(c));
        }
        AppendTlv(out, tag, octets);
    } else if (type == CERT_RDN_BMP_STRING) {
        AppendTlv(out, tag, SwapUnits(WideToUtf16Le(text), 2));
    } else if (type == CERT_RDN_UTF8_STRING) {
        const std::string utf8 = WideToUtf8(text);
        AppendTlv(out, tag, utf8.data(), utf8.size());
    } else if (type == CERT_RDN_UNIVERSAL_STRING) {
        Bytes octets;
        for (wchar_t c : text) {
            const auto v = static_cast<std::uint32_t>(c);
            octets.push_back(static_cast<std::uint8_t>(v >> 24));
            octets.push_back(static_cast<std::uint8_t>(v >> 16));
            octets.push_back(static_cast<std::uint8_t>(v >> 8));
            octets.push_back(static_cast<std::uint8_t>(v));
        }
        AppendTlv(out, tag, octets);
    } else {
        Fail(E_INVALIDARG);
    }
}

} // namespace

DecodedValue DecodeValue(const Element& e, bool unicode, DWORD flags)
{
    DecodedValue v;
    const DWORD type = e.number < 31 && (e.id & 0xC0) == 0 ? ValueTypeFromTag(e.id & ~kConstructed) : 0;
    if (type == 0) {
        v.type = CERT_RDN_ENCODED_BLOB;
        v.bytes.assign(e.begin, e.begin + e.size);
        return v;
    }
    v.type = type;
    const Bytes octets = StringOctets(e);
    if (type == CERT_RDN_OCTET_STRING) {
        v.bytes = octets;
        return v;
    }
    if (!unicode) {
        if (Is8BitType(type)) {
            v.bytes = octets;
            v.terminator = 1;
        } else if (type == CERT_RDN_BMP_STRING) {
            v.bytes = SwapUnits(octets, 2);
            v.terminator = 2;
        } else if (type == CERT_RDN_UTF8_STRING) {
            v.bytes = WideToUtf16Le(Utf8ToWide(std::string(octets.begin(), octets.end())));
            v.terminator = 2;
        } else { // UniversalString: 32-bit little-endian code points
            v.bytes = SwapUnits(octets, 4);
            v.terminator = 4;
        }
        return v;
    }
    std::wstring text;
    if (type == CERT_RDN_TELETEX_STRING) {
        text = T61ToWide(octets, (flags & CRYPT_UNICODE_NAME_DECODE_DISABLE_IE4_UTF8_FLAG) == 0);
    } else if (Is8BitType(type)) {
        text = Latin1ToWide(octets);
    } else if (type == CERT_RDN_BMP_STRING) {
        const Bytes le = SwapUnits(octets, 2);
        text = Utf16LeBytesToWide(le.data(), le.size());
    } else if (type == CERT_RDN_UTF8_STRING) {
        text = Utf8ToWide(std::string(octets.begin(), octets.end()));
    } else {
        text = UniversalToWide(octets);
    }
    v.bytes = WideToUtf16Le(text);
    v.terminator = 2;
    return v;
}

DWORD ChooseValueType(const char* oid, const std::wstring& text, DWORD flags)
{
    auto fits = [&](DWORD type) { return FirstInvalid(type, text) == std::wstring::npos; };
    if (OidIs(oid, szOID_COUNTRY_NAME) || OidIs(oid, szOID_DEVICE_SERIAL_NUMBER) || OidIs(oid, szOID_DN_QUALIFIER)) {
        return CERT_RDN_PRINTABLE_STRING;
    }
    if (OidIs(oid, szOID_RSA_emailAddr)) {
        return CERT_RDN_IA5_STRING;
    }
    if (IsNumericOid(oid)) {
        return CERT_RDN_NUMERIC_STRING;
    }
    if (OidIs(oid, szOID_DOMAIN_COMPONENT)) {
        return fits(CERT_RDN_IA5_STRING) ? CERT_RDN_IA5_STRING : CERT_RDN_UTF8_STRING;
    }
    if (flags & CERT_RDN_FORCE_UTF8_UNICODE_FLAG) {
        return CERT_RDN_UTF8_STRING;
    }
    if (fits(CERT_RDN_PRINTABLE_STRING)) {
        return CERT_RDN_PRINTABLE_STRING;
    }
    if ((flags & CERT_RDN_ENABLE_T61_UNICODE_FLAG) && fits(CERT_RDN_TELETEX_STRING)) {
        return CERT_RDN_TELETEX_STRING;
    }
    if (flags & CERT_RDN_ENABLE_UTF8_UNICODE_FLAG) {
        return CERT_RDN_UTF8_STRING;
    }
    return CERT_RDN_BMP_STRING;
}

void EncodeValue(DWORD valueType, const CERT_RDN_VALUE_BLOB& value, bool unicode, DWORD flags, const char* oid,
                 Bytes& out)
{
    const DWORD type = valueType & CERT_RDN_TYPE_MASK;
    flags |= valueType & CERT_RDN_FLAGS_MASK;
    if (value.cbData != 0 && value.pbData == nullptr) {
        Fail(E_INVALIDARG);
    }
    if (type == CERT_RDN_ENCODED_BLOB) {
        AppendRawElement(out, value.pbData, value.cbData);
        return;
    }
    if (type == CERT_RDN_OCTET_STRING) {
        AppendTlv(out, kOctetString, value.pbData, value.cbData);
        return;
    }
    if (!unicode) {
        // X509_NAME: the value as CryptoAPI keeps it.
        const Bytes bytes(value.pbData, value.pbData + value.cbData);
        if (Is8BitType(type)) {
            AppendTlv(out, TagFromValueType(type), bytes);
        } else if (type == CERT_RDN_BMP_STRING) {
            AppendTlv(out, kBmpString, SwapUnits(bytes, 2));
        } else if (type == CERT_RDN_UTF8_STRING) {
            const std::string utf8 = WideToUtf8(Utf16LeBytesToWide(bytes.data(), bytes.size()));
            AppendTlv(out, kUtf8String, utf8.data(), utf8.size());
        } else if (type == CERT_RDN_UNIVERSAL_STRING) {
            AppendTlv(out, kUniversalString, SwapUnits(bytes, 4));
        } else if (type == CERT_RDN_ANY_TYPE) {
            // 8-bit text (UTF-8 when it is valid UTF-8) with the type chosen for it.
            std::wstring text;
            if (!TryUtf8ToWide(std::string(bytes.begin(), bytes.end()), text)) {
                text = Latin1ToWide(bytes);
            }
            const DWORD chosen = ChooseValueType(oid, text, flags | CERT_RDN_ENABLE_UTF8_UNICODE_FLAG);
            const std::size_t bad = FirstInvalid(chosen, text);
            if (bad != std::wstring::npos) {
                Fail(InvalidCode(chosen), static_cast<DWORD>(bad));
            }
            AppendWideAs(chosen, text, out);
        } else {
            Fail(E_INVALIDARG);
        }
        return;
    }
    const std::wstring text = UnicodeText(value);
    DWORD chosen = type;
    if (type == CERT_RDN_ANY_TYPE) {
        chosen = ChooseValueType(oid, text, flags);
    }
    if (TagFromValueType(chosen) == 0) {
        Fail(E_INVALIDARG);
    }
    if ((flags & CERT_RDN_DISABLE_CHECK_TYPE_FLAG) == 0) {
        const std::size_t bad = FirstInvalid(chosen, text);
        if (bad != std::wstring::npos) {
            Fail(InvalidCode(chosen), static_cast<DWORD>(bad));
        }
    }
    AppendWideAs(chosen, text, out);
}

std::wstring ValueToText(DWORD valueType, const BYTE* data, std::size_t size, bool ie4Utf8)
{
    const DWORD type = valueType & CERT_RDN_TYPE_MASK;
    const Bytes bytes = data == nullptr ? Bytes() : Bytes(data, data + size);
    switch (type) {
    case CERT_RDN_ENCODED_BLOB:
    case CERT_RDN_OCTET_STRING: {
        static const wchar_t digits[] = L"0123456789ABCDEF";
        std::wstring text = L"#";
        for (std::uint8_t b : bytes) {
            text += digits[b >> 4];
            text += digits[b & 0x0F];
        }
        return text;
    }
    case CERT_RDN_TELETEX_STRING:
        return T61ToWide(bytes, ie4Utf8);
    case CERT_RDN_BMP_STRING:
    case CERT_RDN_UTF8_STRING:
        return Utf16LeBytesToWide(bytes.data(), bytes.size());
    case CERT_RDN_UNIVERSAL_STRING: {
        std::wstring text;
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            std::uint32_t c = std::uint32_t(bytes[i]) | std::uint32_t(bytes[i + 1]) << 8 |
                              std::uint32_t(bytes[i + 2]) << 16 | std::uint32_t(bytes[i + 3]) << 24;
            text += static_cast<wchar_t>(c > 0x10FFFF ? 0xFFFD : c);
        }
        return text;
    }
    default:
        if (Is8BitType(type)) {
            return Latin1ToWide(bytes);
        }
        return {};
    }
}

} // namespace capi::names
