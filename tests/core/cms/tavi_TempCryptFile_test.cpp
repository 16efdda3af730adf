// ctest-labels: unit
#include "core/cms/tavi_TempCryptFile.h"

#include "core/base/tavi_exception.h"
#include "support/blob_helpers.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

using Tavi::CTempCryptFile;
using Tavi::CTempFileHelper;
using velmora::test::TempDir;
using velmora::test::WriteFile;
namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return Tavi::ToWide(p.string()); }
fs::path P(const std::wstring& w) { return fs::path(Tavi::ToAnsi(w)); }

mode_t Mode(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class TempCryptFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The private folder lives below the test root, never in the real /tmp.
        fs::create_directories(velmora::test::TestRoot() / "tmp");
        ::setenv("TMPDIR", (velmora::test::TestRoot() / "tmp").c_str(), 1);
    }
    TempDir m_dir;
};

TEST_F(TempCryptFileTest, PrivateFolderAndFilesAreOwnerOnly)
{
    fs::path folder = P(CTempCryptFile::GetTempDirectory()).parent_path(); // drops the trailing '/'
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(folder.parent_path()), 0700u);
    EXPECT_EQ(folder.parent_path().parent_path(), velmora::test::TestRoot() / "tmp");

    CTempFileHelper helper;
    std::wstring a = helper.GetTempFileName();
    std::wstring b = helper.GetTempFileNameIn(nullptr, L".xml", 0);
    std::wstring c = helper.GetTempFileNameIn(W(m_dir.path()).c_str(), nullptr, 0);
    for (const auto& name : {a, b, c}) {
        ASSERT_TRUE(fs::exists(P(name))) << Tavi::ToAnsi(name);
        EXPECT_EQ(Mode(P(name)), 0600u);
    }
    EXPECT_EQ(P(a).parent_path(), folder);
    EXPECT_TRUE(b.ends_with(L".tmp.xml"));
    EXPECT_EQ(P(c).parent_path(), m_dir.path());
    EXPECT_NE(a, b);
}

TEST_F(TempCryptFileTest, DestructionDeletesNewestFirstAndSkipsMissingFiles)
{
    std::vector<std::wstring> names;
    {
        CTempFileHelper helper;
        helper.SetTempDirectory(W(m_dir.path()));
        for (int i = 0; i < 3; ++i)
            names.push_back(helper.GetTempFileNameIn(nullptr, nullptr, 0));
        WriteFile(P(names[0]), "secret");
        fs::remove(P(names[1])); // deleted meanwhile: skipped without error
        helper.SetWipeMode(1);
    }
    for (const auto& name : names)
        EXPECT_FALSE(fs::exists(P(name)));
}

TEST_F(TempCryptFileTest, SwitchOffKeepsFiles)
{
    std::wstring name;
    {
        CTempFileHelper helper;
        name = helper.GetTempFileName();
        helper.m_nDeleteOnDestroy = 0;
    }
    EXPECT_TRUE(fs::exists(P(name)));
    CTempCryptFile::RemoveFile(name);
}

