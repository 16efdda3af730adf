// File sizes, a cancellable copy, secure deletion by overwriting, and facts about the build.
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/system/tavi_ProgressBarDataSource.h"
#include "core/utils/tavi_utils.h"
#include "platform/win/errno_map.h"
#include "platform/win/output_file.h"
#include "platform/win/unique_fd.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <istream>
#include <ostream>
#include <vector>

TAVI_SOURCE_FILE("src/tavi_utils")

namespace Tavi {

namespace {

constexpr size_t kPatternSize = 4096;
constexpr size_t kWipeWindow = 0x500000; // 5 MiB

using Fd = velmora::win::UniqueFd;

std::string Narrow(const std::wstring& path) { return velmora::win::WideToUtf8(path); }

[[noreturn]] void ThrowWin32FromErrno(int err, const std::wstring& extra = std::wstring())
{
    TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(err)), 2), extra);
}

} // namespace

DWORD CUtils::GetFileLength(const std::wstring& path, DWORD* high, bool raiseErrors)
{
    unsigned long long size = GetFileLength64(path, raiseErrors);
    if (high)
        *high = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size & 0xffffffffu);
}

unsigned long long CUtils::GetFileLength64(const std::wstring& path, bool raiseErrors)
{
    try {
        Fd fd(::open(Narrow(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0)
            ThrowWin32FromErrno(errno, FormatString(L"Opening file %ls for input error", path.c_str()));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            ThrowWin32FromErrno(errno, L"GetFileSize() failed");
        return static_cast<unsigned long long>(st.st_size);
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        if (raiseErrors)
            throw;
    } catch (...) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, std::runtime_error("Unknown exception catched"));
        if (raiseErrors)
            throw;
    }
    return 0;
}

void CUtils::CopyStream(std::istream& input, std::ostream& output, CProgressBarDataSource* progress,
                        size_t chunkSize)
{
    if (chunkSize == 0)
        TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
    std::vector<char> buffer(chunkSize);
    while (input) {
        if (progress && progress->IsCancelled())
            TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_CANCELLED), 2));
        input.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = input.gcount();
        if (input.bad())
            TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_READ_FAULT), 2));
        if (got > 0 && !output.write(buffer.data(), got))
            TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_WRITE_FAULT), 2));
    }
    if (!output.flush())
        TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_WRITE_FAULT), 2));
}

void CUtils::CopyFileContents(const std::wstring& source, const std::wstring& target, bool refuseExisting,
                              CProgressBarDataSource* progress, size_t chunkSize)
{
    std::ifstream input(Narrow(source), std::ios::binary);
    if (!input)
        ThrowWin32FromErrno(errno ? errno : ENOENT, FormatString(L"Opening file %ls for input error", source.c_str()));

    struct stat st {};
    if (refuseExisting && ::stat(Narrow(target).c_str(), &st) == 0)
        TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_ALREADY_EXISTS), 2));

    // The copy goes to a temporary file beside the target: a cancel or a failure leaves no
    // partial target behind, and an existing target is replaced only by a complete copy.
    velmora::win::OutputFile out;
    if (const int err = out.Open(Narrow(target)); err != 0)
        ThrowWin32FromErrno(err, FormatString(L"Opening file %ls for output error", target.c_str()));
    {
        int dupFd = ::dup(out.Descriptor());
        if (dupFd < 0)
            ThrowWin32FromErrno(errno);
        __gnu_cxx::stdio_filebuf<char> buf(dupFd, std::ios::out | std::ios::binary);
        std::ostream output(&buf);
        CopyStream(input, output, progress, chunkSize);
    }
    if (const int err = out.Commit(refuseExisting); err != 0)
        ThrowWin32FromErrno(err);
}

int CUtils::WipeFile(const std::wstring& path, const volatile std::atomic<int>* cancel, bool deleteAfter, int passes,
                     double* progress)
{
    if (progress)
        *progress = 0;
    const std::string narrow = Narrow(path);

    unsigned long long size = 0;
    try {
        size = GetFileLength64(path, true);
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        if (progress)
            *progress = 100;
        return -1;
    }

    bool cancelled = false;
    if (size > 0 && passes > 0) {
        int raw = ::open(narrow.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (raw < 0 && errno == EACCES) {
            // A read-only file: give the owner write access, as clearing the attribute does.
            struct stat st {};
            if (::stat(narrow.c_str(), &st) == 0 && ::chmod(narrow.c_str(), st.st_mode | S_IWUSR) == 0)
                raw = ::open(narrow.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        }
        if (raw < 0)
            ThrowWin32FromErrno(errno, FormatString(L"Opening file %ls for output error", path.c_str()));
        Fd rw(raw);

        unsigned flags = 0;
        if (::ioctl(rw.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_COMPR_FL)) {
            LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"Unsopported file state");
            TAVI_THROW(CUtils, CErrorIdSpec(596, 0));
        }

        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t window = std::max(kPatternSize, (kWipeWindow + page - 1) / page * page);
        const unsigned long long windows = size / window + 1;
        const int step = 100 / passes;
        std::vector<unsigned char> buffer(window);
        unsigned char pattern[kPatternSize];

        for (int pass = 0; pass < passes && !cancelled; ++pass) {
            if (cancel && cancel->load() != 0) {
                cancelled = true;
                break;
            }
            size_t got = 0;
            while (got < sizeof pattern) {
                ssize_t n = getrandom(pattern + got, sizeof pattern - got, 0);
                if (n > 0)
                    got += static_cast<size_t>(n);
            }
            for (size_t i = 0; i < window; i += kPatternSize)
                std::copy(pattern, pattern + std::min(kPatternSize, window - i), buffer.begin() + static_cast<long>(i));

            for (unsigned long long w = 0; w < windows; ++w) {
                if (cancel && cancel->load() != 0) {
                    cancelled = true;
                    break;
                }
                const unsigned long long offset = w * window;
                if (offset >= size)
                    break;
                // The last window is clipped to the file's end: the file never grows.
                size_t count = static_cast<size_t>(std::min<unsigned long long>(window, size - offset));
                size_t done = 0;
                while (done < count) {
                    ssize_t n = ::pwrite(rw.get(), buffer.data() + done, count - done, static_cast<off_t>(offset + done));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        ThrowWin32FromErrno(n < 0 ? errno : ENOSPC);
                    done += static_cast<size_t>(n);
                }
                if (progress)
                    *progress = pass * step + static_cast<double>(step) * static_cast<double>(w) / static_cast<double>(windows);
            }
            // Each pass reaches the disk before the next one starts.
            if (::fdatasync(rw.get()) != 0)
                ThrowWin32FromErrno(errno);
        }
    }

    if (deleteAfter && ::unlink(narrow.c_str()) != 0)
        ThrowWin32FromErrno(errno, FormatString(L"Deleting file %ls error", path.c_str()));
    if (cancelled)
        TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_CANCELLED), 2));
    if (progress)
        *progress = 100;
    return 0;
}

int CUtils::GetBuildBitness() { return static_cast<int>(sizeof(void*) * 8); }

bool CUtils::IsWow64(bool raiseWhenMissing, bool defaultAnswer)
{
    // No process runs under a 32-bit emulation layer here: the question always has the answer no.
    (void)raiseWhenMissing;
    (void)defaultAnswer;
    return false;
}

} // namespace Tavi
