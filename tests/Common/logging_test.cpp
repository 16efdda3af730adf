// ctest-labels: unit
#include "Common/Logging/ConfigureLogging.h"
#include "Common/Logging/RegistryLoggerSettings.h"
#include "core/base/tavi_log.h"
#include "platform/win/unicode.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <log4cplus/hierarchy.h>

#include <sstream>

using namespace Logging;
using velmora::test::ReadFile;
using velmora::test::TempDir;
using velmora::test::WriteFile;
using velmora::win::Utf8ToWide;
using velmora::win::WideToUtf8;

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class LoggingSetup : public ::testing::Test {
protected:
    void TearDown() override { log4cplus::Logger::getDefaultHierarchy().resetConfiguration(); }
    TempDir docs;
    CMemoryLoggerSettings settings;
};

} // namespace

TEST_F(LoggingSetup, FirstRunWritesDefaultsAndTheConfiguration)
{
    ConfigureLoggingFrom(settings, docs.path());
    const auto folder = docs.path() / "Velmora";
    EXPECT_EQ(settings.Read(kConfigFileValue), Utf8ToWide((folder / "VelmoraLogConfig.cfg").string()));
    EXPECT_EQ(settings.Read(kLogFileValue), Utf8ToWide((folder / "VelmoraLogFile.log").string()));

    const std::string text = ReadFile(folder / "VelmoraLogConfig.cfg");
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "# TRACE, DEBUG, INFO, WARN, ERROR, FATAL");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "\t\t\t\t\t\tlog4cplus.logger.Tavi=TRACE, toTavi");
    EXPECT_EQ(lines[5], "\t\t\t\t\t\tlog4cplus.appender.toTavi.File=" + (folder / "VelmoraLogFile.log").string());
    EXPECT_EQ(lines[6], "log4cplus.appender.toTavi.layout=log4cplus::PatternLayout");
    EXPECT_EQ(lines[7],
              "\t\t\t\t\t\tlog4cplus.appender.toTavi.layout.ConversionPattern=%d [%5t] [%p] [%c] [%x] - %m%n");
    EXPECT_EQ(lines[8], "\t\t\t\t\t\tlog4cplus.appender.toTavi.MaxFileSize=5000KB");
    EXPECT_EQ(lines[9], "\t\t\t\t\t\tlog4cplus.appender.toTavi.MaxBackupIndex=10");
}

TEST_F(LoggingSetup, SecondRunReadsTheLogFileBackAndLogsToIt)
{
    ConfigureLoggingFrom(settings, docs.path());
    settings.Write(kLogFileValue, L"stale");
    ConfigureLoggingFrom(settings, docs.path());
    const auto log = docs.path() / "Velmora" / "VelmoraLogFile.log";
    EXPECT_EQ(settings.Read(kLogFileValue), Utf8ToWide(log.string()));

    Tavi::LogText("src/x", 1, Tavi::GetLogger(), Tavi::LOG_INFO, L"written to the rolling file");
    Tavi::LogText("src/x", 2, Tavi::GetLogger(L"Ormel.QuorCrypto"), Tavi::LOG_TRACE, L"suite logger");
    log4cplus::Logger::getDefaultHierarchy().shutdown();
    const std::string logged = ReadFile(log);
    EXPECT_NE(logged.find("[INFO] [Tavi] [] - written to the rolling file"), std::string::npos) << logged;
    EXPECT_NE(logged.find("[Ormel.QuorCrypto]"), std::string::npos);
}

TEST_F(LoggingSetup, EqualSignsAroundTheFileNameAreRemoved)
{
    EXPECT_EQ(LogFileFromConfiguration("a.File==/var/log/x.log\nmore"), L"/var/log/x.log");
    EXPECT_EQ(LogFileFromConfiguration("a.File=/x.log=\r\n"), L"/x.log");
    EXPECT_EQ(LogFileFromConfiguration("no entry here"), L"");
    // Only the first 1024 bytes are searched.
    EXPECT_EQ(LogFileFromConfiguration(std::string(1024, '#') + "a.File=/x"), L"");

    const auto cfg = docs.path() / "custom.cfg";
    WriteFile(cfg, "log4cplus.appender.x.File==/tmp/other.log\n");
    settings.EnsureKey();
    settings.Write(kConfigFileValue, Utf8ToWide(cfg.string()));
    ConfigureLoggingFrom(settings, docs.path());
    EXPECT_EQ(settings.Read(kLogFileValue), L"/tmp/other.log");
    EXPECT_FALSE(std::filesystem::exists(docs.path() / "Velmora")); // nothing default was written
}

TEST_F(LoggingSetup, AMissingConfigurationIsRecreatedButAnExistingDefaultIsKept)
{
    const auto folder = docs.path() / "Velmora";
    WriteFile(folder / "VelmoraLogConfig.cfg", "# edited by the user\n");
    settings.EnsureKey();
    settings.Write(kConfigFileValue, Utf8ToWide((docs.path() / "gone.cfg").string()));
    ConfigureLoggingFrom(settings, docs.path());
    EXPECT_EQ(settings.Read(kConfigFileValue), Utf8ToWide((folder / "VelmoraLogConfig.cfg").string()));
    EXPECT_EQ(ReadFile(folder / "VelmoraLogConfig.cfg"), "# edited by the user\n");
}

TEST_F(LoggingSetup, NonAsciiDocumentsFolderRoundTrips)
{
    const auto cyrillic = docs.path() / "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B";
    ConfigureLoggingFrom(settings, cyrillic);
    ConfigureLoggingFrom(settings, cyrillic);
    EXPECT_EQ(settings.Read(kLogFileValue), Utf8ToWide((cyrillic / "Velmora" / "VelmoraLogFile.log").string()));
}

TEST(LoggingDefaults, TheProcessStoreIsTheUserRegistry)
{
    auto settings = GetLoggerSettings();
    ASSERT_TRUE(settings->EnsureKey());
    ASSERT_TRUE(settings->Write(kLogFileValue, L"/x/y.log"));
    // A second store over the same hive sees the value: it was written to the registry.
    EXPECT_EQ(MakeRegistryLoggerSettings()->Read(kLogFileValue), L"/x/y.log");
}
