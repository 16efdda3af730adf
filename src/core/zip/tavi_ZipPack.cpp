#include "core/zip/tavi_ZipPack.h"

#include "core/zip/tavi_ZipUnPack.h"
#include "core/base/tavi_exception.h"
#include "platform/win/errno_map.h"
#include "platform/win/output_file.h"
#include "platform/win/winerror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <locale.h>

TAVI_SOURCE_FILE("src/tavi_ZipPack")

namespace Tavi {

using namespace zipdetail;

namespace {

constexpr size_t kOutputSize = kZipPieceSize;

locale_t CLocale()
{
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    locale_t loc = CLocale();
    for (size_t i = 0; i < a.size(); ++i) {
        const wint_t x = loc ? towupper_l(static_cast<wint_t>(a[i]), loc) : static_cast<wint_t>(a[i]);
        const wint_t y = loc ? towupper_l(static_cast<wint_t>(b[i]), loc) : static_cast<wint_t>(b[i]);
        if (x != y)
            return false;
    }
    return true;
}

bool IsAscii(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

DWORD FlagsForLevel(int level)
{
    switch (level) {
    case 8:
    case 9: return 2;
    case 2: return 4;
    case 1: return 6;
    default: return 0;
    }
}

} // namespace

// ---- ZIP_NEW_ENTRY_INFO --------------------------------------------------------------------

ZIP_NEW_ENTRY_INFO::ZIP_NEW_ENTRY_INFO() { GetSystemTime(&m_time); }

DWORD ZIP_NEW_ENTRY_INFO::GetDosDateTime() const
{
    return m_dosDate ? m_dosDate : ZipSystemTimeToDosDateTime(m_time);
}

// ---- CZipPack ------------------------------------------------------------------------------

CZipPack::CZipPack() : m_output(kOutputSize) {}

CZipPack::~CZipPack() { Abort(); }

void CZipPack::ThrowErrno(int line, int err)
{
    throw CExceptionImplEx<CZipPack>(s_szTaviSourceFile, line,
                                     CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(err)), 2));
}

void CZipPack::Reset()
{
    if (m_streamInitialised)
        deflateEnd(&m_stream);
    m_streamInitialised = false;
    m_stream = z_stream{};
    m_entryOpen = false;
    m_centralRecord.clear();
    m_directory.Free();
    m_entryCount = 0;
    m_folderNames.clear();
    m_base = 0;
    m_position = 0;
    m_totalIn = m_totalOut = 0;
    m_crc = 0;
}

void CZipPack::Abort()
{
    CloseHandle();
    m_out.Abandon();
    Reset();
}

void CZipPack::CheckOffset(std::uint64_t position) const
{
    if (position > kZipMaxOffset)
        TAVI_THROW(CZipPack, CErrorIdSpec(ZIP_E_LIMIT, 0),
                   L"The archive would pass 4 GiB, which needs zip64 (not supported)");
}

DWORD CZipPack::AttributesFromMode(unsigned mode)
{
    DWORD attributes = S_ISDIR(mode) ? (kZipAttrDirectory | kZipAttrArchive) : kZipAttrArchive;
    if (!(mode & S_IWUSR))
        attributes |= kZipAttrReadOnly;
    return attributes;
}

