// ctest-labels: unit
// The zip writer: the on-disk format, levels and flags, folder entries, append by copy and the
// temporary file that replaces the target only when the archive is complete.
#include "core/zip/tavi_ZipPack.h"
#include "core/zip/tavi_ZipUnPack.h"
#include "platform/win/winerror.h"
#include "support/test_root.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using namespace Tavi;
using namespace ziptest;
using velmora::test::ReadFile;
using velmora::test::TempDir;
using velmora::test::WriteFile;

namespace {

struct WriterTest : ::testing::Test {
    TempDir dir;
    std::filesystem::path path = dir / "out.zip";
    std::wstring W() const { return path.wstring(); }

    static ZIP_NEW_ENTRY_INFO Entry(const std::string& name)
    {
        ZIP_NEW_ENTRY_INFO info;
        info.m_name = name;
        info.m_externalAttributes = 0x20;
        return info;
    }
    static void Add(CZipPack& w, const std::string& name, const std::string& data, int level = 6)
    {
        w.OpenEntry(Entry(name), level, nullptr, nullptr, 0, nullptr, 0, 8);
        w.Write(data.data(), DWORD(data.size()));
        w.CloseEntry();
    }
    // Offsets of the central records of a finished archive (no comment).
    static std::vector<size_t> CentralRecords(const std::string& zip)
    {
        std::vector<size_t> out;
        const size_t end = zip.size() - 22;
        size_t at = Get32(zip, end + 16);
        for (uint32_t i = 0; i < Get16(zip, end + 8); ++i) {
            out.push_back(at);
            at += 46 + Get16(zip, at + 28) + Get16(zip, at + 30) + Get16(zip, at + 32);
        }
        return out;
    }
};

std::vector<std::string> TempFilesIn(const std::filesystem::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().front() == '.')
            out.push_back(e.path().filename().string());
    return out;
}

} // namespace

