// Where the logging set-up keeps its two settings: the string values ConfigFile and LogFile of
// the user key "Software\QUOR Fenwick\Harbinor\Logger". The registry layer provides the real
// store; tests and programs without one use the in-memory store.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace Logging {

inline constexpr const wchar_t* kLoggerKey = L"Software\\QUOR Fenwick\\Harbinor\\Logger";
inline constexpr const wchar_t* kConfigFileValue = L"ConfigFile";
inline constexpr const wchar_t* kLogFileValue = L"LogFile";

class ILoggerSettings {
public:
    virtual ~ILoggerSettings() = default;
    // Opens the key, creating it when missing; false when it can be neither opened nor created.
    virtual bool EnsureKey() = 0;
    // A missing key or value gives nothing.
    virtual std::optional<std::wstring> Read(const std::wstring& name) = 0;
    // False when the key cannot be opened for writing or the value cannot be written.
    virtual bool Write(const std::wstring& name, const std::wstring& value) = 0;
};

// Values kept in memory only, for a process without a settings store.
class CMemoryLoggerSettings : public ILoggerSettings {
public:
    bool EnsureKey() override;
    std::optional<std::wstring> Read(const std::wstring& name) override;
    bool Write(const std::wstring& name, const std::wstring& value) override;

private:
    bool m_bKey = false;
    std::optional<std::wstring> m_configFile;
    std::optional<std::wstring> m_logFile;
};

// The store ConfigureLogging() uses: the user's registry hive unless another one is set.
void SetLoggerSettings(std::shared_ptr<ILoggerSettings> settings);
std::shared_ptr<ILoggerSettings> GetLoggerSettings();

} // namespace Logging
