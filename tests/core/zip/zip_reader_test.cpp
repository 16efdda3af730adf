// ctest-labels: unit
// The zip reader on hand-made archives: damaged, truncated, hostile and unusual layouts.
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

struct ReaderTest : ::testing::Test {
    TempDir dir;
    std::filesystem::path Save(const std::string& bytes, const std::string& name = "a.zip")
    {
        WriteFile(dir / name, bytes);
        return dir / name;
    }
    static std::wstring W(const std::filesystem::path& p) { return p.wstring(); }
};

// Reads the selected entry whole, in pieces of the given size.
std::string ReadEntry(CZipUnPack& r, DWORD piece)
{
    std::string out;
    std::vector<char> buffer(piece);
    r.OpenCurrentFile();
    for (;;) {
        const DWORD n = r.ReadCurrentFile(buffer.data(), piece);
        if (n == 0)
            break;
        out.append(buffer.data(), n);
    }
    r.CloseCurrentFile();
    return out;
}

std::string Text(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i * 7919 % 1000) + " of some text\n";
    s.resize(n);
    return s;
}

} // namespace

TEST_F(ReaderTest, ReadsStoredAndDeflatedEntriesInAnyPieceSize)
{
    RawZip z;
    z.entries.push_back(RawEntry("stored.txt", Text(40000), 0));
    z.entries.push_back(RawEntry("deflated.txt", Text(100000), 8));
    z.entries.push_back(RawEntry("empty", "", 8));
    const auto path = Save(z.Build());

    CZipUnPack r;
    EXPECT_EQ(r.Open(W(path)), 0);
    EXPECT_EQ(r.GetGlobalInfo().first, 3u);
    std::vector<std::string> names;
    do {
        names.push_back(r.GetCurrentFileName());
        const std::string& expected = z.entries[names.size() - 1].data;
        for (DWORD piece : {1u, 7u, 16384u, 1u << 20})
            EXPECT_EQ(ReadEntry(r, piece), expected) << names.back() << " piece " << piece;
    } while (r.GoToNextFile());
    EXPECT_EQ(names, (std::vector<std::string>{"stored.txt", "deflated.txt", "empty"}));
    r.Close();
    EXPECT_TRUE(r.IsClosed());
}

TEST_F(ReaderTest, NameBufferOfExactlyTheNameLengthGetsATerminator)
{
    RawZip z;
    z.entries.push_back(RawEntry("abcdef", "x"));
    CZipUnPack r;
    r.Open(W(Save(z.Build())));
    char buffer[7];
    std::memset(buffer, 'Z', sizeof buffer);
    ZIP_ENTRY_INFO info;
    r.GetCurrentFileInfo(&info, buffer, 6);
    EXPECT_EQ(std::string(buffer), "abcdef");
    EXPECT_EQ(info.nameLength, 6u);
    EXPECT_EQ(info.modificationTime.wYear, 2024);
    EXPECT_EQ(info.modificationTime.wMonth, 1);
}

TEST_F(ReaderTest, AnEmptyArchiveOpensWithNoEntries)
{
    std::string end;
    Put32(end, 0x06054b50);
    end.append(18, '\0');
    CZipUnPack r;
    r.Open(W(Save(end)));
    EXPECT_EQ(r.GetEntryCount(), 0u);
    EXPECT_FALSE(r.GoToNextFile());
    EXPECT_EQ(ErrorOf([&] { r.OpenCurrentFile(); }), 605);
}

