// Our provider definitions and the provider-context calls: CryptAcquireContextW,
// CryptReleaseContext, CryptContextAddRef, CryptGetProvParam, CryptSetProvParam, and the PIN prompt.
#include "platform/capi/cert_pubkey.h"
#include "platform/capi/prov_internal.h"

#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <openssl/crypto.h>
#include <openssl/obj_mac.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace velmora::capi {

namespace {

constexpr OwnProviderInfo kOwnProviders[] = {
    {L"Velmora Software RSA and AES Provider", PROV_RSA_AES, L"RSA Full and AES"},
    {L"Velmora Software GOST R 34.10-2001 Provider", PROV_GOST_2001_DH,
     L"GOST R 34.10-2001 Signature with Diffie-Hellman Key Exchange"},
    {L"Velmora Software GOST R 34.10-2012 (256) Provider", PROV_GOST_2012_256,
     L"GOST R 34.10-2012 (256) Signature with Diffie-Hellman Key Exchange"},
    {L"Velmora Software GOST R 34.10-2012 (512) Provider", PROV_GOST_2012_512,
     L"GOST R 34.10-2012 (512) Signature with Diffie-Hellman Key Exchange"},
};

PROV_ENUMALGS_EX Alg(ALG_ID id, DWORD defaultLen, DWORD minLen, DWORD maxLen, const char* name, const char* longName)
{
    PROV_ENUMALGS_EX alg{};
    alg.aiAlgid = id;
    alg.dwDefaultLen = defaultLen;
    alg.dwMinLen = minLen;
    alg.dwMaxLen = maxLen;
    std::snprintf(alg.szName, sizeof(alg.szName), "%s", name);
    alg.dwNameLen = static_cast<DWORD>(std::strlen(alg.szName) + 1);
    std::snprintf(alg.szLongName, sizeof(alg.szLongName), "%s", longName);
    alg.dwLongNameLen = static_cast<DWORD>(std::strlen(alg.szLongName) + 1);
    return alg;
}

std::vector<prov::ProviderDef> BuildDefs()
{
    std::vector<prov::ProviderDef> defs;
    prov::ProviderDef rsa{kOwnProviders[0], {}, CALG_RSA_SIGN, CALG_RSA_KEYX, EVP_PKEY_RSA, 1024, CALG_SHA_256, false};
    rsa.algs = {
        Alg(CALG_SHA1, 160, 160, 160, "SHA-1", "Secure Hash Algorithm (SHA-1)"),
        Alg(CALG_SHA_256, 256, 256, 256, "SHA-256", "Secure Hash Algorithm (SHA-256)"),
        Alg(CALG_SHA_384, 384, 384, 384, "SHA-384", "Secure Hash Algorithm (SHA-384)"),
        Alg(CALG_SHA_512, 512, 512, 512, "SHA-512", "Secure Hash Algorithm (SHA-512)"),
        Alg(CALG_MD5, 128, 128, 128, "MD5", "Message Digest 5 (MD5)"),
        Alg(CALG_3DES, 192, 192, 192, "3DES", "Three Key Triple DES"),
        Alg(CALG_AES_128, 128, 128, 128, "AES 128", "Advanced Encryption Standard (AES-128)"),
        Alg(CALG_AES_192, 192, 192, 192, "AES 192", "Advanced Encryption Standard (AES-192)"),
        Alg(CALG_AES_256, 256, 256, 256, "AES 256", "Advanced Encryption Standard (AES-256)"),
        Alg(CALG_RC2, 128, 40, 128, "RC2", "RSA Data Security's RC2"),
        Alg(CALG_RC4, 128, 40, 128, "RC4", "RSA Data Security's RC4"),
        Alg(CALG_RSA_SIGN, 2048, 1024, 16384, "RSA_SIGN", "RSA Signature"),
        Alg(CALG_RSA_KEYX, 2048, 1024, 16384, "RSA_KEYX", "RSA Key Exchange"),
    };
    defs.push_back(rsa);

    struct Gost {
        size_t own;
        ALG_ID hash;
        const char* hashName;
        const char* hashLong;
        ALG_ID sign;
        const char* signName;
        const char* signLong;
        ALG_ID keyx;
        const char* keyxName;
        const char* keyxLong;
        int nid;
        DWORD length;
    };
    const Gost gosts[] = {
        {1, CALG_GR3411, nullptr, nullptr, CALG_GR3410EL, "GOST R 34.10-2001", "GOST R 34.10-2001", CALG_DH_EL_SF,
         "GOST 34.10-2001 DH", "GOST R 34.10-2001 Diffie-Hellman", NID_id_GostR3410_2001, 512},
        {2, CALG_GR3411_2012_256, "GOST 34.11-2012 256", "GOST R 34.11-2012 (256)", CALG_GR3410_12_256,
         "GOST R 34.10-2012", "GOST R 34.10-2012 (256)", CALG_DH_GR3410_12_256_SF, "GOST 2012 256 DH",
         "GOST R 34.10-2012 (256) Diffie-Hellman", NID_id_GostR3410_2012_256, 512},
        {3, CALG_GR3411_2012_512, "GOST 34.11-2012 512", "GOST R 34.11-2012 (512)", CALG_GR3410_12_512,
         "GOST R 34.10-2012", "GOST R 34.10-2012 (512)", CALG_DH_GR3410_12_512_SF, "GOST 2012 512 DH",
         "GOST R 34.10-2012 (512) Diffie-Hellman", NID_id_GostR3410_2012_512, 1024},
    };
    for (const Gost& g : gosts) {
        prov::ProviderDef def{kOwnProviders[g.own], {}, g.sign, g.keyx, g.nid, 0, g.hash, true};
        def.algs.push_back(Alg(CALG_GR3411, 256, 256, 256, "GOST R 34.11-94", "GOST R 34.11-94"));
        if (g.hash != CALG_GR3411) {
            def.algs.push_back(Alg(g.hash, g.hash == CALG_GR3411_2012_512 ? 512 : 256,
                                   g.hash == CALG_GR3411_2012_512 ? 512 : 256,
                                   g.hash == CALG_GR3411_2012_512 ? 512 : 256, g.hashName, g.hashLong));
        }
        def.algs.push_back(Alg(CALG_G28147, 256, 256, 256, "GOST 28147-89", "GOST 28147-89"));
        def.algs.push_back(Alg(g.sign, g.length, g.length, g.length, g.signName, g.signLong));
        def.algs.push_back(Alg(g.keyx, g.length, g.length, g.length, g.keyxName, g.keyxLong));
        defs.push_back(def);
    }
    return defs;
}

const std::vector<prov::ProviderDef>& Defs()
{
    static const std::vector<prov::ProviderDef> defs = BuildDefs();
    return defs;
}

std::mutex& PromptMutex()
{
    static std::mutex mutex;
    return mutex;
}

PinPrompt& PromptSlot()
{
    static PinPrompt prompt;
    return prompt;
}

// The provider-context table: every handle with its number of extra holders (CryptContextAddRef).
struct ContextEntry {
    prov::ContextPtr context;
    unsigned extraRefs = 0;
};
std::mutex& ContextMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::map<HCRYPTPROV, ContextEntry>& ContextTable()
{
    static std::map<HCRYPTPROV, ContextEntry> table;
    return table;
}
HCRYPTPROV& NextHandle()
{
    static HCRYPTPROV next = 0x1000;
    return next;
}

std::wstring DefaultContainerName()
{
    struct passwd entry {};
    struct passwd* result = nullptr;
    std::vector<char> buffer(4096);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_name != nullptr && result->pw_name[0] != '\0') {
        return velmora::win::Utf8ToWide(result->pw_name);
    }
    return L"default";
}

