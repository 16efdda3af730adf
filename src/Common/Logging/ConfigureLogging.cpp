#include "Common/Logging/ConfigureLogging.h"

#include "platform/win/locations.h"
#include "platform/win/unicode.h"

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/initializer.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace Logging {

namespace {

constexpr const char* kFolderName = "Velmora";
constexpr const char* kConfigName = "VelmoraLogConfig.cfg";
constexpr const char* kLogName = "VelmoraLogFile.log";
constexpr size_t kSearchedBytes = 1024;
constexpr size_t kMaxPathChars = 4096;

std::wstring ReadPath(ILoggerSettings& settings)
{
    std::wstring path = settings.Read(kConfigFileValue).value_or(std::wstring());
    if (path.size() > kMaxPathChars)
        path.resize(kMaxPathChars);
    return path;
}

bool IsRegularFile(const std::filesystem::path& p)
{
    std::error_code ec;
    return !p.empty() && std::filesystem::is_regular_file(p, ec);
}

std::string ReadFirstBytes(const std::filesystem::path& p)
{
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string buf(kSearchedBytes, '\0');
    size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    buf.resize(got);
    // The text ends at the first zero byte.
    if (auto z = buf.find('\0'); z != std::string::npos)
        buf.resize(z);
    return buf;
}

// Creates the file only when it does not exist yet; an existing file stays as it is.
void WriteNewFile(const std::filesystem::path& p, const std::string& text)
{
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok)
        ::unlink(p.c_str()); // a half-written configuration would be used on every later start
}

} // namespace

std::string DefaultLogConfiguration(const std::string& logFile)
{
    const std::string tabs(6, '\t');
    std::string text;
    text += "# TRACE, DEBUG, INFO, WARN, ERROR, FATAL\n";
    text += "\n";
    text += tabs + "log4cplus.logger.Tavi=TRACE, toTavi\n";
    text += tabs + "log4cplus.logger.Ormel=TRACE, toTavi\n";
    text += tabs + "log4cplus.appender.toTavi=log4cplus::RollingFileAppender\n";
    text += tabs + "log4cplus.appender.toTavi.File=" + logFile + "\n";
    text += "log4cplus.appender.toTavi.layout=log4cplus::PatternLayout\n";
    text += tabs + "log4cplus.appender.toTavi.layout.ConversionPattern=%d [%5t] [%p] [%c] [%x] - %m%n\n";
    text += tabs + "log4cplus.appender.toTavi.MaxFileSize=5000KB\n";
    text += tabs + "log4cplus.appender.toTavi.MaxBackupIndex=10\n";
    return text;
}

std::wstring LogFileFromConfiguration(const std::string& firstBytes)
{
    std::string text = firstBytes.substr(0, std::min(firstBytes.size(), kSearchedBytes));
    if (auto z = text.find('\0'); z != std::string::npos)
        text.resize(z);
    size_t pos = text.find(".File");
    if (pos == std::string::npos)
        return {};
    std::string value = text.substr(pos + 5);
    if (auto eol = value.find('\n'); eol != std::string::npos)
        value.resize(eol);
    // A configuration saved with CRLF line ends must not leave a CR in the path.
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    size_t first = value.find_first_not_of('=');
    if (first == std::string::npos)
        return {};
    size_t last = value.find_last_not_of('=');
    return velmora::win::Utf8ToWide(value.substr(first, last - first + 1));
}

void ConfigureLoggingFrom(ILoggerSettings& settings, const std::filesystem::path& documents)
{
    log4cplus::initialize();

    settings.EnsureKey();
    std::wstring configFile = ReadPath(settings);
    std::filesystem::path configPath(velmora::win::WideToUtf8(configFile));

    if (IsRegularFile(configPath)) {
        std::wstring logFile = LogFileFromConfiguration(ReadFirstBytes(configPath));
        if (!logFile.empty())
            settings.Write(kLogFileValue, logFile);
    } else {
        const std::filesystem::path folder = documents / kFolderName;
        const std::filesystem::path defaultConfig = folder / kConfigName;
        const std::filesystem::path defaultLog = folder / kLogName;
        settings.Write(kConfigFileValue, velmora::win::Utf8ToWide(defaultConfig.string()));
        settings.Write(kLogFileValue, velmora::win::Utf8ToWide(defaultLog.string()));
        if (velmora::win::EnsureDirectory(folder, 0700))
            WriteNewFile(defaultConfig, DefaultLogConfiguration(defaultLog.string()));
    }

    configFile = ReadPath(settings);
    configPath = configFile.empty() ? std::filesystem::path("log4cplus.cfg")
                                    : std::filesystem::path(velmora::win::WideToUtf8(configFile));
    if (IsRegularFile(configPath)) {
        log4cplus::PropertyConfigurator::doConfigure(configPath.string());
    } else {
        // Loggers without appenders stay silent.
        log4cplus::helpers::LogLog::getLogLog()->setQuietMode(true);
    }
}

void ConfigureLogging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto settings = GetLoggerSettings();
        ConfigureLoggingFrom(*settings, velmora::win::DocumentsDir());
    });
}

} // namespace Logging
