#include "core/system/tavi_MMapFile.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/errno_map.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

TAVI_SOURCE_FILE("src/tavi_MMapFile")

namespace Tavi {

namespace {

constexpr DWORD kErrorInvalidState = 5023; // ERROR_INVALID_STATE
constexpr DWORD kErrorFileInvalid = 1006;  // ERROR_FILE_INVALID: an empty file cannot be mapped

[[noreturn]] void RaiseErrno(int err, int line)
{
    DWORD code = velmora::win::SetLastErrorFromErrno(err);
    throw CExceptionImplEx<CMMapFile>(s_szTaviSourceFile, line, CErrorIdSpec(static_cast<int>(code), 2));
}

[[noreturn]] void RaiseCode(DWORD code, int line, const std::wstring& extra = std::wstring())
{
    SetLastError(code);
    throw CExceptionImplEx<CMMapFile>(s_szTaviSourceFile, line, CErrorIdSpec(static_cast<int>(code), 2), extra);
}

void LogWarning(int line, const std::wstring& what, DWORD code)
{
    LogString(s_szTaviSourceFile, line, GetLogger(), LOG_WARN,
              what + L" failed: " + GetSystemErrorText(code, true));
}

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() { Reset(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

} // namespace

// The mapping object: the open file and the size of the mapping over it.
struct CMMapFile::CMapping {
    CFd fd;
    std::uint64_t size = 0;
};

namespace {

// One view of [offset, offset + length) of the file. The offset need not be page-aligned: the
// view is mapped from the page that holds it. Before mapping, the touched range is checked
// against the file's current size, so that no access reaches a page wholly past its end (which
// would fault): a file shortened by someone else since Open gives ERROR_HANDLE_EOF.
class CView {
public:
    CView(int fd, std::uint64_t offset, std::uint64_t length, bool write, std::uint64_t pageSize, int line)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            RaiseErrno(errno, line);
        const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
        // Reads stay inside the file's bytes; writes inside its last page (bytes past the end of
        // the file in that page are dropped by the system).
        const std::uint64_t limit = write ? RoundUp(fileSize, pageSize) : fileSize;
        if (offset > limit || length > limit - offset)
            RaiseCode(ERROR_HANDLE_EOF, line);
        const std::uint64_t aligned = offset / pageSize * pageSize;
        m_length = static_cast<size_t>(length + (offset - aligned));
        void* base = ::mmap(nullptr, m_length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd,
                            static_cast<off_t>(aligned));
        if (base == MAP_FAILED)
            RaiseErrno(errno, line);
        m_base = static_cast<unsigned char*>(base);
        m_data = m_base + (offset - aligned);
    }
    ~CView() { ::munmap(m_base, m_length); }
    CView(const CView&) = delete;
    CView& operator=(const CView&) = delete;

    unsigned char* Data() const { return m_data; }
    // Writes the view's pages to the disk and waits for them.
    void Sync(int line) const
    {
        if (::msync(m_base, m_length, MS_SYNC) != 0)
            RaiseErrno(errno, line);
    }

private:
    unsigned char* m_base = nullptr;
    unsigned char* m_data = nullptr;
    size_t m_length = 0;
};

} // namespace

CMMapFile::CMMapFile() = default;

CMMapFile::~CMMapFile() { Close(); }

void CMMapFile::Close() { m_hMapping.reset(); }

HANDLE CMMapFile::GetMapping() const { return m_hMapping.get(); }

void CMMapFile::RequireMapping(int accessFlag) const
{
    if (m_enumAccessFlag != accessFlag || !m_hMapping)
        RaiseCode(kErrorInvalidState, __LINE__);
}

std::int64_t CMMapFile::GetFileSize() const
{
    if (m_enumAccessFlag == MMAP_ACCESS_READWRITE)
        RaiseCode(kErrorInvalidState, __LINE__);
    return m_nFileSize;
}

std::int64_t CMMapFile::Open(int accessFlag, const std::wstring& tstrFileName, DWORD creationDisposition,
                             DWORD maximumSizeHigh, DWORD maximumSizeLow)
{
    Close();
    // Counts of an earlier Open never carry over into this one.
    m_nFileSize = 0;
    m_nOffset = 0;
    m_nRemaining = 0;
    if (tstrFileName.empty())
        RaiseCode(ERROR_INVALID_PARAMETER, __LINE__, L"tstrFileName is empty");
    m_enumAccessFlag = accessFlag;

    int flags = O_CLOEXEC;
    if (accessFlag == MMAP_ACCESS_READ)
        flags |= O_RDONLY;
    else if (accessFlag == MMAP_ACCESS_READWRITE)
        flags |= O_RDWR;
    else
        RaiseCode(ERROR_INVALID_PARAMETER, __LINE__, L"unsupported value of m_enumAccessFlag");
    switch (creationDisposition) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenExisting: break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting: flags |= O_TRUNC; break;
    default: RaiseCode(ERROR_INVALID_PARAMETER, __LINE__);
    }

