// ctest-labels: unit
// The archive facade: packing with and without the folder tree, progress and cancel, extraction
// that stays inside its destination, the caps of in-memory extraction and the size limits of
// the format.
#include "core/zip/tavi_Zip.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"
#include "support/test_root.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

using namespace Tavi;
using namespace ziptest;
using velmora::test::ReadFile;
using velmora::test::TempDir;
using velmora::test::WriteFile;
namespace fs = std::filesystem;

namespace {

struct FacadeTest : ::testing::Test {
    TempDir dir;
    fs::path archive = dir / "out" / "pack.zip";
    fs::path dest = dir / "dest";

    static std::wstring W(const fs::path& p) { return velmora::win::Utf8ToWide(p.string()); }

    std::vector<std::wstring> Names()
    {
        CZip zip;
        zip.Open(W(archive));
        std::vector<std::wstring> names;
        zip.GetArchiveFiles(names);
        return names;
    }
    // Writes a hand-made archive at the archive path.
    void SaveRaw(RawZip& z) { WriteFile(archive, z.Build()); }
    int ExtractError(bool keepTree = true)
    {
        return ErrorOf([&] {
            CZip zip;
            zip.Open(W(archive));
            zip.Extract(W(dest), {}, keepTree);
        });
    }
};

std::string Text(size_t n, char seed = 'a')
{
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += std::string(1, char(seed + i % 13)) + std::to_string(i * 31 % 977) + " ";
    s.resize(n);
    return s;
}

std::vector<std::string> TempLeftovers(const fs::path& root)
{
    std::vector<std::string> out;
    for (const auto& f : ListTree(root))
        if (fs::path(f).filename().string().front() == '.')
            out.push_back(f);
    return out;
}

} // namespace

TEST_F(FacadeTest, PacksATreeBelowItsCommonFolderAndExtractsItBack)
{
    const fs::path src = dir / "src";
    WriteFile(src / "top.txt", Text(30000));
    WriteFile(src / "sub" / "deep" / "a.bin", std::string(70000, '\0') + Text(5000));
    WriteFile(src / "sub" / "empty.txt", "");
    {
        CZip zip;
        zip.Open(W(archive)); // its folder does not exist yet
        zip.Archive({W(src / "top.txt"), W(src / "sub" / "deep" / "a.bin"), W(src / "sub" / "empty.txt")}, true, 6,
                    L"");
        EXPECT_EQ(zip.GetState(), CZip::STATE_OPEN);
    }
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"sub/", L"sub/deep/", L"sub/deep/a.bin", L"sub/empty.txt",
                                                  L"top.txt"}));
    CZip zip;
    zip.Open(W(archive));
    zip.Extract(W(dest), {}, true);
    EXPECT_EQ(ReadFile(dest / "top.txt"), ReadFile(src / "top.txt"));
    EXPECT_EQ(ReadFile(dest / "sub" / "deep" / "a.bin"), ReadFile(src / "sub" / "deep" / "a.bin"));
    EXPECT_TRUE(fs::exists(dest / "sub" / "empty.txt"));
    EXPECT_EQ(fs::file_size(dest / "sub" / "empty.txt"), 0u);
    EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}

TEST_F(FacadeTest, CommonFolderIsMadeOfWholeComponents)
{
    // "R/a/" occurs inside the second path, but it is no leading component of it.
    WriteFile(dir / "R" / "a" / "b" / "f1", "1");
    WriteFile(dir / "R" / "c" / "a" / "b" / "f2", "2");
    WriteFile(dir / "R" / "ab" / "f3", "3");
    CZip zip;
    zip.Open(W(archive));
    zip.Archive({W(dir / "R" / "a" / "b" / "f1"), W(dir / "R" / "c" / "a" / "b" / "f2"), W(dir / "R" / "ab" / "f3")},
                true, 6, L"");
    std::vector<std::wstring> names;
    zip.GetArchiveFiles(names);
    std::vector<std::wstring> files;
    for (const auto& n : names)
        if (n.back() != L'/')
            files.push_back(n);
    EXPECT_EQ(files, (std::vector<std::wstring>{L"a/b/f1", L"ab/f3", L"c/a/b/f2"}));
}

