// Extensions and key usage of certificates.
#include "platform/capi/cert_extension.h"

#include "platform/capi/codec.h"
#include "platform/capi/context_element.h"
#include "platform/capi/oids.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace capi::der;
using Usages = std::vector<std::string>;

BOOL Refuse(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

// The OIDs of an ExtKeyUsageSyntax (SEQUENCE OF OID).
Usages ParseUsages(const BYTE* data, std::size_t size)
{
    Usages out;
    Reader r(ParseTop(data, size, kSequence));
    while (!r.AtEnd()) {
        out.push_back(OidText(r.Expect(kOid)));
    }
    return out;
}

Bytes EncodeUsages(const Usages& usages)
{
    Bytes content;
    for (const auto& oid : usages) {
        AppendOid(content, oid.c_str());
    }
    return Tlv(kSequence, content);
}

bool PropertyUsages(PCCERT_CONTEXT context, Usages& out)
{
    std::vector<BYTE> bytes;
    if (!capi::ElementOf(context)->GetProperty(CERT_ENHKEY_USAGE_PROP_ID, bytes)) {
        return false;
    }
    out = ParseUsages(bytes.data(), bytes.size());
    return true;
}

bool ExtensionUsages(PCCERT_CONTEXT context, Usages& out)
{
    const CERT_INFO* info = context->pCertInfo;
    const CERT_EXTENSION* ext = CertFindExtension(szOID_ENHANCED_KEY_USAGE, info->cExtension, info->rgExtension);
    if (ext == nullptr) {
        return false;
    }
    out = ParseUsages(ext->Value.pbData, ext->Value.cbData);
    return true;
}

void LayOut(const Usages& usages, capi::FlatAlloc& flat)
{
    auto* usage = flat.New<CERT_ENHKEY_USAGE>();
    usage->cUsageIdentifier = static_cast<DWORD>(usages.size());
    usage->rgpszUsageIdentifier = flat.New<LPSTR>(usages.size());
    for (std::size_t i = 0; i < usages.size(); ++i) {
        usage->rgpszUsageIdentifier[i] = flat.CopyString(usages[i]);
    }
}

BOOL SetUsages(PCCERT_CONTEXT context, const Usages& usages)
{
    try {
        Bytes der = EncodeUsages(usages);
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(der.size()), der.data()};
        return CertSetCertificateContextProperty(context, CERT_ENHKEY_USAGE_PROP_ID, 0, &blob);
    } catch (const Failure& f) {
        return Refuse(static_cast<DWORD>(f.hr));
    }
}

} // namespace

PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[])
{
    if (pszObjId != nullptr && rgExtensions != nullptr) {
        for (DWORD i = 0; i < cExtensions; ++i) {
            if (rgExtensions[i].pszObjId != nullptr && std::strcmp(rgExtensions[i].pszObjId, pszObjId) == 0) {
                return &rgExtensions[i];
            }
        }
    }
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
}

PCRYPT_ATTRIBUTE CertFindAttribute(LPCSTR pszObjId, DWORD cAttr, CRYPT_ATTRIBUTE rgAttr[])
{
    if (pszObjId != nullptr && rgAttr != nullptr) {
        for (DWORD i = 0; i < cAttr; ++i) {
            if (rgAttr[i].pszObjId != nullptr && std::strcmp(rgAttr[i].pszObjId, pszObjId) == 0) {
                return &rgAttr[i];
            }
        }
    }
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
}

BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT pCertContext, DWORD dwFlags, PCERT_ENHKEY_USAGE pUsage, DWORD* pcbUsage)
{
    if (pCertContext == nullptr || pcbUsage == nullptr) {
        return Refuse(static_cast<DWORD>(E_INVALIDARG));
    }
    Usages fromExtension, fromProperty, result;
    bool haveExtension = false, haveProperty = false;
    try {
        if ((dwFlags & CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG) == 0) {
            haveExtension = ExtensionUsages(pCertContext, fromExtension);
        }
        if ((dwFlags & CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG) == 0) {
            haveProperty = PropertyUsages(pCertContext, fromProperty);
        }
    } catch (const Failure& f) {
        return Refuse(static_cast<DWORD>(f.hr));
    }
    DWORD error = 0;
    if (haveExtension && haveProperty) {
        for (const auto& oid : fromExtension) {
            if (std::find(fromProperty.begin(), fromProperty.end(), oid) != fromProperty.end()) {
                result.push_back(oid);
            }
        }
        if (result.empty()) {
            error = static_cast<DWORD>(CERT_E_WRONG_USAGE);
        }
    } else if (haveExtension || haveProperty) {
        result = haveExtension ? fromExtension : fromProperty;
    } else {
        error = static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    }
    capi::FlatAlloc measure;
    LayOut(result, measure);
    const std::size_t size = measure.Used();
    if (pUsage != nullptr) {
        if (*pcbUsage < size) {
            *pcbUsage = static_cast<DWORD>(size);
            return Refuse(ERROR_MORE_DATA);
        }
        capi::FlatAlloc fill(pUsage, size);
        LayOut(result, fill);
    }
    *pcbUsage = static_cast<DWORD>(size);
    SetLastError(error);
    return TRUE;
}

