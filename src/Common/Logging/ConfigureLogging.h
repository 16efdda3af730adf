// The logging set-up every program of the suite runs once at start, before anything else.
//
// It keeps ConfigFile and LogFile in the user's settings, writes a default log4cplus
// configuration into a "Velmora" folder of the user's documents folder on first use, reads back
// which file the log goes to, and configures log4cplus from the configuration file.
#pragma once

#include "Common/Logging/LoggerSettings.h"

#include <filesystem>
#include <string>

namespace Logging {

// Once per process; later calls return at once. Uses GetLoggerSettings() and the documents folder.
void ConfigureLogging();

// One run of the set-up against the given settings and documents folder, without the once-flag.
void ConfigureLoggingFrom(ILoggerSettings& settings, const std::filesystem::path& documents);

// The default configuration text for a log file path (UTF-8, line feeds, ten lines).
std::string DefaultLogConfiguration(const std::string& logFile);

// The log file named by the first ".File" entry in the first 1024 bytes of a configuration
// text; empty when there is none.
std::wstring LogFileFromConfiguration(const std::string& firstBytes);

} // namespace Logging
