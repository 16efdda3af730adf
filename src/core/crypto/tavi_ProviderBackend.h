// The provider back end: where the provider enumeration reads the registrations of the machine
// (HKLM "SOFTWARE\Microsoft\Cryptography\Defaults\Provider" and "...\Provider Types") and asks a
// provider for its own answers (acquire a verify context, PP_* parameters). The process uses one
// back end at a time; the registry-backed one is the default, tests install fakes.
#pragma once

#include "platform/capi/algid.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tavi::Crypto {

inline constexpr const wchar_t* kProvidersKeyPath = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";
inline constexpr const wchar_t* kProviderTypesKeyPath = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider Types";

// An acquired provider context; destroying it releases the context.
class IProviderContext {
public:
    virtual ~IProviderContext() = default;
    // CryptGetProvParam: data null asks for the size; a short buffer fails with ERROR_MORE_DATA
    // (234) and the size needed in *dataLen. Failures leave their code in GetLastError().
    virtual bool GetProvParam(DWORD param, BYTE* data, DWORD* dataLen, DWORD flags) = 0;
};

class IProviderBackend {
public:
    struct Registration {
        std::wstring name;         // the sub-key name
        bool opened = false;       // the sub-key opened for reading
        std::optional<DWORD> type; // its "Type" value
    };
    struct TypeRegistration {
        std::wstring keyName;                 // "Type 075"
        std::optional<std::wstring> name;     // its "Name" value, when readable
        std::optional<std::wstring> typeName; // its "TypeName" value, when readable
    };

    virtual ~IProviderBackend() = default;
    // The sub-keys of the providers' key in enumeration order; nothing when the key does not open.
    virtual void ReadProviderRegistrations(std::vector<Registration>& out) = 0;
    // The sub-keys of the provider types' key in enumeration order; 0, or the Win32 error of the
    // failed open or enumeration.
    virtual long ReadProviderTypeRegistrations(std::vector<TypeRegistration>& out) = 0;
    // CryptAcquireContextW with no container name; null on failure (code in GetLastError()).
    virtual std::unique_ptr<IProviderContext> AcquireContext(const std::wstring& providerName, DWORD provType,
                                                             DWORD flags) = 0;
};

// The back end in use (never null) and its replacement; null restores the registry-backed one.
std::shared_ptr<IProviderBackend> GetProviderBackend();
void SetProviderBackend(std::shared_ptr<IProviderBackend> backend);

// The registry-backed back end: registrations from HKLM; it answers for the providers of our own
// that the known-provider table describes (and that are registered), with the table's algorithms;
// other providers cannot be acquired.
std::shared_ptr<IProviderBackend> CreateRegistryProviderBackend();

// Writes the HKLM registrations of our own software providers and their provider types.
// Returns 0 or the Win32 error of the registry (5 without rights to the machine hive).
long RegisterOwnProviders();

} // namespace Tavi::Crypto
