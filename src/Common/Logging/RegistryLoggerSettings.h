// The logging set-up's settings in the registry: the string values ConfigFile and LogFile of
// HKEY_CURRENT_USER "Software\QUOR Fenwick\Harbinor\Logger".
#pragma once

#include "Common/Logging/LoggerSettings.h"

#include <memory>
#include <optional>
#include <string>

namespace Logging {

class CRegistryLoggerSettings : public ILoggerSettings {
public:
    // Creates the key when missing.
    bool EnsureKey() override;
    // A REG_SZ or REG_EXPAND_SZ value (not expanded), up to its first NUL; nothing when the key
    // or the value is missing or has another type.
    std::optional<std::wstring> Read(const std::wstring& name) override;
    // Writes a REG_SZ value into the existing key (the key is not created here).
    bool Write(const std::wstring& name, const std::wstring& value) override;
};

std::shared_ptr<ILoggerSettings> MakeRegistryLoggerSettings();

} // namespace Logging
