// ctest-labels: unit peer
// Interoperability with the real peers: our archives pass unzip -t, zipinfo and Python's
// zipfile.testzip(); archives made by Python (stored, deflate, data descriptors) and by Info-ZIP
// zip extract byte-identical; names in CP866 and UTF-8 (bit 11) are read alike on both sides.
#include "core/zip/tavi_Zip.h"
#include "platform/win/unicode.h"
#include "support/run_command.h"
#include "support/test_root.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Tavi;
using namespace ziptest;
using velmora::test::ReadFile;
using velmora::test::TempDir;
using velmora::test::WriteFile;
namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return velmora::win::Utf8ToWide(p.string()); }
std::string U(const std::wstring& w) { return velmora::win::WideToUtf8(w); }

std::string Text(size_t n, unsigned seed)
{
    std::string s;
    unsigned x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += "word" + std::to_string((x >> 16) % 500) + ((x >> 8) % 7 == 0 ? "\n" : " ");
    }
    s.resize(n);
    return s;
}

// Python: list "name<TAB>size" of every entry read with metadata_encoding cp866, then testzip().
const char* kPyCheck = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], metadata_encoding='cp866') as z:
    for i in z.infolist():
        print('%s\t%d\t%d' % (i.filename, i.file_size, len(z.read(i))))
    print('testzip:', z.testzip())
)";

// Python: writes an archive of the files given as name=path pairs; mode "stored", "deflated"
// or "descriptor" (a stream that cannot seek, so every entry gets a data descriptor).
const char* kPyMake = R"(
import sys, zipfile, io
mode, out = sys.argv[1], sys.argv[2]
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
    def seekable(self): return False
    def tell(self): raise OSError('unseekable')
method = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED
with open(out, 'wb') as raw:
    target = Unseekable(raw) if mode == 'descriptor' else raw
    with zipfile.ZipFile(target, 'w', compression=method) as z:
        for pair in sys.argv[3:]:
            name, path = pair.split('=', 1)
            with open(path, 'rb') as f:
                z.writestr(name, f.read())
)";

struct PeerTest : ::testing::Test {
    TempDir dir;
    fs::path src = dir / "src";
    std::vector<std::pair<std::string, std::string>> files; // relative name, content

    void SetUp() override
    {
        for (const char* program : {"zip", "unzip", "zipinfo", "python3"})
            if (!velmora::test::HaveProgram(program))
                GTEST_SKIP() << program << " is not installed";
        files = {
            {"readme.txt", Text(20000, 1)},
            {"data/zeros.bin", std::string(300000, '\0')},
            {"data/mixed.bin", Text(100000, 2) + std::string(5000, '\x7f')},
            {"data/empty.txt", ""},
            {"data/deep/more/last.txt", Text(50, 3)},
        };
        for (const auto& [name, content] : files)
            WriteFile(src / name, content);
    }
    void ExpectTreeEquals(const fs::path& out)
    {
        for (const auto& [name, content] : files)
            EXPECT_EQ(ReadFile(out / name), content) << name;
    }
};

} // namespace

TEST_F(PeerTest, OurArchivesPassUnzipZipinfoAndPython)
{
    const std::wstring cyrillic = L"Договор №5 ёж.txt";
    const std::wstring beyond = L"naïve → データ.txt"; // "→" and the kana are not in CP866
    WriteFile(src / U(cyrillic), "cyrillic content");
    WriteFile(src / U(beyond), "utf-8 content");
    for (int level : {0, 1, 6, 9}) {
        const fs::path archive = dir / ("ours" + std::to_string(level) + ".zip");
        std::vector<std::wstring> list;
        for (const auto& [name, content] : files)
            list.push_back(W(src / name));
        list.push_back(W(src / U(cyrillic)));
        list.push_back(W(src / U(beyond)));
        {
            CZip zip;
            zip.Open(W(archive));
            zip.Archive(list, true, level, L"");
        }
        const RunResult test = ziptest::Run({"unzip", "-t", archive.string()});
        EXPECT_EQ(test.status, 0) << test.out;
        EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
        const RunResult info = ziptest::Run({"zipinfo", archive.string()});
        EXPECT_EQ(info.status, 0) << info.out;

        const RunResult py = ziptest::Run({"python3", "-c", kPyCheck, archive.string()});
        ASSERT_EQ(py.status, 0) << py.out;
        EXPECT_NE(py.out.find("testzip: None"), std::string::npos) << py.out;
        EXPECT_NE(py.out.find(U(cyrillic) + "\t16\t16"), std::string::npos) << py.out;
        EXPECT_NE(py.out.find(U(beyond) + "\t13\t13"), std::string::npos) << py.out;
        EXPECT_NE(py.out.find("data/zeros.bin\t300000\t300000"), std::string::npos) << py.out;
        EXPECT_NE(py.out.find("data/empty.txt\t0\t0"), std::string::npos) << py.out;
        EXPECT_NE(py.out.find("data/deep/\t0\t0"), std::string::npos) << py.out;

        const RunResult listing = ziptest::Run({"unzip", "-l", archive.string()});
        EXPECT_NE(listing.out.find(U(beyond)), std::string::npos) << listing.out;

        // And unzip extracts what we packed.
        const fs::path out = dir / ("unzipped" + std::to_string(level));
        const RunResult x = ziptest::Run({"unzip", "-q", archive.string(), "-d", out.string()});
        EXPECT_EQ(x.status, 0) << x.out;
        ExpectTreeEquals(out);
        EXPECT_EQ(ReadFile(out / U(beyond)), "utf-8 content");
    }
}

