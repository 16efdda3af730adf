// Trust-list entries made from certificates and their context properties.
#include "platform/capi/asn1_der.h"
#include "platform/capi/context_property.h"
#include "platform/capi/ctl_context.h"
#include "platform/capi/flat_alloc.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <string>
#include <vector>

namespace {

bool MachineLocal(DWORD id)
{
    return id == CERT_KEY_PROV_HANDLE_PROP_ID || id == CERT_KEY_PROV_INFO_PROP_ID || id == CERT_KEY_CONTEXT_PROP_ID ||
           id == CERT_KEY_SPEC_PROP_ID || id == CERT_PVK_FILE_PROP_ID || id == CERT_ACCESS_STATE_PROP_ID;
}

bool ChainHash(DWORD id)
{
    return id == CERT_KEY_IDENTIFIER_PROP_ID || id == CERT_ISSUER_PUBLIC_KEY_MD5_HASH_PROP_ID ||
           id == CERT_SUBJECT_PUBLIC_KEY_MD5_HASH_PROP_ID || id == CERT_ISSUER_SERIAL_NUMBER_MD5_HASH_PROP_ID ||
           id == CERT_SUBJECT_NAME_MD5_HASH_PROP_ID;
}

bool Property(PCCERT_CONTEXT certificate, DWORD id, std::vector<BYTE>& out)
{
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(certificate, id, nullptr, &size))
        return false;
    out.resize(size);
    if (!CertGetCertificateContextProperty(certificate, id, out.data(), &size))
        return false;
    out.resize(size);
    return true;
}

struct Attribute {
    std::string oid;
    std::vector<capi::der::Bytes> values;
};

void Lay(capi::FlatAlloc& flat, const std::vector<BYTE>& hash, const std::vector<Attribute>& attributes)
{
    auto* entry = flat.New<CTL_ENTRY>();
    flat.SetBlob(entry->SubjectIdentifier, hash.data(), hash.size());
    entry->cAttribute = static_cast<DWORD>(attributes.size());
    entry->rgAttribute = flat.New<CRYPT_ATTRIBUTE>(attributes.size());
    // A measuring run hands out scratch memory, so both runs write alike.
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        CRYPT_ATTRIBUTE& out = entry->rgAttribute[i];
        out.pszObjId = flat.CopyString(attributes[i].oid);
        out.cValue = static_cast<DWORD>(attributes[i].values.size());
        out.rgValue = flat.New<CRYPT_ATTR_BLOB>(attributes[i].values.size());
        for (std::size_t v = 0; v < attributes[i].values.size(); ++v)
            flat.SetBlob(out.rgValue[v], attributes[i].values[v].data(), attributes[i].values[v].size());
    }
}

} // namespace

BOOL CertCreateCTLEntryFromCertificateContextProperties(PCCERT_CONTEXT pCertContext, DWORD cOptAttr,
                                                        PCRYPT_ATTRIBUTE rgOptAttr, DWORD dwFlags, void* /*pvReserved*/,
                                                        PCTL_ENTRY pCtlEntry, DWORD* pcbCtlEntry)
{
    if (pCertContext == nullptr || pcbCtlEntry == nullptr || (cOptAttr != 0 && rgOptAttr == nullptr)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    std::vector<BYTE> hash;
    if (!Property(pCertContext, CERT_SHA1_HASH_PROP_ID, hash))
        return FALSE;

    const bool chain = (dwFlags & CTL_ENTRY_FROM_PROP_CHAIN_FLAG) != 0;
    if (chain) {
        // Asking computes the hashes the layer knows how to make; they stay on the context.
        std::vector<BYTE> ignored;
        for (DWORD id : {CERT_KEY_IDENTIFIER_PROP_ID, CERT_SUBJECT_PUBLIC_KEY_MD5_HASH_PROP_ID,
                         CERT_SUBJECT_NAME_MD5_HASH_PROP_ID})
            Property(pCertContext, id, ignored);
    }

    std::vector<Attribute> attributes;
    for (DWORD id = CertEnumCertificateContextProperties(pCertContext, 0); id != 0;
         id = CertEnumCertificateContextProperties(pCertContext, id)) {
        if (id == CERT_SHA1_HASH_PROP_ID || MachineLocal(id) || (ChainHash(id) && !chain))
            continue;
        std::vector<BYTE> value;
        if (!Property(pCertContext, id, value))
            continue;
        attributes.push_back({szOID_CERT_PROP_ID_PREFIX + std::to_string(id),
                              {capi::der::Tlv(capi::der::kOctetString, capi::der::Bytes(value.begin(), value.end()))}});
    }
    for (DWORD i = 0; i < cOptAttr; ++i) {
        const CRYPT_ATTRIBUTE& given = rgOptAttr[i];
        if (given.pszObjId == nullptr || (given.cValue != 0 && given.rgValue == nullptr)) {
            SetLastError(static_cast<DWORD>(E_INVALIDARG));
            return FALSE;
        }
        Attribute copy{given.pszObjId, {}};
        for (DWORD v = 0; v < given.cValue; ++v)
            copy.values.emplace_back(given.rgValue[v].pbData, given.rgValue[v].pbData + given.rgValue[v].cbData);
        attributes.push_back(std::move(copy));
    }

    DWORD needed = 0;
    try {
        capi::FlatAlloc measure;
        Lay(measure, hash, attributes);
        if (measure.Used() > 0xFFFFFFFFu)
            capi::der::Fail(CRYPT_E_ASN1_LARGE);
        needed = static_cast<DWORD>(measure.Used());
    } catch (const capi::der::Failure& failure) {
        SetLastError(static_cast<DWORD>(failure.hr));
        return FALSE;
    }
    if (pCtlEntry == nullptr) {
        *pcbCtlEntry = needed;
        return TRUE;
    }
    if (*pcbCtlEntry < needed) {
        *pcbCtlEntry = needed;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    try {
        capi::FlatAlloc fill(pCtlEntry, needed);
        Lay(fill, hash, attributes);
    } catch (const capi::der::Failure& failure) {
        SetLastError(static_cast<DWORD>(failure.hr));
        return FALSE;
    }
    *pcbCtlEntry = needed;
    return TRUE;
}