constexpr DWORD kAcquireFlags =
    CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT;

} // namespace

const OwnProviderInfo* OwnProviders(size_t* count)
{
    if (count != nullptr) {
        *count = std::size(kOwnProviders);
    }
    return kOwnProviders;
}

std::wstring OwnProviderName(DWORD type)
{
    for (const OwnProviderInfo& own : kOwnProviders) {
        if (own.type == type) {
            return own.name;
        }
    }
    return std::wstring();
}

void SetPinPrompt(PinPrompt prompt)
{
    std::lock_guard<std::mutex> lock(PromptMutex());
    PromptSlot() = std::move(prompt);
}

namespace prov {

BOOL Fail(DWORD code)
{
    SetLastError(code);
    return FALSE;
}

BOOL Answer(const void* value, size_t size, BYTE* data, DWORD* dataLen)
{
    if (dataLen == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (data == nullptr) {
        *dataLen = static_cast<DWORD>(size);
        return TRUE;
    }
    if (*dataLen < size) {
        *dataLen = static_cast<DWORD>(size);
        return Fail(ERROR_MORE_DATA);
    }
    if (size != 0) {
        std::memcpy(data, value, size);
    }
    *dataLen = static_cast<DWORD>(size);
    return TRUE;
}

void ReverseBytes(BYTE* data, size_t size) { std::reverse(data, data + size); }

PKeyPtr Wrap(EVP_PKEY* key)
{
    return key == nullptr ? PKeyPtr() : PKeyPtr(key, EVP_PKEY_free);
}

void Secret::Set(std::string_view text)
{
    Wipe();
    value.assign(text.data(), text.size());
}

void Secret::Wipe()
{
    if (!value.empty()) {
        OPENSSL_cleanse(value.data(), value.size());
    }
    value.clear();
    value.shrink_to_fit();
}

const ProviderDef* FindProvider(const std::wstring& name)
{
    for (const ProviderDef& def : Defs()) {
        if (name == def.info.name) {
            return &def;
        }
    }
    return nullptr;
}

const ProviderDef* FindProviderByType(DWORD type)
{
    for (const ProviderDef& def : Defs()) {
        if (def.info.type == type) {
            return &def;
        }
    }
    return nullptr;
}

const PROV_ENUMALGS_EX* ProviderAlg(const ProviderDef& def, ALG_ID alg)
{
    for (const PROV_ENUMALGS_EX& entry : def.algs) {
        if (entry.aiAlgid == alg) {
            return &entry;
        }
    }
    return nullptr;
}

bool ProviderHasAlg(const ProviderDef& def, ALG_ID alg) { return ProviderAlg(def, alg) != nullptr; }

ContextPtr GetContext(HCRYPTPROV handle)
{
    std::lock_guard<std::mutex> lock(ContextMutex());
    const auto it = ContextTable().find(handle);
    return it == ContextTable().end() ? ContextPtr() : it->second.context;
}

// Asks for a PIN: the context's own, else the prompt (never for a silent context).
static DWORD ObtainPin(Context& ctx, PinReason reason, std::string& pin)
{
    {
        std::lock_guard<std::mutex> lock(ctx.mutex);
        if (!ctx.pin.Empty()) {
            pin = ctx.pin.value;
            return ERROR_SUCCESS;
        }
    }
    if (ctx.silent) {
        return NTE_SILENT_CONTEXT;
    }
    PinPrompt prompt;
    {
        std::lock_guard<std::mutex> lock(PromptMutex());
        prompt = PromptSlot();
    }
    if (!prompt) {
        return NTE_SILENT_CONTEXT;
    }
    if (!prompt(ctx.def->info.name, ctx.container, reason, pin)) {
        OPENSSL_cleanse(pin.data(), pin.size());
        pin.clear();
        return ERROR_CANCELLED;
    }
    return ERROR_SUCCESS;
}

DWORD ObtainNewPin(Context& ctx, std::string& pin) { return ObtainPin(ctx, PinReason::NewPin, pin); }

DWORD UnlockPrivate(Key& key, PKeyPtr& out)
{
    Context& ctx = *key.ctx;
    {
        std::lock_guard<std::mutex> lock(ctx.mutex);
        const auto it = ctx.unlocked.find(key.spec);
        if (it != ctx.unlocked.end()) {
            out = it->second;
            return ERROR_SUCCESS;
        }
    }
    StoredPair stored;
    DWORD error = ReadPair(ctx.folder, key.spec, stored);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    std::string pin;
    if (stored.protectedByPin) {
        error = ObtainPin(ctx, PinReason::Unlock, pin);
        if (error != ERROR_SUCCESS) {
            return error;
        }
    }
    error = ReadPrivate(ctx.folder, key.spec, stored.protectedByPin ? &pin : nullptr, out);
    OPENSSL_cleanse(pin.data(), pin.size());
    if (error == ERROR_SUCCESS) {
        std::lock_guard<std::mutex> lock(ctx.mutex);
        ctx.unlocked[key.spec] = out;
    }
    return error;
}

DWORD PrivateOf(Key& key, PKeyPtr& out)
{
    if (key.priv) {
        out = key.priv;
        return ERROR_SUCCESS;
    }
    if (key.spec == 0 || !key.ctx || key.ctx->verify) {
        return NTE_BAD_KEY;
    }
    return UnlockPrivate(key, out);
}

} // namespace prov
} // namespace velmora::capi

