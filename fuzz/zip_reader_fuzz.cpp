// libFuzzer target: the zip reader and the facade's in-memory extraction on arbitrary bytes.
// Any input may be refused with an exception; none may crash, hang or read out of bounds.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON
//   cmake --build build-fuzz --target zip_reader_fuzz
//   build-fuzz/bin/zip_reader_fuzz -dict=fuzz/zip_reader.dict -max_len=65536 -max_total_time=60
#include "core/zip/tavi_Zip.h"
#include "core/zip/tavi_ZipUnPack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The input lives in one anonymous memory file, reached by its /proc path.
int InputFile()
{
    static const int fd = ::memfd_create("zip-fuzz-input", MFD_CLOEXEC);
    return fd;
}

void ReadAll(const std::wstring& path)
{
    Tavi::CZipUnPack reader;
    reader.Open(path);
    if (reader.GetEntryCount() == 0)
        return;
    unsigned entries = 0;
    do {
        Tavi::ZIP_ENTRY_INFO info;
        reader.GetCurrentFileInfo(&info);
        const std::string name = reader.GetCurrentFileName();
        std::vector<std::wstring> parts;
        Tavi::CZip::SplitSafeEntryName(Tavi::ZipNameToWide(name, info.flags, info.versionMadeBy), parts);
        try {
            reader.OpenCurrentFile();
            char buffer[4096];
            std::uint64_t total = 0;
            while (const DWORD n = reader.ReadCurrentFile(buffer, sizeof buffer)) {
                total += n;
                if (total > (4u << 20))
                    break;
            }
            reader.CloseCurrentFile();
        } catch (const std::exception&) {
        }
    } while (++entries < 512 && reader.GoToNextFile());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = InputFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        return 0;
    if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    const std::wstring path = L"/proc/self/fd/" + std::to_wstring(fd);
    try {
        ReadAll(path);
    } catch (const std::exception&) {
    }
    try {
        Tavi::CZip zip;
        Tavi::ZIP_LIMITS limits;
        limits.maxEntries = 512;
        limits.maxEntrySize = 1u << 20;
        limits.maxTotalSize = 4u << 20;
        zip.SetBlobLimits(limits);
        zip.Open(path);
        std::vector<std::wstring> names;
        zip.GetArchiveFiles(names);
        std::vector<Tavi::CUnzipFileInfo> children;
        zip.GetFolderContent(L"", children);
        std::vector<Tavi::CBlob> blobs;
        zip.ExtractToBlobs(blobs);
    } catch (const std::exception&) {
    }
    return 0;
}
