// Key calls of our providers: generation, the container's pairs, parameters, key blobs, public key
// information, session-key encryption and random bytes.
#define OPENSSL_SUPPRESS_DEPRECATED 1 // RSA component access for the CryptoAPI key blobs

#include "platform/capi/cert_pubkey.h"
#include "platform/capi/prov_internal.h"
#include "platform/capi/dpapi.h"
#include "platform/win/winerror.h"

#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace velmora::capi::prov {

namespace {

constexpr DWORD kRsa1 = 0x31415352; // "RSA1"
constexpr DWORD kRsa2 = 0x32415352; // "RSA2"
constexpr DWORD kMinRsaBits = 1024;
constexpr DWORD kMaxRsaBits = 16384;
constexpr DWORD kDefaultRsaBits = 2048;

bool IsRsa(const EVP_PKEY* key) { return EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

// RC2 and RC4 live in OpenSSL's legacy provider: loaded on first need, for reading old data only.
void LoadLegacyCiphers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER_load(nullptr, "legacy");
        ERR_clear_error();
    });
}

PKeyPtr GenerateAsymmetric(const ProviderDef& def, DWORD bits)
{
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_id(def.keyNid, nullptr);
    EVP_PKEY* key = nullptr;
    bool ok = pctx != nullptr && EVP_PKEY_keygen_init(pctx) == 1;
    if (ok && def.keyNid == EVP_PKEY_RSA) {
        ok = EVP_PKEY_CTX_set_rsa_keygen_bits(pctx, static_cast<int>(bits)) == 1;
    } else if (ok) {
        ok = EVP_PKEY_CTX_ctrl_str(pctx, "paramset", "A") > 0;
    }
    ok = ok && EVP_PKEY_keygen(pctx, &key) == 1;
    EVP_PKEY_CTX_free(pctx);
    if (!ok) {
        EVP_PKEY_free(key);
        ERR_clear_error();
        return PKeyPtr();
    }
    return Wrap(key);
}

KeyPtr GetKey(HCRYPTKEY handle) { return Keys().Get(handle); }

BOOL Emit(const std::vector<BYTE>& bytes, BYTE* data, DWORD* dataLen) { return Answer(bytes.data(), bytes.size(), data, dataLen); }

void AppendLe(std::vector<BYTE>& out, const BIGNUM* bn, size_t bytes)
{
    std::vector<BYTE> le(bytes);
    BN_bn2lebinpad(bn, le.data(), static_cast<int>(bytes));
    out.insert(out.end(), le.begin(), le.end());
    OPENSSL_cleanse(le.data(), le.size());
}

DWORD KeyBits(const Key& key)
{
    if (key.pub) {
        if (key.ctx && key.ctx->def->gost) {
            const PROV_ENUMALGS_EX* alg = ProviderAlg(*key.ctx->def, key.alg);
            if (alg != nullptr) {
                return alg->dwDefaultLen;
            }
        }
        return static_cast<DWORD>(EVP_PKEY_get_bits(key.pub.get()));
    }
    return static_cast<DWORD>(key.secret.size() * 8);
}

DWORD ExportRsa(Key& key, BYTE type, std::vector<BYTE>& out)
{
    PKeyPtr source = key.pub;
    if (type == PRIVATEKEYBLOB) {
        if (!key.exportable) {
            return velmora::capi::NTE_BAD_KEY_STATE;
        }
        const DWORD error = PrivateOf(key, source);
        if (error != ERROR_SUCCESS) {
            return error;
        }
    }
    const RSA* rsa = EVP_PKEY_get0_RSA(source.get());
    if (rsa == nullptr) {
        return NTE_BAD_KEY;
    }
    const DWORD bits = static_cast<DWORD>(RSA_bits(rsa));
    const size_t bytes = (bits + 7) / 8;
    const BIGNUM* e = RSA_get0_e(rsa);
    BLOBHEADER header{type, CUR_BLOB_VERSION, 0, key.alg};
    RSAPUBKEY pub{type == PRIVATEKEYBLOB ? kRsa2 : kRsa1, bits, static_cast<DWORD>(BN_get_word(e))};
    AppendPod(out, header);
    AppendPod(out, pub);
    AppendLe(out, RSA_get0_n(rsa), bytes);
    if (type == PRIVATEKEYBLOB) {
        const size_t half = (bits + 15) / 16;
        AppendLe(out, RSA_get0_p(rsa), half);
        AppendLe(out, RSA_get0_q(rsa), half);
        AppendLe(out, RSA_get0_dmp1(rsa), half);
        AppendLe(out, RSA_get0_dmq1(rsa), half);
        AppendLe(out, RSA_get0_iqmp(rsa), half);
        AppendLe(out, RSA_get0_d(rsa), bytes);
    }
    return ERROR_SUCCESS;
}

BIGNUM* ReadLe(const BYTE*& p, size_t bytes)
{
    BIGNUM* bn = BN_lebin2bn(p, static_cast<int>(bytes), nullptr);
    p += bytes;
    return bn;
}

