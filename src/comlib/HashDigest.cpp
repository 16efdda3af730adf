#include "comlib/HashDigest.h"

#include "comlib/ProvInfosFiltered.h"
#include "core/base/tavi_exception.h"
#include "platform/capi/cert_pubkey.h"

#include <openssl/err.h>
#include <openssl/evp.h>

TAVI_SOURCE_FILE("comlib/HashDigest")

namespace {

constexpr int kErrorCreateHash = 536;
constexpr int kErrorNoHash = 535;
constexpr DWORD kOpenSslFailure = 0x80090020u; // NTE_FAIL

bool Offers(const Tavi::Crypto::CProvInfo& provider, ALG_ID algId)
{
    for (const Tavi::Crypto::CAlgInfo& alg : provider.m_HashAlgs)
        if (alg.aiAlgid == algId)
            return true;
    return false;
}

const EVP_MD* DigestOf(ALG_ID algId)
{
    switch (algId) {
    case CALG_SHA1:
        return EVP_sha1();
    case CALG_SHA_256:
        return EVP_sha256();
    case CALG_SHA_384:
        return EVP_sha384();
    case CALG_SHA_512:
        return EVP_sha512();
    case CALG_MD5:
        return EVP_md5();
    case CALG_GR3411:
        capi::LoadGostEngine();
        return EVP_get_digestbyname("md_gost94");
    case CALG_GR3411_2012_256:
        capi::LoadGostEngine();
        return EVP_get_digestbyname("md_gost12_256");
    case CALG_GR3411_2012_512:
        capi::LoadGostEngine();
        return EVP_get_digestbyname("md_gost12_512");
    default:
        return nullptr;
    }
}

[[noreturn]] void ThrowCreate(DWORD code)
{
    Tavi::CExceptionImplEx<CHashDigest> inner(s_szTaviSourceFile, __LINE__,
                                              Tavi::CErrorIdSpec(static_cast<int>(code), 2));
    TAVI_THROW(CHashDigest, inner, Tavi::CErrorIdSpec(kErrorCreateHash, 0));
}

} // namespace

CHashDigest::CHashDigest() = default;

CHashDigest::~CHashDigest()
{
    EVP_MD_CTX_free(m_ctx);
}

void CHashDigest::Create(ALG_ID algId, const Tavi::Crypto::CProvInfo* provider)
{
    if (provider) {
        if (!Offers(*provider, algId))
            ThrowCreate(NTE_BAD_ALGID_CODE);
    } else {
        // The first known CryptoAPI provider that offers the algorithm.
        Tavi::Crypto::CProvInfos list;
        ReadProvInfosFiltered(list, Tavi::Crypto::PROVINFO_ALGORITHMS, false, std::wstring(), true);
        bool found = false;
        for (const Tavi::Crypto::CProvInfo& info : list)
            if (info.m_dwKind == Tavi::Crypto::PROVINFO_KIND_CAPI && Offers(info, algId)) {
                found = true;
                break;
            }
        if (!found)
            ThrowCreate(NTE_BAD_ALGID_CODE);
    }
    const EVP_MD* md = DigestOf(algId);
    if (!md)
        ThrowCreate(NTE_BAD_ALGID_CODE);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        ERR_clear_error();
        ThrowCreate(kOpenSslFailure);
    }
    EVP_MD_CTX_free(m_ctx);
    m_ctx = ctx;
    m_algId = algId;
}

void CHashDigest::HashData(const unsigned char* data, size_t size)
{
    if (!m_ctx)
        TAVI_THROW(CHashDigest, Tavi::CErrorIdSpec(kErrorNoHash, 0));
    if (EVP_DigestUpdate(m_ctx, data, size) != 1) {
        ERR_clear_error();
        TAVI_THROW(CHashDigest, Tavi::CErrorIdSpec(static_cast<int>(kOpenSslFailure), 2));
    }
}

Tavi::CBlob CHashDigest::GetHashValue() const
{
    if (!m_ctx)
        TAVI_THROW(CHashDigest, Tavi::CErrorIdSpec(kErrorNoHash, 0));
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = copy && EVP_MD_CTX_copy_ex(copy, m_ctx) == 1 && EVP_DigestFinal_ex(copy, digest, &length) == 1;
    EVP_MD_CTX_free(copy);
    if (!ok) {
        ERR_clear_error();
        TAVI_THROW(CHashDigest, Tavi::CErrorIdSpec(static_cast<int>(kOpenSslFailure), 2));
    }
    Tavi::CBlob value;
    value.Assign(digest, length);
    return value;
}
