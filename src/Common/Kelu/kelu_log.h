// The logging front as the COM helper layer sees it: the core writers (Tavi::LogText,
// LogString, LogException) under the Kelu names, and writers for the two COM-side failures.
#pragma once

#include "core/base/tavi_log.h"
#include "platform/com/atlexcept.h"
#include "platform/com/comerror.h"

namespace Kelu {

class CLogger : public Tavi::CLogger {
public:
    explicit CLogger(const log4cplus::Logger& other) : Tavi::CLogger(other) {}
    ~CLogger() override = default;
};

using Tavi::LogException;
using Tavi::LogString;
using Tavi::LogText;

// Logs the _com_error's description, or the system text of its HRESULT with its code.
// 0 when done or when the logger is off for the level; -1 for a null logger.
int LogComError(const char* file, int line, const log4cplus::Logger& logger, int level, const _com_error& e);
int LogComError(const char* file, int line, const log4cplus::Logger* logger, int level, const _com_error& e);
// Logs the system text of the CAtlException's HRESULT with its code.
int LogAtlException(const char* file, int line, const log4cplus::Logger& logger, int level,
                    const ATL::CAtlException& e);
int LogAtlException(const char* file, int line, const log4cplus::Logger* logger, int level,
                    const ATL::CAtlException& e);

} // namespace Kelu
