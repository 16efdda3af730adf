// ctest-labels: slow
// Loads a whole file beyond 4 GiB (sparse, so the disk holds almost nothing; the blob needs
// 4 GiB of memory). Skipped when the machine has too little memory available.
#include "core/base/tavi_blob.h"
#include "platform/win/unicode.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace Tavi;

namespace {

std::uint64_t AvailableMemory()
{
    std::ifstream info("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (info >> key >> kib >> unit) {
        if (key == "MemAvailable:")
            return kib * 1024;
    }
    return 0;
}

} // namespace

TEST(BlobLarge, FileBeyondFourGiBIsReadWhole)
{
    const std::uint64_t size = (std::uint64_t(1) << 32) + 5;
    if (AvailableMemory() < size + (std::uint64_t(2) << 30))
        GTEST_SKIP() << "not enough memory for a 4 GiB blob";
    velmora::test::TempDir dir;
    const auto path = dir / "big";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "END", 3, static_cast<off_t>(size - 3)), 3);
    ::close(fd);

    CBlob blob;
    blob.LoadFromFile(velmora::win::Utf8ToWide(path.string()));
    ASSERT_EQ(blob.GetSize(), size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.GetData()) + size - 3, 3), "END");
    EXPECT_EQ(blob[0], 0);
}
