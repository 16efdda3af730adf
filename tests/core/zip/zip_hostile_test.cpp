// ctest-labels: unit
// Hostile archives, one row each: a deflate stream that does not end at the declared size, and
// buffers filled to their last byte. Each row names what it attacks and what must hold after.
#include "core/zip/tavi_Zip.h"
#include "platform/win/unicode.h"
#include "support/test_root.h"
#include "zip_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

using namespace Tavi;
using namespace ziptest;
using velmora::test::TempDir;
using velmora::test::WriteFile;
namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return velmora::win::Utf8ToWide(p.string()); }

std::string Text(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += "row " + std::to_string(i * 7919 % 1000) + " of hostile text\n";
    s.resize(n);
    return s;
}

// One deflated entry whose stream yields `actual` bytes while the headers declare `declared`
// bytes and the CRC of the first `declared` bytes (the CRC of all of them when there are fewer).
std::string MisdeclaredDeflate(size_t actual, uint32_t declared)
{
    const std::string data = Text(actual);
    RawZip z;
    RawEntry e("x.txt", data);
    e.useUncompressed = true;
    e.uncompressed = declared;
    e.useCrc = true;
    e.crc = Crc(data.substr(0, declared));
    z.entries.push_back(e);
    return z.Build();
}

std::string WithComment(const std::string& comment)
{
    RawZip z;
    z.entries.push_back(RawEntry("a.txt", "a"));
    z.comment = comment;
    return z.Build();
}

std::string WithLocalExtra(const std::string& extra)
{
    RawZip z;
    RawEntry e("a.txt", "a");
    e.localExtra = extra;
    z.entries.push_back(e);
    return z.Build();
}

// A heap buffer of exactly `size` bytes followed by a guard byte the reader must not touch.
struct Guarded {
    explicit Guarded(size_t size) : size(size), bytes(new char[size + 1]) { std::memset(bytes.get(), '#', size + 1); }
    bool GuardIntact() const { return bytes[size] == '#'; }
    size_t size;
    std::unique_ptr<char[]> bytes;
};

void ExtractAll(const fs::path& archive, const fs::path& dest)
{
    CZip zip;
    zip.Open(W(archive));
    zip.Extract(W(dest), {}, true);
}

void ExtractToBlobs(const fs::path& archive, const fs::path&)
{
    CZip zip;
    zip.Open(W(archive));
    std::vector<CBlob> blobs;
    zip.ExtractToBlobs(blobs);
}

// Reads the entry through the reader alone, with a buffer far larger than the declared size.
void ReadWhole(const fs::path& archive, const fs::path&)
{
    CZipUnPack r;
    r.Open(W(archive));
    r.OpenCurrentFile();
    std::vector<char> buffer(1 << 20);
    while (r.ReadCurrentFile(buffer.data(), DWORD(buffer.size())) != 0) {
    }
    r.CloseCurrentFile();
}

struct Row {
    const char* what;
    std::function<std::string()> archive;
    std::function<void(const fs::path& archive, const fs::path& dest)> run;
    int error; // -1: none
};

