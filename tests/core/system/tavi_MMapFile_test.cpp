// ctest-labels: unit
#include "core/system/tavi_MMapFile.h"

#include "core/base/tavi_exception.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

using namespace Tavi;
using velmora::test::ReadFile;
using velmora::test::TempDir;
using velmora::test::WriteFile;

namespace {

const std::int64_t kPage = ::sysconf(_SC_PAGESIZE);

std::string Pattern(size_t size, unsigned seed = 1)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
    return s;
}

std::wstring W(const std::filesystem::path& p) { return ToWide(p.string()); }

struct Raised {
    int code = -1;
    std::wstring extra;
};

Raised Raise(const std::function<void()>& call)
{
    Raised r;
    try {
        call();
    } catch (const CException& e) {
        r.code = GetOriginalErrorCode(e);
        r.extra = e.GetInfos().back().m_strExtra;
    }
    return r;
}

class MMapFileTest : public ::testing::Test {
protected:
    TempDir dir;
    CMMapFile file;
};

} // namespace

TEST_F(MMapFileTest, EmptyFileGivesNoMappingAndNoRead)
{
    WriteFile(dir / "empty", "");
    EXPECT_EQ(file.Open(CMMapFile::MMAP_ACCESS_READ, W(dir / "empty")), 0);
    EXPECT_EQ(file.GetMapping(), nullptr);
    CBlob blob;
    EXPECT_EQ(Raise([&] { file.Read(blob); }).code, 5023);
}

TEST_F(MMapFileTest, ReadsThreeGranulesAndTenBytesInFourChunks)
{
    const std::string content = Pattern(size_t(3 * kPage + 10));
    WriteFile(dir / "data", content);
    EXPECT_EQ(file.Open(CMMapFile::MMAP_ACCESS_READ, W(dir / "data")), 3 * kPage + 10);
    ASSERT_NE(file.GetMapping(), nullptr);
    EXPECT_EQ(file.GetFileSize(), 3 * kPage + 10);

    std::string read;
    CBlob blob;
    for (std::int64_t expected : {kPage, kPage, kPage, std::int64_t{10}}) {
        EXPECT_EQ(file.Read(blob), expected);
        EXPECT_EQ(std::int64_t(blob.size()), expected);
        read += blob.ToString();
    }
    EXPECT_EQ(file.Read(blob), 0);
    EXPECT_EQ(read, content);
}

TEST_F(MMapFileTest, ChunksNeedNotBeWholePages)
{
    const std::string content = Pattern(size_t(2 * kPage + 123), 5);
    WriteFile(dir / "data", content);
    file.Open(CMMapFile::MMAP_ACCESS_READ, W(dir / "data"));
    std::string read;
    CBlob blob;
    while (file.Read(blob, 1000) > 0)
        read += blob.ToString();
    EXPECT_EQ(read, content);
}

TEST_F(MMapFileTest, OpenErrors)
{
    Raised r = Raise([&] { file.Open(CMMapFile::MMAP_ACCESS_READ, L""); });
    EXPECT_EQ(r.code, 87);
    EXPECT_EQ(r.extra, L"tstrFileName is empty");

    WriteFile(dir / "data", "x");
    r = Raise([&] { file.Open(3, W(dir / "data")); });
    EXPECT_EQ(r.code, 87);
    EXPECT_EQ(r.extra, L"unsupported value of m_enumAccessFlag");

    EXPECT_EQ(Raise([&] { file.Open(CMMapFile::MMAP_ACCESS_READ, W(dir / "missing")); }).code, 2);
    EXPECT_EQ(Raise([&] { file.Open(CMMapFile::MMAP_ACCESS_READ, W(dir.path())); }).code, 5);
    EXPECT_EQ(Raise([&] { file.Open(CMMapFile::MMAP_ACCESS_READWRITE, W(dir / "data"), CMMapFile::kCreateNew); }).code,
              183);
}

TEST_F(MMapFileTest, OperationsOfTheOtherModeRaise5023)
{
    WriteFile(dir / "data", Pattern(100));
    file.Open(CMMapFile::MMAP_ACCESS_READ, W(dir / "data"));
    EXPECT_EQ(Raise([&] { file.Write("x", 1, true, false); }).code, 5023);
    EXPECT_EQ(Raise([&] { file.Truncate(); }).code, 5023);

    file.Open(CMMapFile::MMAP_ACCESS_READWRITE, W(dir / "data"));
    CBlob blob;
    EXPECT_EQ(Raise([&] { file.Read(blob); }).code, 5023);
    EXPECT_EQ(Raise([&] { file.GetFileSize(); }).code, 5023);
    file.Close();
    EXPECT_EQ(Raise([&] { file.Flush(); }).code, 5023);
}

TEST_F(MMapFileTest, ReopeningDoesNotKeepTheEarlierCounts)
{
    WriteFile(dir / "data", Pattern(500));
    WriteFile(dir / "empty", "");
    EXPECT_EQ(file.Open(CMMapFile::MMAP_ACCESS_READ, W(dir / "data")), 500);
    EXPECT_EQ(file.Open(CMMapFile::MMAP_ACCESS_READ, W(dir / "empty")), 0);
    EXPECT_EQ(file.GetFileSize(), 0);
}

