// The OpenSSL ENGINE "pkcs11" (engine_pkcs11.so): private keys of PKCS#11 tokens as OpenSSL keys
// whose private operations run on the token. Loaded through OpenSSL's "dynamic" ENGINE; its
// control commands are
//   MODULE_PATH      the PKCS#11 module (a path, or a name as dlopen finds it)
//   SKIP_FINALIZING  1: never call C_Finalize (another part of the process owns the module)
//   LOGIN            a PIN (UTF-8) for keys loaded without one
// A module the process has already loaded and initialised is reused as it is: no second
// C_Initialize. C_Finalize is called only for a module this ENGINE initialised itself, and never
// with SKIP_FINALIZING.
//
// ENGINE_load_private_key takes "id_<hex CKA_ID>" or "label_<CKA_LABEL>" (a "model\" prefix is
// ignored) and, as callback data, three pointers: the PIN (UTF-8), unused, the token's serial
// number (both may be null; an empty serial number takes the first token holding the key).
// RSA keys sign and decrypt with CKM_RSA_PKCS (CKM_RSA_X_509 for the unpadded forms OpenSSL uses
// for PSS and OAEP), EC keys sign with CKM_ECDSA, GOST R 34.10-2012 keys sign with CKM_GOSTR3410
// over a digest computed by OpenSSL (the gost engine's digests); the token gets the digest in the
// byte order the gost engine signs it and gives the signature in the gost engine's form.
//
// The ENGINE interface is deprecated in OpenSSL 3; this file is compiled with those warnings off.
#include <p11-kit/pkcs11.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* kEngineId = "pkcs11";
constexpr const char* kEngineName = "Velmora PKCS#11 token keys";

enum : unsigned { kCmdModulePath = ENGINE_CMD_BASE, kCmdSkipFinalizing, kCmdLogin };

const ENGINE_CMD_DEFN kCommands[] = {
    {kCmdModulePath, "MODULE_PATH", "The PKCS#11 module: a path, or a name that dlopen finds",
     ENGINE_CMD_FLAG_STRING},
    {kCmdSkipFinalizing, "SKIP_FINALIZING", "1: never finalise the module", ENGINE_CMD_FLAG_NUMERIC},
    {kCmdLogin, "LOGIN", "The PIN (UTF-8) for keys loaded without one", ENGINE_CMD_FLAG_STRING},
    {0, nullptr, nullptr, 0}};

// The callback data of ENGINE_load_private_key.
struct LoadData {
    const char* pin;
    void* reserved;
    const char* serial;
};

void Wipe(std::string& s)
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

void Fail(const char* what, CK_RV rv = CKR_OK)
{
    ERR_raise_data(ERR_LIB_ENGINE, ENGINE_R_FAILED_LOADING_PRIVATE_KEY, rv == CKR_OK ? "%s" : "%s (PKCS#11: 0x%08lx)",
                   what, static_cast<unsigned long>(rv));
}

// One module as this ENGINE uses it: kept loaded while an ENGINE or a key refers to it.
struct Module {
    void* handle = nullptr;
    CK_FUNCTION_LIST_PTR f = nullptr;
    bool initialisedHere = false;
    bool skipFinalizing = false;

    Module() = default;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module()
    {
        if (f && initialisedHere && !skipFinalizing)
            f->C_Finalize(nullptr);
        if (handle)
            dlclose(handle);
    }
};

std::shared_ptr<Module> OpenModule(const std::string& path, bool skipFinalizing)
{
    auto m = std::make_shared<Module>();
    m->skipFinalizing = skipFinalizing;
    m->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    const bool wasLoaded = m->handle != nullptr;
    if (!wasLoaded)
        m->handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m->handle) {
        Fail("cannot load the PKCS#11 module");
        return nullptr;
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m->handle, "C_GetFunctionList"));
    if (!getList || getList(&m->f) != CKR_OK || !m->f) {
        m->f = nullptr;
        Fail("the module has no PKCS#11 function list");
        return nullptr;
    }
    // A module loaded and initialised by another part of the process is used as it is.
    bool initialise = !wasLoaded;
    if (wasLoaded) {
        CK_INFO info;
        initialise = m->f->C_GetInfo(&info) == CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (initialise) {
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        CK_RV rv = m->f->C_Initialize(&args);
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
            Fail("C_Initialize failed", rv);
            m->f = nullptr;
            return nullptr;
        }
        m->initialisedHere = rv == CKR_OK;
    }
    return m;
}

