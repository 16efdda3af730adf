#include "core/crypto/tavi_DigestHash.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/utils/tavi_utils.h"
#include "platform/capi/cert_pubkey.h"
#include "platform/win/lasterror.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

TAVI_SOURCE_FILE("src/crypto/tavi_DigestHash")

namespace Tavi::Crypto {

namespace {
constexpr int kNoHash = 535;
constexpr int kCreateFailed = 536;
constexpr int kHashDataFailed = 537;
constexpr int kDuplicateFailed = 538;
constexpr int kGetParamFailed = 539;
constexpr int kSetParamFailed = 540;
constexpr int kSignFailed = 567;
constexpr int kVerifyFailed = 569;

[[noreturn]] void ThrowLastError(const char* file, int line)
{
    throw CExceptionImplEx<CDigestHash>(file, line, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
}
#define THROW_LAST_ERROR() ThrowLastError(s_szTaviSourceFile, __LINE__)

bool KeepCapi(const CProvInfo& info, void* mask)
{
    return (info.m_dwKind & *static_cast<DWORD*>(mask)) != 0;
}

std::shared_ptr<EVP_MD_CTX> NewDigestContext() { return std::shared_ptr<EVP_MD_CTX>(EVP_MD_CTX_new(), EVP_MD_CTX_free); }
} // namespace

CDigestHash::CDigestHash(HCRYPTHASH hash, bool duplicate)
{
    if (hash != 0) {
        m_hHash = duplicate ? Duplicate(hash, nullptr, 0) : hash;
    }
}

CDigestHash::CDigestHash(ALG_ID algId, HCRYPTPROV provider, HCRYPTKEY key, DWORD flags)
{
    Create(algId, provider, key, flags);
}

CDigestHash::CDigestHash(const CDigestHash& other) { *this = other; }

CDigestHash::~CDigestHash()
{
    try {
        Destroy(false);
    } catch (...) {
    }
}

CDigestHash& CDigestHash::operator=(HCRYPTHASH hash)
{
    if (m_hHash != 0) {
        Destroy(false);
    }
    if (hash != 0) {
        m_hHash = Duplicate(hash, nullptr, 0);
    }
    return *this;
}

CDigestHash& CDigestHash::operator=(const CDigestHash& other)
{
    if (this == &other) {
        return *this;
    }
    *this = other.m_hHash;
    m_Provider = other.m_Provider;
    m_pDigest.reset();
    if (other.m_pDigest) {
        // The running state itself, so that the copy goes on from the same point.
        std::shared_ptr<EVP_MD_CTX> copy = NewDigestContext();
        if (!copy || EVP_MD_CTX_copy_ex(copy.get(), other.m_pDigest.get()) != 1) {
            TAVI_THROW(CDigestHash, CErrorIdSpec(kNoHash, 0));
        }
        m_pDigest = std::move(copy);
    }
    return *this;
}

HCRYPTHASH CDigestHash::Attach(HCRYPTHASH hash)
{
    const HCRYPTHASH previous = m_hHash;
    m_Provider.ReleaseContext(false);
    m_hHash = hash;
    return previous;
}

bool CDigestHash::AcquireProviderForAlgId(CProvider& provider, ALG_ID algId)
{
    DWORD mask = PROVINFO_KIND_CAPI;
    CProvInfos::CFilters filters;
    filters.emplace_back(&KeepCapi, &mask);
    CProvInfos providers;
    providers.EnumProvInfos(PROVINFO_ALGORITHMS, &filters, nullptr, true, 0);
    for (const CProvInfo& info : providers) {
        for (const auto* list : {&info.m_HashAlgs, &info.m_EncryptAlgs, &info.m_SignAlgs, &info.m_KeyxAlgs}) {
            for (const CAlgInfo& alg : *list) {
                if (alg.aiAlgid == algId) {
                    provider.AcquireContext(nullptr, info.m_strName, info.m_dwProvType, CRYPT_VERIFYCONTEXT);
                    return true;
                }
            }
        }
    }
    return false;
}

void CDigestHash::Create(ALG_ID algId, HCRYPTPROV provider, HCRYPTKEY key, DWORD flags)
{
    TAVI_TRACE(L"Create");
    TAVI_TRY
    {
        CProvider acquired;
        if (provider == 0) {
            AcquireProviderForAlgId(acquired, algId);
        }
        HCRYPTHASH hash = 0;
        if (!CryptCreateHash(provider != 0 ? provider : acquired.GetHandle(), algId, key, flags, &hash)) {
            THROW_LAST_ERROR();
        }
        if (m_hHash != 0) {
            Destroy(false);
        }
        m_hHash = hash;
        if (provider == 0) {
            m_Provider = acquired;
        }
    }
    TAVI_CATCH_WRAP(CDigestHash, kCreateFailed, std::wstring())
}

void CDigestHash::Create(const char* oid, const RCIPtr<CEngine>& engine)
{
    TAVI_TRACE(L"Create");
    TAVI_TRY
    {
        const ALG_ID algId = oid != nullptr ? CUtils::OIDToAlgId(oid) : 0;
        if (algId == 0) {
            TAVI_THROW(CDigestHash, CErrorIdSpec(87, 2));
        }
        if (dynamic_cast<CEngineOpenSSLBase*>(engine.Get()) == nullptr) {
            CProvider provider;
            if (AcquireProviderForAlgId(provider, algId)) {
                Create(algId, provider.GetHandle(), 0, 0);
                m_Provider = provider;
                return;
            }
        }
        ::capi::LoadGostEngine();
        const EVP_MD* md = EVP_get_digestbynid(OBJ_txt2nid(oid));
        std::shared_ptr<EVP_MD_CTX> digest = NewDigestContext();
        if (md == nullptr || !digest || EVP_DigestInit_ex(digest.get(), md, nullptr) != 1) {
            TAVI_THROW(CDigestHash, CErrorIdSpec(87, 2));
        }
        Destroy(false);
        m_pDigest = std::move(digest);
    }
    TAVI_CATCH_WRAP(CDigestHash, kCreateFailed, std::wstring())
}

bool CDigestHash::Destroy(bool throwOnError)
{
    TAVI_TRACE(L"Destroy");
    if (m_hHash == 0) {
        m_pDigest.reset();
        m_Provider.ReleaseContext(false);
        return false;
    }
    if (!CryptDestroyHash(m_hHash)) {
        CExceptionImplEx<CDigestHash> error(s_szTaviSourceFile, __LINE__,
                                            CErrorIdSpec(static_cast<int>(GetLastError()), 2));
        LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, ToWide(error.what()));
        if (throwOnError) {
            throw error;
        }
        m_hHash = 0;
        m_Provider.ReleaseContext(false);
        m_pDigest.reset();
        return false;
    }
    m_hHash = 0;
    m_Provider.ReleaseContext(false);
    return true;
}

void CDigestHash::GetParam(CBlob& value, DWORD param, DWORD flags)
{
    TAVI_TRACE(L"GetParam");
    TAVI_TRY
    {
        if (m_hHash == 0) {
            TAVI_THROW(CDigestHash, CErrorIdSpec(kNoHash, 0));
        }
        DWORD size = 0;
        if (!CryptGetHashParam(m_hHash, param, nullptr, &size, flags)) {
            THROW_LAST_ERROR();
        }
        DWORD length = size;
        if (!CryptGetHashParam(m_hHash, param, value.GetBuffer(size), &length, flags)) {
            THROW_LAST_ERROR();
        }
    }
    TAVI_CATCH_WRAP(CDigestHash, kGetParamFailed, std::wstring())
}

void CDigestHash::SetParam(DWORD param, const BYTE* data, DWORD flags)
{
    TAVI_TRACE(L"SetParam");
    TAVI_TRY
    {
        if (m_hHash == 0) {
            TAVI_THROW(CDigestHash, CErrorIdSpec(kNoHash, 0));
        }
        if (!CryptSetHashParam(m_hHash, param, data, flags)) {
            THROW_LAST_ERROR();
        }
    }
    TAVI_CATCH_WRAP(CDigestHash, kSetParamFailed, std::wstring())
}

void CDigestHash::GetHashValue(CBlob& value, DWORD flags, bool keepOpen)
{
    if (keepOpen) {
        CDigestHash copy(*this);
        copy.GetHashValue(value, flags, false);
        return;
    }
    if (m_hHash != 0) {
        GetParam(value, HP_HASHVAL, flags);
        return;
    }
    if (m_pDigest) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_pDigest.get(), digest, &length) != 1) {
            TAVI_THROW(CDigestHash, CErrorIdSpec(kNoHash, 0));
        }
        value.assign(digest, digest + length);
        return;
    }
    TAVI_THROW(CDigestHash, CErrorIdSpec(kNoHash, 0));
}

