// ctest-labels: unit
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/unicode.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>

TAVI_SOURCE_FILE("tests/core/tavi_exception_test")

namespace Tavi {
class CSample {};
class CLevel {};
} // namespace Tavi

using namespace Tavi;

namespace {

struct ResourceFolderGuard {
    std::wstring saved = GetErrorResourceFolder();
    ~ResourceFolderGuard() { SetErrorResourceFolder(saved); }
};

CExceptionImplEx<CSample> Plain473()
{
    return CExceptionImplEx<CSample>("src/tavi_sample", 12, CErrorIdSpec(473, 0), L"extra");
}

} // namespace

TEST(Exception, PlainRaiseHasOneRecordWithHexCode)
{
    auto e = Plain473();
    ASSERT_EQ(e.GetInfos().size(), 1u);
    const CExceptionInfo& r = e.GetInfo();
    EXPECT_EQ(r.m_strCode, L"473 (0x000001D9)");
    EXPECT_EQ(r.m_strMessage, L"The entry is empty"); // from the installed catalogue
    EXPECT_EQ(r.m_strExtra, L"extra");
    EXPECT_EQ(r.m_strTypeName, L"Tavi::CSample");
    EXPECT_EQ(r.m_strFile, L"src/tavi_sample");
    EXPECT_EQ(r.m_strLine, L"12");
    EXPECT_STREQ(e.what(), "The entry is empty");
}

TEST(Exception, WrappingOnceGivesTwoRecordsNewestFirst)
{
    auto inner = Plain473();
    CExceptionImplEx<CLevel> outer("src/tavi_level", 40, inner, CErrorIdSpec(0, 0));
    ASSERT_EQ(outer.GetInfos().size(), 2u);
    EXPECT_EQ(outer.GetInfos()[0].m_strCode, L"0");
    EXPECT_EQ(outer.GetInfos()[0].m_strTypeName, L"Tavi::CLevel");
    EXPECT_EQ(outer.GetInfos()[1], inner.GetInfo());
    EXPECT_EQ(GetOriginalErrorCode(outer), 473);
    EXPECT_EQ(GetOriginalErrorCode(std::runtime_error("x")), -1);
}

TEST(Exception, ForeignExceptionBecomesAnUnknownRecord)
{
    std::bad_alloc foreign;
    CExceptionImplEx<CLevel> e("src/tavi_level", 7, foreign, CErrorIdSpec(0, 0));
    ASSERT_EQ(e.GetInfos().size(), 2u);
    const CExceptionInfo& r = e.GetInfos()[1];
    EXPECT_EQ(r.m_strCode, L"-1");
    EXPECT_EQ(r.m_strTypeName, L"std::bad_alloc");
    EXPECT_EQ(r.m_strFile, L"unknown");
    EXPECT_EQ(r.m_strLine, L"-1");
    EXPECT_EQ(r.m_strMessage, L"std::bad_alloc");
}

TEST(Exception, DescriptionsJoinRecords)
{
    CExceptionImplEx<CSample> e1("f1", 1, CErrorIdSpec(L"message 3", 3));
    CExceptionImplEx<CSample> e2("f2", 2, e1, CErrorIdSpec(L"message 2", 4));
    CExceptionImplEx<CSample> e3("f3", 3, e2, CErrorIdSpec(L"message 1", 3));
    EXPECT_EQ(e3.GetDescription(), L"message 1\r\n\r\nmessage 2\r\n\r\nmessage 3");
    EXPECT_EQ(e3.GetShortDescription(),
              L"message 1 File: f3:3 Error code: Tavi::CSample:-1; "
              L"message 2 File: f2:2 Error code: Tavi::CSample:-1; "
              L"message 3 File: f1:1 Error code: Tavi::CSample:-1 (0xFFFFFFFF)");
    EXPECT_EQ(e1.FormatDescription(false, true),
              L"message 3\r\nFile: f1:1\r\nError code: Tavi::CSample:-1 (0xFFFFFFFF)");

    CExceptionImplEx<CSample> withExtra("f", 9, CErrorIdSpec(L"m", 3), L"more");
    EXPECT_EQ(withExtra.GetShortDescription(), L"m Description: \"more\" File: f:9 Error code: Tavi::CSample:-1 (0xFFFFFFFF)");
}

