// The name text grammar: CertNameToStrW, CertStrToNameW and CertRDNValueToStrW.
#include "platform/capi/name_str.h"

#include "platform/capi/name_value.h"
#include "platform/capi/oids.h"
#include "platform/capi/wincrypt.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <memory>
#include <vector>

namespace capi::names {

namespace {

struct Keyword {
    const wchar_t* key;
    const char* oid;
};

// The first key of an OID is the one written; the others are read as well.
const Keyword kKeywords[] = {
    {L"CN", szOID_COMMON_NAME},
    {L"L", szOID_LOCALITY_NAME},
    {L"O", szOID_ORGANIZATION_NAME},
    {L"OU", szOID_ORGANIZATIONAL_UNIT_NAME},
    {L"E", szOID_RSA_emailAddr},
    {L"Email", szOID_RSA_emailAddr},
    {L"C", szOID_COUNTRY_NAME},
    {L"S", szOID_STATE_OR_PROVINCE_NAME},
    {L"ST", szOID_STATE_OR_PROVINCE_NAME},
    {L"STREET", szOID_STREET_ADDRESS},
    {L"SA", szOID_STREET_ADDRESS},
    {L"T", szOID_TITLE},
    {L"Title", szOID_TITLE},
    {L"G", szOID_GIVEN_NAME},
    {L"GN", szOID_GIVEN_NAME},
    {L"GivenName", szOID_GIVEN_NAME},
    {L"I", szOID_INITIALS},
    {L"Initials", szOID_INITIALS},
    {L"SN", szOID_SUR_NAME},
    {L"DC", szOID_DOMAIN_COMPONENT},
    {L"SERIALNUMBER", szOID_DEVICE_SERIAL_NUMBER},
    {L"Description", szOID_DESCRIPTION},
    {L"PostalCode", szOID_POSTAL_CODE},
    {L"POBox", szOID_POST_OFFICE_BOX},
    {L"Phone", szOID_TELEPHONE_NUMBER},
    {L"X21Address", szOID_X21_ADDRESS},
    {L"dnQualifier", szOID_DN_QUALIFIER},
    {L"UnstructuredName", szOID_RSA_unstructName},
    {L"UnstructuredAddress", szOID_RSA_unstructAddr},
    {L"INN", szOID_INN},
    {L"\u0418\u041d\u041d", szOID_INN}, // ИНН
    {L"OGRN", szOID_OGRN},
    {L"\u041e\u0413\u0420\u041d", szOID_OGRN}, // ОГРН
    {L"SNILS", szOID_SNILS},
    {L"\u0421\u041d\u0418\u041b\u0421", szOID_SNILS}, // СНИЛС
    {L"OGRNIP", szOID_OGRNIP},
    {L"\u041e\u0413\u0420\u041d\u0418\u041f", szOID_OGRNIP}, // ОГРНИП
};

locale_t FoldLocale()
{
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l != static_cast<locale_t>(nullptr) ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

bool EqualNoCase(const std::wstring& a, const wchar_t* b)
{
    const std::size_t n = std::wcslen(b);
    if (a.size() != n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (towupper_l(static_cast<wint_t>(a[i]), FoldLocale()) != towupper_l(static_cast<wint_t>(b[i]), FoldLocale())) {
            return false;
        }
    }
    return true;
}

bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

// Copies text into a caller's buffer the CertNameToStrW way.
DWORD Deliver(const std::wstring& text, LPWSTR psz, DWORD csz)
{
    if (text.size() >= 0xFFFFFFFFu) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return 0;
    }
    if (psz == nullptr || csz == 0) {
        return static_cast<DWORD>(text.size() + 1);
    }
    const std::size_t n = std::min<std::size_t>(text.size(), csz - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), psz);
    psz[n] = L'\0';
    return static_cast<DWORD>(n + 1);
}

bool NeedsQuotes(const std::wstring& v)
{
    if (v.empty()) {
        return true;
    }
    if (IsSpace(v.front()) || IsSpace(v.back())) {
        return true;
    }
    return v.find_first_of(L",+=\"\r\n<>#;") != std::wstring::npos;
}

std::wstring Quote(const std::wstring& v)
{
    std::wstring out = L"\"";
    for (wchar_t c : v) {
        out += c;
        if (c == L'"') {
            out += L'"';
        }
    }
    out += L'"';
    return out;
}

} // namespace

