#include "core/zip/tavi_ZipUnPack.h"

#include "core/base/tavi_exception.h"
#include "platform/win/errno_map.h"
#include "platform/win/winerror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

TAVI_SOURCE_FILE("src/tavi_ZipUnPack")

namespace Tavi {

using namespace zipdetail;

namespace {

constexpr DWORD kEndSearchLimit = 0xFFFF + kZipEndRecordSize;

#define ZIP_BAD(extra) TAVI_THROW(CZipUnPack, CErrorIdSpec(ZIP_E_BAD_ARCHIVE, 0), extra)

// The fields of an end record.
struct EndRecord {
    DWORD disk = 0, directoryDisk = 0, entriesHere = 0, entriesTotal = 0;
    DWORD directorySize = 0, directoryOffset = 0, commentLength = 0;
};

EndRecord ParseEnd(const unsigned char* p)
{
    EndRecord r;
    r.disk = Get16(p + 4);
    r.directoryDisk = Get16(p + 6);
    r.entriesHere = Get16(p + 8);
    r.entriesTotal = Get16(p + 10);
    r.directorySize = Get32(p + 12);
    r.directoryOffset = Get32(p + 16);
    r.commentLength = Get16(p + 20);
    return r;
}

} // namespace

CZipUnPack::CZipUnPack() = default;

CZipUnPack::~CZipUnPack()
{
    ReleaseEntry();
    CloseHandle();
}

void CZipUnPack::ThrowReadFailure(int line)
{
    if (errno != 0)
        throw CExceptionImplEx<CZipUnPack>(s_szTaviSourceFile, line,
                                           CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(errno)), 2));
    throw CExceptionImplEx<CZipUnPack>(s_szTaviSourceFile, line, CErrorIdSpec(ZIP_E_BAD_ARCHIVE, 0),
                                       L"The archive is truncated");
}

int CZipUnPack::Open(const std::wstring& path)
{
    if (!IsClosed())
        return 0;
    const int fd = ::open(NarrowPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        TAVI_THROW(CZipUnPack, CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(errno)), 2), path);
    m_fd = fd;
    try {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            TAVI_THROW(CZipUnPack, CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(errno)), 2), path);
        if (!S_ISREG(st.st_mode))
            ZIP_BAD(L"Not a regular file: " + path);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        m_state = UNZIP_STATE{};
        m_state.fileSize = static_cast<std::uint64_t>(st.st_size);
        FindAndReadEndRecord();
        GoToFirstFile();
    } catch (...) {
        CloseHandle();
        throw;
    }
    return 0;
}

