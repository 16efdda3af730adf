// Logging from the platform layers: a line to a log4cplus logger below "Tavi" (so the suite's
// logging configuration and appenders take it), as UTF-8.
#pragma once

#include <string>

namespace velmora::win {

// logger names the area ("Protect" logs to "Tavi.Protect").
void LogWarning(const char* logger, const std::string& text);

} // namespace velmora::win