TEST_F(MMapFileTest, FinalPaddedWriteOfAPageOverASmallFileKeepsItsSize)
{
    WriteFile(dir / "data", Pattern(100));
    EXPECT_EQ(file.Open(CMMapFile::MMAP_ACCESS_READWRITE, W(dir / "data")), 100);
    const CBlob block(Pattern(size_t(kPage), 9).data(), size_t(kPage));
    EXPECT_EQ(file.Write(block, true, true), kPage);
    EXPECT_EQ(ReadFile(dir / "data"), block.ToString().substr(0, 100));
    // No room is left.
    EXPECT_EQ(Raise([&] { file.Write("x", 1, false, false); }).code, 87);
}

TEST_F(MMapFileTest, PaddingBeyondTheCallersBytesIsZeroNotReadFromThem)
{
    WriteFile(dir / "data", Pattern(100));
    file.Open(CMMapFile::MMAP_ACCESS_READWRITE, W(dir / "data"));
    // Exactly ten bytes on the heap: reading further would be caught by the address sanitizer.
    auto source = std::make_unique<char[]>(10);
    std::fill_n(source.get(), 10, 'A');
    EXPECT_EQ(file.Write(source.get(), 10, true, true), kPage);
    EXPECT_EQ(ReadFile(dir / "data"), std::string(10, 'A') + std::string(90, '\0'));
}

TEST_F(MMapFileTest, SmallWritesAreBufferedUntilTheFinalOne)
{
    WriteFile(dir / "data", Pattern(300));
    file.Open(CMMapFile::MMAP_ACCESS_READWRITE, W(dir / "data"));
    EXPECT_EQ(file.Write("hello", 5, false, false), 0);
    EXPECT_EQ(ReadFile(dir / "data"), Pattern(300)); // nothing written yet
    EXPECT_EQ(file.Write(" world", 6, false, false), 0);
    EXPECT_EQ(file.Flush(), 11);
    EXPECT_EQ(ReadFile(dir / "data"), "hello world" + Pattern(300).substr(11));
    // The final write left the offset unaligned; a further write still lands after it.
    EXPECT_EQ(file.Write("!", 1, true, false), 1);
    EXPECT_EQ(ReadFile(dir / "data").substr(0, 12), "hello world!");
}

TEST_F(MMapFileTest, WritingMoreThanTheRoomLeftRaises87)
{
    WriteFile(dir / "data", Pattern(10));
    file.Open(CMMapFile::MMAP_ACCESS_READWRITE, W(dir / "data"));
    const std::string big = Pattern(11);
    EXPECT_EQ(Raise([&] { file.Write(big.data(), 11, false, false); }).code, 87);
    EXPECT_EQ(Raise([&] { file.Write(big.data(), 11, true, false); }).code, 87);
    EXPECT_EQ(ReadFile(dir / "data"), Pattern(10));
}

TEST_F(MMapFileTest, OverwritesAFileInPlaceChunkByChunk)
{
    const std::int64_t size = 2 * kPage + 100;
    WriteFile(dir / "data", Pattern(size_t(size)));
    EXPECT_EQ(file.Open(CMMapFile::MMAP_ACCESS_READWRITE, W(dir / "data")), size);
    const CBlob block(size_t(kPage), std::string(size_t(kPage), '\xAA').data());
    EXPECT_EQ(file.Write(block, false, true), kPage);
    EXPECT_EQ(file.Write(block, false, true), kPage);
    EXPECT_EQ(file.Write(block, true, true), kPage); // the last 100 bytes, padded to a page
    EXPECT_EQ(ReadFile(dir / "data"), std::string(size_t(size), '\xAA'));
}

TEST_F(MMapFileTest, MaximumSizeExtendsANewFileAndTruncateEndsItAtTheWrittenOffset)
{
    const std::wstring path = W(dir / "new");
    EXPECT_EQ(file.Open(CMMapFile::MMAP_ACCESS_READWRITE, path, CMMapFile::kCreateNew, 0, DWORD(4 * kPage)),
              4 * kPage);
    EXPECT_EQ(std::int64_t(std::filesystem::file_size(dir / "new")), 4 * kPage);
    const std::string content = Pattern(size_t(kPage + 10), 3);
    EXPECT_EQ(file.Write(content.data(), std::int64_t(content.size()), false, false), kPage);
    EXPECT_EQ(file.Flush(), 10);
    EXPECT_EQ(file.Truncate(), std::uint64_t(kPage + 10));
    EXPECT_EQ(file.GetMapping(), nullptr);
    EXPECT_EQ(ReadFile(dir / "new"), content);
}

TEST_F(MMapFileTest, AFileShortenedBehindItsBackIsReportedNotFaulted)
{
    WriteFile(dir / "data", Pattern(size_t(3 * kPage)));
    file.Open(CMMapFile::MMAP_ACCESS_READ, W(dir / "data"));
    CBlob blob;
    EXPECT_EQ(file.Read(blob), kPage);
    std::filesystem::resize_file(dir / "data", 10);
    EXPECT_EQ(Raise([&] { file.Read(blob); }).code, 38);

    WriteFile(dir / "data", Pattern(size_t(3 * kPage)));
    file.Open(CMMapFile::MMAP_ACCESS_READWRITE, W(dir / "data"));
    std::filesystem::resize_file(dir / "data", 0);
    const CBlob block(size_t(kPage), Pattern(size_t(kPage)).data());
    EXPECT_EQ(Raise([&] { file.Write(block, false, false); }).code, 38);
}