// The end record is sought backwards within the last 64 KiB. A candidate must be consistent
// (disk 0, equal counts, the directory in front of it, a central signature where the directory
// starts); of the consistent ones the earliest whose comment reaches exactly the end of the
// file is the real one, since bytes inside its comment can imitate an end record. Failing that,
// trailing bytes after the comment are tolerated and the last consistent candidate is taken.
void CZipUnPack::FindAndReadEndRecord()
{
    const std::uint64_t size = m_state.fileSize;
    if (size < kZipEndRecordSize)
        ZIP_BAD(L"No end of central directory record");
    const std::uint64_t windowLength = std::min<std::uint64_t>(size, kEndSearchLimit);
    const std::uint64_t windowStart = size - windowLength;
    std::vector<unsigned char> window(static_cast<size_t>(windowLength));
    if (!ReadAt(m_fd, window.data(), window.size(), windowStart))
        ThrowReadFailure(__LINE__);

    bool haveExact = false, haveLoose = false;
    std::uint64_t exactPos = 0, loosePos = 0;
    EndRecord exact, loose;
    for (std::uint64_t i = windowLength - kZipEndRecordSize + 1; i-- > 0;) {
        const unsigned char* p = window.data() + i;
        if (Get32(p) != kZipEndSignature)
            continue;
        const std::uint64_t pos = windowStart + i;
        const EndRecord r = ParseEnd(p);
        const std::uint64_t end = pos + kZipEndRecordSize + r.commentLength;
        if (end > size)
            continue;
        if (r.disk != 0 || r.directoryDisk != 0 || r.entriesHere != r.entriesTotal)
            continue;
        if (std::uint64_t(r.directoryOffset) + r.directorySize > pos)
            continue;
        if (std::uint64_t(r.entriesHere) * kZipCentralHeaderSize > r.directorySize)
            continue;
        if (r.entriesHere > 0) {
            unsigned char sig[4];
            if (!ReadAt(m_fd, sig, 4, pos - r.directorySize) || Get32(sig) != kZipCentralSignature)
                continue;
        } else if (r.directorySize != 0) {
            continue;
        }
        if (end == size) {
            haveExact = true; // keep going: an earlier one may hold this one in its comment
            exactPos = pos;
            exact = r;
        } else if (!haveLoose) {
            haveLoose = true;
            loosePos = pos;
            loose = r;
        }
    }
    if (!haveExact && !haveLoose) {
        // A zip64 end record would have been consistent apart from its marker fields.
        ZIP_BAD(L"No usable end of central directory record (the archive may be truncated, split or zip64)");
    }
    const std::uint64_t pos = haveExact ? exactPos : loosePos;
    const EndRecord& r = haveExact ? exact : loose;
    if (r.entriesHere == 0xFFFF || r.directorySize == 0xFFFFFFFF || r.directoryOffset == 0xFFFFFFFF)
        ZIP_BAD(L"zip64 archives are not supported");
    m_state.entryCount = r.entriesHere;
    m_state.commentLength = r.commentLength;
    m_state.directorySize = r.directorySize;
    m_state.directoryOffset = r.directoryOffset;
    m_state.endRecordPosition = pos;
    m_state.bytesBefore = pos - (std::uint64_t(r.directoryOffset) + r.directorySize);
}

void CZipUnPack::Close()
{
    if (IsClosed())
        return;
    try {
        CloseCurrentFile();
    } catch (...) {
        CloseHandle();
        throw;
    }
    CloseHandle();
}

void CZipUnPack::ReadCentralRecord(ZIP_ENTRY_INFO& info, DWORD* localHeaderOffset)
{
    const std::uint64_t directoryEnd = std::uint64_t(m_state.directoryOffset) + m_state.directorySize;
    const std::uint64_t pos = m_state.currentPosition;
    if (pos + kZipCentralHeaderSize > directoryEnd)
        ZIP_BAD(L"A central directory record lies outside the directory");
    unsigned char h[kZipCentralHeaderSize];
    if (!ReadAt(m_fd, h, sizeof h, m_state.bytesBefore + pos))
        ThrowReadFailure(__LINE__);
    if (Get32(h) != kZipCentralSignature)
        ZIP_BAD(L"Central directory record signature missing");
    info.versionMadeBy = Get16(h + 4);
    info.versionNeeded = Get16(h + 6);
    info.flags = Get16(h + 8);
    info.method = Get16(h + 10);
    info.dosDate = Get32(h + 12);
    info.modificationTime = ZipDosDateTimeToSystemTime(info.dosDate);
    info.crc32 = Get32(h + 16);
    info.compressedSize = Get32(h + 20);
    info.uncompressedSize = Get32(h + 24);
    info.nameLength = Get16(h + 28);
    info.extraLength = Get16(h + 30);
    info.commentLength = Get16(h + 32);
    info.diskNumberStart = Get16(h + 34);
    info.internalAttributes = Get16(h + 36);
    info.externalAttributes = Get32(h + 38);
    if (localHeaderOffset)
        *localHeaderOffset = Get32(h + 42);
    if (pos + kZipCentralHeaderSize + info.nameLength + info.extraLength + info.commentLength > directoryEnd)
        ZIP_BAD(L"A central directory record runs past the directory");
}

void CZipUnPack::GoToFirstFile()
{
    m_state.currentPosition = m_state.directoryOffset;
    m_state.currentIndex = 0;
    m_state.currentValid = false;
    if (m_state.entryCount == 0)
        return;
    ReadCentralRecord(m_state.currentEntry, &m_state.localHeaderOffset);
    m_state.currentValid = true;
}

