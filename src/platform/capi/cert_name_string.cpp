// CertGetNameStringW over the decoded name and alternative names.
#include "platform/capi/cert_name_string.h"

#include "platform/capi/cert_extension.h"
#include "platform/capi/context_property.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kCommonName[] = "2.5.4.3";
constexpr char kUnit[] = "2.5.4.11";
constexpr char kOrganization[] = "2.5.4.10";
constexpr char kEmail[] = "1.2.840.113549.1.9.1";
constexpr char kUpn[] = "1.3.6.1.4.1.311.20.2.3";

// A decoded structure in memory aligned for it.
class Decoded {
public:
    bool Decode(LPCSTR type, const BYTE* data, DWORD size)
    {
        DWORD needed = 0;
        if (!CryptDecodeObjectEx(X509_ASN_ENCODING, type, data, size, 0, nullptr, nullptr, &needed)) {
            return false;
        }
        m_storage.assign(needed / sizeof(std::max_align_t) + 1, std::max_align_t{});
        return CryptDecodeObjectEx(X509_ASN_ENCODING, type, data, size, 0, nullptr, m_storage.data(), &needed) != 0;
    }
    template <class T>
    const T* As() const
    {
        return reinterpret_cast<const T*>(m_storage.data());
    }

private:
    std::vector<std::max_align_t> m_storage;
};

std::wstring ValueText(const CERT_RDN_ATTR& attr)
{
    const DWORD n = CertRDNValueToStrW(attr.dwValueType, &attr.Value, nullptr, 0);
    if (n <= 1) {
        return {};
    }
    std::wstring text(n, L'\0');
    CertRDNValueToStrW(attr.dwValueType, &attr.Value, text.data(), n);
    text.resize(n - 1);
    return text;
}

std::wstring Attribute(const CERT_NAME_INFO* name, const char* oid)
{
    if (name == nullptr || oid == nullptr) {
        return {};
    }
    for (DWORD i = 0; i < name->cRDN; ++i) {
        for (DWORD j = 0; j < name->rgRDN[i].cRDNAttr; ++j) {
            const CERT_RDN_ATTR& attr = name->rgRDN[i].rgRDNAttr[j];
            if (attr.pszObjId != nullptr && std::strcmp(attr.pszObjId, oid) == 0) {
                return ValueText(attr);
            }
        }
    }
    return {};
}

std::wstring FirstAttribute(const CERT_NAME_INFO* name)
{
    if (name != nullptr && name->cRDN != 0 && name->rgRDN[0].cRDNAttr != 0) {
        return ValueText(name->rgRDN[0].rgRDNAttr[0]);
    }
    return {};
}

// Alternative names of the choice (all of them joined with ", " when `all`).
std::wstring AltName(const CERT_ALT_NAME_INFO* alt, DWORD choice, bool all)
{
    std::wstring text;
    if (alt == nullptr) {
        return text;
    }
    for (DWORD i = 0; i < alt->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& e = alt->rgAltEntry[i];
        if (e.dwAltNameChoice != choice) {
            continue;
        }
        std::wstring one;
        if (choice == CERT_ALT_NAME_OTHER_NAME) {
            if (e.pOtherName == nullptr || std::strcmp(e.pOtherName->pszObjId, kUpn) != 0) {
                continue;
            }
            Decoded value;
            if (value.Decode(X509_UNICODE_ANY_STRING, e.pOtherName->Value.pbData, e.pOtherName->Value.cbData)) {
                const auto* v = value.As<CERT_NAME_VALUE>();
                one = velmora::win::Utf16LeBytesToWide(v->Value.pbData, v->Value.cbData);
            }
        } else if (e.pwszDNSName != nullptr) { // rfc822, DNS and URL share the text member
            one = e.pwszDNSName;
        }
        if (one.empty()) {
            continue;
        }
        if (!all) {
            return one;
        }
        text += text.empty() ? one : L", " + one;
    }
    return text;
}

std::wstring FriendlyName(PCCERT_CONTEXT context)
{
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size) || size == 0) {
        return {};
    }
    std::vector<BYTE> bytes(size);
    if (!CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, bytes.data(), &size)) {
        return {};
    }
    std::wstring text = velmora::win::Utf16LeBytesToWide(bytes.data(), size & ~DWORD{1});
    const auto end = text.find(L'\0');
    return end == std::wstring::npos ? text : text.substr(0, end);
}