std::string OidFromKey(const std::wstring& key)
{
    for (const auto& k : kKeywords) {
        if (EqualNoCase(key, k.key)) {
            return k.oid;
        }
    }
    return {};
}

std::wstring KeyFromOid(const std::string& oid)
{
    for (const auto& k : kKeywords) {
        if (oid == k.oid) {
            return k.key;
        }
    }
    return {};
}

} // namespace capi::names

DWORD CertRDNValueToStrW(DWORD dwValueType, const CERT_RDN_VALUE_BLOB* pValue, LPWSTR psz, DWORD csz)
{
    if (pValue == nullptr || (pValue->cbData != 0 && pValue->pbData == nullptr)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return 0;
    }
    const std::wstring text = capi::names::ValueToText(dwValueType, pValue->pbData, pValue->cbData,
                                                       (dwValueType & CERT_RDN_DISABLE_IE4_UTF8_FLAG) == 0);
    return capi::names::Deliver(text, psz, csz);
}

DWORD CertNameToStrW(DWORD dwCertEncodingType, const CERT_NAME_BLOB* pName, DWORD dwStrType, LPWSTR psz, DWORD csz)
{
    using namespace capi::names;
    if (psz != nullptr && csz != 0) {
        psz[0] = L'\0';
    }
    const DWORD form = dwStrType & 0xFF;
    if (pName == nullptr || form < CERT_SIMPLE_NAME_STR || form > CERT_X500_NAME_STR) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return 0;
    }
    CERT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(dwCertEncodingType, capi::X509_NAME, pName->pbData, pName->cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
        return 0;
    }
    const std::unique_ptr<CERT_NAME_INFO, HLOCAL (*)(HLOCAL)> hold(info, LocalFree);
    const bool ie4Utf8 = (dwStrType & CERT_NAME_STR_DISABLE_IE4_UTF8_FLAG) == 0;
    const wchar_t* rdnSeparator = L", ";
    if (dwStrType & CERT_NAME_STR_SEMICOLON_FLAG) {
        rdnSeparator = L"; ";
    } else if (dwStrType & CERT_NAME_STR_CRLF_FLAG) {
        rdnSeparator = L"\r\n";
    }
    const wchar_t* attrSeparator = (dwStrType & CERT_NAME_STR_NO_PLUS_FLAG) ? L" " : L" + ";
    const bool reverse = (dwStrType & CERT_NAME_STR_REVERSE_FLAG) != 0;

    std::wstring text;
    for (DWORD n = 0; n < info->cRDN; ++n) {
        const CERT_RDN& rdn = info->rgRDN[reverse ? info->cRDN - 1 - n : n];
        if (n != 0) {
            text += rdnSeparator;
        }
        for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
            const CERT_RDN_ATTR& attr = rdn.rgRDNAttr[a];
            if (a != 0) {
                text += attrSeparator;
            }
            if (form == CERT_OID_NAME_STR) {
                text += velmora::win::Utf8ToWide(attr.pszObjId) + L"=";
            } else if (form == CERT_X500_NAME_STR) {
                std::wstring key = KeyFromOid(attr.pszObjId);
                if (key.empty()) {
                    key = L"OID." + velmora::win::Utf8ToWide(attr.pszObjId);
                }
                text += key + L"=";
            }
            const std::wstring value = ValueToText(attr.dwValueType, attr.Value.pbData, attr.Value.cbData, ie4Utf8);
            const bool hex = attr.dwValueType == CERT_RDN_OCTET_STRING || attr.dwValueType == CERT_RDN_ENCODED_BLOB;
            if (!hex && (dwStrType & CERT_NAME_STR_NO_QUOTING_FLAG) == 0 && NeedsQuotes(value)) {
                text += Quote(value);
            } else {
                text += value;
            }
        }
    }
    return Deliver(text, psz, csz);
}

namespace {

struct ParsedAttr {
    std::string oid;
    DWORD type = CERT_RDN_ANY_TYPE;
    capi::der::Bytes value; // UTF-16LE text, or the octets of a "#hex" value
    const wchar_t* position = nullptr; // where the value starts in the input
};

int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

bool ValidOid(const std::string& oid)
{
    try {
        capi::der::OidContent(oid.c_str());
        return true;
    } catch (const capi::der::Failure&) {
        return false;
    }
}

BOOL SyntaxError(const wchar_t* where, LPCWSTR* ppszError, HRESULT code = CRYPT_E_INVALID_X500_STRING)
{
    if (ppszError != nullptr) {
        *ppszError = where;
    }
    SetLastError(static_cast<DWORD>(code));
    return FALSE;
}

} // namespace

