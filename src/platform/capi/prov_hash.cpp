// Hash calls of our providers, and signing and verifying a hash value in CryptoAPI byte order.
#include "platform/capi/cert_pubkey.h"
#include "platform/capi/prov_internal.h"

#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include <cstring>

namespace velmora::capi::prov {

const EVP_MD* DigestOf(ALG_ID alg)
{
    switch (alg) {
    case CALG_MD5:
        return EVP_md5();
    case CALG_SHA1:
        return EVP_sha1();
    case CALG_SHA_256:
        return EVP_sha256();
    case CALG_SHA_384:
        return EVP_sha384();
    case CALG_SHA_512:
        return EVP_sha512();
    case CALG_GR3411:
        ::capi::LoadGostEngine();
        return EVP_get_digestbynid(NID_id_GostR3411_94);
    case CALG_GR3411_2012_256:
        ::capi::LoadGostEngine();
        return EVP_get_digestbynid(NID_id_GostR3411_2012_256);
    case CALG_GR3411_2012_512:
        ::capi::LoadGostEngine();
        return EVP_get_digestbynid(NID_id_GostR3411_2012_512);
    default:
        return nullptr;
    }
}

namespace {

HashPtr GetHash(HCRYPTHASH handle) { return Hashes().Get(handle); }

// Finishes the hash (once) and gives its value.
DWORD Finish(Hash& hash)
{
    if (hash.finished) {
        return ERROR_SUCCESS;
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash.md.get(), value, &length) != 1) {
        ERR_clear_error();
        return NTE_BAD_HASH_STATE;
    }
    hash.value.assign(value, value + length);
    hash.finished = true;
    return ERROR_SUCCESS;
}

// The signature (OpenSSL's byte order) of the hash value with key.
DWORD SignValue(const Hash& hash, EVP_PKEY* key, DWORD flags, std::vector<BYTE>* signature, size_t& length)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1;
    if (ok && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
        if (ok && (flags & CRYPT_NOHASHOID) == 0) {
            ok = EVP_PKEY_CTX_set_signature_md(ctx, DigestOf(hash.alg)) == 1;
        }
    }
    if (ok) {
        length = 0;
        ok = EVP_PKEY_sign(ctx, nullptr, &length, hash.value.data(), hash.value.size()) == 1;
    }
    if (ok && signature != nullptr) {
        signature->resize(length);
        ok = EVP_PKEY_sign(ctx, signature->data(), &length, hash.value.data(), hash.value.size()) == 1;
        signature->resize(length);
    }
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        ERR_clear_error();
        return NTE_BAD_KEY;
    }
    return ERROR_SUCCESS;
}

} // namespace
} // namespace velmora::capi::prov