TEST_F(WriterTest, EmptyArchiveIsExactlyTheEndRecord)
{
    CZipPack w;
    w.Open(W());
    w.Close(L"");
    std::string expected;
    Put32(expected, 0x06054b50);
    expected.append(18, '\0');
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(WriterTest, LocalAndCentralHeadersFollowTheFormat)
{
    CZipPack w;
    w.Open(W());
    ZIP_NEW_ENTRY_INFO info = Entry("");
    info.m_dosDate = 0x58210000; // 2024-01-01
    info.m_internalAttributes = 0x10001;
    w.OpenEntry(info, 9, L"note", "LX", 2, "CX", 2, 8);
    w.Write("hello hello hello", 17);
    w.CloseEntry();
    w.Close(L"archive note");
    const std::string zip = ReadFile(path);

    EXPECT_EQ(Get32(zip, 0), 0x04034b50u);
    EXPECT_EQ(Get16(zip, 4), 20u);
    EXPECT_EQ(Get16(zip, 6), 2u);         // level 9
    EXPECT_EQ(Get16(zip, 8), 8u);
    EXPECT_EQ(Get32(zip, 10), 0x58210000u);
    EXPECT_EQ(Get32(zip, 14), Crc("hello hello hello"));
    EXPECT_EQ(Get32(zip, 22), 17u);
    EXPECT_EQ(Get16(zip, 26), 1u);
    EXPECT_EQ(zip.substr(30, 1), "-");    // an empty name becomes "-"
    EXPECT_EQ(zip.substr(31, 2), "LX");
    const uint32_t compressed = Get32(zip, 18);
    const size_t cd = 33 + compressed;
    EXPECT_EQ(Get32(zip, cd), 0x02014b50u);
    EXPECT_EQ(Get16(zip, cd + 4), 0u);
    EXPECT_EQ(Get16(zip, cd + 6), 20u);
    EXPECT_EQ(Get32(zip, cd + 16), Get32(zip, 14));
    EXPECT_EQ(Get32(zip, cd + 20), compressed);
    EXPECT_EQ(Get16(zip, cd + 36), 1u);   // internal attributes: 16 bits
    EXPECT_EQ(Get32(zip, cd + 38), 0x20u);
    EXPECT_EQ(Get32(zip, cd + 42), 0u);
    EXPECT_EQ(zip.substr(cd + 46, 7), "-CXnote");
    const size_t end = cd + 53;
    EXPECT_EQ(Get32(zip, end), 0x06054b50u);
    EXPECT_EQ(Get16(zip, end + 8), 1u);
    EXPECT_EQ(Get32(zip, end + 12), 53u);
    EXPECT_EQ(Get32(zip, end + 16), uint32_t(cd));
    EXPECT_EQ(zip.substr(end + 22), "archive note");
}

TEST_F(WriterTest, FlagsFollowTheLevelAndBadCallsAre604)
{
    const std::vector<std::pair<int, uint32_t>> levels = {{-1, 0}, {0, 0}, {1, 6}, {2, 4}, {3, 0},
                                                          {7, 0},  {8, 2}, {9, 2}};
    CZipPack w;
    w.Open(W());
    for (const auto& [level, flags] : levels)
        Add(w, "l" + std::to_string(level), std::string(1000, 'a'), level);
    EXPECT_EQ(ErrorOf([&] { w.OpenEntry(Entry("x"), 10, nullptr, nullptr, 0, nullptr, 0, 8); }), 604);
    EXPECT_EQ(ErrorOf([&] { w.OpenEntry(Entry("x"), -2, nullptr, nullptr, 0, nullptr, 0, 8); }), 604);
    EXPECT_EQ(ErrorOf([&] { w.OpenEntry(Entry("x"), 6, nullptr, nullptr, 0, nullptr, 0, 0); }), 604);
    EXPECT_EQ(ErrorOf([&] { w.Write("x", 1); }), 604);
    w.CloseEntry(); // nothing open: nothing happens
    w.Close(L"");

    const std::string zip = ReadFile(path);
    const auto records = CentralRecords(zip);
    ASSERT_EQ(records.size(), levels.size());
    for (size_t i = 0; i < levels.size(); ++i)
        EXPECT_EQ(Get16(zip, records[i] + 8), levels[i].second) << "level " << levels[i].first;
}

TEST_F(WriterTest, FolderEntriesAreEmptyDeflateStreamsAddedOnce)
{
    CZipPack w;
    w.Open(W());
    w.AddFolder(L"a\\b");
    w.AddFolder(L"A/B/");
    w.AddFolder(L"c/");
    EXPECT_EQ(ErrorOf([&] { w.AddFolder(L"/abs"); }), int(ERROR_INVALID_PARAMETER));
    Add(w, "empty", "");
    w.Close(L"");

    const std::string zip = ReadFile(path);
    const auto records = CentralRecords(zip);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(zip.substr(records[0] + 46, 4), "a/b/");
    EXPECT_EQ(zip.substr(records[1] + 46, 2), "c/");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Get32(zip, records[i] + 20), 5u); // one empty stored block
        EXPECT_EQ(Get32(zip, records[i] + 16), 0u);
        EXPECT_EQ(Get32(zip, records[i] + 24), 0u);
        EXPECT_EQ(Get16(zip, records[i] + 8), 0u);
        EXPECT_EQ(Get32(zip, records[i] + 38), 48u);
    }
    EXPECT_EQ(Get32(zip, records[2] + 20), 2u); // empty data at level 6
}

TEST_F(WriterTest, AppendKeepsOldCentralRecordsByteForByte)
{
    {
        CZipPack w;
        w.Open(W());
        w.AddFolder(L"dir/");
        Add(w, "dir/one.txt", std::string(5000, 'x'));
        Add(w, "two.txt", "second");
        w.Close(L"old comment");
    }
    const std::string before = ReadFile(path);
    const std::string oldDirectory = before.substr(Get32(before, before.size() - 11 - 22 + 16),
                                                   Get32(before, before.size() - 11 - 22 + 12));
    ::chmod(path.c_str(), 0640);
    {
        CZipPack w;
        w.Open(W());
        EXPECT_EQ(w.GetEntryCount(), 3u);
        w.AddFolder(L"DIR/"); // held already, compared without case
        Add(w, "three.txt", "third");
        w.Close(L"");
    }
    const std::string after = ReadFile(path);
    const uint32_t cdOffset = Get32(after, after.size() - 6);
    EXPECT_EQ(Get16(after, after.size() - 14), 4u);
    EXPECT_EQ(after.substr(cdOffset, oldDirectory.size()), oldDirectory);
    EXPECT_EQ(after.substr(0, 100), before.substr(0, 100));
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // the archive keeps its mode

    CZipUnPack r;
    r.Open(W());
    std::vector<std::string> names;
    do
        names.push_back(r.GetCurrentFileName());
    while (r.GoToNextFile());
    EXPECT_EQ(names, (std::vector<std::string>{"dir/", "dir/one.txt", "two.txt", "three.txt"}));
}