bool CZipUnPack::GoToNextFile()
{
    if (!m_state.currentValid || m_state.currentIndex + 1 >= m_state.entryCount)
        return false;
    const ZIP_ENTRY_INFO& cur = m_state.currentEntry;
    m_state.currentValid = false;
    m_state.currentPosition += kZipCentralHeaderSize + cur.nameLength + cur.extraLength + cur.commentLength;
    ++m_state.currentIndex;
    ReadCentralRecord(m_state.currentEntry, &m_state.localHeaderOffset);
    m_state.currentValid = true;
    return true;
}

void CZipUnPack::ReadVariable(std::uint64_t offset, DWORD length, void* buffer, DWORD size)
{
    if (!buffer)
        return;
    auto* p = static_cast<unsigned char*>(buffer);
    const DWORD n = std::min(length, size);
    if (n > 0 && !ReadAt(m_fd, p, n, offset))
        ThrowReadFailure(__LINE__);
    p[n] = 0;
}

void CZipUnPack::GetCurrentFileInfo(ZIP_ENTRY_INFO* info, char* name, DWORD nameSize, void* extra, DWORD extraSize,
                                    char* comment, DWORD commentSize)
{
    if (!m_state.currentValid)
        TAVI_THROW(CZipUnPack, CErrorIdSpec(ZIP_E_NO_ENTRY, 0));
    ZIP_ENTRY_INFO scratch;
    ZIP_ENTRY_INFO& e = info ? *info : scratch;
    ReadCentralRecord(e, nullptr);
    const std::uint64_t start = m_state.bytesBefore + m_state.currentPosition + kZipCentralHeaderSize;
    ReadVariable(start, e.nameLength, name, nameSize);
    ReadVariable(start + e.nameLength, e.extraLength, extra, extraSize);
    ReadVariable(start + e.nameLength + e.extraLength, e.commentLength, comment, commentSize);
}

std::string CZipUnPack::GetCurrentFileName()
{
    ZIP_ENTRY_INFO info;
    GetCurrentFileInfo(&info);
    std::vector<char> buffer(info.nameLength + 1);
    GetCurrentFileInfo(&info, buffer.data(), info.nameLength);
    return std::string(buffer.data(), info.nameLength);
}

void CZipUnPack::GetCentralRecord(DWORD& size, unsigned char* buffer)
{
    if (!m_state.currentValid)
        TAVI_THROW(CZipUnPack, CErrorIdSpec(ZIP_E_NO_ENTRY, 0));
    ZIP_ENTRY_INFO info;
    ReadCentralRecord(info, nullptr);
    size = kZipCentralHeaderSize + info.nameLength + info.extraLength + info.commentLength;
    if (buffer && !ReadAt(m_fd, buffer, size, m_state.bytesBefore + m_state.currentPosition))
        ThrowReadFailure(__LINE__);
}

