// What the zip reader and writer share: their common base, the record of one central-directory
// entry, the central directory in construction, the memory functions handed to zlib, the
// mapping of zlib results to errors and the conversion of entry names.
//
// The format is the classic one without zip64: sizes and offsets are 32-bit, entry counts
// 16-bit. Names are CP866 unless general-purpose flag bit 11 says UTF-8.
#pragma once

#include "platform/win/filetime.h"
#include "platform/win/wintypes.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tavi {

// Record signatures and sizes of the fixed parts.
inline constexpr DWORD kZipLocalSignature = 0x04034b50;
inline constexpr DWORD kZipCentralSignature = 0x02014b50;
inline constexpr DWORD kZipEndSignature = 0x06054b50;
inline constexpr DWORD kZipLocalHeaderSize = 30;
inline constexpr DWORD kZipCentralHeaderSize = 46;
inline constexpr DWORD kZipEndRecordSize = 22;
// Data moves in pieces of this size.
inline constexpr DWORD kZipPieceSize = 16384;
// General-purpose flag bits.
inline constexpr DWORD kZipFlagEncrypted = 0x0001;
inline constexpr DWORD kZipFlagDataDescriptor = 0x0008;
inline constexpr DWORD kZipFlagStrongEncryption = 0x0040;
inline constexpr DWORD kZipFlagUtf8 = 0x0800;
// Limits of the format without zip64: at most 65,535 entries, every size and offset below
// 0xFFFFFFFF (that value marks zip64 fields).
inline constexpr DWORD kZipMaxEntries = 0xFFFF;
inline constexpr std::uint64_t kZipMaxOffset = 0xFFFFFFFEull;
// "Version made by" of entries with UTF-8 names: NTFS host, format 2.0.
inline constexpr DWORD kZipMadeByNtfs = 0x0B14;
// Hosts in the high byte of "version made by" whose archivers write names in UTF-8.
inline constexpr DWORD kZipHostUnix = 3;
inline constexpr DWORD kZipHostDarwin = 19;
// DOS attributes.
inline constexpr DWORD kZipAttrReadOnly = 0x01;
inline constexpr DWORD kZipAttrDirectory = 0x10;
inline constexpr DWORD kZipAttrArchive = 0x20;

// Error ids of the zip classes (kind 0).
enum : int {
    ZIP_E_BAD_ARCHIVE = 603,   // damaged, truncated or unsupported archive; unsafe entry name
    ZIP_E_BAD_CALL = 604,      // writer: bad method or level, no open entry
    ZIP_E_NO_ENTRY = 605,      // reader: no selected or open entry
    ZIP_E_CRC = 606,           // CRC-32 mismatch
    ZIP_E_LIMIT = 614,         // a size or count limit of the format or of extraction
    ZIP_E_SHORT_ENTRY = 615,   // an entry's data ended before its declared size
};

// The fields of one central-directory record.
struct ZIP_ENTRY_INFO {
    DWORD versionMadeBy = 0;
    DWORD versionNeeded = 0;
    DWORD flags = 0;
    DWORD method = 0;
    DWORD dosDate = 0;          // date in the high 16 bits, time in the low 16 bits
    DWORD crc32 = 0;
    DWORD compressedSize = 0;
    DWORD uncompressedSize = 0;
    DWORD nameLength = 0;
    DWORD extraLength = 0;
    DWORD commentLength = 0;
    DWORD diskNumberStart = 0;
    DWORD internalAttributes = 0;
    DWORD externalAttributes = 0;
    SYSTEMTIME modificationTime{}; // the recorded wall-clock time, no time-zone conversion
    std::string name;              // never filled by the reader
};

// Limits applied before anything of an archive is inflated.
struct ZIP_LIMITS {
    DWORD maxEntries = 10000;
    std::uint64_t maxEntrySize = 256ull << 20;
    std::uint64_t maxTotalSize = 512ull << 20;
    // Deflate cannot compress better than about 1032:1; a declared size beyond this ratio of
    // the compressed size is a lie.
    DWORD maxRatio = 1100;
};

