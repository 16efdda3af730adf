// ctest-labels: unit
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/unicode.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace Tavi;
using velmora::test::LogCapture;

TEST(Logger, DefaultNameIsTaviAndEmptyMeansRoot)
{
    EXPECT_EQ(GetLogger().getName(), "Tavi");
    EXPECT_EQ(GetLogger(L"Ormel.QuorCrypto").getName(), "Ormel.QuorCrypto");
    SetDefaultLoggerName(L"");
    EXPECT_EQ(GetLogger().getName(), log4cplus::Logger::getRoot().getName());
    SetDefaultLoggerName(L"Tavi");
    EXPECT_EQ(GetLogger().getName(), "Tavi");
}

TEST(Writers, ResultsAndLevelFilter)
{
    LogCapture capture("Tavi", LOG_INFO);
    log4cplus::Logger logger = GetLogger();
    EXPECT_EQ(LogText("f", 1, logger, LOG_WARN, nullptr), -1);
    EXPECT_EQ(LogText("f", 1, static_cast<const log4cplus::Logger*>(nullptr), LOG_WARN, L"x"), -1);
    EXPECT_EQ(LogString("f", 1, static_cast<const log4cplus::Logger*>(nullptr), LOG_WARN, L"x"), -1);
    EXPECT_EQ(LogText("f", 1, logger, LOG_DEBUG, L"below the level"), 0);
    EXPECT_EQ(LogText("src/x", 5, logger, LOG_WARN, L"\u0416 written"), 0);
    auto events = capture.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "\xD0\x96 written");
    EXPECT_EQ(events[0].file, "src/x");
    EXPECT_EQ(events[0].line, 5);
}

TEST(Writers, CoreExceptionsLogTheirOneLineDescription)
{
    LogCapture capture("Tavi");
    CExceptionImplEx<CLogger> e("src/a", 3, CErrorIdSpec(L"first", 3));
    CExceptionImplEx<CLogger> outer("src/b", 4, e, CErrorIdSpec(L"second", 3));
    LogException("f", 1, GetLogger(), LOG_WARN, outer);
    LogException("f", 1, GetLogger(), LOG_WARN, std::runtime_error("plain"));
    auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], velmora::win::WideToUtf8(outer.GetShortDescription()));
    EXPECT_NE(messages[0].find("File: src/b:4"), std::string::npos);
    EXPECT_EQ(messages[0].find('\n'), std::string::npos);
    EXPECT_EQ(messages[1], "plain");
}

namespace {
void Traced(bool fail)
{
    TAVI_TRACE(L"CSample::Method()");
    if (fail)
        throw std::runtime_error("fails");
}
} // namespace

TEST(Tracer, InAndOutAlsoThroughAnException)
{
    LogCapture capture("Tavi");
    Traced(false);
    EXPECT_THROW(Traced(true), std::runtime_error);
    auto messages = capture.Messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "[in] CSample::Method()");
    EXPECT_EQ(messages[1], "[out] CSample::Method()");
    EXPECT_EQ(messages[2], "[in] CSample::Method()");
    EXPECT_EQ(messages[3], "[out] CSample::Method()");
    for (const auto& ev : capture.Events())
        EXPECT_EQ(ev.level, LOG_TRACE);
}

TEST(Tracer, WithoutALoggerLogsNothing)
{
    LogCapture capture("Tavi");
    {
        CTracer tracer(static_cast<const log4cplus::Logger*>(nullptr), L"X::Y()");
    }
    EXPECT_TRUE(capture.Events().empty());
}