TEST_F(FacadeTest, WithoutTheTreeOrWithOneFileEntriesGetBareNames)
{
    WriteFile(dir / "x" / "one~file~.txt", "1");
    WriteFile(dir / "y" / "~two.txt", "2");
    {
        CZip zip;
        zip.Open(W(archive));
        zip.Archive({W(dir / "x" / "one~file~.txt"), W(dir / "y" / "~two.txt")}, false, 6, L"");
    }
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"one~file~.txt", L"~two.txt"}));
    fs::remove(archive);
    {
        CZip zip;
        zip.Open(W(archive));
        zip.Archive({W(dir / "x" / "one~file~.txt")}, true, 6, L""); // one file: bare, tildes stripped
    }
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"onefile.txt"}));
}

TEST_F(FacadeTest, AMissingSourceIsReportedAndNothingIsWritten)
{
    WriteFile(dir / "a.txt", "a");
    CZip zip;
    zip.Open(W(archive));
    EXPECT_EQ(ErrorOf([&] { zip.Archive({W(dir / "a.txt"), W(dir / "missing.txt")}, false, 6, L""); }),
              int(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(ErrorOf([&] { zip.Archive({W(dir.path())}, false, 6, L""); }), int(ERROR_DIRECTORY));
    zip.Archive({}, false, 6, L""); // an empty list creates nothing
    zip.Close();
    EXPECT_FALSE(fs::exists(archive));
}

TEST_F(FacadeTest, ASourceOfFourGiBIsRefusedBeforeAnythingIsWritten)
{
    const fs::path big = dir / "sparse.bin";
    WriteFile(big, "");
    fs::resize_file(big, 4ull << 30); // sparse: no disk space used
    WriteFile(dir / "small.txt", "small");
    CZip zip;
    zip.Open(W(archive));
    EXPECT_EQ(ErrorOf([&] { zip.Archive({W(dir / "small.txt"), W(big)}, false, 6, L""); }), 614);
    EXPECT_EQ(ErrorOf([&] { zip.AddFileAs(W(big), L"big", 6, L""); }), 614);
    zip.Close();
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}

TEST_F(FacadeTest, MoreThan65535FilesAreRefusedBeforeAnythingIsWritten)
{
    WriteFile(dir / "a.txt", "a");
    std::vector<std::wstring> files(65536, W(dir / "a.txt"));
    CZip zip;
    zip.Open(W(archive));
    EXPECT_EQ(ErrorOf([&] { zip.Archive(files, false, 6, L""); }), 614);
    zip.Close();
    EXPECT_FALSE(fs::exists(archive));
}

TEST_F(FacadeTest, TheArchiveCannotPackItself)
{
    WriteFile(dir / "a.txt", "a");
    {
        CZip zip;
        zip.Open(W(archive));
        zip.Archive({W(dir / "a.txt")}, false, 6, L"");
    }
    const std::string before = ReadFile(archive);
    CZip zip;
    zip.Open(W(archive));
    EXPECT_EQ(ErrorOf([&] { zip.Archive({W(archive)}, false, 6, L""); }), int(ERROR_INVALID_PARAMETER));
    zip.Close();
    EXPECT_EQ(ReadFile(archive), before);
}

TEST_F(FacadeTest, PackingIntoAnExistingArchiveAppends)
{
    WriteFile(dir / "a.txt", "first");
    WriteFile(dir / "b.txt", "second");
    {
        CZip zip;
        zip.Open(W(archive));
        zip.Archive({W(dir / "a.txt")}, false, 6, L"");
        zip.Archive({W(dir / "b.txt"), W(dir / "a.txt")}, false, 6, L"");
    }
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"a.txt", L"a.txt", L"b.txt"}));
}