// The state of one ENGINE, kept in its ex_data. OpenSSL 3 lets a dynamic ENGINE library be bound
// once at a time, so the one ENGINE (kept in OpenSSL's list) serves every module of the process:
// each MODULE_PATH adds one, and keys are sought in the modules newest first.
struct EngineState {
    std::mutex mutex;
    std::string pendingPath;
    bool skipFinalizing = false;
    bool initialised = false;
    std::string loginPin;
    std::vector<std::pair<std::string, std::shared_ptr<Module>>> modules; // newest first

    ~EngineState() { Wipe(loginPin); }

    // Opens the pending module (once per path) and puts it first.
    bool AddPending()
    {
        if (pendingPath.empty())
            return !modules.empty();
        auto it = std::find_if(modules.begin(), modules.end(),
                               [this](const auto& entry) { return entry.first == pendingPath; });
        std::pair<std::string, std::shared_ptr<Module>> entry;
        if (it != modules.end()) {
            entry = *it;
            modules.erase(it);
        } else {
            entry = {pendingPath, OpenModule(pendingPath, skipFinalizing)};
            if (!entry.second)
                return false;
        }
        entry.second->skipFinalizing = entry.second->skipFinalizing || skipFinalizing;
        modules.insert(modules.begin(), entry);
        pendingPath.clear();
        return true;
    }
};

int g_engineIndex = -1;
int g_rsaIndex = -1;
int g_ecIndex = -1;
std::once_flag g_indexOnce;

EngineState* State(ENGINE* e) { return static_cast<EngineState*>(ENGINE_get_ex_data(e, g_engineIndex)); }

// One token key: its own session (logged in while the key lives) on the module.
struct TokenKey {
    std::shared_ptr<Module> module;
    std::mutex mutex;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    std::string pin;

    TokenKey() = default;
    TokenKey(const TokenKey&) = delete;
    TokenKey& operator=(const TokenKey&) = delete;
    ~TokenKey()
    {
        Wipe(pin);
        if (session != CK_INVALID_HANDLE)
            module->f->C_CloseSession(session);
    }

    CK_RV Login()
    {
        CK_RV rv = module->f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()),
                                      static_cast<CK_ULONG>(pin.size()));
        return rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_OK : rv;
    }

    // One C_SignInit/C_Sign or C_DecryptInit/C_Decrypt; a session that lost its login (another
    // user of the token logged out) logs in again once.
    CK_RV Run(bool sign, CK_MECHANISM_TYPE mechanism, const unsigned char* in, size_t inLen, Bytes& out)
    {
        std::lock_guard lock(mutex);
        CK_MECHANISM mech{mechanism, nullptr, 0};
        for (int attempt = 0;; ++attempt) {
            CK_RV rv = sign ? module->f->C_SignInit(session, &mech, object)
                            : module->f->C_DecryptInit(session, &mech, object);
            if (rv == CKR_USER_NOT_LOGGED_IN && attempt == 0 && !pin.empty() && Login() == CKR_OK)
                continue;
            if (rv != CKR_OK)
                return rv;
            CK_ULONG len = 0;
            auto* data = const_cast<CK_BYTE_PTR>(in);
            rv = sign ? module->f->C_Sign(session, data, static_cast<CK_ULONG>(inLen), nullptr, &len)
                      : module->f->C_Decrypt(session, data, static_cast<CK_ULONG>(inLen), nullptr, &len);
            if (rv != CKR_OK)
                return rv;
            out.assign(len, 0);
            rv = sign ? module->f->C_Sign(session, data, static_cast<CK_ULONG>(inLen), out.data(), &len)
                      : module->f->C_Decrypt(session, data, static_cast<CK_ULONG>(inLen), out.data(), &len);
            out.resize(rv == CKR_OK ? len : 0);
            return rv;
        }
    }
};

