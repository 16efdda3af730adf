// Inside the provider calls: our provider definitions, the handle tables of contexts, keys and
// hashes, and the key-container store. Not for use outside src/platform/capi.
#pragma once

#include "platform/capi/cryptprov.h"

#include <openssl/evp.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::capi::prov {

// ---- Helpers shared by the calls ------------------------------------------------------------------

// Sets the last error and returns FALSE.
BOOL Fail(DWORD code);
// Copies size bytes into the caller's buffer in CryptoAPI's two-call manner.
BOOL Answer(const void* value, size_t size, BYTE* data, DWORD* dataLen);
// Reverses bytes in place.
void ReverseBytes(BYTE* data, size_t size);

using PKeyPtr = std::shared_ptr<EVP_PKEY>;
PKeyPtr Wrap(EVP_PKEY* key); // takes ownership; null stays null

// A wiped string (PINs).
struct Secret {
    std::string value;
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { Wipe(); }
    void Set(std::string_view text);
    void Wipe();
    bool Empty() const { return value.empty(); }
};

// ---- Providers -------------------------------------------------------------------------------------

struct ProviderDef {
    OwnProviderInfo info;
    std::vector<PROV_ENUMALGS_EX> algs;
    ALG_ID signAlg;       // the signature pair's ALG_ID
    ALG_ID keyxAlg;       // the exchange pair's ALG_ID
    int keyNid;           // OpenSSL's key type (EVP_PKEY_RSA, the GOST key NIDs)
    DWORD keyIncrement;   // PP_*_KEYSIZE_INC
    ALG_ID defaultHash;
    bool gost;
};
const ProviderDef* FindProvider(const std::wstring& name);
const ProviderDef* FindProviderByType(DWORD type);
bool ProviderHasAlg(const ProviderDef& def, ALG_ID alg);
const PROV_ENUMALGS_EX* ProviderAlg(const ProviderDef& def, ALG_ID alg);

// The OpenSSL digest of a hash ALG_ID (null when unknown); the GOST ones through the gost engine.
const EVP_MD* DigestOf(ALG_ID alg);
// The key pair's ALG_ID for a public key of OpenSSL (0 when not one of ours).
ALG_ID KeyAlgOf(const ProviderDef* def, const EVP_PKEY* key, DWORD keySpec);

// ---- Contexts ------------------------------------------------------------------------------------------

struct Context {
    const ProviderDef* def = nullptr;
    bool verify = false;
    bool machine = false;
    bool silent = false;
    std::wstring container;       // empty for a verify context
    std::filesystem::path folder; // the container's folder

    std::mutex mutex; // guards what follows
    Secret pin;
    size_t algIndex = 0;
    std::vector<std::wstring> enumContainers;
    size_t containerIndex = 0;
    std::map<DWORD, PKeyPtr> unlocked; // private keys already opened, by key spec
};
using ContextPtr = std::shared_ptr<Context>;

// ---- Keys and hashes ------------------------------------------------------------------------------------

struct Key {
    ContextPtr ctx;
    ALG_ID alg = 0;
    DWORD spec = 0;       // AT_KEYEXCHANGE/AT_SIGNATURE for a container pair; 0 otherwise
    PKeyPtr pub;          // the public key (asymmetric keys)
    PKeyPtr priv;         // a private key held in memory (imported blobs); container pairs load theirs
    bool exportable = false;
    // Session keys.
    std::vector<BYTE> secret;
    std::vector<BYTE> iv;
    DWORD mode = CRYPT_MODE_CBC;
    DWORD padding = PKCS5_PADDING;
    std::shared_ptr<EVP_CIPHER_CTX> cipher; // running encryption or decryption
    bool encrypting = false;
    // A GOST agreement key: priv is the container's exchange pair, iv its UKM.
    PKeyPtr agreePeer;

    ~Key();
};
using KeyPtr = std::shared_ptr<Key>;

struct Hash {
    ContextPtr ctx;
    ALG_ID alg = 0;
    std::shared_ptr<EVP_MD_CTX> md;
    std::vector<BYTE> value; // set once finished
    bool finished = false;
};
using HashPtr = std::shared_ptr<Hash>;