void CZipUnPack::OpenCurrentFile()
{
    if (!m_state.currentValid)
        TAVI_THROW(CZipUnPack, CErrorIdSpec(ZIP_E_NO_ENTRY, 0));
    if (m_entry)
        CloseCurrentFile();
    const ZIP_ENTRY_INFO& c = m_state.currentEntry;
    if (c.method != 0 && c.method != Z_DEFLATED)
        ZIP_BAD(FormatString(L"Compression method %u is not supported", c.method));
    if (c.flags & (kZipFlagEncrypted | kZipFlagStrongEncryption))
        ZIP_BAD(L"Encrypted entries are not supported");
    if (c.compressedSize == 0xFFFFFFFF || c.uncompressedSize == 0xFFFFFFFF || m_state.localHeaderOffset == 0xFFFFFFFF)
        ZIP_BAD(L"zip64 entries are not supported");
    if (c.method == 0 && c.compressedSize != c.uncompressedSize)
        ZIP_BAD(L"A stored entry's sizes differ");

    // Local header check.
    const std::uint64_t local = m_state.bytesBefore + m_state.localHeaderOffset;
    unsigned char h[kZipLocalHeaderSize];
    if (!ReadAt(m_fd, h, sizeof h, local))
        ThrowReadFailure(__LINE__);
    if (Get32(h) != kZipLocalSignature)
        ZIP_BAD(L"Local header signature missing");
    const DWORD flags = Get16(h + 6);
    if (Get16(h + 8) != c.method)
        ZIP_BAD(L"The local header's method differs from the central record's");
    if (flags & (kZipFlagEncrypted | kZipFlagStrongEncryption))
        ZIP_BAD(L"Encrypted entries are not supported");
    if (!(flags & kZipFlagDataDescriptor) &&
        (Get32(h + 14) != c.crc32 || Get32(h + 18) != c.compressedSize || Get32(h + 22) != c.uncompressedSize))
        ZIP_BAD(L"The local header's CRC or sizes differ from the central record's");
    const DWORD nameLength = Get16(h + 26), extraLength = Get16(h + 28);
    if (nameLength != c.nameLength)
        ZIP_BAD(L"The local header's name length differs from the central record's");
    const std::uint64_t dataStart = local + kZipLocalHeaderSize + nameLength + extraLength;
    // The data lies in front of the central directory.
    if (dataStart + c.compressedSize > m_state.bytesBefore + m_state.directoryOffset)
        ZIP_BAD(L"An entry's data runs into the central directory");

    auto entry = std::make_unique<UNZIP_ENTRY_STATE>();
    entry->localExtraOffset = local + kZipLocalHeaderSize + nameLength;
    entry->localExtraSize = extraLength;
    entry->expectedCrc = c.crc32;
    entry->method = c.method;
    if (c.method == Z_DEFLATED) {
        entry->stream.zalloc = ZipAlloc;
        entry->stream.zfree = ZipFree;
        entry->stream.opaque = Z_NULL;
        ZipCheckZlibResult(inflateInit2(&entry->stream, -MAX_WBITS));
        entry->inflaterInitialised = true;
    }
    entry->compressedRemaining = c.compressedSize;
    entry->uncompressedRemaining = c.uncompressedSize;
    entry->nextCompressedPosition = dataStart;
    entry->stream.avail_in = 0;
    m_entry = std::move(entry);
}

void CZipUnPack::Refill(UNZIP_ENTRY_STATE& e)
{
    if (e.stream.avail_in != 0 || e.compressedRemaining == 0)
        return;
    const DWORD chunk = std::min(kZipPieceSize, e.compressedRemaining);
    if (!ReadAt(m_fd, e.buffer, chunk, e.nextCompressedPosition))
        ThrowReadFailure(__LINE__);
    e.nextCompressedPosition += chunk;
    e.compressedRemaining -= chunk;
    e.stream.next_in = e.buffer;
    e.stream.avail_in = chunk;
}

// Every declared byte has been produced: the deflate stream must end right here. A stream that
// would yield more is refused, or the declared size and CRC would vouch for a cut-off prefix.
void CZipUnPack::CheckStreamEnds(UNZIP_ENTRY_STATE& e)
{
    if (e.method != Z_DEFLATED || e.streamEnded)
        return;
    if (e.produced == 0 && e.compressedRemaining == 0 && e.stream.avail_in == 0) {
        e.streamEnded = true; // an empty entry stored without any deflate data
        return;
    }
    for (;;) {
        Refill(e);
        unsigned char probe = 0;
        e.stream.next_out = &probe;
        e.stream.avail_out = 1;
        const int rc = inflate(&e.stream, Z_SYNC_FLUSH);
        if (e.stream.avail_out == 0)
            ZIP_BAD(L"An entry's data is longer than its declared size");
        if (rc == Z_STREAM_END) {
            e.streamEnded = true;
            return;
        }
        if (rc == Z_BUF_ERROR) // no progress: the compressed data ran out before the stream ended
            ZIP_BAD(L"An entry's compressed data ends early");
        ZipCheckZlibResult(rc);
    }
}