void FreeTokenKey(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<TokenKey*>(ptr); }

void FreeEngineState(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<EngineState*>(ptr); }

void MakeIndexes()
{
    std::call_once(g_indexOnce, [] {
        g_engineIndex = ENGINE_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeEngineState);
        g_rsaIndex = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeTokenKey);
        g_ecIndex = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeTokenKey);
    });
}

// ---- attributes ------------------------------------------------------------------------------

bool ReadAttribute(const TokenKey& key, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Bytes& out)
{
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (key.module->f->C_GetAttributeValue(key.session, object, &a, 1) != CKR_OK ||
        a.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return false;
    out.assign(a.ulValueLen, 0);
    a.pValue = out.data();
    if (key.module->f->C_GetAttributeValue(key.session, object, &a, 1) != CKR_OK)
        return false;
    out.resize(a.ulValueLen);
    return true;
}

std::vector<CK_OBJECT_HANDLE> Find(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls,
                                   const Bytes& id, const std::string& label)
{
    std::vector<CK_ATTRIBUTE> tmpl;
    tmpl.push_back({CKA_CLASS, &cls, sizeof cls});
    if (!id.empty())
        tmpl.push_back({CKA_ID, const_cast<unsigned char*>(id.data()), static_cast<CK_ULONG>(id.size())});
    if (!label.empty())
        tmpl.push_back({CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())});
    std::vector<CK_OBJECT_HANDLE> found;
    if (f->C_FindObjectsInit(session, tmpl.data(), static_cast<CK_ULONG>(tmpl.size())) != CKR_OK)
        return found;
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG n = 0;
    while (f->C_FindObjects(session, batch, 16, &n) == CKR_OK && n > 0)
        found.insert(found.end(), batch, batch + n);
    f->C_FindObjectsFinal(session);
    return found;
}

