#include "support/log_capture.h"

#include "core/base/tavi_log.h"

#include <log4cplus/spi/loggingevent.h>

namespace velmora::test {

class LogCapture::Appender : public log4cplus::Appender {
public:
    ~Appender() override { destructorImpl(); }
    void close() override {}

    std::vector<CapturedEvent> Events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({event.getLogLevel(), event.getLoggerName(), event.getMessage(), event.getFile(),
                            event.getLine()});
    }

private:
    mutable std::mutex m_mutex;
    std::vector<CapturedEvent> m_events;
};

LogCapture::LogCapture(const std::string& loggerName, int level)
    : m_logger(Tavi::GetLogger(std::wstring(loggerName.begin(), loggerName.end()).c_str())),
      m_appender(new Appender)
{
    m_oldLevel = m_logger.getLogLevel();
    m_logger.setLogLevel(level);
    m_logger.addAppender(m_appender);
}

LogCapture::~LogCapture()
{
    m_logger.removeAppender(m_appender);
    m_logger.setLogLevel(m_oldLevel);
}

std::vector<CapturedEvent> LogCapture::Events() const
{
    return static_cast<Appender*>(m_appender.get())->Events();
}

std::vector<std::string> LogCapture::Messages() const
{
    std::vector<std::string> out;
    for (auto& e : Events())
        out.push_back(e.message);
    return out;
}

bool LogCapture::Contains(const std::string& fragment) const
{
    for (auto& e : Events())
        if (e.message.find(fragment) != std::string::npos)
            return true;
    return false;
}

void LogCapture::Clear() { static_cast<Appender*>(m_appender.get())->Clear(); }

} // namespace velmora::test
