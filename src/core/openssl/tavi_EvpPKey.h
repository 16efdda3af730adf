// OpenSSL keys, digests and public keys: CEvpPKey holds an EVP_PKEY (owned or borrowed), CEvpMD a
// digest and its context (from the engine's OpenSSL implementation when it has one), CX509PubKey
// an X509_PUBKEY. Failures are CExceptionImplEx<class>: 1609 (kind 2) without the object, 87 for a
// bad argument, NTE_BAD_ALGID for an unknown digest name, the OpenSSL error text (kind 4).
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"
#include "core/crypto/tavi_Engine.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace Tavi::Crypto {

class CEvpMD;
class CX509PubKey;
class CSubjectPublicKeyInfo;

class CEvpPKey {
public:
    explicit CEvpPKey(EVP_PKEY* key = nullptr, bool own = true) : m_pKey(key), m_bOwn(own) {}
    CEvpPKey(const CEvpPKey&) = delete;
    CEvpPKey& operator=(const CEvpPKey&) = delete;
    ~CEvpPKey() { Reset(false); }

    bool IsNull() const { return m_pKey == nullptr; }
    EVP_PKEY* Get() const { return m_pKey; }
    EVP_PKEY* Attach(EVP_PKEY* key, bool own);
    EVP_PKEY* Detach();
    void Reset(bool create);

    // The digest the key's algorithm asks for, from OpenSSL itself.
    RCIPtr<CEvpMD> GetDefaultDigest() const;
    RCIPtr<CX509PubKey> GetPublicKey() const;

private:
    EVP_PKEY* m_pKey;
    bool m_bOwn;
};

class CEvpMD {
public:
    explicit CEvpMD(const char* name = nullptr, const RCIPtr<CEngine>& engine = RCIPtr<CEngine>());
    CEvpMD(const CEvpMD&) = delete;
    CEvpMD& operator=(const CEvpMD&) = delete;
    ~CEvpMD();

    void SetDigest(const char* name, const RCIPtr<CEngine>& engine);
    void Reset();
    const EVP_MD* GetMD() const { return m_pMD; }
    int Update(const void* data, size_t length);
    int Final(CBlob& out);

private:
    void Init(const char* name, const RCIPtr<CEngine>& engine);

    const EVP_MD* m_pMD = nullptr;
    EVP_MD_CTX* m_pCtx = nullptr;
    RCIPtr<CEngine> m_engine;
};

class CX509PubKey {
public:
    CX509PubKey() = default;
    CX509PubKey(const CX509PubKey&) = delete;
    CX509PubKey& operator=(const CX509PubKey&) = delete;
    virtual ~CX509PubKey() { Reset(false); }

    bool IsNull() const { return m_pKey == nullptr; }
    X509_PUBKEY* Get() const { return m_pKey; }
    X509_PUBKEY* Attach(X509_PUBKEY* key);
    X509_PUBKEY* Detach() { return Attach(nullptr); }
    void Reset(bool create);
    virtual CBlob Encode() const;
    CSubjectPublicKeyInfo GetSubjectPublicKeyInfo() const;

private:
    X509_PUBKEY* m_pKey = nullptr;
};

} // namespace Tavi::Crypto
