// Finding certificates, CRLs and CTLs in a store, and the issuer lookup.
#include "platform/capi/cert_compare.h"
#include "platform/capi/signed_content.h"
#include "platform/capi/store_internal.h"

#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <cstring>
#include <cwctype>
#include <functional>

using namespace capi::store;

namespace {

bool SameBlob(const CRYPTOAPI_BLOB& a, const CRYPTOAPI_BLOB& b)
{
    return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

template <class Ctx, class GetProperty>
bool PropertyEquals(const Ctx* context, DWORD id, const CRYPTOAPI_BLOB* wanted, GetProperty get)
{
    if (wanted == nullptr) {
        return false;
    }
    DWORD size = 0;
    if (!get(context, id, nullptr, &size)) {
        return false;
    }
    std::vector<BYTE> value(size);
    if (!get(context, id, value.data(), &size)) {
        return false;
    }
    return size == wanted->cbData && (size == 0 || std::memcmp(value.data(), wanted->pbData, size) == 0);
}

bool CertPropertyEquals(PCCERT_CONTEXT context, DWORD id, const CRYPTOAPI_BLOB* wanted)
{
    return PropertyEquals(context, id, wanted, CertGetCertificateContextProperty);
}

// The text of a name value as the decoded name holds it: 8-bit string types as UTF-8 (Latin-1
// when not), BMP and UTF-8 strings as UTF-16LE, universal strings as UTF-32LE.
std::wstring ValueText(DWORD type, const CERT_RDN_VALUE_BLOB& value)
{
    const BYTE* p = value.pbData;
    const DWORD n = value.cbData;
    switch (type & CERT_RDN_TYPE_MASK) {
    case CERT_RDN_BMP_STRING:
    case CERT_RDN_UTF8_STRING:
        return velmora::win::Utf16LeBytesToWide(p, n);
    case CERT_RDN_UNIVERSAL_STRING: {
        std::wstring text;
        for (DWORD i = 0; i + 4 <= n; i += 4) {
            text += static_cast<wchar_t>(p[i] | (p[i + 1] << 8) | (p[i + 2] << 16) | (p[i + 3] << 24));
        }
        return text;
    }
    default: {
        std::wstring text;
        const std::string bytes(reinterpret_cast<const char*>(p), n);
        if (velmora::win::TryUtf8ToWide(bytes, text)) {
            return text;
        }
        return std::wstring(bytes.begin(), bytes.end());
    }
    }
}

bool SameValue(const CERT_RDN_ATTR& wanted, const CERT_RDN_ATTR& have, bool ignoreCase)
{
    if (wanted.dwValueType != CERT_RDN_ANY_TYPE && (wanted.dwValueType & CERT_RDN_TYPE_MASK) != have.dwValueType) {
        return false;
    }
    if (wanted.Value.cbData == have.Value.cbData &&
        (have.Value.cbData == 0 || std::memcmp(wanted.Value.pbData, have.Value.pbData, have.Value.cbData) == 0)) {
        return true;
    }
    // The same text in another representation (an 8-bit search value for a UTF8String, ...).
    const DWORD wantedType = wanted.dwValueType == CERT_RDN_ANY_TYPE ? CERT_RDN_PRINTABLE_STRING : wanted.dwValueType;
    std::wstring a = ValueText(wantedType, wanted.Value);
    std::wstring b = ValueText(have.dwValueType, have.Value);
    if (ignoreCase) {
        for (std::wstring* s : {&a, &b}) {
            for (wchar_t& c : *s) {
                c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
            }
        }
    }
    return a == b;
}

// Every attribute of the RDN occurs in the name (same OID, same value; a value type other than
// CERT_RDN_ANY_TYPE must match too).
bool NameHasAttributes(const CERT_NAME_BLOB& name, const CERT_RDN* rdn, DWORD flags)
{
    if (rdn == nullptr) {
        return false;
    }
    CERT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, capi::X509_NAME, name.pbData, name.cbData, CRYPT_DECODE_ALLOC_FLAG,
                             nullptr, &info, &size)) {
        return false;
    }
    bool all = true;
    for (DWORD i = 0; i < rdn->cRDNAttr && all; ++i) {
        const CERT_RDN_ATTR& wanted = rdn->rgRDNAttr[i];
        bool found = false;
        for (DWORD r = 0; r < info->cRDN && !found; ++r) {
            for (DWORD a = 0; a < info->rgRDN[r].cRDNAttr && !found; ++a) {
                const CERT_RDN_ATTR& have = info->rgRDN[r].rgRDNAttr[a];
                found = wanted.pszObjId != nullptr && std::strcmp(wanted.pszObjId, have.pszObjId) == 0 &&
                        SameValue(wanted, have, (flags & CERT_CASE_INSENSITIVE_IS_RDN_ATTRS_FLAG) != 0);
            }
        }
        all = found;
    }
    LocalFree(info);
    return all;
}

