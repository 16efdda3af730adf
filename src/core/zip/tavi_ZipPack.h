// CZipPack: the zip archive writer. Each entry is a local header followed by raw deflate data;
// the central directory is kept in memory and written with the end record when the archive is
// closed. Sizes and CRC are patched into the local header (no data descriptor).
//
// The archive is written to a temporary file in the target's folder and renamed over the target
// only by Close, after fsync: a failure, a cancelled pack or a writer destroyed without Close
// leaves the target as it was. Appending to an existing archive copies its entries into the
// temporary file and carries its central records over byte for byte.
//
// No zip64: more than 65,535 entries, an entry of 4 GiB or more, or an archive passing 4 GiB is
// refused with error 614 and the pack is abandoned.
#pragma once

#include "core/zip/tavi_ZipBasic.h"
#include "platform/win/output_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tavi {

// What the writer is told about a new entry.
struct ZIP_NEW_ENTRY_INFO {
    ZIP_NEW_ENTRY_INFO(); // m_time = the current time (UTC)

    SYSTEMTIME m_time{};
    DWORD m_dosDate = 0;            // 0: derived from m_time, in local time
    DWORD m_internalAttributes = 0; // written as 16 bits
    DWORD m_externalAttributes = 0;
    std::string m_name;             // the name's bytes, CP866 unless m_flags holds bit 11
    DWORD m_flags = 0;              // extra general-purpose flags: only kZipFlagUtf8 is taken

    DWORD GetDosDateTime() const;
};

class CZipPack : public CZipBase {
public:
    CZipPack();
    ~CZipPack() override; // abandons an unfinished archive: the target is left untouched

    // Starts a new archive, or an append to the archive that exists at the path. Does nothing
    // while an archive is open.
    void Open(const std::wstring& path);
    void OpenEntry(const ZIP_NEW_ENTRY_INFO& info, int level, const wchar_t* comment, const void* localExtra,
                   DWORD localExtraLength, const void* centralExtra, DWORD centralExtraLength, int method);
    void Write(const void* data, DWORD length);
    void CloseEntry();
    // Writes the central directory and the end record, syncs and renames over the target.
    void Close(const wchar_t* comment);
    // Drops the unfinished archive (the temporary file); the target is left as it was.
    void Abort();
    void AddFolder(const std::wstring& name);
    // Takes m_name as a path: m_time from the file's modification time, m_externalAttributes
    // from its mode. Failures are not looked at.
    static void SetEntryInfoFromFile(ZIP_NEW_ENTRY_INFO& info);
    void GetFolderNames(std::vector<std::wstring>& names) const { names = m_folderNames; }
    DWORD GetEntryCount() const { return m_entryCount; }

    // DOS attributes of a file mode: 0x10 for folders, 0x20 for files, 0x01 when not writable.
    static DWORD AttributesFromMode(unsigned mode);

    void WriteValue(DWORD value, int size);
    void PutHeaderValue(DWORD position, DWORD value, int size);

private:
    void Reset();
    void FlushOutput();
    void CheckOffset(std::uint64_t position) const;
    bool HasFolder(const std::wstring& name) const;
    [[noreturn]] void ThrowErrno(int line, int err);

    // The archive.
    velmora::win::OutputFile m_out; // the temporary file that becomes the archive
    std::uint64_t m_base = 0;     // data in front of the archive: offsets count from here
    std::uint64_t m_position = 0; // current absolute file position
    LINKEDLIST_DATA m_directory;
    DWORD m_entryCount = 0;
    std::vector<std::wstring> m_folderNames;

    // The open entry.
    bool m_entryOpen = false;
    z_stream m_stream{};
    bool m_streamInitialised = false;
    std::uint64_t m_localHeaderPosition = 0; // absolute
    std::vector<unsigned char> m_centralRecord;
    DWORD m_flags = 0;
    DWORD m_method = 0;
    std::vector<unsigned char> m_output;
    DWORD m_dosDateTime = 0;
    DWORD m_crc = 0;
    std::uint64_t m_totalIn = 0;
    std::uint64_t m_totalOut = 0;
};

} // namespace Tavi
