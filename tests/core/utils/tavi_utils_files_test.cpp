// ctest-labels: unit
#include "core/system/tavi_DllDirectoryHelper.h"
#include "core/base/tavi_exception.h"
#include "core/system/tavi_ProgressBarDataSource.h"
#include "core/utils/tavi_utils.h"
#include "support/log_capture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

using Tavi::CUtils;
using velmora::test::ReadFile;
using velmora::test::TempDir;
using velmora::test::WriteFile;

namespace {

std::wstring W(const std::filesystem::path& p) { return Tavi::ToWide(p.string()); }

int OriginalCode(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return Tavi::GetOriginalErrorCode(e);
    }
    return -100;
}

// Cancels after a number of queries.
class CancelAfter : public Tavi::CProgressBarDataSource {
public:
    explicit CancelAfter(int queries) : m_left(queries) {}
    bool IsCancelled() override { return m_left-- <= 0; }

private:
    int m_left;
};

} // namespace

TEST(FileLength, SizesAndFailures)
{
    TempDir dir;
    WriteFile(dir / "f", std::string(5000, 'x'));
    DWORD high = 7;
    EXPECT_EQ(CUtils::GetFileLength(W(dir / "f"), &high, true), 5000u);
    EXPECT_EQ(high, 0u);

    // A sparse file beyond 4 GiB.
    const auto big = dir / "big";
    WriteFile(big, "");
    ASSERT_EQ(::truncate(big.c_str(), (5ll << 32) + 3), 0);
    EXPECT_EQ(CUtils::GetFileLength64(W(big), true), (5ull << 32) + 3);
    EXPECT_EQ(CUtils::GetFileLength(W(big), &high, true), 3u);
    EXPECT_EQ(high, 5u);

    velmora::test::LogCapture capture("Tavi");
    EXPECT_EQ(CUtils::GetFileLength64(W(dir / "missing"), false), 0u);
    EXPECT_TRUE(capture.Contains("Opening file"));
    EXPECT_EQ(OriginalCode([&] { CUtils::GetFileLength64(W(dir / "missing"), true); }), 2);
}

TEST(CopyFile, CopiesRefusesAndCancelsWithoutLeavingPartialTargets)
{
    TempDir dir;
    const std::string content(100000, 'c');
    WriteFile(dir / "src", content);
    CUtils::CopyFileContents(W(dir / "src"), W(dir / "dst"), true, nullptr, 4096);
    EXPECT_EQ(ReadFile(dir / "dst"), content);

    // Refusal comes before anything is written.
    WriteFile(dir / "dst", "old");
    EXPECT_EQ(OriginalCode([&] { CUtils::CopyFileContents(W(dir / "src"), W(dir / "dst"), true, nullptr, 4096); }),
              183);
    EXPECT_EQ(ReadFile(dir / "dst"), "old");

    // A cancelled copy keeps the old target and leaves no temporary file.
    CancelAfter cancel(3);
    EXPECT_EQ(OriginalCode([&] { CUtils::CopyFileContents(W(dir / "src"), W(dir / "dst"), false, &cancel, 4096); }),
              1223);
    EXPECT_EQ(ReadFile(dir / "dst"), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

    CUtils::CopyFileContents(W(dir / "src"), W(dir / "dst"), false, nullptr, 7);
    EXPECT_EQ(ReadFile(dir / "dst"), content);
    EXPECT_EQ(OriginalCode([&] { CUtils::CopyFileContents(W(dir / "none"), W(dir / "x"), false, nullptr, 7); }), 2);
}

TEST(CopyStream, ChunkSizeMustBePositive)
{
    std::istringstream in("abc");
    std::ostringstream out;
    EXPECT_EQ(OriginalCode([&] { CUtils::CopyStream(in, out, nullptr, 0); }), 87);
    CUtils::CopyStream(in, out, nullptr, 1);
    EXPECT_EQ(out.str(), "abc");
}

TEST(Wipe, OverwritesKeepsTheSizeAndDeletes)
{
    TempDir dir;
    const auto f = dir / "secret";
    const std::string content = std::string(12 << 20, 's');
    WriteFile(f, content);
    double progress = -1;
    EXPECT_EQ(CUtils::WipeFile(W(f), nullptr, false, 3, &progress), 0);
    EXPECT_EQ(progress, 100);
    const std::string after = ReadFile(f);
    ASSERT_EQ(after.size(), content.size());
    EXPECT_NE(after, content);
    EXPECT_EQ(after.find("ssssssssssssssss"), std::string::npos);

    EXPECT_EQ(CUtils::WipeFile(W(f), nullptr, true, 1, &progress), 0);
    EXPECT_FALSE(std::filesystem::exists(f));
}

TEST(Wipe, EmptyMissingReadOnlyAndCancelled)
{
    TempDir dir;
    WriteFile(dir / "empty", "");
    double progress = -1;
    EXPECT_EQ(CUtils::WipeFile(W(dir / "empty"), nullptr, true, 3, &progress), 0);
    EXPECT_EQ(progress, 100);
    EXPECT_FALSE(std::filesystem::exists(dir / "empty"));

    EXPECT_EQ(CUtils::WipeFile(W(dir / "missing"), nullptr, true, 3, &progress), -1);
    EXPECT_EQ(progress, 100);

    WriteFile(dir / "ro", "read only data");
    ::chmod((dir / "ro").c_str(), 0444);
    EXPECT_EQ(CUtils::WipeFile(W(dir / "ro"), nullptr, false, 1, nullptr), 0);
    EXPECT_NE(ReadFile(dir / "ro"), "read only data");

    // A cancel is reported as a failure, also when the file is deleted as asked.
    WriteFile(dir / "c", "cancel me");
    std::atomic<int> cancel{1};
    EXPECT_EQ(OriginalCode([&] { CUtils::WipeFile(W(dir / "c"), &cancel, true, 2, nullptr); }), 1223);
    EXPECT_FALSE(std::filesystem::exists(dir / "c"));
}

TEST(Wipe, AFailedDeleteIsReported)
{
    TempDir dir;
    const auto f = dir / "kept";
    WriteFile(f, "cannot be removed");
    if (!velmora::test::SetImmutable(f, true))
        GTEST_SKIP() << "the file system cannot mark files immutable here";
    const int code = OriginalCode([&] { CUtils::WipeFile(W(f), nullptr, true, 0, nullptr); });
    velmora::test::SetImmutable(f, false);
    EXPECT_EQ(code, 5); // access denied
    EXPECT_TRUE(std::filesystem::exists(f));
}

TEST(BuildFacts, BitnessAndWow64)
{
    EXPECT_EQ(CUtils::GetBuildBitness(), 64);
    EXPECT_FALSE(CUtils::IsWow64(true, true));
}

TEST(DllDirectory, ScopedSetting)
{
    EXPECT_EQ(Tavi::CDllDirectoryHelper::GetDirectory(), L"");
    {
        Tavi::CDllDirectoryHelper helper(L"/opt/tokens");
        EXPECT_EQ(Tavi::CDllDirectoryHelper::GetDirectory(), L"/opt/tokens");
    }
    EXPECT_EQ(Tavi::CDllDirectoryHelper::GetDirectory(), L"");
}

TEST(ProgressDataSource, CancelAndQueryTime)
{
    Tavi::CProgressBarDataSource source;
    EXPECT_FALSE(source.IsCancelled());
    EXPECT_GT(source.GetLastQueryTime(), 0);
    source.Cancel();
    EXPECT_TRUE(source.IsCancelled());
}
