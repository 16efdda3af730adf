// CX509Store: an OpenSSL certificate store whose trust comes from the user's CryptoAPI stores, and
// OpenSSL's verification of a certificate against it, answered in CryptoAPI trust-status bits.
//
// The lookup CCryptoAPILookup answers OpenSSL's searches for issuers from the "Root" store and for
// CRLs from the "CA" store. Verify completes a chain OpenSSL could not finish by asking the chain
// engine for the missing issuers, fetches CRLs from the distribution points within the time-out,
// and turns the bits the verification callback recorded per certificate into a CCertificateChain.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/chain/tavi_CertificateChain.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <map>
#include <string>
#include <vector>

namespace Tavi {
class CDateTime;
}

namespace Tavi::Crypto {

class CX509Store {
public:
    // Verification flags of Verify (any other bit is refused with 87).
    static constexpr DWORD X509STORE_VERIFY_REVOCATION = 0x1;
    static constexpr DWORD X509STORE_VERIFY_REVOCATION_CHAIN = 0x2000;
    static constexpr DWORD X509STORE_VERIFY_CACHE_ONLY = 0x100000;
    static constexpr DWORD X509STORE_VERIFY_SHARED_TIMEOUT = 0x200000;
    static constexpr DWORD kAllowedFlags = 0x302001;

    // Trust status per certificate, found by its DER.
    using StatusMap = std::map<CBlob, CERT_TRUST_STATUS>;

    CX509Store();
    CX509Store(const CX509Store&) = delete;
    CX509Store& operator=(const CX509Store&) = delete;
    ~CX509Store();

    virtual void Clear();
    // A new store with these X509_V_FLAG_* flags (the previous one is freed).
    void Init(unsigned long flags);
    X509_STORE* Get() const { return m_store; }
    X509_STORE* Attach(X509_STORE* store);
    X509_STORE* Detach() { return Attach(nullptr); }
    X509_LOOKUP* AddLookup(X509_LOOKUP_METHOD* method);
    // Prepares ctx for one verification; with a status map the callback records into it.
    void InitContext(X509_STORE_CTX* ctx, X509* certificate, STACK_OF(X509)* untrusted, STACK_OF(X509_CRL)* crls,
                     const CDateTime* time, unsigned long flags, StatusMap* statuses);

    // The trust bits of an OpenSSL verification error.
    static DWORD MapVerifyError(int code);
    // Records each reported error at the certificate it concerns and lets the verification go on.
    static int VerifyCallback(int ok, X509_STORE_CTX* ctx);

    // Verifies certificate (DER). chainOut receives the DER of the chain's certificates, chain the
    // per-certificate result; returns the OpenSSL error code of the last pass (0 after a
    // self-signed certificate found in "Root").
    int Verify(const CBlob& certificate, std::vector<CBlob>* chainOut, CCertificateChain* chain, DWORD flags,
               DWORD timeoutMs, const CDateTime* time, const std::vector<std::string>* usages,
               const std::vector<std::string>* policies);

    // The lookup of issuers and CRLs in the user's CryptoAPI stores.
    class CCryptoAPILookup {
    public:
        static X509_LOOKUP_METHOD* GetLookupMethod();
        static int NewItem(X509_LOOKUP* lookup);
        static void FreeItem(X509_LOOKUP* lookup);
        static int GetBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* result);
    };

private:
    X509_STORE* m_store = nullptr;
};

} // namespace Tavi::Crypto