BOOL CertGetIntendedKeyUsage(DWORD, const CERT_INFO* pCertInfo, BYTE* pbKeyUsage, DWORD cbKeyUsage)
{
    if (pCertInfo == nullptr || (pbKeyUsage == nullptr && cbKeyUsage != 0)) {
        return Refuse(static_cast<DWORD>(E_INVALIDARG));
    }
    const CERT_EXTENSION* ext = CertFindExtension(szOID_KEY_USAGE, pCertInfo->cExtension, pCertInfo->rgExtension);
    if (ext == nullptr) {
        return Refuse(0);
    }
    Bytes bits;
    try {
        DWORD unused = 0;
        BitStringValue(ParseTop(ext->Value.pbData, ext->Value.cbData, kBitString), bits, unused);
    } catch (const Failure& f) {
        return Refuse(static_cast<DWORD>(f.hr));
    }
    if (cbKeyUsage != 0) {
        std::memset(pbKeyUsage, 0, cbKeyUsage);
        std::memcpy(pbKeyUsage, bits.data(), std::min<std::size_t>(bits.size(), cbKeyUsage));
    }
    return TRUE;
}

BOOL CertSetEnhancedKeyUsage(PCCERT_CONTEXT pCertContext, const CERT_ENHKEY_USAGE* pUsage)
{
    if (pCertContext == nullptr) {
        return Refuse(static_cast<DWORD>(E_INVALIDARG));
    }
    if (pUsage == nullptr) {
        return CertSetCertificateContextProperty(pCertContext, CERT_ENHKEY_USAGE_PROP_ID, 0, nullptr);
    }
    if (pUsage->cUsageIdentifier != 0 && pUsage->rgpszUsageIdentifier == nullptr) {
        return Refuse(static_cast<DWORD>(E_INVALIDARG));
    }
    Usages usages;
    for (DWORD i = 0; i < pUsage->cUsageIdentifier; ++i) {
        if (pUsage->rgpszUsageIdentifier[i] == nullptr) {
            return Refuse(static_cast<DWORD>(E_INVALIDARG));
        }
        usages.emplace_back(pUsage->rgpszUsageIdentifier[i]);
    }
    return SetUsages(pCertContext, usages);
}

BOOL CertAddEnhancedKeyUsageIdentifier(PCCERT_CONTEXT pCertContext, LPCSTR pszUsageIdentifier)
{
    if (pCertContext == nullptr || pszUsageIdentifier == nullptr) {
        return Refuse(static_cast<DWORD>(E_INVALIDARG));
    }
    Usages usages;
    try {
        PropertyUsages(pCertContext, usages);
    } catch (const Failure& f) {
        return Refuse(static_cast<DWORD>(f.hr));
    }
    if (std::find(usages.begin(), usages.end(), pszUsageIdentifier) != usages.end()) {
        return TRUE;
    }
    usages.emplace_back(pszUsageIdentifier);
    return SetUsages(pCertContext, usages);
}

BOOL CertRemoveEnhancedKeyUsageIdentifier(PCCERT_CONTEXT pCertContext, LPCSTR pszUsageIdentifier)
{
    if (pCertContext == nullptr || pszUsageIdentifier == nullptr) {
        return Refuse(static_cast<DWORD>(E_INVALIDARG));
    }
    Usages usages;
    try {
        if (!PropertyUsages(pCertContext, usages)) {
            return TRUE;
        }
    } catch (const Failure& f) {
        return Refuse(static_cast<DWORD>(f.hr));
    }
    usages.erase(std::remove(usages.begin(), usages.end(), pszUsageIdentifier), usages.end());
    return SetUsages(pCertContext, usages);
}