void CZipPack::Open(const std::wstring& path)
{
    if (!IsClosed())
        return;
    Reset();
    std::string target = NarrowPath(path);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        // Append to what the link points at, not over the link.
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
        if (::access(target.c_str(), W_OK) != 0)
            ThrowErrno(__LINE__, errno);
    }
    std::uint64_t copyLength = 0;
    if (exists) {
        CZipUnPack reader;
        reader.Open(path);
        reader.GoToFirstFile();
        if (reader.GetEntryCount() > 0) {
            do {
                DWORD size = 0;
                reader.GetCentralRecord(size, nullptr);
                std::vector<unsigned char> record(size);
                reader.GetCentralRecord(size, record.data());
                m_directory.Append(record.data(), record.size());
                ++m_entryCount;
                ZIP_ENTRY_INFO info;
                reader.GetCurrentFileInfo(&info);
                const std::wstring name = ZipNameToWide(reader.GetCurrentFileName(), info.flags, info.versionMadeBy);
                if (!name.empty() && name.back() == L'/')
                    m_folderNames.push_back(name);
            } while (reader.GoToNextFile());
        }
        m_base = reader.GetBytesBefore();
        copyLength = m_base + reader.GetDirectoryOffset();
        reader.Close();
    }

    // The archive is written to a temporary file beside the target (created exclusively, 0600,
    // links not followed) that replaces the target only when Close completes it.
    if (const int err = m_out.Open(target); err != 0)
        ThrowErrno(__LINE__, err);
    m_fd = ::dup(m_out.Descriptor());
    if (m_fd < 0) {
        const int err = errno;
        m_out.Abandon();
        ThrowErrno(__LINE__, err);
    }
    try {
        if (copyLength > 0) {
            const int src = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
            if (src < 0)
                ThrowErrno(__LINE__, errno);
            std::vector<unsigned char> chunk(1 << 16);
            std::uint64_t done = 0;
            while (done < copyLength) {
                const size_t n = static_cast<size_t>(std::min<std::uint64_t>(chunk.size(), copyLength - done));
                if (!ReadAt(src, chunk.data(), n, done) || !WriteAll(m_fd, chunk.data(), n)) {
                    const int err = errno ? errno : EIO;
                    ::close(src);
                    ThrowErrno(__LINE__, err);
                }
                done += n;
            }
            ::close(src);
        }
        m_position = copyLength;
    } catch (...) {
        Abort();
        throw;
    }
}

