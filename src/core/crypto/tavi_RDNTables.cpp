#include "core/crypto/tavi_RDNSequence.h"

#include "core/base/tavi_charset.h"
#include "core/base/tavi_exception.h"
#include "platform/win/winerror.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

TAVI_SOURCE_FILE("src/crypto/tavi_certname")

namespace Tavi::Crypto {

namespace {

struct ValueTypeRow {
    int code;
    DWORD certRdnType;
    const wchar_t* charset;
    const char* name;
};

// The charset names the representation the X509_NAME codec uses for the type's value bytes:
// raw octets for the 8-bit types, UTF-16LE for BMPString and UTF8String, 32-bit little-endian
// code points for UniversalString.
constexpr ValueTypeRow kValueTypes[] = {
    {RDN_VT_ANY, CERT_RDN_ANY_TYPE, L"", ""},
    {RDN_VT_PRINTABLE, CERT_RDN_PRINTABLE_STRING, L"CP1251", "PrintableString"},
    {RDN_VT_IA5, CERT_RDN_IA5_STRING, L"CP1251", "IA5String"},
    {RDN_VT_BMP, CERT_RDN_BMP_STRING, L"UCS-2LE", "BMPString"},
    {RDN_VT_UTF8, CERT_RDN_UTF8_STRING, L"UCS-2LE", "UTF8String"},
    {RDN_VT_NUMERIC, CERT_RDN_NUMERIC_STRING, L"ASCII", "NumericString"},
    {RDN_VT_T61, CERT_RDN_TELETEX_STRING, L"ISO-8859-1", "T61String"},
    {RDN_VT_UNIVERSAL, CERT_RDN_UNIVERSAL_STRING, L"UTF-32LE", "UniversalString"},
    {RDN_VT_ENCODED_BLOB, CERT_RDN_ENCODED_BLOB, L"", "EncodedBlob"},
    // The remaining string types of X509_NAME, so that a decoded name encodes back to the same
    // bytes instead of falling to the any type (whose encoding picks a type of its own).
    {RDN_VT_OCTET, CERT_RDN_OCTET_STRING, L"", "OctetString"},
    {RDN_VT_VIDEOTEX, CERT_RDN_VIDEOTEX_STRING, L"ISO-8859-1", "VideotexString"},
    {RDN_VT_GRAPHIC, CERT_RDN_GRAPHIC_STRING, L"ISO-8859-1", "GraphicString"},
    {RDN_VT_VISIBLE, CERT_RDN_VISIBLE_STRING, L"ISO-8859-1", "VisibleString"},
    {RDN_VT_GENERAL, CERT_RDN_GENERAL_STRING, L"ISO-8859-1", "GeneralString"},
};

struct AttributeRow {
    int id;
    const char* oid;
    int defaultType;
};

constexpr AttributeRow kAttributes[] = {
    {RDN_ATTR_CN, "2.5.4.3", RDN_VT_BMP},
    {RDN_ATTR_L, "2.5.4.7", RDN_VT_BMP},
    {RDN_ATTR_O, "2.5.4.10", RDN_VT_BMP},
    {RDN_ATTR_OU, "2.5.4.11", RDN_VT_BMP},
    {RDN_ATTR_E, "1.2.840.113549.1.9.1", RDN_VT_IA5},
    {RDN_ATTR_C, "2.5.4.6", RDN_VT_PRINTABLE},
    {RDN_ATTR_S, "2.5.4.8", RDN_VT_BMP},
    {RDN_ATTR_SA, "2.5.4.9", RDN_VT_BMP},
    {RDN_ATTR_T, "2.5.4.12", RDN_VT_BMP},
    {RDN_ATTR_G, "2.5.4.42", RDN_VT_BMP},
    {RDN_ATTR_I, "2.5.4.43", RDN_VT_BMP},
    {RDN_ATTR_SN, "2.5.4.4", RDN_VT_BMP},
    {RDN_ATTR_DC, "0.9.2342.19200300.100.1.25", RDN_VT_IA5},
    {RDN_ATTR_INN, "1.2.643.3.131.1.1", RDN_VT_NUMERIC},
    {RDN_ATTR_OGRN, "1.2.643.100.1", RDN_VT_NUMERIC},
    {RDN_ATTR_OGRNIP, "1.2.643.100.5", RDN_VT_NUMERIC},
    {RDN_ATTR_SNILS, "1.2.643.100.3", RDN_VT_NUMERIC},
};

const ValueTypeRow* FindValueType(int code)
{
    for (const ValueTypeRow& row : kValueTypes) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

const AttributeRow* FindAttribute(int id)
{
    for (const AttributeRow& row : kAttributes) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

locale_t FoldLocale()
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

wint_t Fold(wchar_t c)
{
    const locale_t locale = FoldLocale();
    if (locale) {
        return towupper_l(static_cast<wint_t>(c), locale);
    }
    return (c >= L'a' && c <= L'z') ? static_cast<wint_t>(c - L'a' + L'A') : static_cast<wint_t>(c);
}

const std::wstring kWideCharset = L"WCHAR_T";

} // namespace

// ---- Tables -----------------------------------------------------------------------------------

bool CRDNAliasLess::operator()(const std::wstring& a, const std::wstring& b) const
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const wint_t fa = Fold(a[i]);
        const wint_t fb = Fold(b[i]);
        if (fa != fb) {
            return fa < fb;
        }
    }
    return a.size() < b.size();
}

CRDNAlias2OID::CRDNAlias2OID()
{
    static const std::pair<const wchar_t*, const char*> kEntries[] = {
        {L"CN", "2.5.4.3"},
        {L"L", "2.5.4.7"},
        {L"O", "2.5.4.10"},
        {L"OU", "2.5.4.11"},
        {L"E", "1.2.840.113549.1.9.1"},
        {L"Email", "1.2.840.113549.1.9.1"},
        {L"C", "2.5.4.6"},
        {L"S", "2.5.4.8"},
        {L"ST", "2.5.4.8"},
        {L"SA", "2.5.4.9"},
        {L"Street", "2.5.4.9"},
        {L"T", "2.5.4.12"},
        {L"Title", "2.5.4.12"},
        {L"G", "2.5.4.42"},
        {L"GN", "2.5.4.42"},
        {L"GivenName", "2.5.4.42"},
        {L"I", "2.5.4.43"},
        {L"Initials", "2.5.4.43"},
        {L"SN", "2.5.4.4"},
        {L"DC", "0.9.2342.19200300.100.1.25"},
        {L"P", "2.5.4.65"},
        {L"\u0418\u041D\u041D", "1.2.643.3.131.1.1"}, // ИНН
        {L"INN", "1.2.643.3.131.1.1"},
        {L"\u0421\u041D\u0418\u041B\u0421", "1.2.643.100.3"}, // СНИЛС
        {L"SNILS", "1.2.643.100.3"},
        {L"\u041E\u0413\u0420\u041D", "1.2.643.100.1"}, // ОГРН
        {L"OGRN", "1.2.643.100.1"},
        {L"\u041E\u0413\u0420\u041D\u0418\u041F", "1.2.643.100.5"}, // ОГРНИП
        {L"OGRNIP", "1.2.643.100.5"},
    };
    for (const auto& [alias, oid] : kEntries) {
        emplace(alias, oid);
    }
}

CRDNOID2Alias::CRDNOID2Alias()
{
    static const std::pair<const wchar_t*, const wchar_t*> kEntries[] = {
        {L"1.2.840.113549.1.9.1", L"E"},
        {L"2.5.4.6", L"C"},
        {L"2.5.4.8", L"S"},
        {L"2.5.4.7", L"L"},
        {L"2.5.4.10", L"O"},
        {L"2.5.4.11", L"OU"},
        {L"2.5.4.3", L"CN"},
        {L"2.5.4.9", L"SA"},
        {L"2.5.4.12", L"T"},
        {L"2.5.4.42", L"GN"},
        {L"2.5.4.43", L"I"},
        {L"2.5.4.4", L"SN"},
        {L"0.9.2342.19200300.100.1.25", L"DC"},
        {L"2.5.4.65", L"P"},
    };
    for (const auto& [oid, alias] : kEntries) {
        emplace(oid, alias);
    }
}

// Built on first use (thread-safe) and forced at load below, so the tables are complete before
// any caller runs and read-only afterwards, whatever the order of static initialisation.
const CRDNAlias2OID& RdnAlias2OidTable()
{
    static const CRDNAlias2OID table;
    return table;
}

const CRDNOID2Alias& RdnOid2AliasTable()
{
    static const CRDNOID2Alias table;
    return table;
}

namespace {
[[maybe_unused]] const bool s_tablesBuilt = (RdnAlias2OidTable(), RdnOid2AliasTable(), true);
} // namespace

std::string RdnAliasToOid(const std::wstring& alias, bool allowUnknown)
{
    const CRDNAlias2OID& table = RdnAlias2OidTable();
    const auto it = table.find(alias);
    if (it != table.end()) {
        return it->second;
    }
    if (allowUnknown) {
        return ToAnsi(alias);
    }
    TAVI_THROW(CRDNAlias2OID, CErrorIdSpec(static_cast<int>(ERROR_NOT_FOUND), 2));
}

std::wstring OidToRdnAlias(const std::wstring& oid, bool allowUnknown)
{
    const CRDNOID2Alias& table = RdnOid2AliasTable();
    const auto it = table.find(oid);
    if (it != table.end()) {
        return it->second;
    }
    if (allowUnknown) {
        return oid;
    }
    TAVI_THROW(CRDNOID2Alias, CErrorIdSpec(static_cast<int>(ERROR_NOT_FOUND), 2));
}

std::wstring OidToRdnAlias(const std::string& oid, bool allowUnknown)
{
    return OidToRdnAlias(ToWide(oid), allowUnknown);
}

DWORD RdnValueTypeToCertRdnType(int code)
{
    const ValueTypeRow* row = FindValueType(code);
    return row != nullptr ? row->certRdnType : 0;
}

int CertRdnTypeToRdnValueType(DWORD certRdnType)
{
    for (const ValueTypeRow& row : kValueTypes) {
        if (row.certRdnType == certRdnType) {
            return row.code;
        }
    }
    return 0;
}

std::wstring RdnValueTypeCharset(int code)
{
    const ValueTypeRow* row = FindValueType(code);
    return row != nullptr ? std::wstring(row->charset) : std::wstring();
}

std::wstring RdnValueTypeName(int code)
{
    const ValueTypeRow* row = FindValueType(code);
    return row != nullptr ? ToWide(std::string(row->name)) : std::wstring();
}

int RdnValueTypeFromName(const std::wstring& name)
{
    const std::string narrow = ToAnsi(name);
    for (const ValueTypeRow& row : kValueTypes) {
        if (narrow == row.name) {
            return row.code;
        }
    }
    return 0;
}

int RdnAttributeValueType(int id)
{
    const AttributeRow* row = FindAttribute(id);
    return row != nullptr ? row->defaultType : 0;
}

std::string RdnAttributeOid(int id)
{
    const AttributeRow* row = FindAttribute(id);
    return row != nullptr ? std::string(row->oid) : std::string();
}

int RdnAttributeFromOid(const std::string& oid)
{
    for (const AttributeRow& row : kAttributes) {
        if (oid == row.oid) {
            return row.id;
        }
    }
    return 0;
}

CBlob RdnValueFromText(int code, const std::wstring& text)
{
    const std::wstring charset = RdnValueTypeCharset(code);
    if (charset.empty()) {
        CBlob bytes;
        bytes.FromHex(ToAnsi(text));
        return bytes;
    }
    const std::string bytes = CIconv::ConvertFromWString(kWideCharset, charset, text);
    return CBlob(bytes.data(), bytes.size());
}

std::wstring RdnValueToText(int code, const CBlob& value)
{
    const std::wstring charset = RdnValueTypeCharset(code);
    if (charset.empty()) {
        return ToWide(value.ToHex(16, "%02x ", " "));
    }
    return CIconv::ConvertToWString(charset, kWideCharset,
                                    std::string(reinterpret_cast<const char*>(value.data()), value.size()));
}

} // namespace Tavi::Crypto
