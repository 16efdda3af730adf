#include "core/base/tavi_log.h"

#include "core/base/tavi_exception.h"
#include "platform/win/unicode.h"

#include <log4cplus/initializer.h>

#include <mutex>
#include <sstream>

namespace Tavi {

namespace {

std::mutex& NameMutex()
{
    static std::mutex m;
    return m;
}

// The process default logger name; "Tavi" from load on.
std::wstring& DefaultName()
{
    static std::wstring name = L"Tavi";
    return name;
}

void EnsureInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] { log4cplus::initialize(); });
}

constexpr const char* kTracerFile = "src/tavi_log";

} // namespace

log4cplus::Logger GetLogger(const wchar_t* name)
{
    EnsureInitialized();
    if (name)
        return log4cplus::Logger::getInstance(velmora::win::WideToUtf8(name));
    std::wstring def = GetDefaultLoggerName();
    if (!def.empty())
        return log4cplus::Logger::getInstance(velmora::win::WideToUtf8(def));
    return log4cplus::Logger::getRoot();
}

void SetDefaultLoggerName(const std::wstring& name)
{
    std::lock_guard lock(NameMutex());
    DefaultName() = name;
}

std::wstring GetDefaultLoggerName()
{
    std::lock_guard lock(NameMutex());
    return DefaultName();
}

int LogText(const char* file, int line, const log4cplus::Logger& logger, int level, const wchar_t* text)
{
    if (!text)
        return -1;
    try {
        if (!logger.isEnabledFor(level))
            return 0;
        logger.forcedLog(level, velmora::win::WideToUtf8(text), file ? file : "", file ? line : -1, "");
    } catch (...) {
        // Logging never raises; a failed write is dropped.
    }
    return 0;
}

int LogText(const char* file, int line, const log4cplus::Logger* logger, int level, const wchar_t* text)
{
    if (!logger || !text)
        return -1;
    return LogText(file, line, *logger, level, text);
}

int LogString(const char* file, int line, const log4cplus::Logger& logger, int level, const std::wstring& text)
{
    return LogText(file, line, logger, level, text.c_str());
}

int LogString(const char* file, int line, const log4cplus::Logger* logger, int level, const std::wstring& text)
{
    if (!logger)
        return -1;
    return LogString(file, line, *logger, level, text);
}

bool RunLogged(const char* file, int line, const std::function<void()>& attempt)
{
    try {
        attempt();
        return true;
    } catch (const std::exception& e) {
        LogException(file, line, GetLogger(), LOG_WARN, e);
    } catch (...) {
        LogText(file, line, GetLogger(), LOG_WARN, L"Unknown exception catched");
    }
    return false;
}

int LogException(const char* file, int line, const log4cplus::Logger& logger, int level, const std::exception& e)
{
    try {
        if (!logger.isEnabledFor(level))
            return 0;
        std::wstring text;
        if (auto core = dynamic_cast<const CException*>(&e))
            text = core->GetShortDescription();
        else
            text = ToWide(std::string(e.what() ? e.what() : ""));
        return LogString(file, line, logger, level, text);
    } catch (...) {
        return 0;
    }
}

int LogException(const char* file, int line, const log4cplus::Logger* logger, int level, const std::exception& e)
{
    if (!logger)
        return -1;
    return LogException(file, line, *logger, level, e);
}

CTracer::CTracer(const log4cplus::Logger& logger, const wchar_t* method, int level)
    : m_strMethod(method ? method : L""), m_nLevel(level)
{
    try {
        m_pLogger = new log4cplus::Logger(logger);
        LogString(nullptr, -1, *m_pLogger, m_nLevel, L"[in] " + m_strMethod);
    } catch (...) {
    }
}

CTracer::CTracer(const log4cplus::Logger* logger, const wchar_t* method, int level)
    : m_strMethod(method ? method : L""), m_nLevel(level)
{
    if (!logger)
        return;
    try {
        m_pLogger = new log4cplus::Logger(*logger);
        LogString(kTracerFile, __LINE__, *m_pLogger, m_nLevel, L"[in] " + m_strMethod);
    } catch (...) {
    }
}

CTracer::~CTracer()
{
    if (!m_pLogger)
        return;
    LogString(kTracerFile, __LINE__, *m_pLogger, m_nLevel, L"[out] " + m_strMethod);
    delete m_pLogger;
}

} // namespace Tavi