bool NameHasText(const CERT_NAME_BLOB& name, LPCWSTR text)
{
    if (text == nullptr) {
        return false;
    }
    const DWORD length = CertNameToStrW(X509_ASN_ENCODING, &name, CERT_SIMPLE_NAME_STR, nullptr, 0);
    std::wstring shown(length, L'\0');
    CertNameToStrW(X509_ASN_ENCODING, &name, CERT_SIMPLE_NAME_STR, shown.data(), length);
    auto fold = [](std::wstring s) {
        for (wchar_t& c : s) {
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        }
        return s;
    };
    return fold(shown).find(fold(text)) != std::wstring::npos;
}

bool MatchesCertId(PCCERT_CONTEXT context, const CERT_ID* id)
{
    if (id == nullptr) {
        return false;
    }
    switch (id->dwIdChoice) {
    case CERT_ID_ISSUER_SERIAL_NUMBER:
        // Serial numbers compare byte for byte: a DER sign octet makes a different identifier.
        return SameBlob(context->pCertInfo->Issuer, id->IssuerSerialNumber.Issuer) &&
               SameBlob(context->pCertInfo->SerialNumber, id->IssuerSerialNumber.SerialNumber);
    case CERT_ID_KEY_IDENTIFIER:
        return CertPropertyEquals(context, CERT_KEY_IDENTIFIER_PROP_ID, &id->KeyId);
    case CERT_ID_SHA1_HASH:
        return CertPropertyEquals(context, CERT_SHA1_HASH_PROP_ID, &id->HashId);
    default:
        return false;
    }
}

bool CertMatches(PCCERT_CONTEXT context, DWORD flags, DWORD type, const void* para)
{
    const CERT_INFO* info = context->pCertInfo;
    switch (type) {
    case CERT_FIND_ANY:
        return true;
    case CERT_FIND_SHA1_HASH:
        return CertPropertyEquals(context, CERT_SHA1_HASH_PROP_ID, static_cast<const CRYPT_HASH_BLOB*>(para));
    case CERT_FIND_MD5_HASH:
        return CertPropertyEquals(context, CERT_MD5_HASH_PROP_ID, static_cast<const CRYPT_HASH_BLOB*>(para));
    case CERT_FIND_KEY_IDENTIFIER:
        return CertPropertyEquals(context, CERT_KEY_IDENTIFIER_PROP_ID, static_cast<const CRYPT_HASH_BLOB*>(para));
    case CERT_FIND_SUBJECT_NAME:
        return para != nullptr && SameBlob(info->Subject, *static_cast<const CERT_NAME_BLOB*>(para));
    case CERT_FIND_ISSUER_NAME:
        return para != nullptr && SameBlob(info->Issuer, *static_cast<const CERT_NAME_BLOB*>(para));
    case CERT_FIND_SUBJECT_ATTR:
        return NameHasAttributes(info->Subject, static_cast<const CERT_RDN*>(para), flags);
    case CERT_FIND_ISSUER_ATTR:
        return NameHasAttributes(info->Issuer, static_cast<const CERT_RDN*>(para), flags);
    case CERT_FIND_SUBJECT_STR_W:
        return NameHasText(info->Subject, static_cast<LPCWSTR>(para));
    case CERT_FIND_ISSUER_STR_W:
        return NameHasText(info->Issuer, static_cast<LPCWSTR>(para));
    case CERT_FIND_EXISTING: {
        const auto* other = static_cast<PCCERT_CONTEXT>(para);
        return other != nullptr && other->cbCertEncoded == context->cbCertEncoded &&
               std::memcmp(other->pbCertEncoded, context->pbCertEncoded, context->cbCertEncoded) == 0;
    }
    case CERT_FIND_CERT_ID:
        return MatchesCertId(context, static_cast<const CERT_ID*>(para));
    case CERT_FIND_PROPERTY: {
        if (para == nullptr) {
            return false;
        }
        DWORD size = 0;
        return CertGetCertificateContextProperty(context, *static_cast<const DWORD*>(para), nullptr, &size) != FALSE;
    }
    case CERT_FIND_PUBLIC_KEY: {
        const auto* key = static_cast<const CERT_PUBLIC_KEY_INFO*>(para);
        const CERT_PUBLIC_KEY_INFO& own = info->SubjectPublicKeyInfo;
        return key != nullptr && key->Algorithm.pszObjId != nullptr &&
               std::strcmp(key->Algorithm.pszObjId, own.Algorithm.pszObjId) == 0 &&
               key->PublicKey.cbData == own.PublicKey.cbData &&
               std::memcmp(key->PublicKey.pbData, own.PublicKey.pbData, own.PublicKey.cbData) == 0;
    }
    default:
        return false;
    }
}

