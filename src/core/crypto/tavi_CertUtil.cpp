#include "core/crypto/tavi_CertUtil.h"

#include "platform/capi/cert_compare.h"

#include "core/base/tavi_exception.h"
#include "core/utils/tavi_utils.h"
#include "platform/win/lasterror.h"

#include <cwchar>
#include <vector>

TAVI_SOURCE_FILE("src/crypto/tavi_Certificate")

namespace Tavi::Crypto {

namespace {

constexpr int kBadArguments = 160;
constexpr int kNameToStringFailed = 448;
constexpr int kStringToNameFailed = 450;
constexpr DWORD kStrTypeMask = 0x3;

[[noreturn]] void ThrowLastError(const std::wstring& extra = std::wstring())
{
    const DWORD code = GetLastError();
    TAVI_THROW(CCertUtil, CErrorIdSpec(static_cast<int>(code), 2), extra);
}

// The X.500 text rebuilt as "key=value" pairs joined with ", ": the members of multi-valued RDNs
// become pairs of their own (reversed inside each RDN with the reverse flag, as CertNameToStrW
// reversed the RDNs), and "OID." prefixes are dropped.
std::wstring RebuildX500(const std::wstring& text, DWORD strType)
{
    CUtils::StringList rdns;
    CUtils::SplitQuoted(text, rdns, L",;");
    CUtils::StringList members;
    const bool reverse = (strType & CERT_NAME_STR_REVERSE_FLAG) != 0;
    for (const std::wstring& rdn : rdns) {
        CUtils::StringList parts;
        CUtils::SplitQuoted(rdn, parts, L"+");
        if (reverse) {
            parts.reverse();
        }
        members.splice(members.end(), parts);
    }
    CUtils::NameValuePairs pairs;
    CUtils::ParseNameValuePairs(members, pairs, false, false, false);
    CUtils::StringList items;
    for (const auto& [key, value] : pairs) {
        const std::wstring shownKey = key.compare(0, 4, L"OID.") == 0 ? key.substr(4) : key;
        items.push_back(shownKey + L"=" + value);
    }
    std::wstring out;
    CUtils::Join(out, items, L", ");
    return out;
}

// The input from the place where CertStrToNameW stopped; empty when it named none.
std::wstring RestOfInput(const std::wstring& text, LPCWSTR errorAt)
{
    if (errorAt == nullptr || errorAt < text.c_str() || errorAt > text.c_str() + text.size()) {
        return {};
    }
    return std::wstring(errorAt);
}

} // namespace

BOOL CCertUtil::CompareCertInfo(DWORD encodingType, PCERT_INFO first, PCERT_INFO second)
{
    TAVI_TRY
    {
        if (first == nullptr)
            TAVI_THROW(CCertUtil, CErrorIdSpec(131, 0), L"Invalid first cert info");
        if (second == nullptr)
            TAVI_THROW(CCertUtil, CErrorIdSpec(131, 0), L"Invalid second cert info");
        return CertCompareCertificate(encodingType, first, second);
    }
    TAVI_CATCH_WRAP(CCertUtil, 417, std::wstring())
}

BOOL CCertUtil::CompareCertInfo(PCERT_INFO first, PCERT_INFO second, DWORD encodingType)
{
    return CompareCertInfo(encodingType, first, second);
}

std::wstring CCertUtil::NameToString(const CERT_NAME_BLOB* name, DWORD strType, DWORD encodingType)
{
    TAVI_TRY
    {
        if (name == nullptr) {
            TAVI_THROW(CCertUtil, CErrorIdSpec(kBadArguments, 2));
        }
        const DWORD length = CertNameToStrW(encodingType, name, strType, nullptr, 0);
        if (length == 0) {
            ThrowLastError();
        }
        std::vector<wchar_t> buffer(length);
        const DWORD written = CertNameToStrW(encodingType, name, strType, buffer.data(), length);
        if (written == 0) {
            ThrowLastError();
        }
        std::wstring text(buffer.data());
        if ((strType & kStrTypeMask) == CERT_X500_NAME_STR) {
            text = RebuildX500(text, strType);
        }
        return text;
    }
    TAVI_CATCH_WRAP(CCertUtil, kNameToStringFailed, std::wstring())
}

void CCertUtil::StringToName(const std::wstring& text, CBlob& out, DWORD strType, DWORD encodingType)
{
    TAVI_TRY
    {
        DWORD size = 0;
        LPCWSTR errorAt = nullptr;
        if (!CertStrToNameW(encodingType, text.c_str(), strType, nullptr, nullptr, &size, &errorAt)) {
            ThrowLastError(RestOfInput(text, errorAt));
        }
        CBlob encoded(size);
        errorAt = nullptr;
        if (!CertStrToNameW(encodingType, text.c_str(), strType, nullptr, encoded.data(), &size, &errorAt)) {
            ThrowLastError(RestOfInput(text, errorAt));
        }
        encoded.resize(size);
        out = encoded;
    }
    TAVI_CATCH_WRAP(CCertUtil, kStringToNameFailed, std::wstring())
}

std::wstring CCertUtil::RdnValueToString(DWORD valueType, const CERT_RDN_VALUE_BLOB* value)
{
    TAVI_TRY
    {
        if (value == nullptr) {
            TAVI_THROW(CCertUtil, CErrorIdSpec(kBadArguments, 2));
        }
        if (valueType == CERT_RDN_ANY_TYPE || valueType == CERT_RDN_ENCODED_BLOB) {
            const CBlob bytes(value->pbData, value->pbData != nullptr ? value->cbData : 0);
            return ToWide(bytes.ToHex(16, "%02x ", " "));
        }
        const DWORD length = CertRDNValueToStrW(valueType, value, nullptr, 0);
        if (length == 0) {
            ThrowLastError();
        }
        std::vector<wchar_t> buffer(length);
        if (CertRDNValueToStrW(valueType, value, buffer.data(), length) == 0) {
            ThrowLastError();
        }
        return std::wstring(buffer.data());
    }
    TAVI_CATCH_WRAP(CCertUtil, kNameToStringFailed, std::wstring())
}

std::wstring IntegerBlobToHexString(const CRYPT_INTEGER_BLOB* blob, const std::wstring& byteFormat)
{
    std::wstring text;
    if (blob == nullptr || blob->pbData == nullptr) {
        return text;
    }
    for (DWORD i = blob->cbData; i > 0; --i) {
        wchar_t buffer[10] = {};
        if (std::swprintf(buffer, 10, byteFormat.c_str(), static_cast<unsigned>(blob->pbData[i - 1])) > 0) {
            text += buffer;
        }
    }
    return text;
}

CBlob HexStringToBlob(const std::wstring& text, const std::wstring& scanFormat)
{
    const std::wstring padded = text.size() % 2 != 0 ? L"0" + text : text;
    CBlob out;
    for (size_t i = 0; i + 2 <= padded.size(); i += 2) {
        const std::wstring pair = padded.substr(i, 2);
        unsigned int value = 0;
        std::swscanf(pair.c_str(), scanFormat.c_str(), &value);
        out.push_back(static_cast<unsigned char>(value & 0xFF));
    }
    return out;
}

} // namespace Tavi::Crypto