std::wstring NameText(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* para)
{
    const CERT_INFO* info = context->pCertInfo;
    const bool issuer = (flags & CERT_NAME_ISSUER_FLAG) != 0;
    const CERT_NAME_BLOB& nameBlob = issuer ? info->Issuer : info->Subject;

    if (type == CERT_NAME_RDN_TYPE) {
        const DWORD strType = para != nullptr ? *static_cast<const DWORD*>(para) : CERT_SIMPLE_NAME_STR;
        const DWORD n = CertNameToStrW(X509_ASN_ENCODING, &nameBlob, strType, nullptr, 0);
        if (n <= 1) {
            return {};
        }
        std::wstring text(n, L'\0');
        CertNameToStrW(X509_ASN_ENCODING, &nameBlob, strType, text.data(), n);
        text.resize(n - 1);
        return text;
    }
    if (type == CERT_NAME_FRIENDLY_DISPLAY_TYPE && !issuer) {
        std::wstring friendly = FriendlyName(context);
        if (!friendly.empty()) {
            return friendly;
        }
        type = CERT_NAME_SIMPLE_DISPLAY_TYPE;
    } else if (type == CERT_NAME_FRIENDLY_DISPLAY_TYPE) {
        type = CERT_NAME_SIMPLE_DISPLAY_TYPE;
    }

    Decoded name;
    const CERT_NAME_INFO* nameInfo =
        name.Decode(capi::X509_NAME, nameBlob.pbData, nameBlob.cbData) ? name.As<CERT_NAME_INFO>() : nullptr;
    Decoded alt;
    const CERT_ALT_NAME_INFO* altInfo = nullptr;
    const char* altOids[] = {issuer ? "2.5.29.18" : "2.5.29.17", issuer ? "2.5.29.8" : "2.5.29.7"};
    for (const char* oid : altOids) {
        const CERT_EXTENSION* ext = CertFindExtension(oid, info->cExtension, info->rgExtension);
        if (ext != nullptr && alt.Decode(X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData)) {
            altInfo = alt.As<CERT_ALT_NAME_INFO>();
            break;
        }
    }

    switch (type) {
    case CERT_NAME_EMAIL_TYPE: {
        std::wstring text = AltName(altInfo, CERT_ALT_NAME_RFC822_NAME, false);
        return text.empty() ? Attribute(nameInfo, kEmail) : text;
    }
    case CERT_NAME_ATTR_TYPE:
        return Attribute(nameInfo, static_cast<const char*>(para));
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
        for (const char* oid : {kCommonName, kUnit, kOrganization, kEmail}) {
            std::wstring text = Attribute(nameInfo, oid);
            if (!text.empty()) {
                return text;
            }
        }
        if (std::wstring text = AltName(altInfo, CERT_ALT_NAME_RFC822_NAME, false); !text.empty()) {
            return text;
        }
        return FirstAttribute(nameInfo);
    case CERT_NAME_DNS_TYPE: {
        std::wstring text = AltName(altInfo, CERT_ALT_NAME_DNS_NAME, false);
        return text.empty() ? Attribute(nameInfo, kCommonName) : text;
    }
    case CERT_NAME_URL_TYPE:
        return AltName(altInfo, CERT_ALT_NAME_URL, false);
    case CERT_NAME_UPN_TYPE:
        return AltName(altInfo, CERT_ALT_NAME_OTHER_NAME, false);
    default:
        return {};
    }
}

} // namespace

DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString)
{
    std::wstring text;
    if (pCertContext != nullptr) {
        text = NameText(pCertContext, dwType, dwFlags, pvTypePara);
    }
    const auto needed = static_cast<DWORD>(text.size() + 1);
    if (pszNameString == nullptr || cchNameString == 0) {
        return needed;
    }
    const DWORD copy = needed <= cchNameString ? needed - 1 : cchNameString - 1;
    std::wmemcpy(pszNameString, text.data(), copy);
    pszNameString[copy] = L'\0';
    return copy + 1;
}
