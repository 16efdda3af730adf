// CDigestHash: the core's message digest. It owns a hash of the CryptoAPI-compatible layer made on
// a provider context (its own verify context when the caller gives none), or, for the OpenSSL
// engines or an algorithm no known provider implements, an OpenSSL digest that takes data and
// gives the value but cannot sign. Signatures pass in CryptoAPI byte order.
//
// A copy duplicates the hash; a copy of an OpenSSL digest copies the digest's running state
// (EVP_MD_CTX_copy_ex), so that it goes on from the same point.
//
// Failures are CExceptionImplEx<CDigestHash>: 535 no hash; kind 2 the layer's code; the traced
// operations wrap (Create 536, HashData 537, Duplicate 538, GetParam 539, SetParam 540,
// SignHash 567, VerifySignature 569).
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_Engine.h"
#include "core/crypto/tavi_Provider.h"

#include <memory>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace Tavi::Crypto {

class CDigestHash {
public:
    // With a non-zero handle: its duplicate (duplicate set) or the handle itself.
    explicit CDigestHash(HCRYPTHASH hash = 0, bool duplicate = true);
    CDigestHash(ALG_ID algId, HCRYPTPROV provider, HCRYPTKEY key, DWORD flags);
    CDigestHash(const CDigestHash& other);
    virtual ~CDigestHash();

    virtual CDigestHash& operator=(HCRYPTHASH hash);
    virtual CDigestHash& operator=(const CDigestHash& other);
    virtual HCRYPTHASH GetHandle() const { return m_hHash; }
    virtual CProvider& GetProvider() { return m_Provider; }
    virtual HCRYPTHASH Attach(HCRYPTHASH hash);
    virtual HCRYPTHASH Detach() { return Attach(0); }
    // By dotted OID: an OpenSSL digest for the OpenSSL engines, else a hash of a known provider.
    virtual void Create(const char* oid, const RCIPtr<CEngine>& engine);
    // A hash on the provider (0: a verify context of a known provider that implements algId).
    virtual void Create(ALG_ID algId, HCRYPTPROV provider, HCRYPTKEY key, DWORD flags);
    virtual bool Destroy(bool throwOnError);
    virtual void GetParam(CBlob& value, DWORD param, DWORD flags);
    virtual void SetParam(DWORD param, const BYTE* data, DWORD flags);
    // keepOpen: the value so far; the hash goes on taking data.
    virtual void GetHashValue(CBlob& value, DWORD flags, bool keepOpen);
    virtual void SetHashValue(const CBlob& value, DWORD flags);
    virtual void SetHashValue(const BYTE* value, DWORD flags);
    virtual void HashData(const BYTE* data, DWORD length, DWORD flags);
    virtual void HashData(const CBlob& data, DWORD flags);
    virtual void SignHash(CBlob& signature, DWORD keySpec, DWORD flags, LPCWSTR description);
    // FALSE for a wrong signature (NTE_BAD_SIGNATURE); other failures raise.
    virtual BOOL VerifySignature(const CBlob& signature, HCRYPTKEY publicKey, DWORD flags, LPCWSTR description);

    static HCRYPTHASH Duplicate(HCRYPTHASH hash, DWORD* reserved, DWORD flags);
    // A verify context of the first known CryptoAPI provider that lists algId; false when none.
    static bool AcquireProviderForAlgId(CProvider& provider, ALG_ID algId);

    bool HasOpenSslDigest() const { return m_pDigest != nullptr; }

private:
    HCRYPTHASH m_hHash = 0;
    CProvider m_Provider;
    std::shared_ptr<EVP_MD_CTX> m_pDigest;
};

} // namespace Tavi::Crypto