void CDigestHash::SetHashValue(const CBlob& value, DWORD flags) { SetParam(HP_HASHVAL, value.GetData(), flags); }

void CDigestHash::SetHashValue(const BYTE* value, DWORD flags) { SetParam(HP_HASHVAL, value, flags); }

void CDigestHash::HashData(const BYTE* data, DWORD length, DWORD flags)
{
    TAVI_TRACE(L"HashData");
    TAVI_TRY
    {
        if (m_hHash != 0) {
            if (!CryptHashData(m_hHash, data, length, flags)) {
                THROW_LAST_ERROR();
            }
        } else if (m_pDigest) {
            if (EVP_DigestUpdate(m_pDigest.get(), data, length) != 1) {
                TAVI_THROW(CDigestHash, CErrorIdSpec(kNoHash, 0));
            }
        } else {
            TAVI_THROW(CDigestHash, CErrorIdSpec(kNoHash, 0));
        }
    }
    TAVI_CATCH_WRAP(CDigestHash, kHashDataFailed, std::wstring())
}

void CDigestHash::HashData(const CBlob& data, DWORD flags)
{
    HashData(data.GetData(), static_cast<DWORD>(data.GetSize()), flags);
}

void CDigestHash::SignHash(CBlob& signature, DWORD keySpec, DWORD flags, LPCWSTR description)
{
    TAVI_TRACE(L"SignHash");
    TAVI_TRY
    {
        if (m_hHash == 0) {
            TAVI_THROW(CDigestHash, CErrorIdSpec(kNoHash, 0));
        }
        DWORD size = 0;
        if (!CryptSignHashW(m_hHash, keySpec, description, flags, nullptr, &size)) {
            THROW_LAST_ERROR();
        }
        DWORD length = size + 1024;
        if (!CryptSignHashW(m_hHash, keySpec, description, flags, signature.GetBuffer(length), &length)) {
            THROW_LAST_ERROR();
        }
        signature.Resize(length);
    }
    TAVI_CATCH_WRAP(CDigestHash, kSignFailed, std::wstring())
}

