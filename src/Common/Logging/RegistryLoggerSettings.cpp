#include "Common/Logging/RegistryLoggerSettings.h"

#include "platform/registry/regkey.h"

namespace Logging {

using velmora::registry::RegKey;

bool CRegistryLoggerSettings::EnsureKey()
{
    RegKey key;
    return key.Create(HKEY_CURRENT_USER, kLoggerKey, KEY_READ | KEY_WRITE) == 0;
}

std::optional<std::wstring> CRegistryLoggerSettings::Read(const std::wstring& name)
{
    RegKey key;
    std::wstring value;
    if (key.Open(HKEY_CURRENT_USER, kLoggerKey, KEY_READ) != 0 || key.QueryString(name, value) != 0)
        return std::nullopt;
    return value;
}

bool CRegistryLoggerSettings::Write(const std::wstring& name, const std::wstring& value)
{
    RegKey key;
    return key.Open(HKEY_CURRENT_USER, kLoggerKey, KEY_READ | KEY_WRITE) == 0 && key.SetString(name, value) == 0;
}

std::shared_ptr<ILoggerSettings> MakeRegistryLoggerSettings()
{
    return std::make_shared<CRegistryLoggerSettings>();
}

} // namespace Logging
