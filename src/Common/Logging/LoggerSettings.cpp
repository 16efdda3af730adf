#include "Common/Logging/LoggerSettings.h"

#include "Common/Logging/RegistryLoggerSettings.h"

#include <mutex>

namespace Logging {

bool CMemoryLoggerSettings::EnsureKey()
{
    m_bKey = true;
    return true;
}

std::optional<std::wstring> CMemoryLoggerSettings::Read(const std::wstring& name)
{
    if (!m_bKey)
        return std::nullopt;
    if (name == kConfigFileValue)
        return m_configFile;
    if (name == kLogFileValue)
        return m_logFile;
    return std::nullopt;
}

bool CMemoryLoggerSettings::Write(const std::wstring& name, const std::wstring& value)
{
    if (!m_bKey)
        return false;
    if (name == kConfigFileValue)
        m_configFile = value;
    else if (name == kLogFileValue)
        m_logFile = value;
    else
        return false;
    return true;
}

namespace {
std::mutex g_mutex;
std::shared_ptr<ILoggerSettings> g_settings;
} // namespace

void SetLoggerSettings(std::shared_ptr<ILoggerSettings> settings)
{
    std::lock_guard lock(g_mutex);
    g_settings = std::move(settings);
}

std::shared_ptr<ILoggerSettings> GetLoggerSettings()
{
    std::lock_guard lock(g_mutex);
    if (!g_settings)
        g_settings = MakeRegistryLoggerSettings();
    return g_settings;
}

} // namespace Logging
