#include "core/openssl/tavi_EvpPKey.h"

#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/crypto/tavi_Engine.h"
#include "core/crypto/tavi_OpenSSLUtils.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/openssl/tavi_OpenSSLThrow.h"

#include <openssl/err.h>
#include <openssl/objects.h>

TAVI_SOURCE_FILE("src/crypto/tavi_OpenSSLTypes")

namespace Tavi::Crypto {

namespace {
constexpr int kInvalidHandleState = 1609;
constexpr int kInvalidParameter = 87;
constexpr int kBadAlgId = static_cast<int>(0x80090008); // NTE_BAD_ALGID
} // namespace

// ---- CEvpPKey ---------------------------------------------------------------------------------

EVP_PKEY* CEvpPKey::Attach(EVP_PKEY* key, bool own)
{
    EVP_PKEY* old = m_pKey;
    m_pKey = key;
    m_bOwn = own;
    return old;
}

EVP_PKEY* CEvpPKey::Detach()
{
    EVP_PKEY* old = m_pKey;
    m_pKey = nullptr;
    return old;
}

void CEvpPKey::Reset(bool create)
{
    if (m_pKey != nullptr && m_bOwn)
        EVP_PKEY_free(m_pKey);
    m_pKey = nullptr;
    if (create) {
        m_pKey = EVP_PKEY_new();
        if (m_pKey == nullptr)
            TAVI_THROW_OPENSSL(CEvpPKey);
    }
}

RCIPtr<CEvpMD> CEvpPKey::GetDefaultDigest() const
{
    if (m_pKey == nullptr)
        TAVI_THROW(CEvpPKey, CErrorIdSpec(kInvalidHandleState, 2));
    int nid = -1;
    if (EVP_PKEY_get_default_digest_nid(m_pKey, &nid) <= 0)
        TAVI_THROW_OPENSSL(CEvpPKey);
    const std::string oid = COpenSSLUtils::NidToText(nid);
    RCIPtr<CEvpMD> digest(new CEvpMD());
    digest->SetDigest(oid.c_str(), RCIPtr<CEngine>());
    return digest;
}

RCIPtr<CX509PubKey> CEvpPKey::GetPublicKey() const
{
    RCIPtr<CX509PubKey> holder(new CX509PubKey());
    X509_PUBKEY* pub = nullptr;
    if (m_pKey == nullptr || X509_PUBKEY_set(&pub, m_pKey) == 0) {
        if (m_pKey == nullptr)
            ERR_raise(ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
        TAVI_THROW_OPENSSL(CEvpPKey);
    }
    holder->Attach(pub);
    return holder;
}

// ---- CEvpMD -----------------------------------------------------------------------------------

CEvpMD::CEvpMD(const char* name, const RCIPtr<CEngine>& engine)
{
    if (name != nullptr)
        SetDigest(name, engine);
}

CEvpMD::~CEvpMD()
{
    Init(nullptr, RCIPtr<CEngine>());
}

void CEvpMD::SetDigest(const char* name, const RCIPtr<CEngine>& engine)
{
    if (name == nullptr || *name == '\0')
        TAVI_THROW(CEvpMD, CErrorIdSpec(kInvalidParameter, 2));
    Init(name, engine);
}

void CEvpMD::Reset()
{
    Init(nullptr, RCIPtr<CEngine>());
}

void CEvpMD::Init(const char* name, const RCIPtr<CEngine>& engine)
{
    if (m_pCtx != nullptr)
        EVP_MD_CTX_free(m_pCtx);
    m_pCtx = nullptr;
    m_pMD = nullptr;
    m_engine = RCIPtr<CEngine>();
    if (name == nullptr)
        return;

    // An OpenSSL-based engine makes its algorithms known to OpenSSL when it loads (the token
    // engine its ENGINE module, the gost engine its digests); the digest is then found by name.
    if (auto* openssl = dynamic_cast<CEngineOpenSSLBase*>(engine.Get())) {
        openssl->LoadEngine();
        m_engine = engine;
    }
    const int nid = OBJ_txt2nid(name);
    if (nid == NID_undef) {
        ERR_clear_error();
        TAVI_THROW(CEvpMD, CErrorIdSpec(kBadAlgId, 2));
    }
    m_pMD = EVP_get_digestbyname(OBJ_nid2sn(nid));
    if (m_pMD == nullptr)
        TAVI_THROW_OPENSSL(CEvpMD);
    m_pCtx = EVP_MD_CTX_new();
    if (m_pCtx == nullptr)
        TAVI_THROW_OPENSSL(CEvpMD);
    if (EVP_DigestInit_ex(m_pCtx, m_pMD, nullptr) == 0)
        TAVI_THROW_OPENSSL(CEvpMD);
}

int CEvpMD::Update(const void* data, size_t length)
{
    if (m_pCtx == nullptr)
        TAVI_THROW(CEvpMD, CErrorIdSpec(kInvalidHandleState, 2));
    const int r = EVP_DigestUpdate(m_pCtx, data, length);
    if (r <= 0)
        TAVI_THROW_OPENSSL(CEvpMD);
    return r;
}

int CEvpMD::Final(CBlob& out)
{
    if (m_pCtx == nullptr)
        TAVI_THROW(CEvpMD, CErrorIdSpec(kInvalidHandleState, 2));
    const int size = EVP_MD_get_size(EVP_MD_CTX_get0_md(m_pCtx));
    unsigned char* p = out.GetBuffer(static_cast<size_t>(size > 0 ? size : 0));
    const int r = EVP_DigestFinal_ex(m_pCtx, p, nullptr);
    if (r <= 0)
        TAVI_THROW_OPENSSL(CEvpMD);
    return r;
}

// ---- CX509PubKey ------------------------------------------------------------------------------

X509_PUBKEY* CX509PubKey::Attach(X509_PUBKEY* key)
{
    X509_PUBKEY* old = m_pKey;
    m_pKey = key;
    return old;
}

void CX509PubKey::Reset(bool create)
{
    X509_PUBKEY_free(m_pKey);
    m_pKey = nullptr;
    if (create) {
        m_pKey = X509_PUBKEY_new();
        if (m_pKey == nullptr)
            TAVI_THROW_OPENSSL(CX509PubKey);
    }
}

CBlob CX509PubKey::Encode() const
{
    if (m_pKey == nullptr)
        TAVI_THROW(CX509PubKey, CErrorIdSpec(kInvalidHandleState, 2));
    CBlob der;
    if (!detail::EncodeDer(i2d_X509_PUBKEY, static_cast<const X509_PUBKEY*>(m_pKey), der))
        TAVI_THROW_OPENSSL(CX509PubKey);
    return der;
}

CSubjectPublicKeyInfo CX509PubKey::GetSubjectPublicKeyInfo() const
{
    CSubjectPublicKeyInfo info;
    info.Decode(Encode());
    return info;
}

} // namespace Tavi::Crypto