BOOL CDigestHash::VerifySignature(const CBlob& signature, HCRYPTKEY publicKey, DWORD flags, LPCWSTR description)
{
    TAVI_TRACE(L"VerifySignature");
    TAVI_TRY
    {
        if (m_hHash == 0) {
            TAVI_THROW(CDigestHash, CErrorIdSpec(kNoHash, 0));
        }
        if (CryptVerifySignatureW(m_hHash, signature.GetData(), static_cast<DWORD>(signature.GetSize()), publicKey,
                                  description, flags)) {
            return TRUE;
        }
        if (GetLastError() == NTE_BAD_SIGNATURE) {
            return FALSE;
        }
        THROW_LAST_ERROR();
    }
    TAVI_CATCH_WRAP(CDigestHash, kVerifyFailed, std::wstring())
}

HCRYPTHASH CDigestHash::Duplicate(HCRYPTHASH hash, DWORD* reserved, DWORD flags)
{
    TAVI_TRACE(L"Duplicate");
    TAVI_TRY
    {
        if (hash == 0) {
            TAVI_THROW(CDigestHash, CErrorIdSpec(kNoHash, 0));
        }
        HCRYPTHASH copy = 0;
        if (!CryptDuplicateHash(hash, reserved, flags, &copy)) {
            THROW_LAST_ERROR();
        }
        return copy;
    }
    TAVI_CATCH_WRAP(CDigestHash, kDuplicateFailed, std::wstring())
}

} // namespace Tavi::Crypto
