// ctest-labels: unit
#include "core/base/tavi_CompiledPcrePattern.h"
#include "core/base/tavi_log.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

using namespace Tavi;
using velmora::test::LogCapture;

namespace {

size_t ErrorEvents(const LogCapture& capture)
{
    size_t n = 0;
    for (const auto& e : capture.Events())
        if (e.level == LOG_ERROR) {
            EXPECT_EQ(e.file, "src/tavi_CompiledPcrePattern");
            ++n;
        }
    return n;
}

// The number of pairs pcre2_match reports for subject, or its negative result.
int Match(CCompiledPcrePattern& pattern, const std::string& subject)
{
    return pcre2_match(pattern.GetCompiled(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                       pattern.GetMatchData(), nullptr);
}

} // namespace

TEST(CompiledPcrePattern, CompileFailureLogsAtErrorAndGivesNull)
{
    LogCapture capture("Tavi");
    CCompiledPcrePattern pattern("a(b", CCompiledPcrePattern::PCRE_UTF8, 0);
    EXPECT_EQ(pattern.GetCompiled(), nullptr);
    EXPECT_EQ(ErrorEvents(capture), 1u);
    EXPECT_TRUE(capture.Contains("missing closing parenthesis"));
    EXPECT_NE(pattern.GetErrorText().find(L"missing closing parenthesis"), std::wstring::npos);

    // Studying a pattern that does not compile gives nothing, with its own log entry, once.
    capture.Clear();
    EXPECT_FALSE(pattern.Study());
    const size_t afterStudy = ErrorEvents(capture);
    EXPECT_EQ(afterStudy, 2u); // the compile retried, then the study
    EXPECT_FALSE(pattern.GetStudyData());
    EXPECT_EQ(ErrorEvents(capture), afterStudy);

    // Each GetCompiled tries again.
    EXPECT_EQ(pattern.GetCompiled(), nullptr);
    EXPECT_EQ(ErrorEvents(capture), afterStudy + 1);
}

TEST(CompiledPcrePattern, InvalidUtf8PatternFailsWithUtfOption)
{
    LogCapture capture("Tavi");
    CCompiledPcrePattern utf("ab\xff", CCompiledPcrePattern::PCRE_UTF8, 0);
    EXPECT_EQ(utf.GetCompiled(), nullptr);
    EXPECT_TRUE(capture.Contains("UTF-8"));

    CCompiledPcrePattern bytes("ab\xff", 0, 0);
    EXPECT_NE(bytes.GetCompiled(), nullptr);
}

TEST(CompiledPcrePattern, CompilesOnceStudiesOnceAndMatches)
{
    LogCapture capture("Tavi");
    CCompiledPcrePattern pattern("\xd0\xb1(\\w+)", CCompiledPcrePattern::PCRE_UTF8, 0); // "б(\w+)"
    pcre2_code* code = pattern.GetCompiled();
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(pattern.GetCompiled(), code);
    EXPECT_TRUE(pattern.GetErrorText().empty());

    const bool studied = pattern.Study();
    EXPECT_EQ(pattern.GetStudyData(), studied);
    uint32_t jit = 0;
    pcre2_config(PCRE2_CONFIG_JIT, &jit);
    EXPECT_EQ(studied, jit != 0);
    EXPECT_EQ(ErrorEvents(capture), 0u);

    pcre2_match_data* data = pattern.GetMatchData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(pattern.GetMatchData(), data);
    EXPECT_EQ(pcre2_get_ovector_count(data), CCompiledPcrePattern::kOvectorPairs);
    EXPECT_EQ(Match(pattern, "x\xd0\xb1yz"), 2);
    EXPECT_EQ(pcre2_get_ovector_pointer(data)[0], 1u);
    EXPECT_EQ(Match(pattern, "xyz"), PCRE2_ERROR_NOMATCH);
}

TEST(CompiledPcrePattern, CaselessFollowsUnicodeNotTheProcessLocale)
{
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    CCompiledPcrePattern pattern("\xd0\xbf\xd1\x80\xd0\xb8", // "при"
                                 CCompiledPcrePattern::PCRE_UTF8 | CCompiledPcrePattern::PCRE_CASELESS, 0);
    EXPECT_EQ(Match(pattern, "\xd0\x9f\xd0\xa0\xd0\x98"), 1); // "ПРИ"
    EXPECT_EQ(Match(pattern, "Abc"), PCRE2_ERROR_NOMATCH);
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(CompiledPcrePattern, FreeReleasesAndResets)
{
    LogCapture capture("Tavi");
    CCompiledPcrePattern pattern("a(", 0, 0);
    EXPECT_EQ(pattern.GetCompiled(), nullptr);
    EXPECT_FALSE(pattern.Study());
    pattern.Free();
    EXPECT_TRUE(pattern.GetErrorText().empty());
    // The text is cleared: what remains is the empty pattern, which compiles.
    capture.Clear();
    EXPECT_NE(pattern.GetCompiled(), nullptr);
    EXPECT_EQ(ErrorEvents(capture), 0u);
    pattern.Free();
    pattern.Free();
}

TEST(CompiledPcrePattern, ClassicOptionsMapToPcre2)
{
    EXPECT_EQ(CCompiledPcrePattern::ToPcre2CompileOptions(2048), PCRE2_UTF);
    EXPECT_EQ(CCompiledPcrePattern::ToPcre2CompileOptions(0x801), PCRE2_UTF | PCRE2_CASELESS);
    EXPECT_EQ(CCompiledPcrePattern::ToPcre2CompileOptions(0), 0u);
    EXPECT_EQ(CCompiledPcrePattern::ToPcre2MatchOptions(CCompiledPcrePattern::PCRE_NOTBOL |
                                                        CCompiledPcrePattern::PCRE_NOTEMPTY),
              PCRE2_NOTBOL | PCRE2_NOTEMPTY);
}
