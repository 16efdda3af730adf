#include "core/zip/tavi_ZipBasic.h"

#include "core/base/tavi_charset.h"
#include "core/base/tavi_exception.h"
#include "platform/win/errno_map.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

TAVI_SOURCE_FILE("src/tavi_ZipBasic")

namespace Tavi {

// ---- CZipBase ------------------------------------------------------------------------------

CZipBase::~CZipBase() { CloseHandle(); }

void CZipBase::CloseHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// ---- LINKEDLIST_DATA -----------------------------------------------------------------------

void LINKEDLIST_DATA::Append(const void* data, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        if (m_blocks.empty() || m_blocks.back()->filled == kBlockSize)
            m_blocks.push_back(std::make_unique<Block>());
        Block& last = *m_blocks.back();
        const size_t n = std::min<size_t>(kBlockSize - last.filled, length);
        std::memcpy(last.data + last.filled, p, n);
        last.filled += static_cast<DWORD>(n);
        p += n;
        length -= n;
        m_size += n;
    }
}

std::uint64_t LINKEDLIST_DATA::WriteTo(int fd) const
{
    std::uint64_t written = 0;
    for (const auto& block : m_blocks) {
        if (block->filled == 0)
            continue;
        if (!zipdetail::WriteAll(fd, block->data, block->filled))
            TAVI_THROW(LINKEDLIST_DATA, CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(errno)), 2));
        written += block->filled;
    }
    return written;
}

void LINKEDLIST_DATA::Free()
{
    m_blocks.clear();
    m_size = 0;
}

// ---- zlib ----------------------------------------------------------------------------------

voidpf ZipAlloc(voidpf, uInt items, uInt size)
{
    const std::uint64_t bytes = std::uint64_t(items) * size;
    if (bytes == 0 || bytes > 0xFFFFFFFFull)
        return Z_NULL;
    return std::malloc(static_cast<size_t>(bytes));
}

void ZipFree(voidpf, voidpf address) { std::free(address); }

void ZipCheckZlibResult(int result)
{
    switch (result) {
    case Z_OK:
    case Z_NEED_DICT:
        return;
    case Z_ERRNO:
        TAVI_THROW(CZipBase, CErrorIdSpec(errno, 1));
    case Z_STREAM_END:
        TAVI_THROW(CZipBase, CErrorIdSpec(607, 0));
    case Z_STREAM_ERROR:
        TAVI_THROW(CZipBase, CErrorIdSpec(608, 0));
    case Z_DATA_ERROR:
        TAVI_THROW(CZipBase, CErrorIdSpec(609, 0));
    case Z_MEM_ERROR:
        TAVI_THROW(CZipBase, CErrorIdSpec(610, 0));
    case Z_BUF_ERROR:
        TAVI_THROW(CZipBase, CErrorIdSpec(611, 0));
    case Z_VERSION_ERROR:
        TAVI_THROW(CZipBase, CErrorIdSpec(612, 0));
    default:
        TAVI_THROW(CZipBase, CErrorIdSpec(613, 0));
    }
}

// ---- Names ---------------------------------------------------------------------------------

namespace {

// CP866 covers all 256 byte values. The table of the characters they stand for is asked of
// iconv once; the way back is its inverse, so a character outside CP866 is found without a
// failing conversion.
struct Cp866Tables {
    std::array<wchar_t, 256> toWide{};
    std::unordered_map<wchar_t, unsigned char> fromWide;
};

const Cp866Tables& Cp866()
{
    static const Cp866Tables tables = [] {
        Cp866Tables t;
        std::string all(256, '\0');
        for (int i = 0; i < 256; ++i)
            all[i] = static_cast<char>(i);
        const std::wstring wide = CIconv::ConvertToWString(CIconv::m_strCP866, CIconv::m_strWCHAR, all);
        for (int i = 0; i < 256; ++i) {
            const wchar_t c = i < static_cast<int>(wide.size()) ? wide[i] : L'\xFFFD';
            t.toWide[i] = c;
            t.fromWide.emplace(c, static_cast<unsigned char>(i));
        }
        return t;
    }();
    return tables;
}

bool TryToCp866(const std::wstring& text, std::string& out)
{
    const Cp866Tables& t = Cp866();
    out.clear();
    out.reserve(text.size());
    for (wchar_t c : text) {
        auto it = t.fromWide.find(c);
        if (it == t.fromWide.end())
            return false;
        out.push_back(static_cast<char>(it->second));
    }
    return true;
}

} // namespace