bool KnownCertFind(DWORD type)
{
    switch (type) {
    case CERT_FIND_ANY:
    case CERT_FIND_SHA1_HASH:
    case CERT_FIND_MD5_HASH:
    case CERT_FIND_KEY_IDENTIFIER:
    case CERT_FIND_SUBJECT_NAME:
    case CERT_FIND_ISSUER_NAME:
    case CERT_FIND_SUBJECT_ATTR:
    case CERT_FIND_ISSUER_ATTR:
    case CERT_FIND_SUBJECT_STR_W:
    case CERT_FIND_ISSUER_STR_W:
    case CERT_FIND_EXISTING:
    case CERT_FIND_CERT_ID:
    case CERT_FIND_PROPERTY:
    case CERT_FIND_PUBLIC_KEY:
        return true;
    default:
        return false;
    }
}

bool CrlSignedBy(PCCRL_CONTEXT crl, PCCERT_CONTEXT issuer)
{
    return CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, crl->pbCrlEncoded, crl->cbCrlEncoded,
                                           &issuer->pCertInfo->SubjectPublicKeyInfo) != FALSE;
}

bool CrlMatches(PCCRL_CONTEXT crl, DWORD flags, DWORD type, const void* para)
{
    switch (type) {
    case CRL_FIND_ANY:
        return true;
    case CRL_FIND_ISSUED_BY: {
        const auto* issuer = static_cast<PCCERT_CONTEXT>(para);
        if (issuer == nullptr) {
            return true;
        }
        if (!SameBlob(crl->pCrlInfo->Issuer, issuer->pCertInfo->Subject)) {
            return false;
        }
        return (flags & CRL_FIND_ISSUED_BY_SIGNATURE_FLAG) == 0 || CrlSignedBy(crl, issuer);
    }
    case CRL_FIND_EXISTING: {
        const auto* other = static_cast<PCCRL_CONTEXT>(para);
        return other != nullptr && SameBlob(crl->pCrlInfo->Issuer, other->pCrlInfo->Issuer);
    }
    default:
        return false;
    }
}

bool CtlMatches(PCCTL_CONTEXT ctl, DWORD type, const void* para)
{
    switch (type) {
    case CTL_FIND_ANY:
        return true;
    case CTL_FIND_SHA1_HASH:
        return PropertyEquals(ctl, CERT_SHA1_HASH_PROP_ID, static_cast<const CRYPT_HASH_BLOB*>(para),
                              CertGetCTLContextProperty);
    case CTL_FIND_MD5_HASH:
        return PropertyEquals(ctl, CERT_MD5_HASH_PROP_ID, static_cast<const CRYPT_HASH_BLOB*>(para),
                              CertGetCTLContextProperty);
    case CTL_FIND_EXISTING: {
        const auto* other = static_cast<PCCTL_CONTEXT>(para);
        return other != nullptr && other->cbCtlEncoded == ctl->cbCtlEncoded &&
               std::memcmp(other->pbCtlEncoded, ctl->pbCtlEncoded, ctl->cbCtlEncoded) == 0;
    }
    default:
        return false;
    }
}