std::string Trimmed(const unsigned char* field, size_t size)
{
    std::string s(reinterpret_cast<const char*>(field), size);
    s.erase(std::find(s.begin(), s.end(), '\0'), s.end());
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// ---- RSA -------------------------------------------------------------------------------------

TokenKey* RsaKey(RSA* rsa) { return static_cast<TokenKey*>(RSA_get_ex_data(rsa, g_rsaIndex)); }

CK_MECHANISM_TYPE RsaMechanism(int padding)
{
    switch (padding) {
    case RSA_PKCS1_PADDING:
        return CKM_RSA_PKCS;
    case RSA_NO_PADDING:
        return CKM_RSA_X_509;
    default:
        return CK_UNAVAILABLE_INFORMATION;
    }
}

int RsaPrivate(bool sign, int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    TokenKey* key = RsaKey(rsa);
    CK_MECHANISM_TYPE mechanism = RsaMechanism(padding);
    if (!key || mechanism == CK_UNAVAILABLE_INFORMATION) {
        Fail("unsupported RSA padding for a token key");
        return -1;
    }
    Bytes out;
    CK_RV rv = key->Run(sign, mechanism, from, static_cast<size_t>(flen), out);
    if (rv != CKR_OK || out.size() > static_cast<size_t>(RSA_size(rsa))) {
        Fail(sign ? "the token did not sign" : "the token did not decrypt", rv);
        return -1;
    }
    std::memcpy(to, out.data(), out.size());
    OPENSSL_cleanse(out.data(), out.size());
    return static_cast<int>(out.size());
}

int RsaPrivEnc(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    return RsaPrivate(true, flen, from, to, rsa, padding);
}

int RsaPrivDec(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    return RsaPrivate(false, flen, from, to, rsa, padding);
}

RSA_METHOD* RsaMethod()
{
    static RSA_METHOD* method = [] {
        RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        RSA_meth_set1_name(m, "PKCS#11 token RSA");
        RSA_meth_set_priv_enc(m, RsaPrivEnc);
        RSA_meth_set_priv_dec(m, RsaPrivDec);
        return m;
    }();
    return method;
}

// ---- EC --------------------------------------------------------------------------------------

ECDSA_SIG* EcSignSig(const unsigned char* dgst, int dlen, const BIGNUM*, const BIGNUM*, EC_KEY* ec)
{
    auto* key = static_cast<TokenKey*>(EC_KEY_get_ex_data(ec, g_ecIndex));
    if (!key) {
        Fail("not a token key");
        return nullptr;
    }
    Bytes out;
    CK_RV rv = key->Run(true, CKM_ECDSA, dgst, static_cast<size_t>(dlen), out);
    if (rv != CKR_OK || out.empty() || out.size() % 2 != 0) {
        Fail("the token did not sign", rv);
        return nullptr;
    }
    const int half = static_cast<int>(out.size() / 2);
    BIGNUM* r = BN_bin2bn(out.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(out.data() + half, half, nullptr);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    if (!r || !s || !sig || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return nullptr;
    }
    return sig;
}

EC_KEY_METHOD* EcMethod()
{
    static EC_KEY_METHOD* method = [] {
        EC_KEY_METHOD* m = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
        int (*sign)(int, const unsigned char*, int, unsigned char*, unsigned int*, const BIGNUM*, const BIGNUM*,
                    EC_KEY*) = nullptr;
        int (*setup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
        EC_KEY_METHOD_get_sign(EC_KEY_OpenSSL(), &sign, &setup, nullptr);
        EC_KEY_METHOD_set_sign(m, sign, setup, EcSignSig);
        return m;
    }();
    return method;
}

// ---- GOST R 34.10-2012 -----------------------------------------------------------------------
// The gost engine's key methods with the signing step sent to the token for token keys; keys of
// the gost engine itself keep its own signing.

ENGINE* GostEngine()
{
    static ENGINE* gost = [] {
        ENGINE_load_builtin_engines();
        ENGINE* g = ENGINE_by_id("gost");
        if (g && ENGINE_init(g) == 1) {
            ENGINE_set_default(g, ENGINE_METHOD_ALL);
        } else if (g) {
            ENGINE_free(g);
            g = nullptr;
        }
        ERR_clear_error();
        return g; // the functional reference keeps it for the life of the process
    }();
    return gost;
}

const int kGostNids[] = {NID_id_GostR3410_2012_256, NID_id_GostR3410_2012_512};

struct GostMethods {
    EVP_PKEY_METHOD* ours = nullptr;
    int (*signInit)(EVP_PKEY_CTX*) = nullptr;
    int (*sign)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t) = nullptr;
};
GostMethods g_gost[2];

int GostSign(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs, size_t tbslen)
{
    EVP_PKEY* pkey = EVP_PKEY_CTX_get0_pkey(ctx);
    const int slot = EVP_PKEY_get_id(pkey) == NID_id_GostR3410_2012_512 ? 1 : 0;
    auto* ec = static_cast<EC_KEY*>(EVP_PKEY_get0(pkey));
    auto* key = ec ? static_cast<TokenKey*>(EC_KEY_get_ex_data(ec, g_ecIndex)) : nullptr;
    if (!key)
        return g_gost[slot].sign ? g_gost[slot].sign(ctx, sig, siglen, tbs, tbslen) : 0;
    const size_t size = slot == 1 ? 128 : 64;
    if (!sig) {
        *siglen = size;
        return 1;
    }
    Bytes out;
    CK_RV rv = key->Run(true, CKM_GOSTR3410, tbs, tbslen, out);
    if (rv != CKR_OK || out.size() > *siglen) {
        Fail("the token did not sign", rv);
        return 0;
    }
    std::memcpy(sig, out.data(), out.size());
    *siglen = out.size();
    return 1;
}

EVP_PKEY_METHOD* GostMethod(int nid)
{
    const int slot = nid == NID_id_GostR3410_2012_512 ? 1 : 0;
    static std::once_flag once;
    std::call_once(once, [] {
        ENGINE* gost = GostEngine();
        if (!gost)
            return;
        for (int i = 0; i < 2; ++i) {
            const EVP_PKEY_METHOD* theirs = ENGINE_get_pkey_meth(gost, kGostNids[i]);
            if (!theirs)
                continue;
            EVP_PKEY_METHOD* m = EVP_PKEY_meth_new(kGostNids[i], 0);
            EVP_PKEY_meth_copy(m, theirs);
            EVP_PKEY_meth_get_sign(theirs, &g_gost[i].signInit, &g_gost[i].sign);
            EVP_PKEY_meth_set_sign(m, g_gost[i].signInit, GostSign);
            g_gost[i].ours = m;
        }
        ERR_clear_error();
    });
    return g_gost[slot].ours;
}

int PkeyMethods(ENGINE*, EVP_PKEY_METHOD** method, const int** nids, int nid)
{
    if (!method) {
        *nids = kGostNids;
        return 2;
    }
    *method = (nid == kGostNids[0] || nid == kGostNids[1]) ? GostMethod(nid) : nullptr;
    return *method != nullptr;
}

// A DER length.
void PutLength(Bytes& out, size_t n)
{
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<unsigned char>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
        out.push_back(static_cast<unsigned char>(n));
    }
}

Bytes Tlv(unsigned char tag, const Bytes& content)
{
    Bytes out{tag};
    PutLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// The public GOST key from its parameter OIDs and its 64- or 128-byte point, through the gost
// engine's decoder of SubjectPublicKeyInfo.
EVP_PKEY* GostPublicKey(const Bytes& params, const Bytes& digestParams, const Bytes& point)
{
    if (!GostEngine() || (point.size() != 64 && point.size() != 128))
        return nullptr;
    const int nid = point.size() == 128 ? NID_id_GostR3410_2012_512 : NID_id_GostR3410_2012_256;
    Bytes paramSeq = params;
    paramSeq.insert(paramSeq.end(), digestParams.begin(), digestParams.end());
    Bytes algorithm;
    unsigned char* oid = nullptr;
    int oidLen = i2d_ASN1_OBJECT(OBJ_nid2obj(nid), &oid);
    if (oidLen <= 0)
        return nullptr;
    algorithm.assign(oid, oid + oidLen);
    OPENSSL_free(oid);
    Bytes seq = Tlv(0x30, paramSeq);
    algorithm.insert(algorithm.end(), seq.begin(), seq.end());
    Bytes bits{0x00};
    Bytes octets = Tlv(0x04, point);
    bits.insert(bits.end(), octets.begin(), octets.end());
    Bytes spki = Tlv(0x30, algorithm);
    Bytes bitString = Tlv(0x03, bits);
    spki.insert(spki.end(), bitString.begin(), bitString.end());
    spki = Tlv(0x30, spki);
    const unsigned char* p = spki.data();
    return d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
}

// ---- key loading -----------------------------------------------------------------------------

bool ParseKeyId(const char* text, Bytes& id, std::string& label)
{
    if (!text)
        return false;
    std::string name(text);
    const size_t slash = name.rfind('\\');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name.rfind("id_", 0) == 0) {
        const std::string hex = name.substr(3);
        if (hex.empty() || hex.size() % 2 != 0)
            return false;
        for (size_t i = 0; i < hex.size(); i += 2) {
            int hi = OPENSSL_hexchar2int(static_cast<unsigned char>(hex[i]));
            int lo = OPENSSL_hexchar2int(static_cast<unsigned char>(hex[i + 1]));
            if (hi < 0 || lo < 0)
                return false;
            id.push_back(static_cast<unsigned char>(hi << 4 | lo));
        }
        return true;
    }
    if (name.rfind("label_", 0) == 0 && name.size() > 6) {
        label = name.substr(6);
        return true;
    }
    return false;
}

// Opens a session on the token (of the serial number, when given) that holds the private key,
// logged in with the PIN when one is given.
std::unique_ptr<TokenKey> FindKey(const std::shared_ptr<Module>& module, const Bytes& id, const std::string& label,
                                  const std::string& serial, const std::string& pin, CK_RV& error)
{
    CK_FUNCTION_LIST_PTR f = module->f;
    CK_ULONG count = 0;
    error = f->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (error != CKR_OK)
        return nullptr;
    std::vector<CK_SLOT_ID> slots(count);
    error = f->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (error != CKR_OK)
        return nullptr;
    slots.resize(count);
    error = CKR_OK;
    for (CK_SLOT_ID slot : slots) {
        if (!serial.empty()) {
            CK_TOKEN_INFO info;
            if (f->C_GetTokenInfo(slot, &info) != CKR_OK ||
                Trimmed(info.serialNumber, sizeof info.serialNumber) != serial)
                continue;
        }
        auto key = std::make_unique<TokenKey>();
        key->module = module;
        key->pin = pin;
        if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &key->session) != CKR_OK) {
            key->session = CK_INVALID_HANDLE;
            continue;
        }
        if (!pin.empty()) {
            CK_RV rv = key->Login();
            if (rv != CKR_OK) {
                error = rv; // a wrong PIN is not tried on the other tokens
                return nullptr;
            }
        }
        std::vector<CK_OBJECT_HANDLE> found = Find(f, key->session, CKO_PRIVATE_KEY, id, label);
        if (found.empty())
            continue;
        key->object = found.front();
        return key;
    }
    return nullptr;
}

