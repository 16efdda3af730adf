// CCtlEntry: a value copy of one trust-list entry (subject identifier, attributes) and the
// lookup of the certificates that entries name in the user's ROOT, CA and MY stores (or a given
// store list). An entry made from a certificate names it by its SHA-1 hash.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_PKITypes.h"
#include "platform/capi/ctl_context.h"

#include <list>
#include <vector>

namespace Tavi::Crypto {

class CCertificate;
class CCertificateStore;

class CCtlEntry {
public:
    explicit CCtlEntry(const CTL_ENTRY* entry = nullptr) { Set(entry); }
    explicit CCtlEntry(const CBlob& flat) { SetFromBlob(flat); }
    CCtlEntry(const CCtlEntry& other) = default;
    CCtlEntry& operator=(const CCtlEntry& other) = default;
    virtual ~CCtlEntry() = default;

    virtual CCtlEntry& Assign(const CCtlEntry& other) { return *this = other; }
    virtual CCtlEntry& Set(const CTL_ENTRY* entry);
    virtual bool IsEmpty() const { return m_empty; }
    virtual void Clear();
    // The certificate's SHA-1 hash as the subject identifier and its context properties as
    // attributes (CertCreateCTLEntryFromCertificateContextProperties with flags; its failure
    // raises the Windows code with the call's name).
    virtual void CreateFromCertificate(const CCertificate& certificate, DWORD flags);
    // An entry laid flat as CryptoAPI writes it: the CTL_ENTRY followed by what it points to. An
    // empty blob clears; a blob too short for the entry, or whose pointers lead outside it, raises
    // 87 and leaves the entry as it was.
    virtual CCtlEntry& SetFromBlob(const CBlob& flat);
    virtual CBlob& GetSubjectIdentifier() { return m_subjectIdentifier; }
    virtual CCryptAttributes& GetAttributes() { return m_attributes; }
    virtual bool FindCertificate(CCertificate& out, std::vector<CCertificateStore>* stores, bool ignoreMissing) const;

    // Searches each entry's certificates in the stores, in order (without a list: the user's ROOT,
    // CA and MY). An entry none of the stores holds fails with 1168 unless ignoreMissing. True
    // when anything was found.
    static bool FindCertificatesForEntries(std::vector<CCertificate>& out, const std::list<CCtlEntry>& entries,
                                           std::vector<CCertificateStore>* stores, bool ignoreMissing);
    static void BuildCtlEntries(std::list<CCtlEntry>& out, const std::vector<CCertificate>& certificates, DWORD flags);

private:
    CBlob m_subjectIdentifier;
    CCryptAttributes m_attributes;
    bool m_empty = true;
};

} // namespace Tavi::Crypto