std::wstring ZipNameToWide(const std::string& bytes, DWORD flags, DWORD versionMadeBy)
{
    if (flags & kZipFlagUtf8)
        return velmora::win::Utf8ToWide(bytes);
    const DWORD host = (versionMadeBy >> 8) & 0xFF;
    if (host == kZipHostUnix || host == kZipHostDarwin) {
        std::wstring wide;
        if (velmora::win::TryUtf8ToWide(bytes, wide))
            return wide;
    }
    const Cp866Tables& t = Cp866();
    std::wstring out;
    out.reserve(bytes.size());
    for (char c : bytes)
        out.push_back(t.toWide[static_cast<unsigned char>(c)]);
    return out;
}

std::string ZipNameFromWide(const std::wstring& name, DWORD& flags)
{
    std::string out;
    if (!(flags & kZipFlagUtf8) && TryToCp866(name, out))
        return out;
    flags |= kZipFlagUtf8;
    return velmora::win::WideToUtf8(name);
}

std::string ZipTextToCp866(const std::wstring& text)
{
    std::string out;
    if (!TryToCp866(text, out))
        TAVI_THROW(CZipBase, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2),
                   L"The text cannot be written in code page CP866");
    return out;
}

// ---- DOS time ------------------------------------------------------------------------------

SYSTEMTIME ZipDosDateTimeToSystemTime(DWORD dosDateTime)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const DWORD date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(1980 + (date >> 9));
    st.wMonth = static_cast<WORD>((date >> 5) & 15);
    st.wDay = static_cast<WORD>(date & 31);
    st.wHour = static_cast<WORD>(time >> 11);
    st.wMinute = static_cast<WORD>((time >> 5) & 63);
    st.wSecond = static_cast<WORD>((time & 31) * 2);
    const bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
    bool valid = st.wMonth >= 1 && st.wMonth <= 12 && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60;
    if (valid) {
        const int days = kDays[st.wMonth - 1] + (st.wMonth == 2 && leap ? 1 : 0);
        valid = st.wDay >= 1 && st.wDay <= days;
    }
    FILETIME ft{};
    if (!valid || !SystemTimeToFileTime(&st, &ft))
        ft = FILETIME{};
    SYSTEMTIME out{};
    FileTimeToSystemTime(&ft, &out); // fills the day of the week
    return out;
}

DWORD ZipSystemTimeToDosDateTime(const SYSTEMTIME& utc)
{
    FILETIME ft{};
    if (!SystemTimeToFileTime(&utc, &ft))
        return (1u << 5 | 1u) << 16; // 1980-01-01 00:00:00
    const std::time_t t = static_cast<std::time_t>(velmora::win::FileTimeToUnix(ft));
    std::tm local{};
    if (!localtime_r(&t, &local))
        return (1u << 5 | 1u) << 16;
    const int year = local.tm_year + 1900;
    if (year < 1980)
        return (1u << 5 | 1u) << 16;
    if (year > 2107)
        return DWORD(127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
    const DWORD date = DWORD(year - 1980) << 9 | DWORD(local.tm_mon + 1) << 5 | DWORD(local.tm_mday);
    const DWORD time = DWORD(local.tm_hour) << 11 | DWORD(local.tm_min) << 5 | DWORD(std::min(local.tm_sec, 59) / 2);
    return date << 16 | time;
}

// ---- I/O helpers ---------------------------------------------------------------------------

namespace zipdetail {

bool ReadAt(int fd, void* buffer, size_t length, std::uint64_t offset)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::pread(fd, p, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = 0; // end of file: a short read, not a system failure
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAllAt(int fd, const void* data, size_t length, std::uint64_t offset)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, p, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::string NarrowPath(const std::wstring& path) { return velmora::win::WideToUtf8(path); }

} // namespace zipdetail

} // namespace Tavi