using namespace velmora::capi;
using namespace velmora::capi::prov;

BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR pszContainer, LPCWSTR pszProvider, DWORD dwProvType,
                          DWORD dwFlags)
{
    if (phProv == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *phProv = 0;
    if ((dwFlags & ~kAcquireFlags) != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    const ProviderDef* def = nullptr;
    if (pszProvider != nullptr && pszProvider[0] != L'\0') {
        def = FindProvider(pszProvider);
        if (def == nullptr) {
            return Fail(NTE_PROV_DLL_NOT_FOUND);
        }
        if (def->info.type != dwProvType) {
            return Fail(NTE_PROV_TYPE_NO_MATCH);
        }
    } else {
        def = FindProviderByType(dwProvType);
        if (def == nullptr) {
            return Fail(NTE_BAD_PROV_TYPE);
        }
    }
    if (def->gost && !::capi::LoadGostEngine()) {
        return Fail(NTE_PROV_DLL_NOT_FOUND);
    }
    auto ctx = std::make_shared<Context>();
    ctx->def = def;
    ctx->machine = (dwFlags & CRYPT_MACHINE_KEYSET) != 0;
    ctx->silent = (dwFlags & CRYPT_SILENT) != 0;
    if ((dwFlags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
        if ((dwFlags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) != 0) {
            return Fail(NTE_BAD_FLAGS);
        }
        ctx->verify = true;
    } else {
        if ((dwFlags & CRYPT_VERIFYCONTEXT) != 0 ||
            (dwFlags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) == (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) {
            return Fail(NTE_BAD_FLAGS);
        }
        ctx->container = pszContainer != nullptr ? std::wstring(pszContainer) : DefaultContainerName();
        const DWORD error = ContainerFolder(ctx->machine, def->info.type, ctx->container, ctx->folder);
        if (error != ERROR_SUCCESS) {
            return Fail(error);
        }
        if ((dwFlags & CRYPT_DELETEKEYSET) != 0) {
            const DWORD deleted = DeleteContainer(ctx->folder);
            return deleted == ERROR_SUCCESS ? TRUE : Fail(deleted);
        }
        if ((dwFlags & CRYPT_NEWKEYSET) != 0) {
            const DWORD created = CreateContainer(ctx->folder);
            if (created != ERROR_SUCCESS) {
                return Fail(created);
            }
        } else if (!ContainerExists(ctx->folder)) {
            return Fail(NTE_BAD_KEYSET);
        }
    }
    std::lock_guard<std::mutex> lock(ContextMutex());
    const HCRYPTPROV handle = NextHandle()++;
    ContextTable()[handle] = ContextEntry{std::move(ctx), 0};
    *phProv = handle;
    return TRUE;
}

BOOL CryptContextAddRef(HCRYPTPROV hProv, DWORD* pdwReserved, DWORD dwFlags)
{
    if (pdwReserved != nullptr || dwFlags != 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::lock_guard<std::mutex> lock(ContextMutex());
    const auto it = ContextTable().find(hProv);
    if (it == ContextTable().end()) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    ++it->second.extraRefs;
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags)
{
    if (dwFlags != 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    ContextPtr released; // destroyed outside the lock
    std::lock_guard<std::mutex> lock(ContextMutex());
    const auto it = ContextTable().find(hProv);
    if (it == ContextTable().end()) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (it->second.extraRefs > 0) {
        --it->second.extraRefs;
        return TRUE;
    }
    released = std::move(it->second.context);
    ContextTable().erase(it);
    return TRUE;
}

BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags)
{
    const ContextPtr ctx = GetContext(hProv);
    if (!ctx) {
        return Fail(NTE_BAD_UID);
    }
    if (pdwDataLen == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const ProviderDef& def = *ctx->def;
    switch (dwParam) {
    case PP_NAME: {
        const std::string name = velmora::win::WideToUtf8(def.info.name);
        return Answer(name.c_str(), name.size() + 1, pbData, pdwDataLen);
    }
    case PP_PROVTYPE:
        return Answer(&def.info.type, sizeof(DWORD), pbData, pdwDataLen);
    case PP_CONTAINER:
    case PP_UNIQUE_CONTAINER: {
        if (ctx->verify) {
            return Fail(NTE_BAD_KEYSET);
        }
        const std::string name = velmora::win::WideToUtf8(ctx->container);
        return Answer(name.c_str(), name.size() + 1, pbData, pdwDataLen);
    }
    case PP_KEYSPEC: {
        const DWORD spec = AT_KEYEXCHANGE | AT_SIGNATURE;
        return Answer(&spec, sizeof(spec), pbData, pdwDataLen);
    }
    case PP_SIG_KEYSIZE_INC:
    case PP_KEYX_KEYSIZE_INC:
        return Answer(&def.keyIncrement, sizeof(DWORD), pbData, pdwDataLen);
    case PP_ENUMALGS:
    case PP_ENUMALGS_EX: {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        const size_t index = (dwFlags & CRYPT_FIRST) != 0 ? 0 : ctx->algIndex;
        if (index >= def.algs.size()) {
            return Fail(ERROR_NO_MORE_ITEMS);
        }
        const PROV_ENUMALGS_EX& ex = def.algs[index];
        BOOL ok = FALSE;
        if (dwParam == PP_ENUMALGS_EX) {
            ok = Answer(&ex, sizeof(ex), pbData, pdwDataLen);
        } else {
            PROV_ENUMALGS alg{};
            alg.aiAlgid = ex.aiAlgid;
            alg.dwBitLen = ex.dwDefaultLen;
            alg.dwNameLen = ex.dwNameLen;
            std::memcpy(alg.szName, ex.szName, sizeof(alg.szName));
            ok = Answer(&alg, sizeof(alg), pbData, pdwDataLen);
        }
        if (ok && pbData != nullptr) {
            ctx->algIndex = index + 1;
        }
        return ok;
    }
    case PP_ENUMCONTAINERS: {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        if ((dwFlags & CRYPT_FIRST) != 0) {
            ctx->enumContainers = ListContainers(ctx->machine, def.info.type);
            ctx->containerIndex = 0;
        }
        if (pbData == nullptr) {
            // The longest name, so that one buffer serves the whole enumeration.
            size_t longest = 0;
            for (const std::wstring& name : ctx->enumContainers) {
                longest = std::max(longest, velmora::win::WideToUtf8(name).size() + 1);
            }
            if (ctx->containerIndex >= ctx->enumContainers.size()) {
                return Fail(ERROR_NO_MORE_ITEMS);
            }
            *pdwDataLen = static_cast<DWORD>(longest);
            return TRUE;
        }
        if (ctx->containerIndex >= ctx->enumContainers.size()) {
            return Fail(ERROR_NO_MORE_ITEMS);
        }
        const std::string name = velmora::win::WideToUtf8(ctx->enumContainers[ctx->containerIndex]);
        if (!Answer(name.c_str(), name.size() + 1, pbData, pdwDataLen)) {
            return FALSE;
        }
        ++ctx->containerIndex;
        return TRUE;
    }
    default:
        return Fail(NTE_BAD_TYPE);
    }
}

BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags)
{
    const ContextPtr ctx = GetContext(hProv);
    if (!ctx) {
        return Fail(NTE_BAD_UID);
    }
    if (dwParam != PP_SIGNATURE_PIN && dwParam != PP_KEYEXCHANGE_PIN) {
        return Fail(NTE_BAD_TYPE);
    }
    if (pbData == nullptr || (dwFlags & ~CRYPT_SILENT) != 0) {
        return Fail(pbData == nullptr ? ERROR_INVALID_PARAMETER : NTE_BAD_FLAGS);
    }
    if (ctx->verify) {
        return Fail(NTE_BAD_KEYSET);
    }
    Secret pin;
    pin.Set(reinterpret_cast<const char*>(pbData));
    // A protected pair proves the PIN at once: a wrong one is refused and not kept.
    for (DWORD spec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
        StoredPair stored;
        if (ReadPair(ctx->folder, spec, stored) != ERROR_SUCCESS || !stored.protectedByPin) {
            continue;
        }
        PKeyPtr key;
        const DWORD error = ReadPrivate(ctx->folder, spec, &pin.value, key);
        if (error != ERROR_SUCCESS) {
            return Fail(error);
        }
        std::lock_guard<std::mutex> lock(ctx->mutex);
        ctx->unlocked[spec] = key;
    }
    std::lock_guard<std::mutex> lock(ctx->mutex);
    ctx->pin.Set(pin.value);
    return TRUE;
}