TEST(Exception, CancellationHidesTheOtherRecords)
{
    CExceptionImplEx<CSample> e1("f1", 1, CErrorIdSpec(L"inner", 3));
    CExceptionImplEx<CSample> e2("f2", 2, e1, CErrorIdSpec(1223, 2));
    CExceptionImplEx<CSample> e3("f3", 3, e2, CErrorIdSpec(L"outer", 3));
    EXPECT_EQ(e3.GetDescription(), L"Operation was cancelled by the user (0x000004c7)");
    EXPECT_EQ(e3.GetShortDescription(),
              L"Operation was cancelled by the user (0x000004c7) File: f2:2 Error code: Tavi::CSample:1223");

    CExceptionImplEx<CSample> hr("f", 1, CErrorIdSpec(static_cast<int>(0x800704C7), 2));
    EXPECT_EQ(GetSystemErrorText(0x800704C7, false), L"Operation was cancelled by the user");
    EXPECT_EQ(hr.GetDescription(), L"Operation was cancelled by the user (0x000004c7)");
}

TEST(Exception, CopiesAndEquality)
{
    auto e = Plain473();
    CExceptionImplEx<CSample> copy(e);
    EXPECT_TRUE(copy.IsEqual(e));
    EXPECT_EQ(copy.GetShortDescription(), e.GetShortDescription());
    CException converted(static_cast<const std::exception&>(e));
    EXPECT_TRUE(converted.IsEqual(e));
    copy.Clear();
    EXPECT_TRUE(copy.GetInfos().empty());
    EXPECT_TRUE(copy.GetDescription().empty());
    EXPECT_FALSE(copy.IsEqual(e));
}

TEST(ErrorText, SystemCodes)
{
    EXPECT_EQ(GetSystemErrorText(0x80070005, true), GetSystemErrorText(5, false) + L" (0x00000005)");
    EXPECT_EQ(GetSystemErrorText(0, false), L"The operation completed successfully");
    EXPECT_EQ(GetSystemErrorText(0x8010006B, true), L"Invalid pin-code (0x8010006b)");
    EXPECT_EQ(GetSystemErrorText(0xC2110126, false), L"Certificate is revoked");
    EXPECT_EQ(GetSystemErrorText(0x7FFF1234, false), L" (0x7fff1234)"); // unknown: the suffix alone
}

TEST(ErrorText, ErrnoTable)
{
    EXPECT_EQ(GetErrnoText(EBUSY, true), L"Resource device (0x00000010)");
    EXPECT_EQ(GetErrnoText(ENOENT, false), L"No such file or directory");
    EXPECT_EQ(CErrorIdSpec(EBUSY, 1).GetText(), L"Resource device (0x00000010)");
    EXPECT_FALSE(GetErrnoText(EPROTO, false).empty()); // not in the table: the runtime's own text
}

TEST(ErrorText, UnknownKindsAndLiterals)
{
    EXPECT_EQ(CErrorIdSpec(5, 7).GetText(), GetResourceErrorText(236));
    EXPECT_EQ(CErrorIdSpec(L"literal", 3).GetText(), L"literal");
    EXPECT_EQ(CErrorIdSpec(std::wstring(L"assembled"), 4).GetText(), L"assembled");
    EXPECT_EQ(CErrorIdSpec(L"literal", 3).m_nId, -1);
}

TEST(ErrorText, MissingCatalogueGivesTheInitializeText)
{
    ResourceFolderGuard guard;
    velmora::test::TempDir empty;
    SetErrorResourceFolder(velmora::win::Utf8ToWide(empty.path().string()));
    for (int id : {0, 101, 236, 473, 602})
        EXPECT_EQ(GetResourceErrorText(id), L"Error initialize resource dll") << id;
    EXPECT_EQ(Plain473().GetInfo().m_strMessage, L"Error initialize resource dll");
}