EVP_PKEY* RsaKeyFromToken(ENGINE* e, std::unique_ptr<TokenKey>& key)
{
    Bytes n, exponent;
    if (!ReadAttribute(*key, key->object, CKA_MODULUS, n) ||
        !ReadAttribute(*key, key->object, CKA_PUBLIC_EXPONENT, exponent))
        return nullptr;
    RSA* rsa = RSA_new_method(e);
    BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM* be = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    if (!rsa || !bn || !be || RSA_set0_key(rsa, bn, be, nullptr) != 1) {
        BN_free(bn);
        BN_free(be);
        RSA_free(rsa);
        return nullptr;
    }
    RSA_set_ex_data(rsa, g_rsaIndex, key.release());
    EVP_PKEY* pkey = EVP_PKEY_new();
    if (!pkey || EVP_PKEY_assign_RSA(pkey, rsa) != 1) {
        EVP_PKEY_free(pkey);
        RSA_free(rsa);
        return nullptr;
    }
    return pkey;
}

// The public half of a key pair: the public key object with the same id (or label).
CK_OBJECT_HANDLE PublicObject(const TokenKey& key, const Bytes& id, const std::string& label)
{
    std::vector<CK_OBJECT_HANDLE> found = Find(key.module->f, key.session, CKO_PUBLIC_KEY, id, label);
    return found.empty() ? CK_INVALID_HANDLE : found.front();
}