// The common base of the reader and the writer: owns the archive's file descriptor.
class CZipBase {
public:
    CZipBase() = default;
    virtual ~CZipBase();
    CZipBase(const CZipBase&) = delete;
    CZipBase& operator=(const CZipBase&) = delete;

    bool IsClosed() const { return m_fd < 0; }

protected:
    void CloseHandle();
    int m_fd = -1;
};

// The central directory in construction: a chain of 4080-byte blocks, so appending never moves
// the records already held.
class LINKEDLIST_DATA {
public:
    static constexpr DWORD kBlockSize = 4080;

    LINKEDLIST_DATA() = default;
    ~LINKEDLIST_DATA() = default;
    LINKEDLIST_DATA(const LINKEDLIST_DATA&) = delete;
    LINKEDLIST_DATA& operator=(const LINKEDLIST_DATA&) = delete;

    void Append(const void* data, size_t length);
    // Writes every filled byte to the file at its current position; returns the count written.
    std::uint64_t WriteTo(int fd) const;
    void Free();
    std::uint64_t GetSize() const { return m_size; }

private:
    struct Block {
        DWORD filled = 0;
        unsigned char data[kBlockSize];
    };
    std::vector<std::unique_ptr<Block>> m_blocks;
    std::uint64_t m_size = 0;
};

// The memory functions both sides hand to zlib. An oversized or failed allocation returns null,
// which zlib reports as Z_MEM_ERROR.
voidpf ZipAlloc(voidpf opaque, uInt items, uInt size);
void ZipFree(voidpf opaque, voidpf address);

// zlib results: Z_OK and Z_NEED_DICT pass; the others raise CExceptionImplEx<CZipBase>
// (607 Z_STREAM_END, 608 Z_STREAM_ERROR, 609 Z_DATA_ERROR, 610 Z_MEM_ERROR, 611 Z_BUF_ERROR,
// 612 Z_VERSION_ERROR, 613 anything else; Z_ERRNO the current errno, kind 1).
void ZipCheckZlibResult(int result);

// Entry names: bit 11 set means UTF-8. Unflagged names are CP866, except those of entries made
// on Unix (the high byte of "version made by" 3, or 19 for macOS): Unix archivers write UTF-8
// names without the flag, so there a name that is valid UTF-8 is read as UTF-8.
std::wstring ZipNameToWide(const std::string& bytes, DWORD flags, DWORD versionMadeBy);
// CP866 when every character fits; otherwise UTF-8 with kZipFlagUtf8 added to flags.
std::string ZipNameFromWide(const std::wstring& name, DWORD& flags);
// CP866 only; a character that CP866 lacks raises error 87 (kind 2).
std::string ZipTextToCp866(const std::wstring& text);

// DOS date and time (date high, time low) to the recorded wall-clock time; an invalid stamp
// gives 1601-01-01 00:00:00.
SYSTEMTIME ZipDosDateTimeToSystemTime(DWORD dosDateTime);
// A UTC moment to a DOS date and time in local time (clamped to 1980..2107).
DWORD ZipSystemTimeToDosDateTime(const SYSTEMTIME& utc);

namespace zipdetail {
// Little-endian fields.
inline DWORD Get16(const unsigned char* p) { return DWORD(p[0]) | DWORD(p[1]) << 8; }
inline DWORD Get32(const unsigned char* p) { return Get16(p) | Get16(p + 2) << 16; }
inline void Put16(unsigned char* p, DWORD v) { p[0] = BYTE(v); p[1] = BYTE(v >> 8); }
inline void Put32(unsigned char* p, DWORD v) { Put16(p, v & 0xFFFF); Put16(p + 2, v >> 16); }
// pread of exactly length bytes; false on a short read (end of file). Errors set errno and
// return false with errno != 0.
bool ReadAt(int fd, void* buffer, size_t length, std::uint64_t offset);
// Writes all bytes at the current position / at an offset; false with errno on failure.
bool WriteAll(int fd, const void* data, size_t length);
bool WriteAllAt(int fd, const void* data, size_t length, std::uint64_t offset);
// Wide path to the bytes the file system takes (UTF-8).
std::string NarrowPath(const std::wstring& path);
} // namespace zipdetail

} // namespace Tavi
