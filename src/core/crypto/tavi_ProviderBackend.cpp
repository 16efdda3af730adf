#include "core/crypto/tavi_ProviderBackend.h"

#include "core/crypto/tavi_ProviderKnownBase.h"
#include "platform/capi/cryptprov.h"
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
using velmora::capi::OwnProviderInfo;

const OwnProviderInfo* FindOwn(const std::wstring& name)
{
    size_t count = 0;
    const OwnProviderInfo* own = velmora::capi::OwnProviders(&count);
    for (size_t i = 0; i < count; ++i) {
        if (name == own[i].name) {
            return &own[i];
        }
    }
    return nullptr;
}

// A context of one of our own providers, answered by the provider itself.
class OwnProviderContext : public IProviderContext {
public:
    explicit OwnProviderContext(HCRYPTPROV handle) : m_handle(handle) {}
    ~OwnProviderContext() override { CryptReleaseContext(m_handle, 0); }
    OwnProviderContext(const OwnProviderContext&) = delete;
    OwnProviderContext& operator=(const OwnProviderContext&) = delete;

    bool GetProvParam(DWORD param, BYTE* data, DWORD* dataLen, DWORD flags) override
    {
        return CryptGetProvParam(m_handle, param, data, dataLen, flags) != FALSE;
    }

private:
    HCRYPTPROV m_handle;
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
        const OwnProviderInfo* own = FindOwn(providerName);
        if (own == nullptr) {
            SetLastError(NTE_PROV_DLL_NOT_FOUND);
            return nullptr;
        }
        // Only registered providers can be acquired, with their registered type.
        RegKey provider;
        DWORD registeredType = 0;
        if (provider.Open(HKEY_LOCAL_MACHINE, std::wstring(kProvidersKeyPath) + L"\\" + providerName, KEY_READ) !=
                ERROR_SUCCESS ||
            provider.QueryDword(L"Type", registeredType) != ERROR_SUCCESS) {
            SetLastError(NTE_PROV_DLL_NOT_FOUND);
            return nullptr;
        }
        if (registeredType != provType || own->type != provType) {
            SetLastError(NTE_PROV_TYPE_NO_MATCH);
            return nullptr;
        }
        if ((flags & CRYPT_VERIFYCONTEXT) != CRYPT_VERIFYCONTEXT) {
            SetLastError(NTE_BAD_FLAGS);
            return nullptr;
        }
        HCRYPTPROV handle = 0;
        if (!CryptAcquireContextW(&handle, nullptr, providerName.c_str(), provType, flags)) {
            return nullptr;
        }
        return std::make_unique<OwnProviderContext>(handle);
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
    size_t count = 0;
    const OwnProviderInfo* owns = velmora::capi::OwnProviders(&count);
    for (size_t i = 0; i < count; ++i) {
        const OwnProviderInfo& own = owns[i];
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