TEST(ErrorText, CatalogueFormat)
{
    ResourceFolderGuard guard;
    velmora::test::TempDir dir;
    velmora::test::WriteFile(dir / "tavierrors.txt",
                             "# comment\n\n10\tfirst line\\nsecond\\\\path\r\n11\t\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0\n"
                             "bad line\n12\t\n");
    SetErrorResourceFolder(velmora::win::Utf8ToWide(dir.path().string()) + L"/");
    EXPECT_EQ(GetResourceErrorText(10), L"first line\nsecond\\path");
    EXPECT_EQ(GetResourceErrorText(11), L"\u041E\u0448\u0438\u0431\u043A\u0430");
    EXPECT_EQ(GetResourceErrorText(12), L"Error initialize resource dll"); // an empty string counts as missing
    EXPECT_EQ(GetResourceErrorText(13), L"Error initialize resource dll");
}

TEST(FormatString, GrowsBeyondTheFirstBuffer)
{
    std::wstring long_(5000, L'x');
    EXPECT_EQ(FormatString(L"<%ls>", long_.c_str()), L"<" + long_ + L">");
    EXPECT_EQ(FormatString(L"%d-%s", 7, "narrow"), L"7-narrow");
}

TEST(AnsiConversions, AreUtf8AndFailEmpty)
{
    EXPECT_EQ(ToAnsi(L"\u0416\u0416\u0416"), "\xD0\x96\xD0\x96\xD0\x96"); // two bytes per letter
    EXPECT_EQ(ToWide(std::string("\xD0\x96")), L"\u0416");
    EXPECT_EQ(ToWide(std::string("\xD0")), L"");
}

namespace {
void FailingBody()
{
    TAVI_TRY { throw std::runtime_error("boom"); }
    TAVI_CATCH(CLevel)
}
void FailingWithUnknown()
{
    TAVI_TRY { throw 42; }
    TAVI_CATCH(CLevel)
}
void FailingWithOwnId()
{
    TAVI_TRY { TAVI_THROW(CSample, CErrorIdSpec(541, 0)); }
    TAVI_CATCH_WRAP(CLevel, 101, L"Reading file x error")
}
} // namespace

TEST(CatchFrame, WrapsLogsAndKeepsRecords)
{
    velmora::test::LogCapture capture("Tavi");
    try {
        FailingBody();
        FAIL();
    } catch (const CExceptionImplEx<CLevel>& e) {
        ASSERT_EQ(e.GetInfos().size(), 2u);
        EXPECT_EQ(e.GetInfos()[0].m_strCode, L"0");
        EXPECT_EQ(e.GetInfos()[0].m_strFile, L"tests/core/tavi_exception_test");
        EXPECT_EQ(e.GetInfos()[1].m_strMessage, L"boom");
    }
    auto events = capture.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, LOG_WARN);
    EXPECT_EQ(events[0].message, "boom");
    EXPECT_EQ(events[0].file, "tests/core/tavi_exception_test");
}

TEST(CatchFrame, UnknownFailuresBecomeTwoRecords)
{
    try {
        FailingWithUnknown();
        FAIL();
    } catch (const CExceptionImplEx<CLevel>& e) {
        ASSERT_EQ(e.GetInfos().size(), 2u);
        EXPECT_EQ(e.GetInfos()[0].m_strCode, L"-2");
        EXPECT_EQ(e.GetInfos()[1].m_strCode, L"236 (0x000000EC)");
        EXPECT_EQ(e.GetInfos()[1].m_strMessage, L"Unknown exception catched");
    }
}

TEST(CatchFrame, OwnWrapIdAndExtraText)
{
    try {
        FailingWithOwnId();
        FAIL();
    } catch (const CException& e) {
        ASSERT_EQ(e.GetInfos().size(), 2u);
        EXPECT_EQ(e.GetInfos()[0].m_strCode, L"101");
        EXPECT_EQ(e.GetInfos()[0].m_strExtra, L"Reading file x error");
        EXPECT_EQ(GetOriginalErrorCode(e), 541);
    }
}

TEST(FatalExceptionDeathTest, EndsTheProcessWithTheDescription)
{
    // A forked child cannot run exit handlers safely in a process with logging threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CExceptionImplEx<CSample>("f", 1, CErrorIdSpec(L"fatal text", 3), L"", true),
                ::testing::ExitedWithCode(1), "fatal text");
    CExceptionImplEx<CSample> inner("f", 1, CErrorIdSpec(L"inner", 3));
    EXPECT_EXIT(CExceptionImplEx<CSample>("f", 2, inner, CErrorIdSpec(7, 2), L"", true), ::testing::ExitedWithCode(7),
                "inner");
}