// Handle tables: every handle is a distinct non-zero number.
template <typename T>
class HandleTable {
public:
    std::uintptr_t Add(std::shared_ptr<T> object);
    std::shared_ptr<T> Get(std::uintptr_t handle);
    std::shared_ptr<T> Remove(std::uintptr_t handle);

private:
    std::mutex m_mutex;
    std::map<std::uintptr_t, std::shared_ptr<T>> m_objects;
};
HandleTable<Key>& Keys();
HandleTable<Hash>& Hashes();
ContextPtr GetContext(HCRYPTPROV handle);

// The private key of a container pair, unlocked with the context's PIN or the prompt.
DWORD UnlockPrivate(Key& key, PKeyPtr& out);
// A PIN for a new protected pair: the context's own, else the prompt (never when silent).
DWORD ObtainNewPin(Context& ctx, std::string& pin);
// The private key of a key handle: its own or its container's.
DWORD PrivateOf(Key& key, PKeyPtr& out);
// The symmetric cipher of a session key (null when unknown).
const EVP_CIPHER* CipherOf(ALG_ID alg, size_t keyBytes);

// ---- GOST key blobs --------------------------------------------------------------------------------------

constexpr BYTE kGostBlobVersion = 0x20; // the blob version GOST key blobs carry
bool IsGostKey(const EVP_PKEY* key);
// PUBLICKEYBLOB of a GOST key: BLOBHEADER, {magic "MAG1", bit length of the point}, the DER of the
// key's parameters, the point as the public key's OCTET STRING holds it.
DWORD ExportGostPublic(const Key& key, std::vector<BYTE>& out);
DWORD ImportGostPublic(const BYTE* data, size_t size, PKeyPtr& out, ALG_ID& alg);
// Makes key the agreement of our own exchange pair with a peer's public key (a fresh random UKM).
DWORD MakeAgreement(Key& key, const PKeyPtr& own, const PKeyPtr& peer);
// SIMPLEBLOB of a GOST 28147-89 session key under an agreement key, and back.
DWORD WrapUnderAgreement(const Key& session, const Key& agreement, std::vector<BYTE>& out);
DWORD UnwrapUnderAgreement(const BYTE* data, size_t size, const Key& agreement, Key& session);

// ---- The key-container store -----------------------------------------------------------------------------

// <data>/csp/<user|machine>/<type>
std::filesystem::path TypeFolder(bool machine, DWORD type);
// The folder of a container; NTE_BAD_KEYSET_PARAM when the name cannot name one.
DWORD ContainerFolder(bool machine, DWORD type, const std::wstring& name, std::filesystem::path& out);
bool ContainerExists(const std::filesystem::path& folder);
DWORD CreateContainer(const std::filesystem::path& folder);
DWORD DeleteContainer(const std::filesystem::path& folder);
std::vector<std::wstring> ListContainers(bool machine, DWORD type);

struct StoredPair {
    PKeyPtr pub;
    bool protectedByPin = false;
    bool exportable = false;
};
DWORD WritePair(const std::filesystem::path& folder, DWORD spec, EVP_PKEY* key, const std::string* pin,
                bool exportable);
// NTE_NO_KEY when the container holds no such pair.
DWORD ReadPair(const std::filesystem::path& folder, DWORD spec, StoredPair& out);
// SCARD_W_WRONG_CHV for a wrong (or missing) PIN of a protected pair.
DWORD ReadPrivate(const std::filesystem::path& folder, DWORD spec, const std::string* pin, PKeyPtr& out);
DWORD WriteCertificate(const std::filesystem::path& folder, DWORD spec, const BYTE* data, size_t size);
// NTE_NOT_FOUND-like: CRYPT_E_NOT_FOUND when no certificate is kept.
DWORD ReadCertificate(const std::filesystem::path& folder, DWORD spec, std::vector<BYTE>& out);

// Appends the bytes of a plain structure or number (blob headers and fields, little-endian here).
template <typename T>
void AppendPod(std::vector<BYTE>& out, const T& value)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

} // namespace velmora::capi::prov