DWORD ImportRsa(const BYTE* data, DWORD size, Key& key)
{
    const size_t head = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
    if (size < head) {
        return NTE_BAD_DATA;
    }
    BLOBHEADER header{};
    RSAPUBKEY pub{};
    std::memcpy(&header, data, sizeof(header));
    std::memcpy(&pub, data + sizeof(header), sizeof(pub));
    const bool isPrivate = header.bType == PRIVATEKEYBLOB;
    if (pub.magic != (isPrivate ? kRsa2 : kRsa1) || pub.bitlen < 384 || pub.bitlen > kMaxRsaBits) {
        return NTE_BAD_DATA;
    }
    const size_t bytes = (pub.bitlen + 7) / 8;
    const size_t half = (pub.bitlen + 15) / 16;
    const size_t need = head + bytes + (isPrivate ? 5 * half + bytes : 0);
    if (size < need) {
        return NTE_BAD_DATA;
    }
    const BYTE* p = data + head;
    RSA* rsa = RSA_new();
    BIGNUM* n = ReadLe(p, bytes);
    BIGNUM* e = BN_new();
    BN_set_word(e, pub.pubexp);
    RSA_set0_key(rsa, n, e, nullptr);
    if (isPrivate) {
        BIGNUM* prime1 = ReadLe(p, half);
        BIGNUM* prime2 = ReadLe(p, half);
        BIGNUM* dp = ReadLe(p, half);
        BIGNUM* dq = ReadLe(p, half);
        BIGNUM* qinv = ReadLe(p, half);
        BIGNUM* d = ReadLe(p, bytes);
        RSA_set0_key(rsa, nullptr, nullptr, d);
        RSA_set0_factors(rsa, prime1, prime2);
        RSA_set0_crt_params(rsa, dp, dq, qinv);
    }
    EVP_PKEY* pkey = EVP_PKEY_new();
    EVP_PKEY_assign_RSA(pkey, rsa);
    key.pub = Wrap(pkey);
    if (isPrivate) {
        key.priv = key.pub;
    }
    key.alg = header.aiKeyAlg != 0 ? header.aiKeyAlg : CALG_RSA_KEYX;
    return ERROR_SUCCESS;
}

// RSA encryption of a few bytes (PKCS#1 v1.5, or OAEP), the result in CryptoAPI byte order.
DWORD RsaEncrypt(EVP_PKEY* key, bool oaep, const BYTE* data, size_t size, std::vector<BYTE>& out)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t length = 0;
    bool ok = ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, oaep ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_encrypt(ctx, nullptr, &length, data, size) == 1;
    if (ok) {
        out.resize(length);
        ok = EVP_PKEY_encrypt(ctx, out.data(), &length, data, size) == 1;
        out.resize(length);
    }
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        ERR_clear_error();
        return NTE_BAD_LEN;
    }
    ReverseBytes(out.data(), out.size());
    return ERROR_SUCCESS;
}

// The reverse: data in CryptoAPI byte order; a wrong key or padding gives NTE_BAD_DATA.
DWORD RsaDecrypt(EVP_PKEY* key, bool oaep, const BYTE* data, size_t size, std::vector<BYTE>& out)
{
    std::vector<BYTE> in(data, data + size);
    ReverseBytes(in.data(), in.size());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t length = 0;
    bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, oaep ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_decrypt(ctx, nullptr, &length, in.data(), in.size()) == 1;
    if (ok) {
        out.resize(length);
        ok = EVP_PKEY_decrypt(ctx, out.data(), &length, in.data(), in.size()) == 1;
        out.resize(length);
    }
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        ERR_clear_error();
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return NTE_BAD_DATA;
    }
    return ERROR_SUCCESS;
}

// The SubjectPublicKeyInfo of a key handle or a container pair as the layer's structure.
BOOL PublicKeyInfoOf(const EVP_PKEY* key, DWORD encoding, PCERT_PUBLIC_KEY_INFO info, DWORD* size)
{
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(const_cast<EVP_PKEY*>(key), &der);
    if (length <= 0) {
        ERR_clear_error();
        return Fail(NTE_BAD_KEY);
    }
    const BOOL ok = CryptDecodeObjectEx(encoding, X509_PUBLIC_KEY_INFO, der, static_cast<DWORD>(length), 0, nullptr,
                                        info, size);
    OPENSSL_free(der);
    return ok;
}

} // namespace

Key::~Key()
{
    if (!secret.empty()) {
        OPENSSL_cleanse(secret.data(), secret.size());
    }
}

template <typename T>
std::uintptr_t HandleTable<T>::Add(std::shared_ptr<T> object)
{
    static std::uintptr_t next = 0x100;
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uintptr_t handle = ++next;
    m_objects[handle] = std::move(object);
    return handle;
}

template <typename T>
std::shared_ptr<T> HandleTable<T>::Get(std::uintptr_t handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_objects.find(handle);
    return it == m_objects.end() ? std::shared_ptr<T>() : it->second;
}

template <typename T>
std::shared_ptr<T> HandleTable<T>::Remove(std::uintptr_t handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_objects.find(handle);
    if (it == m_objects.end()) {
        return std::shared_ptr<T>();
    }
    std::shared_ptr<T> object = std::move(it->second);
    m_objects.erase(it);
    return object;
}

template class HandleTable<Key>;
template class HandleTable<Hash>;

HandleTable<Key>& Keys()
{
    static HandleTable<Key> table;
    return table;
}

HandleTable<Hash>& Hashes()
{
    static HandleTable<Hash> table;
    return table;
}