    const std::string path = ToAnsi(tstrFileName);
    if (path.empty())
        RaiseCode(ERROR_INVALID_NAME, __LINE__);
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;

    auto mapping = std::make_unique<CMapping>();
    mapping->fd.Reset(::open(path.c_str(), flags, 0666));
    if (mapping->fd.Get() < 0)
        RaiseErrno(errno, __LINE__);
    struct stat st {};
    if (::fstat(mapping->fd.Get(), &st) != 0)
        RaiseErrno(errno, __LINE__);
    if (!S_ISREG(st.st_mode))
        RaiseCode(ERROR_ACCESS_DENIED, __LINE__);

    const long pageSize = ::sysconf(_SC_PAGESIZE);
    m_systemInfo.dwPageSize = static_cast<DWORD>(pageSize > 0 ? pageSize : 4096);
    m_systemInfo.dwAllocationGranularity = m_systemInfo.dwPageSize;

    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t maximumSize = static_cast<std::uint64_t>(maximumSizeHigh) << 32 | maximumSizeLow;
    const std::uint64_t mappingSize = maximumSize ? maximumSize : fileSize;

    // As with a Windows file mapping: an empty mapping cannot be made; a read-only one cannot be
    // larger than the file; a writable one larger than the file extends it first.
    DWORD mappingError = 0;
    if (mappingSize == 0)
        mappingError = kErrorFileInvalid;
    else if (mappingSize > static_cast<std::uint64_t>(INT64_MAX))
        mappingError = ERROR_INVALID_PARAMETER;
    else if (mappingSize > fileSize) {
        if (accessFlag == MMAP_ACCESS_READ)
            mappingError = ERROR_NOT_ENOUGH_MEMORY;
        else if (::ftruncate(mapping->fd.Get(), static_cast<off_t>(mappingSize)) != 0)
            mappingError = velmora::win::SetLastErrorFromErrno(errno);
    }

    if (mappingError) {
        SetLastError(mappingError);
        LogWarning(__LINE__, L"CreateFileMapping()", mappingError);
    } else {
        mapping->size = mappingSize;
        if (accessFlag == MMAP_ACCESS_READ) {
            m_nFileSize = static_cast<std::int64_t>(fileSize);
            m_nRemaining = m_nFileSize;
        } else {
            m_nFileSize = 0;
            m_nRemaining = static_cast<std::int64_t>(maximumSize ? maximumSize : (existed ? fileSize : 0));
            m_blobBuffer.reserve(m_systemInfo.dwAllocationGranularity);
        }
        m_hMapping = std::move(mapping);
    }

    m_strFileName = tstrFileName;
    m_blobBuffer.clear();
    return m_nRemaining;
}

std::int64_t CMMapFile::Read(CBlob& blob, std::uint64_t chunkSize)
{
    RequireMapping(MMAP_ACCESS_READ);
    std::uint64_t chunk = static_cast<DWORD>(chunkSize);
    if (chunk == 0)
        chunk = m_systemInfo.dwAllocationGranularity;
    if (m_nRemaining <= 0)
        return 0;
    const std::uint64_t n = std::min<std::uint64_t>(chunk, static_cast<std::uint64_t>(m_nRemaining));
    if (m_nOffset + n > m_hMapping->size)
        RaiseCode(ERROR_HANDLE_EOF, __LINE__);
    CView view(m_hMapping->fd.Get(), m_nOffset, n, false, m_systemInfo.dwPageSize, __LINE__);
    try {
        blob.Assign(view.Data(), static_cast<size_t>(n));
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        throw;
    } catch (...) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"Unknown exception catched");
        throw;
    }
    m_nOffset += n;
    m_nRemaining -= static_cast<std::int64_t>(n);
    return static_cast<std::int64_t>(n);
}

