// Captures what is logged to one log4cplus logger (and its children) while the object lives.
#pragma once

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>

#include <mutex>
#include <string>
#include <vector>

namespace velmora::test {

struct CapturedEvent {
    int level;
    std::string logger;
    std::string message; // UTF-8
    std::string file;
    int line;
};

class LogCapture {
public:
    explicit LogCapture(const std::string& loggerName = "Tavi", int level = 0);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedEvent> Events() const;
    std::vector<std::string> Messages() const;
    bool Contains(const std::string& fragment) const;
    void Clear();

private:
    class Appender;
    log4cplus::Logger m_logger;
    log4cplus::SharedAppenderPtr m_appender;
    int m_oldLevel;
};

} // namespace velmora::test
