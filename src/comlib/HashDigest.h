// CHashDigest: the running hash of the HashedData object. It stands where the provider layer's
// hash object (a hash created on a provider context) will stand: it keeps the provider choice of
// that object (a named provider must offer the algorithm; without one, the first known CryptoAPI
// provider that offers it) and computes the digest with OpenSSL's EVP (the SHA family, MD5, and
// the GOST R 34.11 digests through the gost engine).
//
// Failures are core exceptions of CHashDigest: creation 536 over the reason (NTE_BAD_ALGID when
// no provider offers the algorithm), use without a hash 535.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_ProvInfo.h"
#include "platform/capi/algid.h"

#include <memory>

struct evp_md_ctx_st;

class CHashDigest {
public:
    CHashDigest();
    ~CHashDigest();
    CHashDigest(const CHashDigest&) = delete;
    CHashDigest& operator=(const CHashDigest&) = delete;

    // Creates the hash of algId. provider is the described provider the context was acquired
    // on, or null to choose one. A hash held before is replaced only on success.
    void Create(ALG_ID algId, const Tavi::Crypto::CProvInfo* provider);
    bool IsCreated() const { return m_ctx != nullptr; }
    ALG_ID GetAlgId() const { return m_algId; }

    void HashData(const unsigned char* data, size_t size);
    // The digest of everything hashed so far; the hash goes on accepting data.
    Tavi::CBlob GetHashValue() const;

private:
    evp_md_ctx_st* m_ctx = nullptr;
    ALG_ID m_algId = 0;
};

// NTE_BAD_ALGID: the provider does not offer the algorithm.
inline constexpr DWORD NTE_BAD_ALGID_CODE = 0x80090008u;