TEST_F(ReaderTest, MissingArchiveIsNotCreated)
{
    CZipUnPack r;
    EXPECT_EQ(ErrorOf([&] { r.Open(W(dir / "missing.zip")); }), int(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.zip"));
    EXPECT_TRUE(r.IsClosed());
}

TEST_F(ReaderTest, ReadOnlyArchiveOpens)
{
    RawZip z;
    z.entries.push_back(RawEntry("a", "hello"));
    const auto path = Save(z.Build());
    ::chmod(path.c_str(), 0444);
    CZipUnPack r;
    r.Open(W(path));
    EXPECT_EQ(ReadEntry(r, 100), "hello");
}

TEST_F(ReaderTest, DamagedOrTruncatedArchivesAre603)
{
    RawZip z;
    z.entries.push_back(RawEntry("a.txt", Text(5000)));
    z.entries.push_back(RawEntry("b.txt", Text(5000), 0));
    const std::string good = z.Build();
    const size_t cd = Get32(good, good.size() - 6);

    std::vector<std::pair<std::string, std::string>> cases = {
        {"empty file", ""},
        {"no end record", good.substr(0, good.size() - 22)},
        {"cut in the data", good.substr(0, 3000)},
        {"cut in the directory", good.substr(0, cd + 10)},
        {"not a zip at all", std::string(5000, 'x')},
        {"end record cut", good.substr(0, good.size() - 5)},
    };
    {
        std::string s = good; // central signature broken
        s[cd] = 'X';
        cases.emplace_back("central signature", s);
    }
    {
        std::string s = good; // directory offset beyond the end record
        s[s.size() - 6] = char(0xFF);
        cases.emplace_back("directory offset", s);
    }
    {
        std::string s = good; // disk number 1
        s[s.size() - 18] = 1;
        cases.emplace_back("disk number", s);
    }
    for (const auto& [what, bytes] : cases) {
        CZipUnPack r;
        EXPECT_EQ(ErrorOf([&, &bytes = bytes] {
                      r.Open(W(Save(bytes)));
                      do {
                          ReadEntry(r, 4096);
                      } while (r.GoToNextFile());
                  }),
                  603)
            << what;
    }
}

TEST_F(ReaderTest, LocalHeaderMustMatchItsCentralRecord)
{
    struct Case {
        const char* what;
        std::function<void(RawEntry&)> spoil;
        std::function<void(std::string&)> patch;
    };
    const std::vector<Case> cases = {
        {"local signature", nullptr, [](std::string& s) { s[0] = 'Q'; }},
        {"local method", nullptr, [](std::string& s) { s[8] = 0; }},
        {"local name length", nullptr, [](std::string& s) { s[26] = 2; }},
        {"local size", nullptr, [](std::string& s) { s[22] ^= 1; }},
        {"method 12", [](RawEntry& e) { e.method = 12; }, nullptr},
        {"encrypted", [](RawEntry& e) { e.flags = 1; }, nullptr},
        {"stored sizes differ", [](RawEntry& e) {
             e.method = 0;
             e.useUncompressed = true;
             e.uncompressed = 9999;
         },
         nullptr},
        {"zip64 marker", [](RawEntry& e) {
             e.useUncompressed = true;
             e.uncompressed = 0xFFFFFFFF;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        RawZip z;
        RawEntry e("file.txt", Text(3000));
        if (c.spoil)
            c.spoil(e);
        z.entries.push_back(e);
        std::string bytes = z.Build();
        if (c.patch)
            c.patch(bytes);
        CZipUnPack r;
        r.Open(W(Save(bytes)));
        EXPECT_EQ(r.GetCurrentFileName(), "file.txt") << c.what; // listing still works
        EXPECT_EQ(ErrorOf([&] { ReadEntry(r, 4096); }), 603) << c.what;
    }
}

TEST_F(ReaderTest, ShortDataEndsWith603InsteadOfLooping)
{
    // Declared sizes larger than the data that is there: the entry's data would run into the
    // central directory or past the end of the file.
    for (int method : {0, 8}) {
        RawZip z;
        RawEntry e("x", Text(2000), method);
        e.useCompressed = true;
        e.compressed = 100000;
        e.useUncompressed = true;
        e.uncompressed = method == 0 ? 100000 : 2000;
        z.entries.push_back(e);
        CZipUnPack r;
        r.Open(W(Save(z.Build())));
        EXPECT_EQ(ErrorOf([&] { ReadEntry(r, 4096); }), 603) << method;
    }
    // A deflate stream cut short while its sizes are consistent with the file.
    RawZip z;
    RawEntry e("x", Text(50000));
    z.entries.push_back(e);
    std::string bytes = z.Build();
    const std::string full = RawDeflate(e.data);
    const std::string cut = full.substr(0, full.size() / 2);
    RawZip y;
    RawEntry f("x", cut, 0);
    f.useCrc = true;
    f.crc = Crc(e.data);
    f.useUncompressed = true;
    f.uncompressed = uint32_t(e.data.size());
    y.entries.push_back(f);
    bytes = y.Build();
    bytes[8] = 8; // the local method
    const size_t cd = Get32(bytes, bytes.size() - 6);
    bytes[cd + 10] = 8; // the central method
    CZipUnPack r;
    r.Open(W(Save(bytes)));
    EXPECT_EQ(ErrorOf([&] { ReadEntry(r, 4096); }), 603);
}

TEST_F(ReaderTest, CrcMismatchIs606OnlyWhenReadToTheEnd)
{
    RawZip z;
    RawEntry e("x", Text(20000));
    e.useCrc = true;
    e.crc = Crc(e.data) ^ 1;
    z.entries.push_back(e);
    CZipUnPack r;
    r.Open(W(Save(z.Build())));
    r.OpenCurrentFile();
    char buffer[100];
    EXPECT_EQ(r.ReadCurrentFile(buffer, sizeof buffer), 100u);
    r.CloseCurrentFile(); // closed early: not checked
    EXPECT_EQ(ErrorOf([&] { ReadEntry(r, 4096); }), 606);
    r.Close(); // the entry was released with the failure
}

TEST_F(ReaderTest, DataDescriptorEntriesUseTheCentralSizes)
{
    RawZip z;
    RawEntry e("dd.txt", Text(30000), 8, 8);
    e.localZeros = true;
    z.entries.push_back(e);
    CZipUnPack r;
    r.Open(W(Save(z.Build())));
    EXPECT_EQ(ReadEntry(r, 999), e.data);
}

TEST_F(ReaderTest, DataInFrontOfTheArchiveIsSkipped)
{
    RawZip z;
    z.prefix = std::string(1234, 'S');
    z.entries.push_back(RawEntry("a", "first"));
    z.entries.push_back(RawEntry("b", Text(9000)));
    CZipUnPack r;
    r.Open(W(Save(z.Build())));
    EXPECT_EQ(r.GetBytesBefore(), 1234u);
    EXPECT_EQ(ReadEntry(r, 10), "first");
    ASSERT_TRUE(r.GoToNextFile());
    EXPECT_EQ(ReadEntry(r, 10000), z.entries[1].data);
}

TEST_F(ReaderTest, AnEndRecordInsideTheCommentDoesNotWin)
{
    RawZip z;
    z.entries.push_back(RawEntry("real.txt", "real content"));
    // The comment ends with a complete, self-consistent-looking end record of no entries.
    std::string fake;
    Put32(fake, 0x06054b50);
    fake.append(18, '\0');
    z.comment = "a comment " + fake;
    CZipUnPack r;
    r.Open(W(Save(z.Build())));
    EXPECT_EQ(r.GetEntryCount(), 1u);
    EXPECT_EQ(r.GetCurrentFileName(), "real.txt");
    char comment[64];
    EXPECT_EQ(r.GetGlobalComment(comment, sizeof comment - 1), z.comment.size());
}

TEST_F(ReaderTest, TrailingBytesAfterTheEndRecordAreTolerated)
{
    RawZip z;
    z.entries.push_back(RawEntry("a", "abc"));
    CZipUnPack r;
    r.Open(W(Save(z.Build() + std::string(100, '\0'))));
    EXPECT_EQ(ReadEntry(r, 10), "abc");
}

TEST_F(ReaderTest, InvalidDosDateGives1601)
{
    RawZip z;
    RawEntry e("a", "x");
    e.dosDate = 0; // month 0
    z.entries.push_back(e);
    CZipUnPack r;
    r.Open(W(Save(z.Build())));
    ZIP_ENTRY_INFO info;
    r.GetCurrentFileInfo(&info);
    EXPECT_EQ(info.modificationTime.wYear, 1601);
    EXPECT_EQ(info.modificationTime.wMonth, 1);
    EXPECT_EQ(info.modificationTime.wDay, 1);
}

TEST_F(ReaderTest, CallsWithoutAnEntryAre605)
{
    RawZip z;
    z.entries.push_back(RawEntry("a", "x"));
    CZipUnPack r;
    r.Open(W(Save(z.Build())));
    char b[4];
    EXPECT_EQ(ErrorOf([&] { r.ReadCurrentFile(b, 4); }), 605);
    EXPECT_EQ(ErrorOf([&] { r.Tell(); }), 605);
    EXPECT_EQ(ErrorOf([&] { r.Eof(); }), 605);
    EXPECT_EQ(ErrorOf([&] { r.GetLocalExtraField(nullptr, 0); }), 605);
    r.OpenCurrentFile();
    EXPECT_EQ(r.ReadCurrentFile(b, 0), 0u);
    EXPECT_EQ(r.ReadCurrentFile(nullptr, 4), 0u);
    EXPECT_EQ(r.ReadCurrentFile(b, 4), 1u);
    EXPECT_TRUE(r.Eof());
    EXPECT_EQ(r.Tell(), 1u);
}