TEST_F(PeerTest, ArchivesMadeByPythonExtractByteIdentical)
{
    for (const char* mode : {"stored", "deflated", "descriptor"}) {
        const fs::path archive = dir / (std::string(mode) + ".zip");
        std::vector<std::string> argv = {"python3", "-c", kPyMake, mode, archive.string()};
        for (const auto& [name, content] : files)
            argv.push_back(name + "=" + (src / name).string());
        const RunResult made = ziptest::Run(argv);
        ASSERT_EQ(made.status, 0) << made.out;
        if (std::string(mode) == "descriptor") {
            const std::string raw = ReadFile(archive);
            ASSERT_TRUE(Get16(raw, 6) & 8) << "Python wrote no data descriptor";
        }
        const fs::path out = dir / (std::string("x-") + mode);
        CZip zip;
        zip.Open(W(archive));
        zip.Extract(W(out), {}, true);
        ExpectTreeEquals(out);
        std::vector<CBlob> blobs;
        zip.ExtractToBlobs(blobs);
        ASSERT_EQ(blobs.size(), files.size());
        EXPECT_EQ(blobs[0].ToString(), files[0].second);
    }
}

TEST_F(PeerTest, ArchivesMadeByInfoZipExtractByteIdentical)
{
    for (const char* level : {"-0", "-6", "-9"}) {
        const fs::path archive = dir / (std::string("infozip") + level + ".zip");
        const RunResult made = ziptest::Run({"zip", "-q", "-r", level, archive.string(), "."}, src);
        ASSERT_EQ(made.status, 0) << made.out;
        const fs::path out = dir / (std::string("x") + level);
        CZip zip;
        zip.Open(W(archive));
        zip.Extract(W(out), {}, true);
        ExpectTreeEquals(out);
    }
    // Written to a pipe, zip uses data descriptors too.
    const fs::path archive = dir / "streamed.zip";
    const RunResult made = ziptest::Run({"zip", "-q", "-r", "-", "."}, src);
    ASSERT_EQ(made.status, 0) << made.out;
    WriteFile(archive, made.out); // quiet: the output is the archive alone
    const fs::path out = dir / "x-streamed";
    CZip zip;
    zip.Open(W(archive));
    zip.Extract(W(out), {}, true);
    ExpectTreeEquals(out);
}

// Info-ZIP zip on Linux writes UTF-8 names without flag bit 11, as made on Unix: they list and
// extract under the names unzip shows, stored, deflated and streamed alike.
TEST_F(PeerTest, CyrillicNamesFromInfoZipKeepTheirNames)
{
    const fs::path cyr = dir / "cyr";
    const std::vector<std::pair<std::string, std::string>> named = {
        {U(L"Договор.txt"), Text(30000, 4)},
        {U(L"Папка/Приложение 1.txt"), Text(5000, 5)},
        {U(L"Папка/ёлка €.bin"), std::string(20000, 'e')},
    };
    for (const auto& [name, content] : named)
        WriteFile(cyr / name, content);
    const struct Run {
        const char* what;
        std::vector<std::string> argv; // the archive path is appended, then "."
        bool toStdout;
    } runs[] = {
        {"stored", {"zip", "-q", "-r", "-0"}, false},
        {"deflated", {"zip", "-q", "-r", "-9"}, false},
        {"data descriptors", {"zip", "-q", "-r", "-fd"}, false},
        {"streamed", {"zip", "-q", "-r", "-"}, true},
    };
    for (const auto& run : runs) {
        const fs::path archive = dir / (std::string("cyr-") + run.what + ".zip");
        std::vector<std::string> argv = run.argv;
        if (!run.toStdout)
            argv.push_back(archive.string());
        argv.push_back(".");
        const RunResult made = ziptest::Run(argv, cyr);
        ASSERT_EQ(made.status, 0) << run.what << made.out;
        if (run.toStdout)
            WriteFile(archive, made.out); // quiet: the output is the archive alone

        // The names unzip shows, one a line.
        const RunResult listed = ziptest::Run({"zipinfo", "-1", archive.string()});
        ASSERT_EQ(listed.status, 0) << listed.out;
        std::vector<std::wstring> peerNames;
        for (size_t at = 0; at < listed.out.size();) {
            const size_t end = listed.out.find('\n', at);
            peerNames.push_back(velmora::win::Utf8ToWide(listed.out.substr(at, end - at)));
            at = end == std::string::npos ? listed.out.size() : end + 1;
        }
        CZip zip;
        zip.Open(W(archive));
        std::vector<std::wstring> names;
        zip.GetArchiveFiles(names);
        EXPECT_EQ(names, peerNames) << run.what;
        EXPECT_NE(std::find(names.begin(), names.end(), L"Договор.txt"), names.end()) << run.what;

        const fs::path out = dir / (std::string("cyr-out-") + run.what);
        zip.Extract(W(out), {}, true);
        for (const auto& [name, content] : named)
            EXPECT_EQ(ReadFile(out / name), content) << run.what << " " << name;
    }
}
