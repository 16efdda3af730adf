// ctest-labels: unit
#include "core/system/tavi_FileStore.h"

#include "core/base/tavi_exception.h"

#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tavi::FileStore;
using velmora::test::TempDir;
using velmora::test::WriteFile;

namespace {

// Paths are UTF-8 bytes; wide text is their UTF-8 decoding (not path::wstring, which follows the
// process locale).
std::wstring W(const std::filesystem::path& p) { return Tavi::ToWide(p.string()); }

// Local time is fixed to UTC+3 (no daylight saving) for the test.
class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        m_savedTz = tz ? tz : "";
        setenv("TZ", "MSK-3", 1);
        tzset();
    }
    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    static void SetModified(const std::filesystem::path& p, time_t utc)
    {
        struct timespec times[2] = {{utc, 0}, {utc, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }

    TempDir dir;
    Driver::CWinFileSystem fs;

private:
    bool m_hadTz = false;
    std::string m_savedTz;
};

} // namespace

TEST_F(FileStoreTest, DescribesAFile)
{
    const auto path = dir / "report.txt";
    WriteFile(path, "0123456789");
    SetModified(path, 1688623503); // 2023-07-06 06:05:03 UTC, 09:05:03 at UTC+3
    CFile file;
    ASSERT_TRUE(fs.GetFileInfo(W(path), file));
    EXPECT_EQ(file.GetName(), L"report.txt");
    EXPECT_EQ(file.GetFolder(), W(dir.path()));
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_EQ(file.GetModificationTime(), L"06.07.2023 09:05:03");

    CFile copy(file);
    EXPECT_EQ(copy.GetModificationTime(), file.GetModificationTime());
    EXPECT_EQ(copy.GetSize(), file.GetSize());
}

TEST_F(FileStoreTest, ShowsTheWholeSizeOfAFileOverFourGiB)
{
    const auto path = dir / "big.bin";
    WriteFile(path, "");
    const std::uint64_t fiveGiB = 5ull << 30;
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(fiveGiB)), 0); // sparse: no 5 GiB are written
    ::close(fd);
    CFile file;
    ASSERT_TRUE(fs.GetFileInfo(W(path), file));
    EXPECT_EQ(file.GetSize(), fiveGiB);
}

TEST_F(FileStoreTest, AFolderIsDescribedLikeAFileOfSizeZero)
{
    std::filesystem::create_directory(dir / "sub");
    CFile file;
    ASSERT_TRUE(fs.GetFileInfo(W(dir / "sub"), file));
    EXPECT_EQ(file.GetName(), L"sub");
    EXPECT_EQ(file.GetFolder(), W(dir.path()));
    EXPECT_EQ(file.GetSize(), 0u);
}

TEST_F(FileStoreTest, AnEntryAtTheRootHasTheRootAsFolder)
{
    CFile file;
    ASSERT_TRUE(fs.GetFileInfo(L"/tmp", file));
    EXPECT_EQ(file.GetName(), L"tmp");
    EXPECT_EQ(file.GetFolder(), L"/");
}

TEST_F(FileStoreTest, NonAsciiNamesPassWhole)
{
    const auto path = dir.path() / u8"Договор №5.pdf";
    WriteFile(path, "x");
    CFile file;
    ASSERT_TRUE(fs.GetFileInfo(W(path), file));
    EXPECT_EQ(file.GetName(), L"Договор №5.pdf");
}

TEST_F(FileStoreTest, WhatCannotBeDescribedLeavesTheRecordUntouched)
{
    WriteFile(dir / "present", "x");
    const auto savedCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    CFile file;
    file.SetName(L"old");
    file.SetSize(42);
    EXPECT_FALSE(fs.GetFileInfo(L"present", file)); // a bare name, although the file exists here
    EXPECT_FALSE(fs.GetFileInfo(W(dir / "missing"), file));
    EXPECT_EQ(file.GetName(), L"old");
    EXPECT_EQ(file.GetSize(), 42u);
    EXPECT_TRUE(file.GetModificationTime().empty());
    std::filesystem::current_path(savedCwd);
}

TEST_F(FileStoreTest, GetFileNameSetsOnlyTheName)
{
    CFile file;
    file.SetFolder(L"kept");
    EXPECT_TRUE(fs.GetFileName(L"/no/such/dir/name.sig", file));
    EXPECT_EQ(file.GetName(), L"name.sig");
    EXPECT_TRUE(fs.GetFileName(L"bare.sig", file));
    EXPECT_EQ(file.GetName(), L"bare.sig");
    EXPECT_EQ(file.GetFolder(), L"kept");
}
