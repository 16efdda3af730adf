// CContentReader: a content file of the signed data opened for reading in pieces at given offsets
// (pread, so readers never share a file position). Failures raise the Windows code of the errno
// (kind 2) as CExceptionImplEx<CSignedData>, the file name as extra text where it helps.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/base/tavi_exception.h"
#include "core/cms/tavi_SignedData.h"
#include "platform/win/errno_map.h"
#include "platform/win/unicode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace Tavi {

class CContentReader {
public:
    explicit CContentReader(const std::wstring& path)
    {
        m_fd = ::open(velmora::win::WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            Raise(errno, FormatString(L"Opening file %ls for input error", path.c_str()));
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) {
            const int err = errno;
            ::close(m_fd);
            Raise(err, path);
        }
        m_size = static_cast<std::uint64_t>(st.st_size);
    }
    ~CContentReader() { ::close(m_fd); }
    CContentReader(const CContentReader&) = delete;
    CContentReader& operator=(const CContentReader&) = delete;

    std::uint64_t Size() const { return m_size; }
    // The next piece at offset into buffer (up to its size); 0 at the end.
    std::size_t Read(CBlob& buffer, std::uint64_t offset)
    {
        for (;;) {
            const ssize_t n = ::pread(m_fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR)
                Raise(errno, {});
        }
    }

private:
    [[noreturn]] static void Raise(int err, const std::wstring& extra)
    {
        throw CExceptionImplEx<CSignedData>(
            "src/crypto/tavi_SignedData", __LINE__,
            CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(err)), 2), extra);
    }

    int m_fd = -1;
    std::uint64_t m_size = 0;
};

} // namespace Tavi