const EVP_CIPHER* CipherOf(ALG_ID alg, size_t keyBytes)
{
    switch (alg) {
    case CALG_AES_128:
        return EVP_aes_128_cbc();
    case CALG_AES_192:
        return EVP_aes_192_cbc();
    case CALG_AES_256:
        return EVP_aes_256_cbc();
    case CALG_3DES:
        return EVP_des_ede3_cbc();
    case CALG_G28147:
        ::capi::LoadGostEngine();
        return EVP_get_cipherbynid(NID_id_Gost28147_89);
    case CALG_RC2:
    {
        LoadLegacyCiphers();
        static const EVP_CIPHER* rc2 = EVP_CIPHER_fetch(nullptr, "RC2-CBC", nullptr);
        return rc2;
    }
    case CALG_RC4:
    {
        LoadLegacyCiphers();
        (void)keyBytes;
        static const EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
        return rc4;
    }
    default:
        return nullptr;
    }
}

ALG_ID KeyAlgOf(const ProviderDef* def, const EVP_PKEY* key, DWORD keySpec)
{
    if (def != nullptr && keySpec != 0) {
        return keySpec == AT_SIGNATURE ? def->signAlg : def->keyxAlg;
    }
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        return keySpec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX;
    case NID_id_GostR3410_2001:
        return CALG_GR3410EL;
    case NID_id_GostR3410_2012_256:
        return CALG_GR3410_12_256;
    case NID_id_GostR3410_2012_512:
        return CALG_GR3410_12_512;
    default:
        return 0;
    }
}

} // namespace velmora::capi::prov

using namespace velmora::capi;
using namespace velmora::capi::prov;

BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey)
{
    const ContextPtr ctx = GetContext(hProv);
    if (!ctx) {
        return Fail(NTE_BAD_UID);
    }
    if (phKey == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const ProviderDef& def = *ctx->def;
    const DWORD bits = dwFlags >> 16;
    auto key = std::make_shared<Key>();
    key->ctx = ctx;
    key->exportable = (dwFlags & CRYPT_EXPORTABLE) != 0;
    DWORD spec = 0;
    if (Algid == AT_KEYEXCHANGE || Algid == def.keyxAlg) {
        spec = AT_KEYEXCHANGE;
    } else if (Algid == AT_SIGNATURE || Algid == def.signAlg) {
        spec = AT_SIGNATURE;
    }
    if (spec != 0) {
        DWORD length = bits;
        if (def.keyNid == EVP_PKEY_RSA) {
            length = bits == 0 ? kDefaultRsaBits : bits;
            if (length < kMinRsaBits || length > kMaxRsaBits || length % 8 != 0) {
                return Fail(NTE_BAD_FLAGS);
            }
        } else if (bits != 0 && bits != ProviderAlg(def, def.signAlg)->dwDefaultLen) {
            return Fail(NTE_BAD_FLAGS);
        }
        std::string pin;
        if (!ctx->verify && ((dwFlags & CRYPT_USER_PROTECTED) != 0 || !ctx->pin.Empty())) {
            const DWORD error = ObtainNewPin(*ctx, pin);
            if (error != ERROR_SUCCESS) {
                return Fail(error);
            }
        }
        PKeyPtr pair = GenerateAsymmetric(def, length);
        if (!pair) {
            OPENSSL_cleanse(pin.data(), pin.size());
            return Fail(NTE_FAIL);
        }
        key->spec = ctx->verify ? 0 : spec;
        key->alg = spec == AT_SIGNATURE ? def.signAlg : def.keyxAlg;
        key->pub = pair;
        if (ctx->verify) {
            key->priv = pair; // an ephemeral pair of a verify context lives in memory only
        } else {
            const DWORD error = WritePair(ctx->folder, spec, pair.get(), pin.empty() ? nullptr : &pin,
                                          key->exportable);
            OPENSSL_cleanse(pin.data(), pin.size());
            if (error != ERROR_SUCCESS) {
                return Fail(error);
            }
            // A certificate kept for the old pair does not belong to the new one.
            std::error_code ec;
            std::filesystem::remove(ctx->folder / (spec == AT_SIGNATURE ? "signature.cer" : "exchange.cer"), ec);
            std::lock_guard<std::mutex> lock(ctx->mutex);
            ctx->unlocked[spec] = pair;
        }
    } else {
        if (!ProviderHasAlg(def, Algid) || GET_ALG_CLASS(Algid) != ALG_CLASS_DATA_ENCRYPT || Algid == CALG_RC2 ||
            Algid == CALG_RC4) {
            return Fail(NTE_BAD_ALGID); // RC2 and RC4 are kept for reading old data only
        }
        const EVP_CIPHER* cipher = CipherOf(Algid, 0);
        if (cipher == nullptr) {
            return Fail(NTE_BAD_ALGID);
        }
        if (bits != 0 && bits != static_cast<DWORD>(EVP_CIPHER_get_key_length(cipher) * 8)) {
            return Fail(NTE_BAD_FLAGS);
        }
        key->alg = Algid;
        key->secret.resize(static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)));
        key->iv.assign(static_cast<size_t>(std::max(EVP_CIPHER_get_iv_length(cipher), 0)), 0);
        if (RAND_bytes(key->secret.data(), static_cast<int>(key->secret.size())) != 1) {
            return Fail(NTE_FAIL);
        }
    }
    *phKey = Keys().Add(std::move(key));
    return TRUE;
}

BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey)
{
    const ContextPtr ctx = GetContext(hProv);
    if (!ctx) {
        return Fail(NTE_BAD_UID);
    }
    if (phUserKey == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (dwKeySpec != AT_KEYEXCHANGE && dwKeySpec != AT_SIGNATURE) {
        return Fail(NTE_BAD_KEY);
    }
    if (ctx->verify) {
        return Fail(NTE_NO_KEY);
    }
    StoredPair stored;
    const DWORD error = ReadPair(ctx->folder, dwKeySpec, stored);
    if (error != ERROR_SUCCESS) {
        return Fail(error);
    }
    auto key = std::make_shared<Key>();
    key->ctx = ctx;
    key->spec = dwKeySpec;
    key->alg = KeyAlgOf(ctx->def, stored.pub.get(), dwKeySpec);
    key->pub = stored.pub;
    key->exportable = stored.exportable;
    *phUserKey = Keys().Add(std::move(key));
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY hKey)
{
    return Keys().Remove(hKey) ? TRUE : Fail(NTE_BAD_KEY);
}

BOOL CryptDuplicateKey(HCRYPTKEY hKey, DWORD* pdwReserved, DWORD dwFlags, HCRYPTKEY* phKey)
{
    if (pdwReserved != nullptr || dwFlags != 0 || phKey == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const KeyPtr key = GetKey(hKey);
    if (!key) {
        return Fail(NTE_BAD_KEY);
    }
    auto copy = std::make_shared<Key>();
    copy->ctx = key->ctx;
    copy->alg = key->alg;
    copy->spec = key->spec;
    copy->pub = key->pub;
    copy->priv = key->priv;
    copy->exportable = key->exportable;
    copy->secret = key->secret;
    copy->iv = key->iv;
    copy->mode = key->mode;
    copy->padding = key->padding;
    copy->agreePeer = key->agreePeer;
    *phKey = Keys().Add(std::move(copy));
    return TRUE;
}

BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags)
{
    const KeyPtr key = GetKey(hKey);
    if (!key) {
        return Fail(NTE_BAD_KEY);
    }
    if (dwFlags != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    const bool session = !key->secret.empty();
    switch (dwParam) {
    case KP_ALGID:
        return Answer(&key->alg, sizeof(ALG_ID), pbData, pdwDataLen);
    case KP_KEYLEN: {
        const DWORD bits = KeyBits(*key);
        return Answer(&bits, sizeof(bits), pbData, pdwDataLen);
    }
    case KP_BLOCKLEN: {
        DWORD bits = KeyBits(*key);
        if (session) {
            const EVP_CIPHER* cipher = CipherOf(key->alg, key->secret.size());
            bits = cipher != nullptr ? static_cast<DWORD>(EVP_CIPHER_get_block_size(cipher) * 8) : 0;
        }
        return Answer(&bits, sizeof(bits), pbData, pdwDataLen);
    }
    case KP_PERMISSIONS: {
        const DWORD permissions =
            CRYPT_ENCRYPT | CRYPT_DECRYPT | CRYPT_READ | CRYPT_WRITE | CRYPT_MAC | (key->exportable ? CRYPT_EXPORT : 0);
        return Answer(&permissions, sizeof(permissions), pbData, pdwDataLen);
    }
    case KP_IV:
    case KP_MODE:
    case KP_PADDING:
        if (dwParam == KP_IV && key->agreePeer) {
            return Answer(key->iv.data(), key->iv.size(), pbData, pdwDataLen); // the UKM
        }
        if (!session) {
            return Fail(NTE_BAD_TYPE);
        }
        if (dwParam == KP_IV) {
            return Answer(key->iv.data(), key->iv.size(), pbData, pdwDataLen);
        }
        return Answer(dwParam == KP_MODE ? &key->mode : &key->padding, sizeof(DWORD), pbData, pdwDataLen);
    case KP_CERTIFICATE: {
        if (key->spec == 0) {
            return Fail(SCARD_E_NO_SUCH_CERTIFICATE);
        }
        std::vector<BYTE> certificate;
        const DWORD error = ReadCertificate(key->ctx->folder, key->spec, certificate);
        if (error != ERROR_SUCCESS) {
            return Fail(error == static_cast<DWORD>(CRYPT_E_NOT_FOUND) ? SCARD_E_NO_SUCH_CERTIFICATE : error);
        }
        return Emit(certificate, pbData, pdwDataLen);
    }
    default:
        return Fail(NTE_BAD_TYPE);
    }
}

BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags)
{
    const KeyPtr key = GetKey(hKey);
    if (!key) {
        return Fail(NTE_BAD_KEY);
    }
    if (pbData == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    (void)dwFlags;
    const bool session = !key->secret.empty();
    switch (dwParam) {
    case KP_ALGID: {
        // An agreement key names how it wraps session keys: only the CryptoPro key wrap is made.
        ALG_ID alg = 0;
        std::memcpy(&alg, pbData, sizeof(alg));
        if (!key->agreePeer) {
            return Fail(NTE_BAD_TYPE);
        }
        if (alg != CALG_PRO_EXPORT && alg != CALG_G28147) {
            return Fail(NTE_BAD_ALGID);
        }
        key->alg = alg;
        return TRUE;
    }
    case KP_IV:
        if (!session && !key->agreePeer) { // an agreement key's IV is its UKM
            return Fail(NTE_BAD_TYPE);
        }
        std::memcpy(key->iv.data(), pbData, key->iv.size());
        key->cipher.reset();
        return TRUE;
    case KP_MODE:
    case KP_PADDING: {
        DWORD value = 0;
        std::memcpy(&value, pbData, sizeof(value));
        if (!session || (dwParam == KP_MODE && value != CRYPT_MODE_CBC) ||
            (dwParam == KP_PADDING && value != PKCS5_PADDING)) {
            return Fail(session ? NTE_BAD_DATA : NTE_BAD_TYPE);
        }
        return TRUE;
    }
    case KP_CERTIFICATE: {
        if (key->spec == 0) {
            return Fail(NTE_BAD_KEY);
        }
        // The certificate's DER length comes from its own header; it must carry the pair's key.
        const unsigned char* p = pbData;
        X509* certificate = d2i_X509(nullptr, &p, 1 << 20);
        if (certificate == nullptr) {
            ERR_clear_error();
            return Fail(NTE_BAD_DATA);
        }
        const size_t length = static_cast<size_t>(p - pbData);
        EVP_PKEY* certKey = X509_get0_pubkey(certificate);
        const bool matches = certKey != nullptr && EVP_PKEY_eq(certKey, key->pub.get()) == 1;
        X509_free(certificate);
        ERR_clear_error();
        if (!matches) {
            return Fail(NTE_BAD_PUBLIC_KEY);
        }
        const DWORD error = WriteCertificate(key->ctx->folder, key->spec, pbData, length);
        return error == ERROR_SUCCESS ? TRUE : Fail(error);
    }
    default:
        return Fail(NTE_BAD_TYPE);
    }
}

BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                    DWORD* pdwDataLen)
{
    const KeyPtr key = GetKey(hKey);
    if (!key) {
        return Fail(NTE_BAD_KEY);
    }
    if (pdwDataLen == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (dwFlags != 0 || (hExpKey != 0 && dwBlobType != SIMPLEBLOB)) {
        return Fail(NTE_BAD_FLAGS);
    }
    std::vector<BYTE> blob;
    switch (dwBlobType) {
    case SIMPLEBLOB: {
        // The session key under the recipient's RSA exchange key.
        const KeyPtr exchange = GetKey(hExpKey);
        if (exchange && exchange->agreePeer) {
            // A GOST 28147-89 key wrapped under a GOST agreement.
            if (!key->exportable) {
                return Fail(velmora::capi::NTE_BAD_KEY_STATE);
            }
            const DWORD error = WrapUnderAgreement(*key, *exchange, blob);
            if (error != ERROR_SUCCESS) {
                return Fail(error);
            }
            break;
        }
        if (key->secret.empty() || !exchange || !exchange->pub || !IsRsa(exchange->pub.get())) {
            return Fail(NTE_BAD_KEY);
        }
        if (!key->exportable) {
            return Fail(velmora::capi::NTE_BAD_KEY_STATE);
        }
        std::vector<BYTE> wrapped;
        const DWORD error = RsaEncrypt(exchange->pub.get(), false, key->secret.data(), key->secret.size(), wrapped);
        if (error != ERROR_SUCCESS) {
            return Fail(error);
        }
        AppendPod(blob, BLOBHEADER{SIMPLEBLOB, CUR_BLOB_VERSION, 0, key->alg});
        AppendPod(blob, CALG_RSA_KEYX);
        blob.insert(blob.end(), wrapped.begin(), wrapped.end());
        break;
    }
    case PUBLICKEYBLOB:
    case PRIVATEKEYBLOB: {
        if (dwBlobType == PUBLICKEYBLOB && IsGostKey(key->pub.get())) {
            const DWORD error = ExportGostPublic(*key, blob);
            if (error != ERROR_SUCCESS) {
                return Fail(error);
            }
            break;
        }
        if (!key->pub || !IsRsa(key->pub.get())) {
            return Fail(NTE_BAD_KEY);
        }
        const DWORD error = ExportRsa(*key, static_cast<BYTE>(dwBlobType), blob);
        if (error != ERROR_SUCCESS) {
            return Fail(error);
        }
        break;
    }
    case PLAINTEXTKEYBLOB: {
        if (key->secret.empty()) {
            return Fail(NTE_BAD_KEY);
        }
        if (!key->exportable) {
            return Fail(velmora::capi::NTE_BAD_KEY_STATE);
        }
        AppendPod(blob, BLOBHEADER{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, key->alg});
        AppendPod(blob, static_cast<DWORD>(key->secret.size()));
        blob.insert(blob.end(), key->secret.begin(), key->secret.end());
        break;
    }
    default:
        return Fail(NTE_BAD_TYPE);
    }
    const BOOL ok = Emit(blob, pbData, pdwDataLen);
    OPENSSL_cleanse(blob.data(), blob.size());
    return ok;
}

BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey)
{
    const ContextPtr ctx = GetContext(hProv);
    if (!ctx) {
        return Fail(NTE_BAD_UID);
    }
    if (pbData == nullptr || phKey == nullptr || dwDataLen < sizeof(BLOBHEADER)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    BLOBHEADER header{};
    std::memcpy(&header, pbData, sizeof(header));
    if (header.bVersion != CUR_BLOB_VERSION && !(ctx->def->gost && header.bVersion == kGostBlobVersion)) {
        return Fail(NTE_BAD_VER);
    }
    auto key = std::make_shared<Key>();
    key->ctx = ctx;
    key->exportable = (dwFlags & CRYPT_EXPORTABLE) != 0;
    const bool gostBlob = ctx->def->gost && header.bVersion == kGostBlobVersion;
    if (hPubKey != 0 && header.bType != SIMPLEBLOB && !(gostBlob && header.bType == PUBLICKEYBLOB)) {
        return Fail(NTE_BAD_KEY);
    }
    switch (header.bType) {
    case SIMPLEBLOB: {
        if (const KeyPtr agreement = hPubKey != 0 ? GetKey(hPubKey) : KeyPtr(); agreement && agreement->agreePeer) {
            const DWORD error = UnwrapUnderAgreement(pbData, dwDataLen, *agreement, *key);
            if (error != ERROR_SUCCESS) {
                return Fail(error);
            }
            break;
        }
        // Unwrapped with the given exchange key, else the container's own exchange pair.
        PKeyPtr exchange;
        DWORD error = ERROR_SUCCESS;
        if (hPubKey != 0) {
            const KeyPtr given = GetKey(hPubKey);
            error = given ? PrivateOf(*given, exchange) : NTE_BAD_KEY;
        } else {
            Key pair;
            pair.ctx = ctx;
            pair.spec = AT_KEYEXCHANGE;
            error = ctx->verify ? NTE_NO_KEY : UnlockPrivate(pair, exchange);
        }
        if (error != ERROR_SUCCESS) {
            return Fail(error);
        }
        const EVP_CIPHER* cipher = CipherOf(header.aiKeyAlg, 0);
        if (cipher == nullptr || !ProviderHasAlg(*ctx->def, header.aiKeyAlg) || !IsRsa(exchange.get())) {
            return Fail(NTE_BAD_ALGID);
        }
        const size_t head = sizeof(BLOBHEADER) + sizeof(ALG_ID);
        if (dwDataLen <= head) {
            return Fail(NTE_BAD_DATA);
        }
        error = RsaDecrypt(exchange.get(), false, pbData + head, dwDataLen - head, key->secret);
        if (error != ERROR_SUCCESS) {
            return Fail(error);
        }
        if (header.aiKeyAlg != CALG_RC2 && header.aiKeyAlg != CALG_RC4 &&
            key->secret.size() != static_cast<size_t>(EVP_CIPHER_get_key_length(cipher))) {
            return Fail(NTE_BAD_DATA);
        }
        key->alg = header.aiKeyAlg;
        key->iv.assign(static_cast<size_t>(std::max(EVP_CIPHER_get_iv_length(cipher), 0)), 0);
        break;
    }
    case PUBLICKEYBLOB:
    case PRIVATEKEYBLOB: {
        if (gostBlob && header.bType == PUBLICKEYBLOB) {
            // A peer's GOST public key; with our exchange key it becomes the agreement of the two.
            PKeyPtr peer;
            ALG_ID alg = 0;
            DWORD error = ImportGostPublic(pbData, dwDataLen, peer, alg);
            if (error == ERROR_SUCCESS && hPubKey != 0) {
                const KeyPtr own = GetKey(hPubKey);
                PKeyPtr pair;
                error = own ? PrivateOf(*own, pair) : NTE_BAD_KEY;
                error = error == ERROR_SUCCESS ? MakeAgreement(*key, pair, peer) : error;
            } else if (error == ERROR_SUCCESS) {
                key->pub = peer;
                key->alg = alg;
                key->exportable = true;
            }
            if (error != ERROR_SUCCESS) {
                return Fail(error);
            }
            break;
        }
        const DWORD error = ImportRsa(pbData, dwDataLen, *key);
        if (error != ERROR_SUCCESS) {
            return Fail(error);
        }
        break;
    }
    case PLAINTEXTKEYBLOB: {
        DWORD length = 0;
        if (dwDataLen < sizeof(BLOBHEADER) + sizeof(DWORD)) {
            return Fail(NTE_BAD_DATA);
        }
        std::memcpy(&length, pbData + sizeof(BLOBHEADER), sizeof(length));
        const EVP_CIPHER* cipher = CipherOf(header.aiKeyAlg, length);
        if (cipher == nullptr || !ProviderHasAlg(*ctx->def, header.aiKeyAlg)) {
            return Fail(NTE_BAD_ALGID);
        }
        if (length == 0 || length > 64 || dwDataLen - sizeof(BLOBHEADER) - sizeof(DWORD) < length) {
            return Fail(NTE_BAD_DATA);
        }
        const BYTE* secret = pbData + sizeof(BLOBHEADER) + sizeof(DWORD);
        key->alg = header.aiKeyAlg;
        key->secret.assign(secret, secret + length);
        key->iv.assign(static_cast<size_t>(std::max(EVP_CIPHER_get_iv_length(cipher), 0)), 0);
        break;
    }
    default:
        return Fail(NTE_BAD_TYPE);
    }
    *phKey = Keys().Add(std::move(key));
    return TRUE;
}

// Session keys: CBC (GOST 28147-89 in its engine's mode), streamed until Final. As CryptoAPI does,
// only the call with Final TRUE pads (encryption) or checks and strips the PKCS#5 padding
// (decryption); the calls before it take whole blocks and hand all of them back, so OpenSSL's own
// padding stays off (it would hold back the last block of every call).
static BOOL RunCipher(Key& key, bool encrypt, BOOL final, BYTE* data, DWORD* dataLen, DWORD bufferLen)
{
    const EVP_CIPHER* cipher = CipherOf(key.alg, key.secret.size());
    if (cipher == nullptr) {
        return Fail(NTE_BAD_ALGID);
    }
    if (encrypt && (key.alg == CALG_RC2 || key.alg == CALG_RC4)) {
        return Fail(NTE_BAD_ALGID); // reading old data only
    }
    const size_t block = static_cast<size_t>(std::max(EVP_CIPHER_get_block_size(cipher), 1));
    const size_t length = *dataLen;
    // Whole blocks, except the data that encryption pads.
    if (block > 1 && (!encrypt || !final) && length % block != 0) {
        return Fail(NTE_BAD_DATA);
    }
    const size_t total = encrypt && final && block > 1 ? (length / block + 1) * block : length;
    if (total > bufferLen) {
        *dataLen = static_cast<DWORD>(total);
        return Fail(ERROR_MORE_DATA);
    }
    if (!key.cipher || key.encrypting != encrypt) {
        key.cipher.reset(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        bool ok = EVP_CipherInit_ex(key.cipher.get(), cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_key_length(key.cipher.get(), static_cast<int>(key.secret.size())) == 1 &&
                  EVP_CipherInit_ex(key.cipher.get(), nullptr, nullptr, key.secret.data(),
                                    key.iv.empty() ? nullptr : key.iv.data(), encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(key.cipher.get(), 0) == 1;
        if (!ok) {
            key.cipher.reset();
            ERR_clear_error();
            return Fail(NTE_BAD_KEY);
        }
        key.encrypting = encrypt;
    }
    std::vector<BYTE> in(data, data + length);
    if (total > length) {
        in.resize(total, static_cast<BYTE>(total - length)); // PKCS#5: n bytes of value n
    }
    std::vector<BYTE> out(in.size() + block);
    int produced = 0;
    int tail = 0;
    bool ok = EVP_CipherUpdate(key.cipher.get(), out.data(), &produced, in.data(), static_cast<int>(in.size())) == 1;
    if (ok && final) {
        ok = EVP_CipherFinal_ex(key.cipher.get(), out.data() + produced, &tail) == 1;
        key.cipher.reset();
    }
    size_t result = static_cast<size_t>(produced + tail);
    if (ok && final && !encrypt && block > 1) {
        // The last block ends in n bytes of value n, 1 <= n <= block.
        const size_t pad = result == 0 ? 0 : out[result - 1];
        ok = pad >= 1 && pad <= block && pad <= result;
        BYTE differ = 0;
        for (size_t i = 0; ok && i < pad; ++i) {
            differ |= static_cast<BYTE>(out[result - 1 - i] ^ pad);
        }
        ok = ok && differ == 0;
        result = ok ? result - pad : 0;
    }
    OPENSSL_cleanse(in.data(), in.size());
    if (!ok) {
        key.cipher.reset();
        ERR_clear_error();
        OPENSSL_cleanse(out.data(), out.size());
        return Fail(NTE_BAD_DATA);
    }
    std::memcpy(data, out.data(), result);
    OPENSSL_cleanse(out.data(), out.size());
    *dataLen = static_cast<DWORD>(result);
    return TRUE;
}

BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen,
                  DWORD dwBufLen)
{
    const KeyPtr key = GetKey(hKey);
    if (!key) {
        return Fail(NTE_BAD_KEY);
    }
    if (hHash != 0 || (dwFlags & ~CRYPT_OAEP) != 0 || pdwDataLen == nullptr) {
        return Fail(hHash != 0 ? NTE_BAD_HASH : ERROR_INVALID_PARAMETER);
    }
    if (key->secret.empty() && key->pub && IsRsa(key->pub.get())) {
        // RSA key exchange: the whole data at once, the result in CryptoAPI byte order.
        const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key->pub.get()));
        if (pbData == nullptr) {
            *pdwDataLen = static_cast<DWORD>(modulus);
            return TRUE;
        }
        if (!Final) {
            return Fail(NTE_BAD_FLAGS);
        }
        if (dwBufLen < modulus) {
            *pdwDataLen = static_cast<DWORD>(modulus);
            return Fail(ERROR_MORE_DATA);
        }
        std::vector<BYTE> out;
        const DWORD error = RsaEncrypt(key->pub.get(), (dwFlags & CRYPT_OAEP) != 0, pbData, *pdwDataLen, out);
        if (error != ERROR_SUCCESS) {
            return Fail(error);
        }
        std::memcpy(pbData, out.data(), out.size());
        *pdwDataLen = static_cast<DWORD>(out.size());
        return TRUE;
    }
    if (key->secret.empty() || dwFlags != 0) {
        return Fail(key->secret.empty() ? NTE_BAD_KEY : NTE_BAD_FLAGS);
    }
    if (pbData == nullptr) {
        const EVP_CIPHER* cipher = CipherOf(key->alg, key->secret.size());
        const DWORD block = cipher != nullptr ? static_cast<DWORD>(EVP_CIPHER_get_block_size(cipher)) : 1;
        *pdwDataLen = Final && block > 1 ? (*pdwDataLen / block + 1) * block : *pdwDataLen;
        return TRUE;
    }
    return RunCipher(*key, true, Final, pbData, pdwDataLen, dwBufLen);
}

BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData, DWORD* pdwDataLen)
{
    const KeyPtr key = GetKey(hKey);
    if (!key) {
        return Fail(NTE_BAD_KEY);
    }
    if (hHash != 0 || (dwFlags & ~CRYPT_OAEP) != 0 || pdwDataLen == nullptr || pbData == nullptr) {
        return Fail(hHash != 0 ? NTE_BAD_HASH : ERROR_INVALID_PARAMETER);
    }
    if (key->secret.empty() && key->pub && IsRsa(key->pub.get())) {
        PKeyPtr priv;
        DWORD error = PrivateOf(*key, priv);
        if (error != ERROR_SUCCESS) {
            return Fail(error);
        }
        std::vector<BYTE> out;
        error = RsaDecrypt(priv.get(), (dwFlags & CRYPT_OAEP) != 0, pbData, *pdwDataLen, out);
        if (error != ERROR_SUCCESS) {
            return Fail(error);
        }
        std::memcpy(pbData, out.data(), out.size());
        *pdwDataLen = static_cast<DWORD>(out.size());
        OPENSSL_cleanse(out.data(), out.size());
        return TRUE;
    }
    if (key->secret.empty() || dwFlags != 0) {
        return Fail(key->secret.empty() ? NTE_BAD_KEY : NTE_BAD_FLAGS);
    }
    return RunCipher(*key, false, Final, pbData, pdwDataLen, *pdwDataLen);
}

BOOL CryptExportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwKeySpec, DWORD dwCertEncodingType,
                              PCERT_PUBLIC_KEY_INFO pInfo, DWORD* pcbInfo)
{
    return CryptExportPublicKeyInfoEx(hCryptProv, dwKeySpec, dwCertEncodingType, nullptr, 0, nullptr, pInfo, pcbInfo);
}

