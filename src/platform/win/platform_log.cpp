#include "platform/win/platform_log.h"

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <mutex>

namespace velmora::win {

void LogWarning(const char* logger, const std::string& text)
{
    static std::once_flag once;
    std::call_once(once, [] { log4cplus::initialize(); });
    LOG4CPLUS_WARN(log4cplus::Logger::getInstance(std::string("Tavi.") + logger), text);
}

} // namespace velmora::win
