#include "Common/Kelu/kelu_log.h"

#include "Common/Kelu/kelu_errortext.h"

namespace Kelu {

int LogComError(const char* file, int line, const log4cplus::Logger& logger, int level, const _com_error& e)
{
    try {
        if (!logger.isEnabledFor(level))
            return 0;
        return LogString(file, line, logger, level, GetComErrorText(e));
    } catch (...) {
        return 0; // logging never raises
    }
}

int LogComError(const char* file, int line, const log4cplus::Logger* logger, int level, const _com_error& e)
{
    return logger ? LogComError(file, line, *logger, level, e) : -1;
}

int LogAtlException(const char* file, int line, const log4cplus::Logger& logger, int level, const ATL::CAtlException& e)
{
    try {
        if (!logger.isEnabledFor(level))
            return 0;
        return LogString(file, line, logger, level, GetAtlExceptionText(e));
    } catch (...) {
        return 0;
    }
}

int LogAtlException(const char* file, int line, const log4cplus::Logger* logger, int level, const ATL::CAtlException& e)
{
    return logger ? LogAtlException(file, line, *logger, level, e) : -1;
}

} // namespace Kelu