void CZipPack::OpenEntry(const ZIP_NEW_ENTRY_INFO& info, int level, const wchar_t* comment, const void* localExtra,
                         DWORD localExtraLength, const void* centralExtra, DWORD centralExtraLength, int method)
{
    if (IsClosed() || method != Z_DEFLATED || level < -1 || level > 9)
        TAVI_THROW(CZipPack, CErrorIdSpec(ZIP_E_BAD_CALL, 0));
    std::string name = info.m_name.empty() ? std::string("-") : info.m_name;
    DWORD flags = FlagsForLevel(level) | (info.m_flags & kZipFlagUtf8);
    // The comment shares the name's code page: CP866, or UTF-8 under bit 11.
    std::string commentBytes;
    const std::wstring commentText = comment ? std::wstring(comment) : std::wstring();
    if (!commentText.empty()) {
        DWORD commentFlags = flags & kZipFlagUtf8;
        commentBytes = ZipNameFromWide(commentText, commentFlags);
        if ((commentFlags & kZipFlagUtf8) && !(flags & kZipFlagUtf8)) {
            if (!IsAscii(name)) // the name's CP866 bytes cannot be read as UTF-8
                commentBytes = ZipTextToCp866(commentText);
            else
                flags |= kZipFlagUtf8;
        }
    }
    if (name.size() > 0xFFFF || commentBytes.size() > 0xFFFF || localExtraLength > 0xFFFF ||
        centralExtraLength > 0xFFFF)
        TAVI_THROW(CZipPack, CErrorIdSpec(ZIP_E_BAD_CALL, 0), L"A name, comment or extra field is too long");
    if (m_entryOpen)
        CloseEntry();
    try {
        if (m_entryCount >= kZipMaxEntries)
            TAVI_THROW(CZipPack, CErrorIdSpec(ZIP_E_LIMIT, 0),
                       L"More than 65,535 entries need zip64 (not supported)");
        m_flags = flags;
        m_method = static_cast<DWORD>(method);
        m_dosDateTime = info.GetDosDateTime();
        m_crc = 0;
        m_totalIn = m_totalOut = 0;
        m_localHeaderPosition = m_position;
        CheckOffset(m_position - m_base);
        const DWORD n = static_cast<DWORD>(name.size()), c = static_cast<DWORD>(commentBytes.size());

        m_centralRecord.assign(kZipCentralHeaderSize + n + centralExtraLength + c, 0);
        unsigned char* r = m_centralRecord.data();
        Put32(r, kZipCentralSignature);
        // Version made by: MS-DOS (0) for CP866 names. A UTF-8 name says NTFS 2.0 instead:
        // Info-ZIP unzip re-encodes every name from a DOS host as OEM text, even under bit 11.
        Put16(r + 4, (m_flags & kZipFlagUtf8) ? kZipMadeByNtfs : 0);
        Put16(r + 6, 20);
        Put16(r + 8, m_flags);
        Put16(r + 10, m_method);
        Put32(r + 12, m_dosDateTime);
        Put16(r + 28, n);
        Put16(r + 30, centralExtraLength);
        Put16(r + 32, c);
        Put16(r + 36, info.m_internalAttributes & 0xFFFF);
        Put32(r + 38, info.m_externalAttributes);
        Put32(r + 42, static_cast<DWORD>(m_position - m_base));
        std::memcpy(r + kZipCentralHeaderSize, name.data(), n);
        if (centralExtraLength)
            std::memcpy(r + kZipCentralHeaderSize + n, centralExtra, centralExtraLength);
        if (c)
            std::memcpy(r + kZipCentralHeaderSize + n + centralExtraLength, commentBytes.data(), c);

        std::vector<unsigned char> local(kZipLocalHeaderSize + n + localExtraLength, 0);
        unsigned char* h = local.data();
        Put32(h, kZipLocalSignature);
        Put16(h + 4, 20);
        Put16(h + 6, m_flags);
        Put16(h + 8, m_method);
        Put32(h + 10, m_dosDateTime);
        Put16(h + 26, n);
        Put16(h + 28, localExtraLength);
        std::memcpy(h + kZipLocalHeaderSize, name.data(), n);
        if (localExtraLength)
            std::memcpy(h + kZipLocalHeaderSize + n, localExtra, localExtraLength);
        if (!WriteAll(m_fd, local.data(), local.size()))
            ThrowErrno(__LINE__, errno);
        m_position += local.size();

        m_stream = z_stream{};
        m_stream.zalloc = ZipAlloc;
        m_stream.zfree = ZipFree;
        m_stream.opaque = Z_NULL;
        m_stream.next_out = m_output.data();
        m_stream.avail_out = static_cast<uInt>(m_output.size());
        ZipCheckZlibResult(deflateInit2(&m_stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
        m_streamInitialised = true;
        m_entryOpen = true;
    } catch (...) {
        Abort();
        throw;
    }
}

void CZipPack::FlushOutput()
{
    const size_t n = m_output.size() - m_stream.avail_out;
    if (n > 0) {
        if (!WriteAll(m_fd, m_output.data(), n))
            ThrowErrno(__LINE__, errno);
        m_position += n;
        m_totalOut += n;
        CheckOffset(m_position - m_base);
    }
    m_stream.next_out = m_output.data();
    m_stream.avail_out = static_cast<uInt>(m_output.size());
}

void CZipPack::Write(const void* data, DWORD length)
{
    if (!m_entryOpen)
        TAVI_THROW(CZipPack, CErrorIdSpec(ZIP_E_BAD_CALL, 0));
    if (length == 0)
        return;
    try {
        if (m_totalIn + length > kZipMaxOffset)
            TAVI_THROW(CZipPack, CErrorIdSpec(ZIP_E_LIMIT, 0),
                       L"An entry of 4 GiB or more needs zip64 (not supported)");
        m_crc = static_cast<DWORD>(crc32(m_crc, static_cast<const Bytef*>(data), length));
        m_stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        m_stream.avail_in = length;
        while (m_stream.avail_in > 0) {
            if (m_stream.avail_out == 0)
                FlushOutput();
            ZipCheckZlibResult(deflate(&m_stream, Z_NO_FLUSH));
        }
        m_totalIn += length;
    } catch (...) {
        Abort();
        throw;
    }
}

void CZipPack::CloseEntry()
{
    if (!m_entryOpen)
        return;
    try {
        m_stream.next_in = nullptr;
        m_stream.avail_in = 0;
        for (;;) {
            if (m_stream.avail_out == 0)
                FlushOutput();
            const int rc = deflate(&m_stream, Z_FINISH);
            if (rc == Z_STREAM_END)
                break;
            ZipCheckZlibResult(rc);
        }
        FlushOutput();
        ZipCheckZlibResult(deflateEnd(&m_stream));
        m_streamInitialised = false;
        if (m_totalOut > kZipMaxOffset)
            CheckOffset(m_totalOut);

        unsigned char* r = m_centralRecord.data();
        Put32(r + 16, m_crc);
        Put32(r + 20, static_cast<DWORD>(m_totalOut));
        Put32(r + 24, static_cast<DWORD>(m_totalIn));
        m_directory.Append(m_centralRecord.data(), m_centralRecord.size());
        m_centralRecord.clear();

        unsigned char patch[12];
        Put32(patch, m_crc);
        Put32(patch + 4, static_cast<DWORD>(m_totalOut));
        Put32(patch + 8, static_cast<DWORD>(m_totalIn));
        if (!WriteAllAt(m_fd, patch, sizeof patch, m_localHeaderPosition + 14))
            ThrowErrno(__LINE__, errno);
        ++m_entryCount;
        m_entryOpen = false;
    } catch (...) {
        Abort();
        throw;
    }
}

void CZipPack::Close(const wchar_t* comment)
{
    if (IsClosed())
        return;
    try {
        CloseEntry();
        const std::string text = ZipTextToCp866(comment ? std::wstring(comment) : std::wstring());
        if (text.size() > 0xFFFF)
            TAVI_THROW(CZipPack, CErrorIdSpec(ZIP_E_BAD_CALL, 0), L"The archive comment is too long");
        const std::uint64_t directoryOffset = m_position - m_base;
        CheckOffset(directoryOffset);
        const std::uint64_t directorySize = m_directory.WriteTo(m_fd);
        m_position += directorySize;
        CheckOffset(directoryOffset + directorySize);

        std::vector<unsigned char> end(kZipEndRecordSize + text.size(), 0);
        Put32(end.data(), kZipEndSignature);
        Put16(end.data() + 8, m_entryCount);
        Put16(end.data() + 10, m_entryCount);
        Put32(end.data() + 12, static_cast<DWORD>(directorySize));
        Put32(end.data() + 16, static_cast<DWORD>(directoryOffset));
        Put16(end.data() + 20, static_cast<DWORD>(text.size()));
        std::memcpy(end.data() + kZipEndRecordSize, text.data(), text.size());
        if (!WriteAll(m_fd, end.data(), end.size()))
            ThrowErrno(__LINE__, errno);
        m_position += end.size();
        // The archive replaces the target only once it is complete on disk.
        CloseHandle();
        if (const int err = m_out.Commit(); err != 0)
            ThrowErrno(__LINE__, err);
        Reset();
    } catch (...) {
        Abort();
        throw;
    }
}

bool CZipPack::HasFolder(const std::wstring& name) const
{
    return std::any_of(m_folderNames.begin(), m_folderNames.end(),
                       [&](const std::wstring& held) { return EqualNoCase(held, name); });
}

void CZipPack::AddFolder(const std::wstring& folder)
{
    std::wstring name = folder;
    std::replace(name.begin(), name.end(), L'\\', L'/');
    if (!name.empty() && name.front() == L'/')
        TAVI_THROW(CZipPack, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2), folder);
    if (name.empty() || name.back() != L'/')
        name.push_back(L'/');
    if (HasFolder(name))
        return;
    ZIP_NEW_ENTRY_INFO info;
    info.m_externalAttributes = kZipAttrDirectory | kZipAttrArchive;
    info.m_name = ZipNameFromWide(name, info.m_flags);
    OpenEntry(info, 0, nullptr, nullptr, 0, nullptr, 0, Z_DEFLATED);
    CloseEntry();
    m_folderNames.push_back(name);
}

void CZipPack::SetEntryInfoFromFile(ZIP_NEW_ENTRY_INFO& info)
{
    struct stat st {};
    if (::stat(info.m_name.c_str(), &st) != 0)
        return;
    FILETIME ft = velmora::win::UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    FileTimeToSystemTime(&ft, &info.m_time);
    info.m_externalAttributes = AttributesFromMode(st.st_mode);
}

void CZipPack::WriteValue(DWORD value, int size)
{
    unsigned char bytes[4];
    Put32(bytes, value);
    if (!WriteAll(m_fd, bytes, static_cast<size_t>(size == 2 ? 2 : 4)))
        ThrowErrno(__LINE__, errno);
    m_position += static_cast<std::uint64_t>(size == 2 ? 2 : 4);
}

void CZipPack::PutHeaderValue(DWORD position, DWORD value, int size)
{
    const size_t n = size == 2 ? 2 : 4;
    if (position + n > m_centralRecord.size())
        TAVI_THROW(CZipPack, CErrorIdSpec(ZIP_E_BAD_CALL, 0));
    if (n == 2)
        Put16(m_centralRecord.data() + position, value);
    else
        Put32(m_centralRecord.data() + position, value);
}

} // namespace Tavi