TEST_F(WriterTest, AppendingToAnArchiveWithDataInFrontKeepsItReadable)
{
    RawZip z;
    z.prefix = std::string(300, 'S');
    z.entries.push_back(RawEntry("old", "old data"));
    WriteFile(path, z.Build());
    {
        CZipPack w;
        w.Open(W());
        Add(w, "new", "new data");
        w.Close(L"");
    }
    CZipUnPack r;
    r.Open(W());
    EXPECT_EQ(r.GetBytesBefore(), 300u);
    std::vector<std::string> data;
    do {
        r.OpenCurrentFile();
        char b[64];
        const DWORD n = r.ReadCurrentFile(b, sizeof b);
        r.CloseCurrentFile();
        data.emplace_back(b, n);
    } while (r.GoToNextFile());
    EXPECT_EQ(data, (std::vector<std::string>{"old data", "new data"}));
}

TEST_F(WriterTest, TheTargetChangesOnlyWhenTheArchiveIsClosed)
{
    WriteFile(path, "");
    std::filesystem::remove(path);
    {
        CZipPack w;
        w.Open(W());
        Add(w, "a", "data");
        EXPECT_FALSE(std::filesystem::exists(path)); // still the temporary file
        EXPECT_EQ(TempFilesIn(dir.path()).size(), 1u);
    } // destroyed without Close: nothing is left
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());

    {
        CZipPack w;
        w.Open(W());
        Add(w, "a", "data");
        w.Close(L"");
    }
    const std::string good = ReadFile(path);
    {
        CZipPack w;
        w.Open(W());
        Add(w, "b", "more");
        w.Abort();
    }
    EXPECT_EQ(ReadFile(path), good); // an abandoned append leaves the archive as it was
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

TEST_F(WriterTest, AppendingToSomethingThatIsNoArchiveFailsBeforeWriting)
{
    WriteFile(path, "this is not an archive at all, just text");
    CZipPack w;
    EXPECT_EQ(ErrorOf([&] { w.Open(W()); }), 603);
    EXPECT_TRUE(w.IsClosed());
    EXPECT_EQ(ReadFile(path), "this is not an archive at all, just text");
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

TEST_F(WriterTest, AReadOnlyArchiveIsNotAppendedTo)
{
    {
        CZipPack w;
        w.Open(W());
        Add(w, "a", "data");
        w.Close(L"");
    }
    ::chmod(path.c_str(), 0444);
    // Root ignores file modes; an immutable file is not writable for root either.
    const bool immutable = ::access(path.c_str(), W_OK) == 0 && velmora::test::SetImmutable(path, true);
    if (::access(path.c_str(), W_OK) == 0)
        GTEST_SKIP() << "running with rights that ignore file modes";
    CZipPack w;
    const int error = ErrorOf([&] { w.Open(W()); });
    if (immutable)
        velmora::test::SetImmutable(path, false);
    EXPECT_EQ(error, int(ERROR_ACCESS_DENIED));
}

TEST_F(WriterTest, AnEntryCannotPassFourGiB)
{
    CZipPack w;
    w.Open(W());
    w.OpenEntry(Entry("big"), 1, nullptr, nullptr, 0, nullptr, 0, 8);
    // The size is checked before the data is touched: one byte, then a length that would
    // bring the entry to 4 GiB.
    unsigned char byte = 'x';
    w.Write(&byte, 1);
    int error = -1;
    try {
        w.Write(&byte, 0xFFFFFFFEu);
    } catch (const std::exception& e) {
        error = GetOriginalErrorCode(e);
    }
    EXPECT_EQ(error, 614);
    EXPECT_TRUE(w.IsClosed()); // the pack was abandoned
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(TempFilesIn(dir.path()).empty());
}

TEST_F(WriterTest, MoreThan65535EntriesAreRefused)
{
    CZipPack w;
    w.Open(W());
    for (int i = 0; i < 65535; ++i) {
        w.OpenEntry(Entry("e"), 0, nullptr, nullptr, 0, nullptr, 0, 8);
        w.CloseEntry();
    }
    EXPECT_EQ(ErrorOf([&] { w.OpenEntry(Entry("e"), 0, nullptr, nullptr, 0, nullptr, 0, 8); }), 614);
    EXPECT_TRUE(w.IsClosed());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(WriterTest, DosStampIsLocalTime)
{
    setenv("TZ", "UTC-3", 1); // three hours east of UTC
    tzset();
    ZIP_NEW_ENTRY_INFO info;
    info.m_time = SYSTEMTIME{2024, 5, 0, 17, 21, 30, 10, 0};
    const DWORD stamp = info.GetDosDateTime();
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(stamp >> 16, DWORD(44 << 9 | 5 << 5 | 18));  // 2024-05-18
    EXPECT_EQ(stamp & 0xFFFF, DWORD(0 << 11 | 30 << 5 | 5)); // 00:30:10
}