// Walks the store from prev (freed) and returns the first context that matches.
template <class Ctx>
const Ctx* FindIn(HCERTSTORE handle, Kind kind, const Ctx* prev, const std::function<bool(const Ctx*)>& matches)
{
    StorePtr store = Lookup(handle);
    if (!store) {
        if (prev != nullptr) {
            FreeContext(kind, prev);
        }
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    const void* current = prev;
    for (;;) {
        const void* next = store->Next(kind, current);
        if (current != nullptr) {
            const DWORD error = GetLastError();
            FreeContext(kind, current);
            SetLastError(error);
        }
        if (next == nullptr) {
            return nullptr;
        }
        if (matches(static_cast<const Ctx*>(next))) {
            return static_cast<const Ctx*>(next);
        }
        current = next;
    }
}

} // namespace

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD, DWORD dwFindFlags, DWORD dwFindType,
                                          const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext)
{
    if (!KnownCertFind(dwFindType)) {
        CertFreeCertificateContext(pPrevCertContext);
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    return FindIn<CERT_CONTEXT>(hCertStore, kCert, pPrevCertContext, [&](PCCERT_CONTEXT c) {
        return CertMatches(c, dwFindFlags, dwFindType, pvFindPara);
    });
}

PCCRL_CONTEXT CertFindCRLInStore(HCERTSTORE hCertStore, DWORD, DWORD dwFindFlags, DWORD dwFindType,
                                 const void* pvFindPara, PCCRL_CONTEXT pPrevCrlContext)
{
    if (dwFindType != CRL_FIND_ANY && dwFindType != CRL_FIND_ISSUED_BY && dwFindType != CRL_FIND_EXISTING) {
        CertFreeCRLContext(pPrevCrlContext);
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    return FindIn<CRL_CONTEXT>(hCertStore, kCrl, pPrevCrlContext, [&](PCCRL_CONTEXT c) {
        return CrlMatches(c, dwFindFlags, dwFindType, pvFindPara);
    });
}

PCCTL_CONTEXT CertFindCTLInStore(HCERTSTORE hCertStore, DWORD, DWORD, DWORD dwFindType, const void* pvFindPara,
                                 PCCTL_CONTEXT pPrevCtlContext)
{
    if (dwFindType != CTL_FIND_ANY && dwFindType != CTL_FIND_SHA1_HASH && dwFindType != CTL_FIND_MD5_HASH &&
        dwFindType != CTL_FIND_EXISTING) {
        CertFreeCTLContext(pPrevCtlContext);
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    return FindIn<CTL_CONTEXT>(hCertStore, kCtl, pPrevCtlContext,
                               [&](PCCTL_CONTEXT c) { return CtlMatches(c, dwFindType, pvFindPara); });
}

PCCERT_CONTEXT CertGetIssuerCertificateFromStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pSubjectContext,
                                                 PCCERT_CONTEXT pPrevIssuerContext, DWORD* pdwFlags)
{
    if (pSubjectContext == nullptr || pdwFlags == nullptr ||
        (*pdwFlags & ~(CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG | CERT_STORE_REVOCATION_FLAG)) != 0) {
        CertFreeCertificateContext(pPrevIssuerContext);
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    const CERT_INFO* subject = pSubjectContext->pCertInfo;
    if (SameBlob(subject->Issuer, subject->Subject)) {
        CertFreeCertificateContext(pPrevIssuerContext);
        SetLastError(static_cast<DWORD>(CRYPT_E_SELF_SIGNED));
        return nullptr;
    }
    PCCERT_CONTEXT issuer = FindIn<CERT_CONTEXT>(hCertStore, kCert, pPrevIssuerContext, [&](PCCERT_CONTEXT c) {
        return SameBlob(c->pCertInfo->Subject, subject->Issuer);
    });
    if (issuer == nullptr) {
        return nullptr;
    }
    DWORD flags = *pdwFlags;
    if ((flags & CERT_STORE_SIGNATURE_FLAG) != 0 &&
        CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, pSubjectContext->pbCertEncoded,
                                        pSubjectContext->cbCertEncoded,
                                        &issuer->pCertInfo->SubjectPublicKeyInfo)) {
        flags &= ~CERT_STORE_SIGNATURE_FLAG;
    }
    if ((flags & CERT_STORE_TIME_VALIDITY_FLAG) != 0 && CertVerifyTimeValidity(nullptr, subject) == 0) {
        flags &= ~CERT_STORE_TIME_VALIDITY_FLAG;
    }
    if ((flags & CERT_STORE_REVOCATION_FLAG) != 0) {
        // The CRLs of the issuer that carry its signature decide; none: NO_CRL.
        PCCRL_CONTEXT crl = nullptr;
        bool anyCrl = false;
        bool listed = false;
        while ((crl = CertFindCRLInStore(hCertStore, 0, CRL_FIND_ISSUED_BY_SIGNATURE_FLAG, CRL_FIND_ISSUED_BY, issuer,
                                         crl)) != nullptr) {
            anyCrl = true;
            PCRL_ENTRY entry = nullptr;
            if (CertFindCertificateInCRL(pSubjectContext, crl, 0, nullptr, &entry) && entry != nullptr) {
                listed = true;
            }
        }
        if (!anyCrl) {
            flags |= CERT_STORE_NO_CRL_FLAG;
        } else if (!listed) {
            flags &= ~CERT_STORE_REVOCATION_FLAG;
        }
    }
    *pdwFlags = flags;
    SetLastError(ERROR_SUCCESS);
    return issuer;
}