BOOL CryptExportPublicKeyInfoEx(HCRYPTPROV hCryptProv, DWORD dwKeySpec, DWORD dwCertEncodingType, LPSTR pszPublicKeyObjId,
                                DWORD dwFlags, void* pvAuxInfo, PCERT_PUBLIC_KEY_INFO pInfo, DWORD* pcbInfo)
{
    (void)pszPublicKeyObjId; // the key's own algorithm identifier is the only form we write
    if (dwFlags != 0 || pvAuxInfo != nullptr || pcbInfo == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    HCRYPTKEY handle = 0;
    if (!CryptGetUserKey(hCryptProv, dwKeySpec, &handle)) {
        return FALSE;
    }
    const KeyPtr key = Keys().Remove(handle);
    return PublicKeyInfoOf(key->pub.get(), dwCertEncodingType, pInfo, pcbInfo);
}

BOOL CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo,
                              HCRYPTKEY* phKey)
{
    return CryptImportPublicKeyInfoEx(hCryptProv, dwCertEncodingType, pInfo, 0, 0, nullptr, phKey);
}

BOOL CryptImportPublicKeyInfoEx(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo,
                                ALG_ID aiKeyAlg, DWORD dwFlags, void* pvAuxInfo, HCRYPTKEY* phKey)
{
    const ContextPtr ctx = GetContext(hCryptProv);
    if (!ctx) {
        return Fail(NTE_BAD_UID);
    }
    if (pInfo == nullptr || phKey == nullptr || dwFlags != 0 || pvAuxInfo != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    DWORD size = 0;
    if (!CryptEncodeObjectEx(dwCertEncodingType, X509_PUBLIC_KEY_INFO, pInfo, 0, nullptr, nullptr, &size)) {
        return FALSE;
    }
    std::vector<BYTE> der(size);
    if (!CryptEncodeObjectEx(dwCertEncodingType, X509_PUBLIC_KEY_INFO, pInfo, 0, nullptr, der.data(), &size)) {
        return FALSE;
    }
    if (ctx->def->gost) {
        ::capi::LoadGostEngine();
    }
    const unsigned char* p = der.data();
    PKeyPtr pub = Wrap(d2i_PUBKEY(nullptr, &p, static_cast<long>(size)));
    if (!pub) {
        ERR_clear_error();
        return Fail(NTE_BAD_PUBLIC_KEY);
    }
    auto key = std::make_shared<Key>();
    key->ctx = ctx;
    key->pub = pub;
    key->alg = aiKeyAlg != 0 ? aiKeyAlg : KeyAlgOf(nullptr, pub.get(), 0);
    key->exportable = true;
    *phKey = Keys().Add(std::move(key));
    return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer)
{
    if (!GetContext(hProv)) {
        return Fail(NTE_BAD_UID);
    }
    if (pbBuffer == nullptr && dwLen != 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (dwLen != 0 && RAND_bytes(pbBuffer, static_cast<int>(dwLen)) != 1) {
        ERR_clear_error();
        return Fail(NTE_FAIL);
    }
    return TRUE;
}

const evp_cipher_st* velmora::capi::SessionKeyCipher(ALG_ID algorithm)
{
    return prov::CipherOf(algorithm, 0);
}

BOOL velmora::capi::GetSessionKeySecret(HCRYPTKEY hKey, ALG_ID* pAlgId, std::vector<BYTE>& secret)
{
    const KeyPtr key = GetKey(hKey);
    if (!key || key->secret.empty() || pAlgId == nullptr) {
        return Fail(NTE_BAD_KEY);
    }
    *pAlgId = key->alg;
    secret = key->secret;
    return TRUE;
}

BOOL velmora::capi::AcquireProviderPrivateKey(HCRYPTPROV hProv, DWORD dwKeySpec, EVP_PKEY** ppKey)
{
    if (ppKey == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *ppKey = nullptr;
    const ContextPtr ctx = GetContext(hProv);
    if (!ctx) {
        return Fail(NTE_BAD_UID);
    }
    if (dwKeySpec != AT_KEYEXCHANGE && dwKeySpec != AT_SIGNATURE) {
        return Fail(NTE_BAD_KEY);
    }
    if (ctx->verify) {
        return Fail(NTE_NO_KEY);
    }
    Key key;
    key.ctx = ctx;
    key.spec = dwKeySpec;
    PKeyPtr priv;
    const DWORD error = PrivateOf(key, priv);
    if (error != ERROR_SUCCESS) {
        return Fail(error);
    }
    if (!priv || EVP_PKEY_up_ref(priv.get()) != 1) {
        return Fail(NTE_FAIL);
    }
    *ppKey = priv.get();
    return TRUE;
}
