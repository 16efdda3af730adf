#include "core/crypto/tavi_ProviderBackend.h"

#include "core/crypto/tavi_ProviderKnownBase.h"
#include "platform/registry/regkey.h"
#include "platform/registry/transaction.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Tavi::Crypto {

using velmora::registry::RegKey;

namespace {
constexpr DWORD kNteBadFlags = 0x80090009;
constexpr DWORD kNteProvTypeNoMatch = 0x8009001B;
constexpr DWORD kNteProvDllNotFound = 0x8009001E;

struct OwnProvider {
    const wchar_t* name;
    DWORD type;
    const wchar_t* typeName;
    DWORD keySizeIncrement; // 0: the one length the table gives
};

const OwnProvider kOwnProviders[] = {
    {kOwnRsaAesProviderName, PROV_RSA_AES, kTypeNameRsaAes, 1024},
    {kOwnGost2001ProviderName, PROV_GOST_2001_DH, kTypeNameGost2001, 0},
    {kOwnGost2012_256ProviderName, PROV_GOST_2012_256, kTypeNameGost2012_256, 0},
    {kOwnGost2012_512ProviderName, PROV_GOST_2012_512, kTypeNameGost2012_512, 0},
};

const OwnProvider* FindOwn(const std::wstring& name)
{
    for (const OwnProvider& own : kOwnProviders) {
        if (name == own.name) {
            return &own;
        }
    }
    return nullptr;
}

bool Fail(DWORD code)
{
    SetLastError(code);
    return false;
}

// Copies value into the caller's buffer in the CryptGetProvParam manner.
bool Answer(const void* value, DWORD size, BYTE* data, DWORD* dataLen)
{
    if (dataLen == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (data == nullptr) {
        *dataLen = size;
        return true;
    }
    if (*dataLen < size) {
        *dataLen = size;
        return Fail(ERROR_MORE_DATA);
    }
    std::memcpy(data, value, size);
    *dataLen = size;
    return true;
}

// A verify context of one of our own providers, answering from the known-provider table.
class OwnProviderContext : public IProviderContext {
public:
    OwnProviderContext(const CProvInfo& info, DWORD increment) : m_increment(increment)
    {
        m_keySpec = info.m_dwKeySpec;
        for (const auto* list : {&info.m_HashAlgs, &info.m_EncryptAlgs, &info.m_SignAlgs, &info.m_KeyxAlgs}) {
            for (const CAlgInfo& alg : *list) {
                m_algs.push_back(static_cast<const PROV_ENUMALGS_EX&>(alg));
            }
        }
    }

    bool GetProvParam(DWORD param, BYTE* data, DWORD* dataLen, DWORD flags) override
    {
        switch (param) {
        case PP_KEYSPEC:
            return Answer(&m_keySpec, sizeof(m_keySpec), data, dataLen);
        case PP_SIG_KEYSIZE_INC:
        case PP_KEYX_KEYSIZE_INC:
            return Answer(&m_increment, sizeof(m_increment), data, dataLen);
        case PP_ENUMALGS_EX: {
            size_t index = (flags & CRYPT_FIRST) != 0 ? 0 : m_next;
            if (index >= m_algs.size()) {
                return Fail(ERROR_NO_MORE_ITEMS);
            }
            if (!Answer(&m_algs[index], sizeof(PROV_ENUMALGS_EX), data, dataLen)) {
                return false;
            }
            if (data != nullptr) {
                m_next = index + 1;
            }
            return true;
        }
        case PP_ENUMCONTAINERS:
            // Verify contexts of our providers list no containers yet.
            return Fail(ERROR_NO_MORE_ITEMS);
        default:
            return Fail(ERROR_INVALID_PARAMETER);
        }
    }

private:
    DWORD m_keySpec = 0;
    DWORD m_increment = 0;
    std::vector<PROV_ENUMALGS_EX> m_algs;
    size_t m_next = 0;
};

class RegistryProviderBackend : public IProviderBackend {
public:
    void ReadProviderRegistrations(std::vector<Registration>& out) override
    {
        out.clear();
        RegKey providers;
        if (providers.Open(HKEY_LOCAL_MACHINE, kProvidersKeyPath, KEY_READ) != ERROR_SUCCESS) {
            return;
        }
        std::vector<std::wstring> names;
        providers.EnumSubKeys(names);
        for (const std::wstring& name : names) {
            Registration registration;
            registration.name = name;
            RegKey provider;
            if (provider.Open(providers.Get(), name, KEY_READ) == ERROR_SUCCESS) {
                registration.opened = true;
                DWORD type = 0;
                if (provider.QueryDword(L"Type", type) == ERROR_SUCCESS) {
                    registration.type = type;
                }
            }
            out.push_back(std::move(registration));
        }
    }

    long ReadProviderTypeRegistrations(std::vector<TypeRegistration>& out) override
    {
        out.clear();
        RegKey types;
        LONG error = types.Open(HKEY_LOCAL_MACHINE, kProviderTypesKeyPath, KEY_READ);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        std::vector<std::wstring> names;
        error = types.EnumSubKeys(names);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        for (const std::wstring& name : names) {
            TypeRegistration registration;
            registration.keyName = name;
            RegKey type;
            if (type.Open(types.Get(), name, KEY_READ) == ERROR_SUCCESS) {
                std::wstring text;
                if (type.QueryString(L"Name", text) == ERROR_SUCCESS) {
                    registration.name = text;
                }
                if (type.QueryString(L"TypeName", text) == ERROR_SUCCESS) {
                    registration.typeName = text;
                }
            }
            out.push_back(std::move(registration));
        }
        return 0;
    }

    std::unique_ptr<IProviderContext> AcquireContext(const std::wstring& providerName, DWORD provType,
                                                     DWORD flags) override
    {
        const OwnProvider* own = FindOwn(providerName);
        if (own == nullptr) {
            SetLastError(kNteProvDllNotFound);
            return nullptr;
        }
        // Only registered providers can be acquired, with their registered type.
        RegKey provider;
        DWORD registeredType = 0;
        if (provider.Open(HKEY_LOCAL_MACHINE, std::wstring(kProvidersKeyPath) + L"\\" + providerName, KEY_READ) !=
                ERROR_SUCCESS ||
            provider.QueryDword(L"Type", registeredType) != ERROR_SUCCESS) {
            SetLastError(kNteProvDllNotFound);
            return nullptr;
        }
        if (registeredType != provType || own->type != provType) {
            SetLastError(kNteProvTypeNoMatch);
            return nullptr;
        }
        if ((flags & CRYPT_VERIFYCONTEXT) != CRYPT_VERIFYCONTEXT) {
            SetLastError(kNteBadFlags);
            return nullptr;
        }
        const CProvInfos& known = GetKnownProvInfos();
        const auto entry = known.FindByName(providerName);
        if (entry == known.end()) {
            SetLastError(kNteProvDllNotFound);
            return nullptr;
        }
        return std::make_unique<OwnProviderContext>(*entry, own->keySizeIncrement);
    }
};

std::mutex& BackendMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<IProviderBackend>& BackendSlot()
{
    static std::shared_ptr<IProviderBackend> backend;
    return backend;
}
} // namespace

std::shared_ptr<IProviderBackend> GetProviderBackend()
{
    std::lock_guard<std::mutex> lock(BackendMutex());
    if (!BackendSlot()) {
        BackendSlot() = CreateRegistryProviderBackend();
    }
    return BackendSlot();
}

void SetProviderBackend(std::shared_ptr<IProviderBackend> backend)
{
    std::lock_guard<std::mutex> lock(BackendMutex());
    BackendSlot() = std::move(backend);
}

std::shared_ptr<IProviderBackend> CreateRegistryProviderBackend()
{
    return std::make_shared<RegistryProviderBackend>();
}

long RegisterOwnProviders()
{
    velmora::registry::RegTransaction transaction(HKEY_LOCAL_MACHINE);
    if (transaction.Status() != ERROR_SUCCESS) {
        return transaction.Status();
    }
    for (const OwnProvider& own : kOwnProviders) {
        RegKey provider;
        LONG error = provider.Create(HKEY_LOCAL_MACHINE, std::wstring(kProvidersKeyPath) + L"\\" + own.name);
        if (error == ERROR_SUCCESS) {
            error = provider.SetDword(L"Type", own.type);
        }
        wchar_t typeKey[16];
        std::swprintf(typeKey, std::size(typeKey), L"Type %03u", static_cast<unsigned>(own.type));
        RegKey type;
        if (error == ERROR_SUCCESS) {
            error = type.Create(HKEY_LOCAL_MACHINE, std::wstring(kProviderTypesKeyPath) + L"\\" + typeKey);
        }
        if (error == ERROR_SUCCESS) {
            error = type.SetString(L"Name", own.name);
        }
        if (error == ERROR_SUCCESS) {
            error = type.SetString(L"TypeName", own.typeName);
        }
        if (error != ERROR_SUCCESS) {
            return error; // the transaction rolls back
        }
    }
    return transaction.Commit();
}

} // namespace Tavi::Crypto
