#include "core/cms/tavi_MessageSource.h"

#include "core/base/tavi_exception.h"
#include "platform/win/errno_map.h"
#include "platform/win/unicode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TAVI_SOURCE_FILE("src/crypto/tavi_MessageSource")

namespace Tavi {

namespace {

[[noreturn]] void ThrowErrno(int err, const std::wstring& extra = {})
{
    TAVI_THROW(CMessageSource, CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(err)), 2), extra);
}

} // namespace

CMessageSource::CMessageSource(const std::wstring& path)
{
    m_fd = ::open(velmora::win::WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        ThrowErrno(errno, FormatString(L"Opening file %ls for input error", path.c_str()));
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
        ::close(m_fd);
        m_fd = -1;
        ThrowErrno(err, path);
    }
    m_fileSize = static_cast<std::uint64_t>(st.st_size);
    if (m_fileSize == 0) {
        ::close(m_fd);
        m_fd = -1;
        TAVI_THROW(CMessageSource, CErrorIdSpec(1006, 2), path); // ERROR_FILE_INVALID
    }
    unsigned char first = 0;
    if (::pread(m_fd, &first, 1, 0) != 1) {
        int err = errno;
        ::close(m_fd);
        m_fd = -1;
        ThrowErrno(err ? err : EIO);
    }
    m_base64 = first != 0x30;
    m_raw.resize(kPieceSize);
}

CMessageSource::~CMessageSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CMessageSource::Fill()
{
    while (m_decodedPos >= m_decoded.size()) {
        if (m_cancel && m_cancel->load() != 0)
            TAVI_THROW(CMessageSource, CErrorIdSpec(1223, 2)); // ERROR_CANCELLED
        if (m_fileOffset >= m_fileSize) {
            if (!m_base64 || m_finished)
                return false;
            // The last incomplete group: 2 or 3 characters give 1 or 2 bytes.
            m_finished = true;
            m_decoded.resize(3);
            m_decoded.resize(m_decoder.Finish(m_decoded.data()));
            m_decodedPos = 0;
            continue;
        }
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, m_fileSize - m_fileOffset));
        ssize_t got = ::pread(m_fd, m_raw.data(), want, static_cast<off_t>(m_fileOffset));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno);
        }
        if (got == 0) {
            m_fileSize = m_fileOffset; // the file shrank meanwhile
            continue;
        }
        m_fileOffset += static_cast<std::uint64_t>(got);
        m_decodedPos = 0;
        if (m_base64) {
            m_decoded.resize(static_cast<std::size_t>(got) + 3); // room for a group begun in the last piece
            m_decoded.resize(m_decoder.Decode(m_raw.data(), static_cast<std::size_t>(got), m_decoded.data()));
        } else {
            m_decoded.assign(m_raw.begin(), m_raw.begin() + got);
        }
    }
    return true;
}

std::size_t CMessageSource::Read(void* out, std::size_t size)
{
    std::size_t done = 0;
    auto* dst = static_cast<unsigned char*>(out);
    while (done < size && Fill()) {
        std::size_t n = std::min(size - done, m_decoded.size() - m_decodedPos);
        std::memcpy(dst + done, m_decoded.data() + m_decodedPos, n);
        m_decodedPos += n;
        done += n;
    }
    m_position += done;
    return done;
}

void CMessageSource::ReadExact(void* out, std::size_t size)
{
    if (Read(out, size) != size)
        TAVI_THROW(CMessageSource, CErrorIdSpec(528, 0));
}

bool CMessageSource::AtEnd() { return !Fill(); }

} // namespace Tavi