TEST_F(TempCryptFileTest, FilesGoAfterAnException)
{
    std::wstring name;
    try {
        CTempFileHelper helper;
        name = helper.GetTempFileName();
        throw std::runtime_error("failure");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(name.empty());
    EXPECT_FALSE(fs::exists(P(name)));
}

// A user's file of the same name is never taken over, so it is never deleted later.
TEST_F(TempCryptFileTest, NamedTempFileNeverTakesAUsersFile)
{
    WriteFile(m_dir / "req.p10", "user data");
    {
        CTempFileHelper helper;
        helper.SetTempDirectory(W(m_dir.path()) + L"/");
        EXPECT_EQ(velmora::test::OriginalCode([&] { helper.MakeNamedTempFileName(L"req", L"p10"); }), 183);
        EXPECT_EQ(helper.MakeNamedTempFileName(L"req", nullptr), L"");
        std::wstring mine = helper.MakeNamedTempFileName(L"other", L"txt");
        EXPECT_EQ(P(mine), m_dir / "other.txt");
        EXPECT_EQ(Mode(P(mine)), 0600u);
    }
    EXPECT_EQ(velmora::test::ReadFile(m_dir / "req.p10"), "user data");
    EXPECT_FALSE(fs::exists(m_dir / "other.txt"));
}

// A registered name replaced by a link: the link goes, its target stays.
TEST_F(TempCryptFileTest, LinksAreNeverFollowed)
{
    WriteFile(m_dir / "victim", "keep me");
    fs::create_directories(m_dir / "tree/sub");
    WriteFile(m_dir / "tree/sub/deep.bin", "x");
    WriteFile(m_dir / "tree/top.bin", "y");
    fs::create_symlink(m_dir / "victim", m_dir / "tree/link");
    fs::create_directory_symlink(m_dir.path(), m_dir / "tree/sub/up");
    {
        CTempFileHelper helper;
        std::wstring name = helper.GetTempFileName();
        fs::remove(P(name));
        fs::create_symlink(m_dir / "victim", P(name));
        helper.SetWipeMode(2);
        helper.RemoveTempFolder(W(m_dir / "tree").c_str());
        EXPECT_FALSE(fs::exists(m_dir / "tree"));
        helper.DeleteFiles();
        EXPECT_FALSE(fs::is_symlink(P(name)));
    }
    EXPECT_EQ(velmora::test::ReadFile(m_dir / "victim"), "keep me");
}

TEST_F(TempCryptFileTest, RemoveTempFolderErrors)
{
    CTempFileHelper helper;
    EXPECT_EQ(velmora::test::OriginalCode([&] { helper.RemoveTempFolder(nullptr); }), 123);
    EXPECT_EQ(velmora::test::OriginalCode([&] { helper.RemoveTempFolder(L""); }), 123);
    EXPECT_EQ(velmora::test::OriginalCode([&] { helper.RemoveTempFolder(W(m_dir / "missing").c_str()); }), 2);
    fs::create_directory_symlink(m_dir.path(), m_dir / "dirlink");
    EXPECT_EQ(velmora::test::OriginalCode([&] { helper.RemoveTempFolder(W(m_dir / "dirlink").c_str()); }), 267);
    EXPECT_TRUE(fs::exists(m_dir.path()));
}

TEST_F(TempCryptFileTest, StaleFoldersOfEndedProcessesAreSwept)
{
    fs::path own = P(CTempCryptFile::GetTempDirectory()).parent_path();
    fs::path base = own.parent_path();
    // pid 0x7ffffffe never runs; a live pid with a wrong start time is a reused pid.
    fs::create_directories(base / "p2147483646-123" / "sub");
    WriteFile(base / "p2147483646-123" / "sub" / "f.tmp", "old");
    fs::create_directories(base / ("p" + std::to_string(::getppid()) + "-1"));
    fs::create_directories(base / "unrelated");
    CTempCryptFile::SweepStaleFolders();
    EXPECT_FALSE(fs::exists(base / "p2147483646-123"));
    EXPECT_FALSE(fs::exists(base / ("p" + std::to_string(::getppid()) + "-1")));
    EXPECT_TRUE(fs::exists(base / "unrelated"));
    EXPECT_TRUE(fs::exists(own));
}

TEST_F(TempCryptFileTest, NameToBlobIsZeroTerminatedUtf16)
{
    CTempFileHelper helper;
    Tavi::CBlob blob;
    ASSERT_TRUE(helper.GetTempFileNameToBlob(blob));
    ASSERT_EQ(blob.size(), 522u);
    std::wstring name;
    for (size_t i = 0; i + 1 < blob.size() && (blob[i] || blob[i + 1]); i += 2)
        name += static_cast<wchar_t>(blob[i] | (blob[i + 1] << 8));
    EXPECT_EQ(name, helper.GetFiles().back());
    EXPECT_NE(name.find(L"~vm"), std::wstring::npos);
}

TEST(TempCryptFileStreams, ReadAndWriteStrings)
{
    std::istringstream in("abcdef");
    std::string s;
    EXPECT_TRUE(Tavi::ReadStringFromStream(&in, s, 3));
    EXPECT_EQ(s, "abc");
    EXPECT_TRUE(Tavi::ReadStringFromStream(&in, s, -1));
    EXPECT_EQ(s, "def");
    EXPECT_FALSE(Tavi::ReadStringFromStream(&in, s, -1)); // failed state
    EXPECT_FALSE(Tavi::ReadStringFromStream(nullptr, s, 1));
    std::ostringstream out;
    EXPECT_TRUE(Tavi::WriteStringToStream(&out, "xyz"));
    EXPECT_TRUE(Tavi::WriteStringToStream(&out, ""));
    EXPECT_EQ(out.str(), "xyz");
    EXPECT_FALSE(Tavi::WriteStringToStream(nullptr, "a"));
}

} // namespace
