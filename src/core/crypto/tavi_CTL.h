// CCtl: the core's owner of one certificate trust list context of the CryptoAPI-compatible layer.
// A non-empty CCtl owns exactly one reference and releases it when destroyed, emptied or given
// another context. Failures are CExceptionImplEx<CCtl>: 599 for a checked access to an empty
// object, the Windows code (kind 2) of a failed call with the call's text.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_CtlEntry.h"
#include "platform/capi/ctl_context.h"

#include <list>
#include <string>

namespace Tavi::Crypto {

class CCertificate;
class COids;

class CCtl {
public:
    CCtl() = default;
    // duplicate false (or a null context): the caller's reference is adopted; else a new one.
    CCtl(PCCTL_CONTEXT context, bool duplicate);
    CCtl(const CCtl& other);
    CCtl& operator=(const CCtl& other);
    virtual ~CCtl();

    CCtl& Assign(const CCtl& other);
    virtual bool IsEmpty() const { return m_pCtlContext == nullptr; }
    // FreeCTLContext without raising; empty afterwards.
    virtual void Release();
    // TRUE whenever it returns; a failed free raises only with throwOnError (the pointer kept).
    virtual BOOL FreeCTLContext(bool throwOnError);
    // One entry per list entry, in order (the list cleared first). Failures wrapped into 598.
    virtual void GetEntries(std::list<CCtlEntry>& entries) const;
    // With check, an empty object raises 599.
    PCCTL_CONTEXT GetCTLContext(bool check) const;
    PCCTL_CONTEXT GetCTLContextRaw() const { return m_pCtlContext; }
    // Releases, then CertCreateCTLContext ("CertCreateCTLContext() failed"); the object is empty
    // after a failure.
    void CreateCTLContext(const CBlob& encoded, DWORD encodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
    // A new reference owned by the caller.
    PCCTL_CONTEXT DuplicateCTLContext() const;
    // Removes the list from its store (through a separate reference); the object keeps its
    // context. Empty without throwOnError: FALSE; a refused deletion: FALSE, or the Windows code
    // with throwOnError.
    BOOL DeleteCTLFromStore(bool throwOnError);

    // The usage identifiers of the list, with empty friendly names (cleared first).
    void GetSubjectUsage(COids& usage) const;
    // A copy of the entry naming the certificate (by its SHA-1 hash), or an empty entry.
    CCtlEntry FindSubjectInCTL(PCCERT_CONTEXT subject,
                               DWORD encodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING) const;
    // The number of signers of the signed message.
    DWORD GetSignerCount() const;
    // The certificate of signer index among the message's certificates (by issuer and serial
    // number or by key identifier). False, with the output cleared, for an index out of range
    // or a signer whose certificate the message does not carry.
    bool GetSignerCertificate(CCertificate& certificate, DWORD index) const;
    // The subject name (ordered) of the first signer's certificate; empty without one.
    void GetSignerName(std::wstring& name) const;

private:
    PCCTL_CONTEXT m_pCtlContext = nullptr;
};

} // namespace Tavi::Crypto