DWORD CZipUnPack::ReadCurrentFile(void* buffer, DWORD length)
{
    if (!m_entry)
        TAVI_THROW(CZipUnPack, CErrorIdSpec(ZIP_E_NO_ENTRY, 0));
    if (!buffer || length == 0)
        return 0;
    UNZIP_ENTRY_STATE& e = *m_entry;
    if (e.streamEnded)
        return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    DWORD room = std::min(length, e.uncompressedRemaining);
    DWORD count = 0;
    while (room > 0) {
        Refill(e);
        if (e.method == Z_DEFLATED) {
            e.stream.next_out = out + count;
            e.stream.avail_out = room;
            const int rc = inflate(&e.stream, Z_SYNC_FLUSH);
            const DWORD made = room - e.stream.avail_out;
            e.crc = static_cast<DWORD>(crc32(e.crc, out + count, made));
            e.uncompressedRemaining -= made;
            e.produced += made;
            count += made;
            room -= made;
            if (rc == Z_STREAM_END) {
                e.streamEnded = true;
                if (e.uncompressedRemaining != 0)
                    ZIP_BAD(L"An entry's data is shorter than its declared size");
                return count;
            }
            if (rc == Z_BUF_ERROR && made == 0) {
                // No progress possible: the compressed data ran out before the stream ended.
                ZIP_BAD(L"An entry's compressed data ends early");
            }
            if (rc != Z_BUF_ERROR)
                ZipCheckZlibResult(rc);
        } else {
            if (e.stream.avail_in == 0)
                ZIP_BAD(L"A stored entry's data ends early");
            const DWORD n = std::min(room, e.stream.avail_in);
            std::memcpy(out + count, e.stream.next_in, n);
            e.crc = static_cast<DWORD>(crc32(e.crc, out + count, n));
            e.stream.next_in += n;
            e.stream.avail_in -= n;
            e.uncompressedRemaining -= n;
            e.produced += n;
            count += n;
            room -= n;
        }
    }
    if (e.uncompressedRemaining == 0)
        CheckStreamEnds(e);
    return count;
}

void CZipUnPack::CloseCurrentFile()
{
    if (!m_entry)
        return;
    const bool complete = m_entry->uncompressedRemaining == 0;
    if (complete) {
        try {
            CheckStreamEnds(*m_entry); // also for an entry of no bytes, which is never read
        } catch (...) {
            ReleaseEntry();
            throw;
        }
    }
    const bool bad = complete && m_entry->crc != m_entry->expectedCrc;
    ReleaseEntry();
    if (bad)
        TAVI_THROW(CZipUnPack, CErrorIdSpec(ZIP_E_CRC, 0));
}

void CZipUnPack::ReleaseEntry()
{
    if (m_entry && m_entry->inflaterInitialised)
        inflateEnd(&m_entry->stream);
    m_entry.reset();
}

std::pair<DWORD, DWORD> CZipUnPack::GetGlobalInfo() const
{
    return {m_state.entryCount, m_state.commentLength};
}

DWORD CZipUnPack::GetGlobalComment(char* buffer, DWORD size)
{
    if (IsClosed() || !buffer || size == 0)
        return 0;
    const DWORD n = std::min(size, m_state.commentLength);
    if (n > 0 && !ReadAt(m_fd, buffer, n, m_state.endRecordPosition + kZipEndRecordSize))
        ThrowReadFailure(__LINE__);
    if (n < size)
        buffer[n] = 0;
    return n;
}

DWORD CZipUnPack::GetLocalExtraField(void* buffer, DWORD length)
{
    if (!m_entry)
        TAVI_THROW(CZipUnPack, CErrorIdSpec(ZIP_E_NO_ENTRY, 0));
    if (!buffer)
        return m_entry->localExtraSize;
    const DWORD n = std::min(length, m_entry->localExtraSize);
    if (n == 0)
        return 0;
    auto* p = static_cast<unsigned char*>(buffer);
    if (!ReadAt(m_fd, p, n, m_entry->localExtraOffset))
        ThrowReadFailure(__LINE__);
    if (n < length)
        p[n] = 0;
    return n;
}

DWORD CZipUnPack::Tell() const
{
    if (!m_entry)
        TAVI_THROW(CZipUnPack, CErrorIdSpec(ZIP_E_NO_ENTRY, 0));
    return m_entry->produced;
}

bool CZipUnPack::Eof() const
{
    if (!m_entry)
        TAVI_THROW(CZipUnPack, CErrorIdSpec(ZIP_E_NO_ENTRY, 0));
    return m_entry->uncompressedRemaining == 0;
}

} // namespace Tavi