using namespace velmora::capi;
using namespace velmora::capi::prov;

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash)
{
    const ContextPtr ctx = GetContext(hProv);
    if (!ctx) {
        return Fail(NTE_BAD_UID);
    }
    if (phHash == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (hKey != 0) {
        return Fail(NTE_BAD_KEY); // keyed hashes are not offered
    }
    if (dwFlags != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    const EVP_MD* md = GET_ALG_CLASS(Algid) == ALG_CLASS_HASH && ProviderHasAlg(*ctx->def, Algid) ? DigestOf(Algid)
                                                                                                 : nullptr;
    if (md == nullptr) {
        return Fail(NTE_BAD_ALGID);
    }
    auto hash = std::make_shared<Hash>();
    hash->ctx = ctx;
    hash->alg = Algid;
    hash->md.reset(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!hash->md || EVP_DigestInit_ex(hash->md.get(), md, nullptr) != 1) {
        ERR_clear_error();
        return Fail(NTE_BAD_ALGID);
    }
    *phHash = Hashes().Add(std::move(hash));
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags)
{
    const HashPtr hash = GetHash(hHash);
    if (!hash) {
        return Fail(NTE_BAD_HASH);
    }
    if (dwFlags != 0 || (pbData == nullptr && dwDataLen != 0)) {
        return Fail(dwFlags != 0 ? NTE_BAD_FLAGS : ERROR_INVALID_PARAMETER);
    }
    if (hash->finished) {
        return Fail(NTE_BAD_HASH_STATE);
    }
    if (dwDataLen != 0 && EVP_DigestUpdate(hash->md.get(), pbData, dwDataLen) != 1) {
        ERR_clear_error();
        return Fail(NTE_BAD_HASH_STATE);
    }
    return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags)
{
    const HashPtr hash = GetHash(hHash);
    if (!hash) {
        return Fail(NTE_BAD_HASH);
    }
    if (dwFlags != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    switch (dwParam) {
    case HP_ALGID:
        return Answer(&hash->alg, sizeof(ALG_ID), pbData, pdwDataLen);
    case HP_HASHSIZE: {
        const DWORD size = static_cast<DWORD>(EVP_MD_get_size(DigestOf(hash->alg)));
        return Answer(&size, sizeof(size), pbData, pdwDataLen);
    }
    case HP_HASHVAL: {
        if (pbData == nullptr) {
            const DWORD size = static_cast<DWORD>(EVP_MD_get_size(DigestOf(hash->alg)));
            return Answer(nullptr, size, nullptr, pdwDataLen);
        }
        const DWORD error = Finish(*hash);
        if (error != ERROR_SUCCESS) {
            return Fail(error);
        }
        return Answer(hash->value.data(), hash->value.size(), pbData, pdwDataLen);
    }
    default:
        return Fail(NTE_BAD_TYPE);
    }
}

BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags)
{
    const HashPtr hash = GetHash(hHash);
    if (!hash) {
        return Fail(NTE_BAD_HASH);
    }
    if (dwParam != HP_HASHVAL) {
        return Fail(NTE_BAD_TYPE);
    }
    if (pbData == nullptr || dwFlags != 0) {
        return Fail(pbData == nullptr ? ERROR_INVALID_PARAMETER : NTE_BAD_FLAGS);
    }
    const size_t size = static_cast<size_t>(EVP_MD_get_size(DigestOf(hash->alg)));
    hash->value.assign(pbData, pbData + size);
    hash->finished = true;
    return TRUE;
}

BOOL CryptDuplicateHash(HCRYPTHASH hHash, DWORD* pdwReserved, DWORD dwFlags, HCRYPTHASH* phHash)
{
    if (pdwReserved != nullptr || dwFlags != 0 || phHash == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const HashPtr hash = GetHash(hHash);
    if (!hash) {
        return Fail(NTE_BAD_HASH);
    }
    auto copy = std::make_shared<Hash>();
    copy->ctx = hash->ctx;
    copy->alg = hash->alg;
    copy->value = hash->value;
    copy->finished = hash->finished;
    copy->md.reset(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The running state itself is copied, so the copy goes on from the same point.
    if (!copy->md || EVP_MD_CTX_copy_ex(copy->md.get(), hash->md.get()) != 1) {
        ERR_clear_error();
        return Fail(NTE_FAIL);
    }
    *phHash = Hashes().Add(std::move(copy));
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hHash)
{
    return Hashes().Remove(hHash) ? TRUE : Fail(NTE_BAD_HASH);
}

BOOL CryptSignHashW(HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR szDescription, DWORD dwFlags, BYTE* pbSignature,
                    DWORD* pdwSigLen)
{
    (void)szDescription; // not part of the signature (as CryptoAPI's providers ignore it)
    const HashPtr hash = GetHash(hHash);
    if (!hash) {
        return Fail(NTE_BAD_HASH);
    }
    if (pdwSigLen == nullptr || (dwFlags & ~CRYPT_NOHASHOID) != 0) {
        return Fail(pdwSigLen == nullptr ? ERROR_INVALID_PARAMETER : NTE_BAD_FLAGS);
    }
    if (dwKeySpec != AT_KEYEXCHANGE && dwKeySpec != AT_SIGNATURE) {
        return Fail(NTE_BAD_ALGID);
    }
    if (hash->ctx->verify) {
        return Fail(NTE_NO_KEY);
    }
    Key pair;
    pair.ctx = hash->ctx;
    pair.spec = dwKeySpec;
    PKeyPtr key;
    DWORD error = UnlockPrivate(pair, key);
    if (error != ERROR_SUCCESS) {
        return Fail(error);
    }
    error = Finish(*hash);
    if (error != ERROR_SUCCESS) {
        return Fail(error);
    }
    size_t length = 0;
    std::vector<BYTE> signature;
    error = SignValue(*hash, key.get(), dwFlags, pbSignature != nullptr ? &signature : nullptr, length);
    if (error != ERROR_SUCCESS) {
        return Fail(error);
    }
    if (pbSignature == nullptr) {
        *pdwSigLen = static_cast<DWORD>(length);
        return TRUE;
    }
    ReverseBytes(signature.data(), signature.size());
    return Answer(signature.data(), signature.size(), pbSignature, pdwSigLen);
}

BOOL CryptVerifySignatureW(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen, HCRYPTKEY hPubKey,
                           LPCWSTR szDescription, DWORD dwFlags)
{
    (void)szDescription;
    const HashPtr hash = GetHash(hHash);
    if (!hash) {
        return Fail(NTE_BAD_HASH);
    }
    const KeyPtr key = Keys().Get(hPubKey);
    if (!key || !key->pub) {
        return Fail(NTE_BAD_KEY);
    }
    if (pbSignature == nullptr || (dwFlags & ~CRYPT_NOHASHOID) != 0) {
        return Fail(pbSignature == nullptr ? ERROR_INVALID_PARAMETER : NTE_BAD_FLAGS);
    }
    DWORD error = Finish(*hash);
    if (error != ERROR_SUCCESS) {
        return Fail(error);
    }
    std::vector<BYTE> signature(pbSignature, pbSignature + dwSigLen);
    ReverseBytes(signature.data(), signature.size());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key->pub.get(), nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1;
    if (ok && EVP_PKEY_get_base_id(key->pub.get()) == EVP_PKEY_RSA) {
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
        if (ok && (dwFlags & CRYPT_NOHASHOID) == 0) {
            ok = EVP_PKEY_CTX_set_signature_md(ctx, DigestOf(hash->alg)) == 1;
        }
    }
    if (!ok) {
        EVP_PKEY_CTX_free(ctx);
        ERR_clear_error();
        return Fail(NTE_BAD_KEY);
    }
    const int verified =
        EVP_PKEY_verify(ctx, signature.data(), signature.size(), hash->value.data(), hash->value.size());
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    return verified == 1 ? TRUE : Fail(NTE_BAD_SIGNATURE);
}