EVP_PKEY* EcKeyFromToken(ENGINE* e, std::unique_ptr<TokenKey>& key, const Bytes& id, const std::string& label)
{
    Bytes params, point;
    CK_OBJECT_HANDLE pub = PublicObject(*key, id, label);
    if (!ReadAttribute(*key, key->object, CKA_EC_PARAMS, params) ||
        (pub == CK_INVALID_HANDLE || !ReadAttribute(*key, pub, CKA_EC_POINT, point)))
        return nullptr;
    const unsigned char* p = params.data();
    EC_GROUP* group = d2i_ECPKParameters(nullptr, &p, static_cast<long>(params.size()));
    // CKA_EC_POINT is an OCTET STRING holding the point; some modules give the bare point.
    const unsigned char* q = point.data();
    ASN1_OCTET_STRING* os = d2i_ASN1_OCTET_STRING(nullptr, &q, static_cast<long>(point.size()));
    if (os && q == point.data() + point.size())
        point.assign(os->data, os->data + os->length);
    ASN1_OCTET_STRING_free(os);
    EC_KEY* ec = EC_KEY_new_method(e);
    EC_POINT* ecPoint = group ? EC_POINT_new(group) : nullptr;
    bool ok = ec && group && ecPoint && EC_KEY_set_group(ec, group) == 1 &&
              EC_POINT_oct2point(group, ecPoint, point.data(), point.size(), nullptr) == 1 &&
              EC_KEY_set_public_key(ec, ecPoint) == 1;
    EC_POINT_free(ecPoint);
    EC_GROUP_free(group);
    if (!ok) {
        EC_KEY_free(ec);
        return nullptr;
    }
    EC_KEY_set_ex_data(ec, g_ecIndex, key.release());
    EVP_PKEY* pkey = EVP_PKEY_new();
    if (!pkey || EVP_PKEY_assign_EC_KEY(pkey, ec) != 1) {
        EVP_PKEY_free(pkey);
        EC_KEY_free(ec);
        return nullptr;
    }
    return pkey;
}

