// CCtl: the core's owner of one certificate trust list context of the CryptoAPI-compatible layer.
// A non-empty CCtl owns exactly one reference and releases it when destroyed, emptied or given
// another context. Failures are CExceptionImplEx<CCtl>: 599 for a checked access to an empty
// object, the Windows code (kind 2) of a failed call with the call's text.
#pragma once

#include "core/base/tavi_blob.h"
#include "platform/capi/ctl_context.h"

namespace Tavi::Crypto {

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

private:
    PCCTL_CONTEXT m_pCtlContext = nullptr;
};

} // namespace Tavi::Crypto