TEST_F(FacadeTest, CancelIs1223AndLeavesNoArchive)
{
    WriteFile(dir / "a.txt", Text(50000));
    WriteFile(dir / "b.txt", Text(50000));
    {
        // Cancelled between two files of a pack built step by step.
        CZip zip;
        zip.Open(W(archive));
        zip.AddFileAs(W(dir / "a.txt"), L"a.txt", 6, L"");
        zip.SetCancel(1);
        EXPECT_EQ(ErrorOf([&] { zip.AddFileAs(W(dir / "b.txt"), L"b.txt", 6, L""); }), int(ERROR_CANCELLED));
        zip.Close(); // nothing left to finish
    }
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_TRUE(TempLeftovers(dir.path()).empty());

    // A cancelled append leaves the old archive as it was.
    {
        CZip zip;
        zip.Open(W(archive));
        zip.Archive({W(dir / "a.txt")}, false, 6, L"");
    }
    const std::string before = ReadFile(archive);
    {
        CZip zip;
        zip.Open(W(archive));
        zip.SetCancel(1);
        EXPECT_EQ(ErrorOf([&] { zip.Archive({W(dir / "b.txt")}, false, 6, L""); }), int(ERROR_CANCELLED));
    }
    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}

TEST_F(FacadeTest, ProgressEndsAt100WithoutDividingByZero)
{
    WriteFile(dir / "big.txt", Text(200000));
    WriteFile(dir / "small.txt", Text(1000));
    WriteFile(dir / "e1", "");
    WriteFile(dir / "e2", "");
    double progress = -1;
    CZip zip;
    zip.Open(W(archive));
    zip.SetProgress(&progress);
    zip.Archive({W(dir / "big.txt"), W(dir / "small.txt")}, false, 6, L"");
    EXPECT_NEAR(progress, 100.0, 1e-6);

    // All sizes zero: equal portions, no division by zero.
    fs::remove(archive);
    progress = -1;
    zip.Archive({W(dir / "e1"), W(dir / "e2")}, false, 6, L"");
    EXPECT_FALSE(std::isnan(progress));
    EXPECT_NEAR(progress, 100.0, 1e-6);

    progress = -1;
    zip.Extract(W(dest), {}, true);
    EXPECT_NEAR(progress, 100.0, 1e-6);
}