EVP_PKEY* GostKeyFromToken(ENGINE* e, std::unique_ptr<TokenKey>& key, const Bytes& id, const std::string& label)
{
    Bytes params, digestParams, point;
    CK_OBJECT_HANDLE pub = PublicObject(*key, id, label);
    if (pub == CK_INVALID_HANDLE || !ReadAttribute(*key, pub, CKA_VALUE, point))
        return nullptr;
    if (!ReadAttribute(*key, pub, CKA_GOSTR3410_PARAMS, params) &&
        !ReadAttribute(*key, key->object, CKA_GOSTR3410_PARAMS, params))
        return nullptr;
    if (!ReadAttribute(*key, pub, CKA_GOSTR3411_PARAMS, digestParams))
        digestParams.clear();
    EVP_PKEY* pkey = GostPublicKey(params, digestParams, point);
    auto* ec = pkey ? static_cast<EC_KEY*>(EVP_PKEY_get0(pkey)) : nullptr;
    if (!ec || !GostMethod(EVP_PKEY_get_id(pkey)) || EVP_PKEY_set1_engine(pkey, e) != 1) {
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    EC_KEY_set_ex_data(ec, g_ecIndex, key.release());
    return pkey;
}

EVP_PKEY* LoadPrivateKey(ENGINE* e, const char* keyId, UI_METHOD*, void* callbackData)
{
    EngineState* state = State(e);
    std::vector<std::shared_ptr<Module>> modules;
    if (state) {
        std::lock_guard lock(state->mutex);
        for (const auto& entry : state->modules)
            modules.push_back(entry.second);
    }
    if (modules.empty()) {
        Fail("the ENGINE has no PKCS#11 module");
        return nullptr;
    }
    Bytes id;
    std::string label;
    if (!ParseKeyId(keyId, id, label)) {
        Fail("the key id is neither id_<hex> nor label_<text>");
        return nullptr;
    }
    const auto* data = static_cast<const LoadData*>(callbackData);
    std::string pin, serial;
    {
        std::lock_guard lock(state->mutex);
        pin = (data && data->pin) ? std::string(data->pin) : state->loginPin;
    }
    if (data && data->serial)
        serial = data->serial;
    CK_RV error = CKR_OK;
    std::unique_ptr<TokenKey> key;
    for (const auto& module : modules) {
        key = FindKey(module, id, label, serial, pin, error);
        if (key || error == CKR_PIN_INCORRECT || error == CKR_PIN_LOCKED)
            break;
    }
    Wipe(pin);
    if (!key) {
        Fail(error == CKR_OK ? "no token holds the private key" : "the token refused the key", error);
        return nullptr;
    }
    CK_KEY_TYPE type = 0;
    CK_ATTRIBUTE a{CKA_KEY_TYPE, &type, sizeof type};
    if (key->module->f->C_GetAttributeValue(key->session, key->object, &a, 1) != CKR_OK) {
        Fail("the key type cannot be read");
        return nullptr;
    }
    EVP_PKEY* pkey = nullptr;
    switch (type) {
    case CKK_RSA:
        pkey = RsaKeyFromToken(e, key);
        break;
    case CKK_EC:
        pkey = EcKeyFromToken(e, key, id, label);
        break;
    case CKK_GOSTR3410:
        pkey = GostKeyFromToken(e, key, id, label);
        break;
    default:
        break;
    }
    if (!pkey)
        Fail("the key's public part cannot be read or its type is not supported");
    return pkey;
}

// ---- the ENGINE ------------------------------------------------------------------------------

int Init(ENGINE* e)
{
    EngineState* state = State(e);
    if (!state)
        return 0;
    std::lock_guard lock(state->mutex);
    if (state->pendingPath.empty() && state->modules.empty()) {
        Fail("MODULE_PATH is not set");
        return 0;
    }
    state->initialised = state->AddPending();
    return state->initialised;
}

int Finish(ENGINE* e)
{
    EngineState* state = State(e);
    if (state) {
        std::lock_guard lock(state->mutex);
        state->modules.clear(); // keys still alive keep their module
        state->initialised = false;
    }
    return 1;
}

int Control(ENGINE* e, int cmd, long i, void* p, void (*)(void))
{
    EngineState* state = State(e);
    if (!state)
        return 0;
    std::lock_guard lock(state->mutex);
    switch (static_cast<unsigned>(cmd)) {
    case kCmdModulePath:
        if (!p || !*static_cast<const char*>(p))
            return 0;
        state->pendingPath = static_cast<const char*>(p);
        return state->initialised ? state->AddPending() : 1;
    case kCmdSkipFinalizing:
        state->skipFinalizing = i != 0;
        if (state->skipFinalizing)
            for (auto& entry : state->modules)
                entry.second->skipFinalizing = true;
        return 1;
    case kCmdLogin: {
        if (!p)
            return 0;
        Wipe(state->loginPin);
        const char* text = static_cast<const char*>(p);
        state->loginPin = i > 0 ? std::string(text, static_cast<size_t>(i)) : std::string(text);
        return 1;
    }
    default:
        return 0;
    }
}

int Destroy(ENGINE*) { return 1; }

int Bind(ENGINE* e, const char* id)
{
    if (id && std::strcmp(id, kEngineId) != 0)
        return 0;
    MakeIndexes();
    if (g_engineIndex < 0 || g_rsaIndex < 0 || g_ecIndex < 0)
        return 0;
    auto* state = new EngineState();
    if (ENGINE_set_ex_data(e, g_engineIndex, state) != 1) {
        delete state;
        return 0;
    }
    return ENGINE_set_id(e, kEngineId) && ENGINE_set_name(e, kEngineName) && ENGINE_set_init_function(e, Init) &&
           ENGINE_set_finish_function(e, Finish) && ENGINE_set_destroy_function(e, Destroy) &&
           ENGINE_set_ctrl_function(e, Control) && ENGINE_set_cmd_defns(e, kCommands) &&
           ENGINE_set_load_privkey_function(e, LoadPrivateKey) && ENGINE_set_RSA(e, RsaMethod()) &&
           ENGINE_set_EC(e, EcMethod()) && ENGINE_set_pkey_meths(e, PkeyMethods);
}

} // namespace

extern "C" {
IMPLEMENT_DYNAMIC_CHECK_FN()
IMPLEMENT_DYNAMIC_BIND_FN(Bind)
}