BOOL CertStrToNameW(DWORD dwCertEncodingType, LPCWSTR pszX500, DWORD dwStrType, void* /*pvReserved*/,
                    BYTE* pbEncoded, DWORD* pcbEncoded, LPCWSTR* ppszError)
{
    using capi::names::IsSpace;
    if (ppszError != nullptr) {
        *ppszError = nullptr;
    }
    const DWORD form = dwStrType & 0xFF;
    if (pszX500 == nullptr || pcbEncoded == nullptr ||
        (form != 0 && form != CERT_OID_NAME_STR && form != CERT_X500_NAME_STR)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    std::wstring rdnSeparators;
    if (dwStrType & CERT_NAME_STR_COMMA_FLAG) {
        rdnSeparators += L',';
    }
    if (dwStrType & CERT_NAME_STR_SEMICOLON_FLAG) {
        rdnSeparators += L';';
    }
    if (dwStrType & CERT_NAME_STR_CRLF_FLAG) {
        rdnSeparators += L"\r\n";
    }
    if (rdnSeparators.empty()) {
        rdnSeparators = L",;";
    }
    const bool plus = (dwStrType & CERT_NAME_STR_NO_PLUS_FLAG) == 0;
    const bool quoting = (dwStrType & CERT_NAME_STR_NO_QUOTING_FLAG) == 0;
    auto isSeparator = [&](wchar_t c) { return rdnSeparators.find(c) != std::wstring::npos || (plus && c == L'+'); };
    auto isBlank = [&](wchar_t c) { return IsSpace(c) && rdnSeparators.find(c) == std::wstring::npos; };

    std::vector<std::vector<ParsedAttr>> rdns;
    const wchar_t* p = pszX500;
    bool newRdn = true;
    while (true) {
        while (isBlank(*p)) {
            ++p;
        }
        if (*p == L'\0') {
            break;
        }
        // Key.
        const wchar_t* keyStart = p;
        while (*p != L'\0' && *p != L'=' && !isSeparator(*p)) {
            ++p;
        }
        if (*p != L'=') {
            return SyntaxError(keyStart, ppszError);
        }
        std::wstring key(keyStart, p);
        while (!key.empty() && IsSpace(key.front())) {
            key.erase(key.begin());
        }
        while (!key.empty() && IsSpace(key.back())) {
            key.pop_back();
        }
        ++p; // '='
        ParsedAttr attr;
        if (key.size() > 4 && capi::names::EqualNoCase(key.substr(0, 4), L"OID.")) {
            attr.oid = velmora::win::WideToUtf8(key.substr(4));
        } else if (!key.empty() && key[0] >= L'0' && key[0] <= L'9') {
            attr.oid = velmora::win::WideToUtf8(key);
        } else {
            attr.oid = capi::names::OidFromKey(key);
        }
        if (attr.oid.empty() || !ValidOid(attr.oid)) {
            return SyntaxError(keyStart, ppszError);
        }
        // Value.
        while (isBlank(*p)) {
            ++p;
        }
        attr.position = p;
        std::wstring value;
        if (quoting && *p == L'"') {
            const wchar_t* quote = p++;
            for (;;) {
                if (*p == L'\0') {
                    return SyntaxError(quote, ppszError);
                }
                if (*p == L'"') {
                    if (p[1] == L'"') {
                        value += L'"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                value += *p++;
            }
            while (isBlank(*p)) {
                ++p;
            }
            if (*p != L'\0' && !isSeparator(*p)) {
                return SyntaxError(p, ppszError);
            }
        } else if (*p == L'#') {
            const wchar_t* hash = p++;
            std::vector<int> digits;
            while (*p != L'\0' && !isSeparator(*p)) {
                if (!IsSpace(*p)) {
                    const int d = HexDigit(*p);
                    if (d < 0) {
                        return SyntaxError(hash, ppszError);
                    }
                    digits.push_back(d);
                }
                ++p;
            }
            if (digits.size() % 2 != 0) {
                return SyntaxError(hash, ppszError);
            }
            attr.type = CERT_RDN_OCTET_STRING;
            for (std::size_t i = 0; i < digits.size(); i += 2) {
                attr.value.push_back(static_cast<std::uint8_t>(digits[i] << 4 | digits[i + 1]));
            }
        } else {
            while (*p != L'\0' && !isSeparator(*p)) {
                value += *p++;
            }
            while (!value.empty() && IsSpace(value.back())) {
                value.pop_back();
            }
        }
        if (attr.type != CERT_RDN_OCTET_STRING) {
            velmora::win::AppendUtf16Le(attr.value, value);
        }
        if (newRdn || rdns.empty()) {
            rdns.emplace_back();
        }
        rdns.back().push_back(std::move(attr));
        // Separator.
        newRdn = true;
        if (*p == L'\0') {
            break;
        }
        newRdn = !(plus && *p == L'+');
        if (p[0] == L'\r' && p[1] == L'\n') {
            ++p; // CR LF is one separator
        }
        ++p;
    }
    if (dwStrType & CERT_NAME_STR_REVERSE_FLAG) {
        std::reverse(rdns.begin(), rdns.end());
    }

    // Build the X509_UNICODE_NAME structure over the parsed values.
    std::vector<std::vector<CERT_RDN_ATTR>> attrs(rdns.size());
    std::vector<CERT_RDN> rdnArray(rdns.size());
    static const BYTE kEmpty[2] = {0, 0};
    for (std::size_t i = 0; i < rdns.size(); ++i) {
        for (auto& a : rdns[i]) {
            CERT_RDN_ATTR attr{};
            attr.pszObjId = a.oid.data();
            attr.dwValueType = a.type;
            attr.Value.cbData = static_cast<DWORD>(a.value.size());
            // An empty text is given as an empty zero-terminated string.
            attr.Value.pbData = a.value.empty() ? const_cast<BYTE*>(kEmpty) : a.value.data();
            if (a.value.empty() && a.type == CERT_RDN_OCTET_STRING) {
                attr.Value.pbData = nullptr;
            }
            attrs[i].push_back(attr);
        }
        rdnArray[i].cRDNAttr = static_cast<DWORD>(attrs[i].size());
        rdnArray[i].rgRDNAttr = attrs[i].data();
    }
    CERT_NAME_INFO info{static_cast<DWORD>(rdnArray.size()), rdnArray.empty() ? nullptr : rdnArray.data()};

    DWORD flags = 0;
    if (dwStrType & CERT_NAME_STR_ENABLE_T61_UNICODE_FLAG) {
        flags |= CRYPT_UNICODE_NAME_ENCODE_ENABLE_T61_UNICODE_FLAG;
    }
    if (dwStrType & CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG) {
        flags |= CRYPT_UNICODE_NAME_ENCODE_ENABLE_UTF8_UNICODE_FLAG;
    }
    if (dwStrType & CERT_NAME_STR_FORCE_UTF8_DIR_STR_FLAG) {
        flags |= CRYPT_UNICODE_NAME_ENCODE_FORCE_UTF8_UNICODE_FLAG;
    }
    const DWORD given = *pcbEncoded;
    if (CryptEncodeObjectEx(dwCertEncodingType, X509_UNICODE_NAME, &info, flags, nullptr, pbEncoded, pcbEncoded)) {
        return TRUE;
    }
    const DWORD error = GetLastError();
    if (error == static_cast<DWORD>(CRYPT_E_INVALID_NUMERIC_STRING) ||
        error == static_cast<DWORD>(CRYPT_E_INVALID_PRINTABLE_STRING) ||
        error == static_cast<DWORD>(CRYPT_E_INVALID_IA5_STRING) ||
        error == static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING)) {
        // Point at the value that the encoder refused.
        const DWORD location = *pcbEncoded;
        const DWORD r = GET_CERT_UNICODE_RDN_ERR_INDEX(location);
        const DWORD a = GET_CERT_UNICODE_ATTR_ERR_INDEX(location);
        const wchar_t* where = pszX500;
        if (r < rdns.size() && a < rdns[r].size()) {
            where = rdns[r][a].position;
        }
        *pcbEncoded = given;
        return SyntaxError(where, ppszError, static_cast<HRESULT>(error));
    }
    return FALSE;
}