TEST_F(FacadeTest, ExtractSelectionTreeAndOverwrite)
{
    RawZip z;
    z.entries.push_back(RawEntry("a/x.txt", "from a"));
    z.entries.push_back(RawEntry("b/x.txt", "from b"));
    z.entries.push_back(RawEntry("empty/", ""));
    z.entries.push_back(RawEntry("ro.txt", "read only"));
    z.entries.back().externalAttributes = 0x21;
    SaveRaw(z);
    WriteFile(dest / "a" / "x.txt", std::string(10000, 'L')); // longer than the entry
    CZip zip;
    zip.Open(W(archive));
    zip.Extract(W(dest), {L"a\\x.txt"}, true); // a selection with "\" matches "/"
    EXPECT_EQ(ReadFile(dest / "a" / "x.txt"), "from a");
    EXPECT_FALSE(fs::exists(dest / "b"));

    const fs::path flat = dir / "flat";
    zip.Extract(W(flat), {}, false);
    EXPECT_EQ(ReadFile(flat / "x.txt"), "from b"); // the later one wins
    EXPECT_FALSE(fs::exists(flat / "empty"));      // folder entries create nothing by themselves
    struct stat st {};
    ASSERT_EQ(::stat((flat / "ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(ReadFile(flat / "ro.txt"), "read only");
}

TEST_F(FacadeTest, TraversalNamesWriteNothingOutsideTheDestination)
{
    const std::vector<std::string> hostile = {
        "../x", "a/../../x", "/etc/x", "a\\..\\x", "C:x", "\\\\server\\x", "a//x", "./x", "a/./x",
        std::string("a\0b", 3), "..",
    };
    fs::create_directories(dest);
    for (const auto& name : hostile) {
        RawZip z;
        z.entries.push_back(RawEntry("fine.txt", "fine"));
        z.entries.push_back(RawEntry(name, "evil"));
        SaveRaw(z);
        EXPECT_EQ(ExtractError(true), 603) << name;
        EXPECT_EQ(ExtractError(false), 603) << name;
        EXPECT_TRUE(ListTree(dest).empty()) << name; // refused before anything was written
    }
    EXPECT_EQ(ListTree(dir.path()), (std::vector<std::string>{"dest", "out", "out/pack.zip"}));
}

TEST_F(FacadeTest, ALinkPlantedInTheDestinationIsNotFollowed)
{
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    fs::create_directories(dest);
    fs::create_directory_symlink(outside, dest / "link");
    fs::create_symlink(outside / "target.txt", dest / "file.txt");

    RawZip z;
    z.entries.push_back(RawEntry("link/x.txt", "through the link"));
    SaveRaw(z);
    EXPECT_NE(ExtractError(), -1);
    EXPECT_TRUE(fs::is_empty(outside));

    RawZip y;
    y.entries.push_back(RawEntry("file.txt", "replaces the link"));
    SaveRaw(y);
    EXPECT_EQ(ExtractError(), -1);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::is_symlink(dest / "file.txt"));
    EXPECT_EQ(ReadFile(dest / "file.txt"), "replaces the link");
}

TEST_F(FacadeTest, ACorruptedCrcIs606AndLeavesNoFile)
{
    RawZip z;
    RawEntry e("bad.txt", Text(40000));
    e.useCrc = true;
    e.crc = Crc(e.data) ^ 0x10;
    z.entries.push_back(e);
    SaveRaw(z);
    WriteFile(dest / "keep.txt", "keep");
    EXPECT_EQ(ExtractError(), 606);
    EXPECT_EQ(ListTree(dest), (std::vector<std::string>{"keep.txt"}));

    std::vector<CBlob> blobs;
    CZip zip;
    zip.Open(W(archive));
    EXPECT_EQ(ErrorOf([&] { zip.ExtractToBlobs(blobs); }), 606);
}

TEST_F(FacadeTest, EncryptedEntriesAreRefused)
{
    RawZip z;
    z.entries.push_back(RawEntry("secret.txt", "not really encrypted", 8, 1));
    SaveRaw(z);
    EXPECT_EQ(ExtractError(), 603);
    EXPECT_FALSE(fs::exists(dest / "secret.txt"));
}

TEST_F(FacadeTest, ExtractToBlobsCapsDeclaredSizesBeforeInflating)
{
    // Three entries declaring 3.3 GB each (10 GB in all) over a few bytes of data.
    RawZip z;
    for (int i = 0; i < 3; ++i) {
        RawEntry e("bomb" + std::to_string(i), std::string(100, 'z'), 0);
        e.useUncompressed = true;
        e.uncompressed = 3'333'333'333u;
        e.method = 8;
        z.entries.push_back(e);
    }
    SaveRaw(z);
    std::vector<CBlob> blobs;
    CZip zip;
    zip.Open(W(archive));
    EXPECT_EQ(ErrorOf([&] { zip.ExtractToBlobs(blobs); }), 614);
    EXPECT_TRUE(blobs.empty());
    EXPECT_EQ(ExtractError(), 614); // an impossible ratio also stops extraction to files
    EXPECT_FALSE(fs::exists(dest / "bomb0"));

    // The caps: entry count, entry size, total size.
    RawZip ok;
    for (int i = 0; i < 4; ++i)
        ok.entries.push_back(RawEntry("e" + std::to_string(i), Text(1000)));
    SaveRaw(ok);
    struct Case {
        ZIP_LIMITS limits;
        int error;
    };
    const std::vector<Case> cases = {
        {ZIP_LIMITS{3, 1 << 20, 1 << 20, 1100}, 614},
        {ZIP_LIMITS{10, 999, 1 << 20, 1100}, 614},
        {ZIP_LIMITS{10, 1 << 20, 3999, 1100}, 614},
        {ZIP_LIMITS{4, 1000, 4000, 1100}, -1},
    };
    for (const auto& c : cases) {
        std::vector<CBlob> out;
        CZip zip2;
        zip2.Open(W(archive));
        zip2.SetBlobLimits(c.limits);
        EXPECT_EQ(ErrorOf([&] { zip2.ExtractToBlobs(out); }), c.error);
        EXPECT_EQ(out.size(), c.error == -1 ? 4u : 0u);
    }
}

TEST_F(FacadeTest, OverlappingEntriesAreRefused)
{
    // Two central records pointing at the same local entry.
    RawZip z;
    z.entries.push_back(RawEntry("a", Text(20000)));
    std::string bytes = z.Build();
    const uint32_t cdOffset = Get32(bytes, bytes.size() - 6);
    const uint32_t cdSize = Get32(bytes, bytes.size() - 10);
    std::string central = bytes.substr(cdOffset, cdSize);
    central[46] = 'b';
    std::string out = bytes.substr(0, cdOffset) + bytes.substr(cdOffset, cdSize) + central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 2);
    Put16(out, 2);
    Put32(out, cdSize * 2);
    Put32(out, cdOffset);
    Put16(out, 0);
    WriteFile(archive, out);
    std::vector<CBlob> blobs;
    CZip zip;
    zip.Open(W(archive));
    EXPECT_EQ(ErrorOf([&] { zip.ExtractToBlobs(blobs); }), 603);
    EXPECT_EQ(ExtractError(), 603);
}

TEST_F(FacadeTest, BlobsHoldEveryEntryInDirectoryOrder)
{
    RawZip z;
    z.entries.push_back(RawEntry("dir/", ""));
    z.entries.push_back(RawEntry("dir/a.xml", "<a/>"));
    z.entries.push_back(RawEntry("empty", "", 0));
    SaveRaw(z);
    std::vector<CBlob> blobs(1); // the list is not emptied first
    CZip zip;
    zip.Open(W(archive));
    zip.ExtractToBlobs(blobs);
    ASSERT_EQ(blobs.size(), 4u);
    EXPECT_EQ(blobs[1].size(), 0u);
    EXPECT_EQ(blobs[2].ToString(), "<a/>");
    EXPECT_EQ(blobs[3].size(), 0u);
}

TEST_F(FacadeTest, FolderContentListsDirectChildren)
{
    RawZip z;
    for (const char* name : {"dir/x", "dir/ab", "dir/sub/1", "dir/sub/2", "dir/sub/", "other/y", "top"})
        z.entries.push_back(RawEntry(name, "data"));
    SaveRaw(z);
    CZip zip;
    zip.Open(W(archive));
    std::vector<CUnzipFileInfo> children;
    zip.GetFolderContent(L"dir/", children);
    std::vector<std::tuple<int, std::wstring, std::wstring>> got;
    for (const auto& c : children)
        got.emplace_back(c.m_isFolder, c.m_name, c.m_path);
    EXPECT_EQ(got, (std::vector<std::tuple<int, std::wstring, std::wstring>>{
                       {0, L"x", L"dir/x"}, {0, L"ab", L"dir/ab"}, {1, L"sub", L"dir/sub/"}}));
    zip.GetFolderContent(L"", children);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[2].m_name, L"top");
}