// ---- Where the catalogue is found ---------------------------------------------------------

namespace {

std::wstring Wide(const std::filesystem::path& p) { return velmora::win::Utf8ToWide(p.string()); }

// The folder and the text a copied program printed ("folder=…<TAB>text=…").
std::pair<std::string, std::string> FolderAndText(const std::string& out)
{
    const size_t at = out.find("folder=");
    const size_t tab = out.find("\ttext=", at);
    const size_t end = out.find('\n', tab);
    if (at == std::string::npos || tab == std::string::npos || end == std::string::npos)
        return {};
    return {out.substr(at + 7, tab - at - 7), out.substr(tab + 6, end - tab - 6)};
}

} // namespace

TEST(ErrorTextFolder, BesideTheModuleElseTheInstalledFolder)
{
    velmora::test::TempDir dir;
    const auto tree = dir / "tree";
    std::filesystem::create_directories(tree / "bin");
    std::filesystem::create_directories(tree / "share" / "velmora");
    std::filesystem::create_directories(dir / "loose" / "bin");
    velmora::test::WriteFile(dir / "file-share" / "share" / "velmora-not-a-folder", "");
    velmora::test::WriteFile(dir / "file-share" / "share" / "velmora", "a file, not a folder");
    std::filesystem::create_directories(dir / "file-share" / "bin");
    const std::wstring installed = L"/opt/somewhere/share/velmora";
    const struct Case {
        const char* what;
        std::wstring module;
        std::wstring folder;
    } cases[] = {
        {"program in a tree with share/velmora", Wide(tree / "bin" / "prog"), Wide(tree / "share" / "velmora")},
        {"path with dot-dot parts", Wide(tree / "bin" / ".." / "bin" / "prog"), Wide(tree / "share" / "velmora")},
        {"program with no share folder beside", Wide(dir / "loose" / "bin" / "prog"), installed},
        {"share/velmora is a file", Wide(dir / "file-share" / "bin" / "prog"), installed},
        {"module unknown", L"", installed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseErrorResourceFolder(c.module, installed), c.folder) << c.what;
}

TEST(ErrorTextFolder, TheInstalledFolderIsThePrefixShareFolder)
{
    const std::wstring installed = GetInstalledDataFolder();
    ASSERT_FALSE(installed.empty());
    EXPECT_EQ(installed.front(), L'/');
    EXPECT_EQ(std::filesystem::path(velmora::win::WideToUtf8(installed)).filename(), "velmora");
    EXPECT_EQ(std::filesystem::path(velmora::win::WideToUtf8(installed)).parent_path().filename(), "share");
}

// Run as a copy of this program: prints the catalogue folder it chose at load and the text of
// id 473.
VELMORA_TEST_CHILD(PrintCatalogueFolder)
{
    std::printf("folder=%s\ttext=%s\n", velmora::win::WideToUtf8(GetErrorResourceFolder()).c_str(),
                velmora::win::WideToUtf8(GetResourceErrorText(473)).c_str());
    std::fflush(stdout);
}

// A copy of a program run outside the build tree: with no share/velmora beside its folder it
// falls back to the installed data folder; with one, it reads the texts there.
TEST(ErrorTextFolder, AProgramOutsideTheBuildTreeFindsItsTexts)
{
    velmora::test::TempDir dir;
    const auto bin = dir / "outside" / "bin";
    std::filesystem::create_directories(bin);
    const auto program = bin / "copied-test-program";
    std::filesystem::copy_file("/proc/self/exe", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::vector<std::string> argv = {program.string(), velmora::test::ChildArgument("PrintCatalogueFolder")};

    auto run = velmora::test::RunCommand(argv);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(FolderAndText(run.out).first, velmora::win::WideToUtf8(GetInstalledDataFolder())) << run.out;

    velmora::test::WriteFile(dir / "outside" / "share" / "velmora" / "tavierrors.txt", "473\ttext beside the program\n");
    run = velmora::test::RunCommand(argv);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(FolderAndText(run.out),
              std::make_pair((dir / "outside" / "share" / "velmora").string(), std::string("text beside the program")))
        << run.out;
}
