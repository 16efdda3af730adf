#include "core/crypto/tavi_CtlEntry.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/store/tavi_CertificateStore.h"
#include "platform/capi/context_property.h"
#include "platform/capi/store_api.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <cstdint>

TAVI_SOURCE_FILE("src/crypto/tavi_CTL")

namespace Tavi::Crypto {

namespace {
constexpr int kNotFound = 1168; // ERROR_NOT_FOUND
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
} // namespace

CCtlEntry& CCtlEntry::Set(const CTL_ENTRY* entry)
{
    Clear();
    if (entry != nullptr) {
        m_subjectIdentifier = CBlob(entry->SubjectIdentifier.pbData, entry->SubjectIdentifier.cbData);
        m_attributes.Set(entry->cAttribute, entry->rgAttribute, nullptr);
        m_empty = false;
    }
    return *this;
}

void CCtlEntry::Clear()
{
    m_subjectIdentifier = CBlob();
    m_attributes.clear();
    m_empty = true;
}

void CCtlEntry::CreateFromCertificate(const CCertificate& certificate, DWORD flags)
{
    PCCERT_CONTEXT context = certificate.GetCertContext(true);
    DWORD size = 0;
    if (!CertCreateCTLEntryFromCertificateContextProperties(context, 0, nullptr, flags, nullptr, nullptr, &size))
        TAVI_THROW(CCtlEntry, CErrorIdSpec(static_cast<int>(GetLastError()), 2),
                   L"CertCreateCTLEntryFromCertificateContextProperties() failed");
    CBlob flat;
    if (!CertCreateCTLEntryFromCertificateContextProperties(context, 0, nullptr, flags, nullptr,
                                                            reinterpret_cast<CTL_ENTRY*>(flat.GetBuffer(size)), &size))
        TAVI_THROW(CCtlEntry, CErrorIdSpec(static_cast<int>(GetLastError()), 2),
                   L"CertCreateCTLEntryFromCertificateContextProperties() failed");
    flat.Resize(size);
    SetFromBlob(flat);
}

namespace {
// The range [p, p + size) lies inside the flat blob (an empty range may be null).
bool Inside(const CBlob& flat, const void* p, size_t size)
{
    if (size == 0)
        return true;
    const auto* begin = flat.GetData();
    const auto* q = static_cast<const BYTE*>(p);
    return q != nullptr && q >= begin && q <= begin + flat.GetSize() &&
           size <= static_cast<size_t>(begin + flat.GetSize() - q);
}

bool WellFormed(const CBlob& flat)
{
    if (flat.GetSize() < sizeof(CTL_ENTRY) ||
        reinterpret_cast<std::uintptr_t>(flat.GetData()) % alignof(CTL_ENTRY) != 0)
        return false;
    const auto* entry = reinterpret_cast<const CTL_ENTRY*>(flat.GetData());
    if (!Inside(flat, entry->SubjectIdentifier.pbData, entry->SubjectIdentifier.cbData))
        return false;
    if (entry->cAttribute > flat.GetSize() / sizeof(CRYPT_ATTRIBUTE) ||
        !Inside(flat, entry->rgAttribute, entry->cAttribute * sizeof(CRYPT_ATTRIBUTE)))
        return false;
    for (DWORD i = 0; i < entry->cAttribute; ++i) {
        const CRYPT_ATTRIBUTE& attribute = entry->rgAttribute[i];
        if (attribute.pszObjId == nullptr || !Inside(flat, attribute.pszObjId, 1))
            return false;
        const auto* end = flat.GetData() + flat.GetSize();
        if (std::find(reinterpret_cast<const BYTE*>(attribute.pszObjId), end, 0) == end)
            return false;
        if (attribute.cValue > flat.GetSize() / sizeof(CRYPT_ATTR_BLOB) ||
            !Inside(flat, attribute.rgValue, attribute.cValue * sizeof(CRYPT_ATTR_BLOB)))
            return false;
        for (DWORD v = 0; v < attribute.cValue; ++v) {
            if (!Inside(flat, attribute.rgValue[v].pbData, attribute.rgValue[v].cbData))
                return false;
        }
    }
    return true;
}
} // namespace

CCtlEntry& CCtlEntry::SetFromBlob(const CBlob& flat)
{
    if (flat.GetSize() == 0) {
        Clear();
        return *this;
    }
    if (!WellFormed(flat))
        TAVI_THROW(CCtlEntry, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
    return Set(reinterpret_cast<const CTL_ENTRY*>(flat.GetData()));
}

bool CCtlEntry::FindCertificate(CCertificate& out, std::vector<CCertificateStore>* stores, bool ignoreMissing) const
{
    out.clear();
    if (m_empty)
        return false;
    std::vector<CCertificate> found;
    if (FindCertificatesForEntries(found, {*this}, stores, ignoreMissing))
        out.Assign(found.front());
    return !out.IsEmpty();
}

bool CCtlEntry::FindCertificatesForEntries(std::vector<CCertificate>& out, const std::list<CCtlEntry>& entries,
                                           std::vector<CCertificateStore>* stores, bool ignoreMissing)
{
    TAVI_TRACE(L"FindCertificatesForEntries");
    std::vector<CCertificateStore> ownStores;
    if (stores == nullptr) {
        ownStores.resize(3);
        const wchar_t* names[] = {L"ROOT", L"CA", L"MY"};
        for (size_t i = 0; i < 3; ++i)
            ownStores[i].OpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, names[i]);
        stores = &ownStores;
    }
    out.clear();
    for (const CCtlEntry& entry : entries) {
        CBlob hash = entry.m_subjectIdentifier;
        CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.GetSize()), hash.GetData()};
        bool found = false;
        // Every store is asked before an entry counts as missing: a certificate may sit in CA or
        // MY and not in ROOT.
        for (CCertificateStore& store : *stores) {
            std::vector<CCertificate> certs;
            store.FindCertificates(certs, CERT_FIND_SHA1_HASH, &blob, 0, kEncoding);
            if (!certs.empty()) {
                out.insert(out.end(), certs.begin(), certs.end());
                found = true;
                break;
            }
        }
        if (!found && !ignoreMissing)
            TAVI_THROW(CCtlEntry, CErrorIdSpec(kNotFound, 2), L"One of certificate from CTL entry not found in store");
    }
    return !out.empty();
}

void CCtlEntry::BuildCtlEntries(std::list<CCtlEntry>& out, const std::vector<CCertificate>& certificates, DWORD flags)
{
    out.clear();
    for (const CCertificate& certificate : certificates) {
        CCtlEntry entry;
        entry.CreateFromCertificate(certificate, flags);
        out.push_back(entry);
    }
}

} // namespace Tavi::Crypto
