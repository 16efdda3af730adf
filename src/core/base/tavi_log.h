// The logging front over log4cplus: loggers by name, writers that never raise, and the scope
// tracer that logs "[in] " and "[out] " around every public method.
//
// log4cplus is built narrow on Debian: texts are handed over as UTF-8.
#pragma once

#include <log4cplus/logger.h>

#include <exception>
#include <functional>
#include <string>

namespace Tavi {

// log4cplus levels, as the suite passes them.
enum : int {
    LOG_TRACE = 0,
    LOG_DEBUG = 10000,
    LOG_INFO = 20000,
    LOG_WARN = 30000,
    LOG_ERROR = 40000,
    LOG_FATAL = 50000,
};

class CLogger : public log4cplus::Logger {
public:
    explicit CLogger(const log4cplus::Logger& other) : log4cplus::Logger(other) {}
    virtual ~CLogger() = default;
};

// A logger by name; with no name the process default ("Tavi" unless changed), else the root.
log4cplus::Logger GetLogger(const wchar_t* name = nullptr);
void SetDefaultLoggerName(const std::wstring& name);
std::wstring GetDefaultLoggerName();

// Writers: 0 when done or when the logger is off for the level, -1 when nothing could be logged.
int LogText(const char* file, int line, const log4cplus::Logger& logger, int level, const wchar_t* text);
int LogText(const char* file, int line, const log4cplus::Logger* logger, int level, const wchar_t* text);
int LogString(const char* file, int line, const log4cplus::Logger& logger, int level, const std::wstring& text);
int LogString(const char* file, int line, const log4cplus::Logger* logger, int level, const std::wstring& text);
// A core exception logs its one-line description; any other exception its what() text.
int LogException(const char* file, int line, const log4cplus::Logger& logger, int level, const std::exception& e);
int LogException(const char* file, int line, const log4cplus::Logger* logger, int level, const std::exception& e);
// Runs one attempt of work that may fail: an exception is logged at WARN with the caller's file and
// line (one that is not a standard exception as "Unknown exception catched") and gives false.
bool RunLogged(const char* file, int line, const std::function<void()>& attempt);

// Logs "[in] <method>" when built and "[out] <method>" when destroyed, also when the method
// leaves by an exception.
class CTracer {
public:
    CTracer(const log4cplus::Logger& logger, const wchar_t* method, int level = LOG_TRACE);
    // With a null logger the tracer logs nothing.
    CTracer(const log4cplus::Logger* logger, const wchar_t* method, int level = LOG_TRACE);
    virtual ~CTracer();
    CTracer(const CTracer&) = delete;
    CTracer& operator=(const CTracer&) = delete;

private:
    log4cplus::Logger* m_pLogger = nullptr;
    std::wstring m_strMethod;
    int m_nLevel;
};

} // namespace Tavi

// The tracer of a core method: TAVI_TRACE(L"CBlob::LoadFromFile()");
#define TAVI_TRACE(method) ::Tavi::CTracer taviTracer(::Tavi::GetLogger(), method)