TEST_F(FacadeTest, ReadOnlyArchiveOpensAndAMissingOneIsNotCreated)
{
    WriteFile(dir / "a.txt", "a");
    {
        CZip zip;
        zip.Open(W(archive));
        zip.Archive({W(dir / "a.txt")}, false, 6, L"");
    }
    ::chmod(archive.c_str(), 0444);
    EXPECT_EQ(Names(), std::vector<std::wstring>{L"a.txt"});

    CZip zip;
    zip.Open(W(dir / "missing.zip"));
    std::vector<std::wstring> names;
    EXPECT_EQ(ErrorOf([&] { zip.GetArchiveFiles(names); }), int(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(fs::exists(dir / "missing.zip"));
}

TEST_F(FacadeTest, NamesRoundTripInCp866OrUtf8)
{
    const std::wstring cyrillic = L"Отчёт за май.txt";
    const std::wstring beyond = L"データ €.txt";
    WriteFile(dir / velmora::win::WideToUtf8(cyrillic), "cyrillic");
    WriteFile(dir / velmora::win::WideToUtf8(beyond), "beyond");
    {
        CZip zip;
        zip.Open(W(archive));
        zip.ArchiveAs({{W(dir / velmora::win::WideToUtf8(cyrillic)), L"папка\\" + cyrillic},
                       {W(dir / velmora::win::WideToUtf8(beyond)), beyond}},
                      6, L"");
    }
    const std::string raw = ReadFile(archive);
    // "папка/" in CP866, no UTF-8 flag.
    EXPECT_NE(raw.find("\xAF\xA0\xAF\xAA\xA0/"), std::string::npos);
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"папка/", L"папка/" + cyrillic, beyond}));

    CZip zip;
    zip.Open(W(archive));
    zip.Extract(W(dest), {}, true);
    EXPECT_EQ(ReadFile(dest / velmora::win::WideToUtf8(L"папка") / velmora::win::WideToUtf8(cyrillic)), "cyrillic");
    EXPECT_EQ(ReadFile(dest / velmora::win::WideToUtf8(beyond)), "beyond");
}