std::int64_t CMMapFile::Write(const void* source, std::int64_t count, bool final, bool pad)
{
    RequireMapping(MMAP_ACCESS_READWRITE);
    if (count < 0 || (count > 0 && !source))
        RaiseCode(ERROR_INVALID_PARAMETER, __LINE__);
    const auto* src = static_cast<const unsigned char*>(source);
    const std::int64_t G = m_systemInfo.dwAllocationGranularity;
    const std::int64_t P = m_systemInfo.dwPageSize;
    const std::int64_t B = static_cast<std::int64_t>(m_blobBuffer.size());
    std::int64_t A = count;

    std::int64_t L = B + A;
    if (L > m_nRemaining) {
        if (final && pad)
            L = std::max<std::int64_t>(m_nRemaining, 0);
        else
            RaiseCode(ERROR_INVALID_PARAMETER, __LINE__);
    }
    if (pad)
        L = static_cast<std::int64_t>(RoundUp(static_cast<std::uint64_t>(L), static_cast<std::uint64_t>(P)));

    if (L >= G || (final && L > 0)) {
        if (!final)
            L = L / G * G;
        // The view stays inside the mapping; a padded write may fill the mapping's last page
        // past the end of the file, where the padding is dropped.
        if (m_nOffset > m_hMapping->size || RoundUp(m_hMapping->size, P) - m_nOffset < static_cast<std::uint64_t>(L))
            RaiseCode(ERROR_HANDLE_EOF, __LINE__);
        CView view(m_hMapping->fd.Get(), m_nOffset, static_cast<std::uint64_t>(L), true, static_cast<std::uint64_t>(P),
                   __LINE__);
        const std::int64_t fromBuffer = std::min(B, L);
        const std::int64_t fromSource = std::min(L - fromBuffer, A);
        unsigned char* out = view.Data();
        if (fromBuffer > 0)
            std::memcpy(out, m_blobBuffer.data(), static_cast<size_t>(fromBuffer));
        if (fromSource > 0)
            std::memcpy(out + fromBuffer, src, static_cast<size_t>(fromSource));
        // Padding beyond the caller's bytes is zero: the source is never read past its count.
        std::memset(out + fromBuffer + fromSource, 0, static_cast<size_t>(L - fromBuffer - fromSource));
        view.Sync(__LINE__);

        m_nOffset += static_cast<std::uint64_t>(L);
        m_nRemaining -= std::min(L, std::max<std::int64_t>(m_nRemaining, 0));
        m_blobBuffer.clear();
        src += fromSource;
        A -= fromSource;
    } else {
        L = 0;
    }
    if (!final && A > 0)
        m_blobBuffer.Append(src, static_cast<size_t>(A));
    return L;
}

std::int64_t CMMapFile::Write(const CBlob& blob, bool final, bool pad)
{
    return Write(blob.GetData(), static_cast<std::int64_t>(blob.GetSize()), final, pad);
}

std::int64_t CMMapFile::Flush() { return Write(nullptr, 0, true, false); }

std::uint64_t CMMapFile::Truncate()
{
    RequireMapping(MMAP_ACCESS_READWRITE);
    Close();
    const std::string path = ToAnsi(m_strFileName);
    CFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.Get() < 0)
        RaiseErrno(errno, __LINE__);
    if (::ftruncate(fd.Get(), static_cast<off_t>(m_nOffset)) != 0) {
        DWORD code = velmora::win::SetLastErrorFromErrno(errno);
        LogWarning(__LINE__, L"SetEndOfFile()", code);
    }
    return m_nOffset;
}

} // namespace Tavi