const Row kRows[] = {
    {"deflate stream of 100,000 bytes declared as 10: extract", [] { return MisdeclaredDeflate(100000, 10); },
     ExtractAll, 603},
    {"deflate stream of 100,000 bytes declared as 10: blobs", [] { return MisdeclaredDeflate(100000, 10); },
     ExtractToBlobs, 603},
    {"deflate stream of 100,000 bytes declared as 10: reader", [] { return MisdeclaredDeflate(100000, 10); },
     ReadWhole, 603},
    {"deflate stream one piece and a byte longer than declared", [] { return MisdeclaredDeflate(16385, 16384); },
     ExtractAll, 603},
    {"deflate stream of 1,000 bytes declared as 0", [] { return MisdeclaredDeflate(1000, 0); }, ExtractAll, 603},
    {"deflate stream of 1,000 bytes declared as 0: blobs", [] { return MisdeclaredDeflate(1000, 0); },
     ExtractToBlobs, 603},
    {"deflate stream of 10 bytes declared as 20", [] { return MisdeclaredDeflate(10, 20); }, ExtractAll, 603},
    {"deflate stream of 10 bytes declared as 20: blobs", [] { return MisdeclaredDeflate(10, 20); }, ExtractToBlobs,
     603},
    {"deflate stream of exactly the declared size", [] { return MisdeclaredDeflate(5000, 5000); }, ExtractAll, -1},
    {"archive comment filling the buffer", [] { return WithComment("0123456789"); },
     [](const fs::path& archive, const fs::path&) {
         CZipUnPack r;
         r.Open(W(archive));
         Guarded buffer(10);
         EXPECT_EQ(r.GetGlobalComment(buffer.bytes.get(), 10), 10u);
         EXPECT_EQ(std::string(buffer.bytes.get(), 10), "0123456789");
         EXPECT_TRUE(buffer.GuardIntact());
     },
     -1},
    {"archive comment longer than the buffer", [] { return WithComment("0123456789"); },
     [](const fs::path& archive, const fs::path&) {
         CZipUnPack r;
         r.Open(W(archive));
         Guarded buffer(4);
         EXPECT_EQ(r.GetGlobalComment(buffer.bytes.get(), 4), 4u);
         EXPECT_EQ(std::string(buffer.bytes.get(), 4), "0123");
         EXPECT_TRUE(buffer.GuardIntact());
     },
     -1},
    {"archive comment into a buffer of 0 bytes", [] { return WithComment("0123456789"); },
     [](const fs::path& archive, const fs::path&) {
         CZipUnPack r;
         r.Open(W(archive));
         Guarded buffer(0);
         EXPECT_EQ(r.GetGlobalComment(buffer.bytes.get(), 0), 0u);
         EXPECT_TRUE(buffer.GuardIntact());
     },
     -1},
    {"archive comment shorter than the buffer is terminated", [] { return WithComment("abc"); },
     [](const fs::path& archive, const fs::path&) {
         CZipUnPack r;
         r.Open(W(archive));
         Guarded buffer(8);
         EXPECT_EQ(r.GetGlobalComment(buffer.bytes.get(), 8), 3u);
         EXPECT_STREQ(buffer.bytes.get(), "abc");
     },
     -1},
    {"local extra field filling the buffer", [] { return WithLocalExtra(std::string("\x55\x54\x05\x00\x01xyzw", 9)); },
     [](const fs::path& archive, const fs::path&) {
         CZipUnPack r;
         r.Open(W(archive));
         r.OpenCurrentFile();
         EXPECT_EQ(r.GetLocalExtraField(nullptr, 0), 9u);
         Guarded buffer(9);
         EXPECT_EQ(r.GetLocalExtraField(buffer.bytes.get(), 9), 9u);
         EXPECT_EQ(std::string(buffer.bytes.get(), 9), std::string("\x55\x54\x05\x00\x01xyzw", 9));
         EXPECT_TRUE(buffer.GuardIntact());
         Guarded shorter(4);
         EXPECT_EQ(r.GetLocalExtraField(shorter.bytes.get(), 4), 4u);
         EXPECT_TRUE(shorter.GuardIntact());
     },
     -1},
};

} // namespace

TEST(HostileZip, EachRowFailsCleanlyOrKeepsItsBounds)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const fs::path archive = dir / "hostile.zip";
        const fs::path dest = dir / "dest";
        WriteFile(archive, row.archive());
        WriteFile(dest / "keep.txt", "keep");
        EXPECT_EQ(ErrorOf([&] { row.run(archive, dest); }), row.error) << row.what;
        // A refused entry leaves no file, not even a temporary one.
        if (row.error != -1) {
            EXPECT_EQ(ListTree(dest), std::vector<std::string>{"keep.txt"}) << row.what;
        }
    }
}

// A directory of 65,534 entries, each in a folder of its own: listing the top level indexes
// the names once, not once per child found.
TEST(HostileZip, FolderContentOfManyFoldersListsEachOnce)
{
    TempDir dir;
    const fs::path archive = dir / "many.zip";
    RawZip z;
    const int kEntries = 65534;
    z.entries.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i)
        z.entries.push_back(RawEntry("d" + std::to_string(i) + "/f", "", 0));
    WriteFile(archive, z.Build());
    CZip zip;
    zip.Open(W(archive));
    std::vector<CUnzipFileInfo> children;
    zip.GetFolderContent(L"", children);
    ASSERT_EQ(children.size(), size_t(kEntries));
    EXPECT_EQ(children.front().m_path, L"d0/");
    EXPECT_EQ(children.back().m_path, L"d65533/");
    EXPECT_TRUE(children.back().m_isFolder);
    zip.GetFolderContent(L"d7/", children); // served from the same index
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].m_path, L"d7/f");
}
