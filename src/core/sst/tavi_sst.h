// CSST: a set of certificates as one serialized-store blob (the SST form, with every certificate's
// context properties) and back. Writers: CreateStore, AddCertificate per certificate, SaveToMem.
// Readers: OpenFromMem, GetCertificates. Failures are CExceptionImplEx<Tavi::SST::CSST>, wrapped in
// 430 (create), 124 (save), 125 (open), 433 (add) and 434 (list).
#pragma once

#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/store/tavi_CertificateStore.h"

#include <vector>

namespace Tavi::SST {

class CSST {
public:
    CSST() = default;
    virtual ~CSST() = default;
    CSST(const CSST&) = delete;
    CSST& operator=(const CSST&) = delete;

    virtual HCERTSTORE GetHandle() const { return m_store.GetHandle(); }
    // A new, empty memory store (one that was open is closed first).
    virtual void CreateStore();
    // Never throws: FALSE (logged at WARN) on failure.
    virtual BOOL CloseStore();
    virtual void SaveToMem(CBlob& blob);
    virtual void OpenFromMem(const CBlob& blob);
    virtual void OpenFromMem(const void* data, DWORD size);
    // CERT_STORE_ADD_REPLACE_EXISTING: each certificate is held once.
    virtual void AddCertificate(PCCERT_CONTEXT certificate);
    virtual void GetCertificates(std::vector<Crypto::CCertificate>& out);

private:
    Crypto::CCertificateStore m_store{TRUE};
};

} // namespace Tavi::SST