// Unflagged names: CP866 from DOS and Windows archivers, UTF-8 from Unix ones when the bytes are
// valid UTF-8; flagged names are UTF-8 whoever made them.
TEST_F(FacadeTest, NamesFollowTheFlagAndTheHostThatMadeThem)
{
    const std::string utf8 = velmora::win::WideToUtf8(L"Договор.txt");
    const std::string cp866 = "\x84\xAE\xA3\xAE\xA2\xAE\xE0.txt"; // "Договор.txt" in CP866
    const std::wstring utf8ReadAsCp866 = L"\u2568\u0424\u2568\u255B\u2568\u2502\u2568\u255B\u2568\u2593"
                                         L"\u2568\u255B\u2564\u0410.txt";
    const struct Case {
        const char* what;
        std::string bytes;
        uint32_t flags;
        uint32_t madeBy;
        std::wstring name;
    } cases[] = {
        {"Unix, UTF-8 bytes", utf8, 0, 0x031E, L"Договор.txt"},
        {"macOS, UTF-8 bytes", utf8, 0, 0x1314, L"Договор.txt"},
        {"Unix, flagged", utf8, 0x800, 0x031E, L"Договор.txt"},
        {"Unix, bytes that are no UTF-8", cp866, 0, 0x031E, L"Договор.txt"},
        {"DOS, CP866", cp866, 0, 0x0014, L"Договор.txt"},
        {"DOS, UTF-8 bytes stay CP866", utf8, 0, 0x0014, utf8ReadAsCp866},
        {"NTFS, CP866", cp866, 0, 0x0B14, L"Договор.txt"},
        {"DOS, flagged", utf8, 0x800, 0x0014, L"Договор.txt"},
        {"Unix, ASCII", "plain/name.txt", 0, 0x031E, L"plain/name.txt"},
    };
    for (const auto& c : cases) {
        RawZip z;
        RawEntry e(c.bytes, "content", 8, c.flags);
        e.madeBy = c.madeBy;
        z.entries.push_back(e);
        SaveRaw(z);
        EXPECT_EQ(Names(), std::vector<std::wstring>{c.name}) << c.what;
        fs::remove_all(dest);
        CZip zip;
        zip.Open(W(archive));
        zip.Extract(W(dest), {}, true);
        EXPECT_EQ(ReadFile(dest / velmora::win::WideToUtf8(c.name)), "content") << c.what;
    }
}
