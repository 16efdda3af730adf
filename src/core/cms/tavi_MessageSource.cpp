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

int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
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

std::size_t CMessageSource::DecodeText(const unsigned char* text, std::size_t size)
{
    std::size_t out = 0;
    m_decoded.resize(size); // decoding never grows the bytes
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = text[i];
        if (c == '\n' || c == '\r') {
            m_lineStart = true;
            m_skipLine = false;
            continue;
        }
        if (m_skipLine)
            continue;
        if (m_lineStart && c == '-') {
            // An armour line (or any other dash line): skipped whole.
            m_skipLine = true;
            continue;
        }
        m_lineStart = false;
        if (c == ' ' || c == '\t')
            continue;
        if (c == '=') {
            m_padded = true;
            continue;
        }
        int v = Base64Value(c);
        if (v < 0 || m_padded)
            TAVI_THROW(CMessageSource, CErrorIdSpec(528, 0));
        m_quad = (m_quad << 6) | static_cast<unsigned>(v);
        if (++m_quadCount == 4) {
            m_decoded[out++] = static_cast<unsigned char>(m_quad >> 16);
            m_decoded[out++] = static_cast<unsigned char>(m_quad >> 8);
            m_decoded[out++] = static_cast<unsigned char>(m_quad);
            m_quad = 0;
            m_quadCount = 0;
        }
    }
    return out;
}

bool CMessageSource::Fill()
{
    while (m_decodedPos >= m_decoded.size()) {
        if (m_cancel && m_cancel->load() != 0)
            TAVI_THROW(CMessageSource, CErrorIdSpec(1223, 2)); // ERROR_CANCELLED
        if (m_fileOffset >= m_fileSize) {
            if (!m_base64 || m_quadCount == 0)
                return false;
            // The last incomplete group: 2 or 3 characters give 1 or 2 bytes.
            std::size_t n = m_quadCount == 2 ? 1 : m_quadCount == 3 ? 2 : 0;
            if (n == 0)
                TAVI_THROW(CMessageSource, CErrorIdSpec(528, 0));
            unsigned q = m_quad << (6 * (4 - m_quadCount));
            m_decoded.assign({static_cast<unsigned char>(q >> 16), static_cast<unsigned char>(q >> 8)});
            m_decoded.resize(n);
            m_decodedPos = 0;
            m_quadCount = 0;
            return true;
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
            m_decoded.resize(DecodeText(m_raw.data(), static_cast<std::size_t>(got)));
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
