// Tavi::CMMapFile: reads or writes a file through memory-mapped views, one chunk at a time, so
// that a file of any size passes through a fixed amount of memory.
//
// Read mode maps one chunk (normally one allocation granularity, the page size here) at a time.
// Read-and-write mode (the secure wipe) overwrites a file in place: whole granularity chunks are
// written as they fill, the rest is buffered until the final call, every view is synced to disk.
// Views never reach past the last page of the file, so no access can fault beyond its end.
#pragma once

#include "core/base/tavi_blob.h"
#include "platform/win/wintypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tavi {

class CMMapFile {
public:
    enum : int { MMAP_ACCESS_READ = 1, MMAP_ACCESS_READWRITE = 2 };

    // Creation dispositions, with CreateFileW's values.
    static constexpr DWORD kCreateNew = 1;
    static constexpr DWORD kCreateAlways = 2;
    static constexpr DWORD kOpenExisting = 3;
    static constexpr DWORD kOpenAlways = 4;
    static constexpr DWORD kTruncateExisting = 5;

    // The two facts of the system information that the views use.
    struct SystemInfo {
        DWORD dwPageSize = 0;
        DWORD dwAllocationGranularity = 0;
    };

    CMMapFile();
    virtual ~CMMapFile();
    // A mapping has one owner.
    CMMapFile(const CMMapFile&) = delete;
    CMMapFile& operator=(const CMMapFile&) = delete;

    // Opens the file and maps it; returns the readable size (read mode) or the room to write.
    // A file that cannot be mapped (an empty one) is logged and leaves GetMapping() null.
    std::int64_t Open(int accessFlag, const std::wstring& tstrFileName, DWORD creationDisposition = kOpenExisting,
                      DWORD maximumSizeHigh = 0, DWORD maximumSizeLow = 0);
    // The next chunk into blob (chunkSize 0 = one allocation granularity); 0 at the end.
    std::int64_t Read(CBlob& blob, std::uint64_t chunkSize = 0);
    // Bytes written to the file by this call. Without final, only whole granularity chunks are
    // written and the rest is kept for the next call; with final everything is written; with pad
    // the length is rounded up to whole pages, the padding taken from the source as far as it
    // reaches and zero beyond it.
    std::int64_t Write(const void* source, std::int64_t count, bool final, bool pad);
    std::int64_t Write(const CBlob& blob, bool final, bool pad);
    std::int64_t Flush();
    // Ends the file at the written offset and returns it.
    std::uint64_t Truncate();
    void Close();

    HANDLE GetMapping() const;
    std::int64_t GetFileSize() const;

private:
    struct CMapping;

    void RequireMapping(int accessFlag) const;

    int m_enumAccessFlag = 0;
    std::unique_ptr<CMapping> m_hMapping;
    std::int64_t m_nFileSize = 0;
    std::uint64_t m_nOffset = 0;
    std::int64_t m_nRemaining = 0;
    std::wstring m_strFileName;
    CBlob m_blobBuffer;
    SystemInfo m_systemInfo;
};

} // namespace Tavi
