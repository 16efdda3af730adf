// CZipUnPack: the zip archive reader. It opens an archive read-only, finds its end record,
// walks the central directory one record at a time, checks an entry's local header against its
// central record and produces the entry's data (stored or raw deflate), checking CRC-32 when
// the entry is closed.
//
// Archives come from outside: every position and size is checked against the file before it
// is used. A damaged, truncated, encrypted or zip64 archive is refused with 603; reading never
// goes past an entry's declared size.
#pragma once

#include "core/zip/tavi_ZipBasic.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace Tavi {

// The read state of the open entry.
struct UNZIP_ENTRY_STATE {
    unsigned char buffer[kZipPieceSize];
    z_stream stream{};
    std::uint64_t nextCompressedPosition = 0; // absolute file position of the bytes not yet read
    bool inflaterInitialised = false;
    bool streamEnded = false;
    std::uint64_t localExtraOffset = 0;       // absolute file position
    DWORD localExtraSize = 0;
    DWORD crc = 0;
    DWORD expectedCrc = 0;
    DWORD compressedRemaining = 0;
    DWORD uncompressedRemaining = 0;
    DWORD produced = 0;
    DWORD method = 0;
};

// The reader's archive state.
struct UNZIP_STATE {
    DWORD entryCount = 0;
    DWORD commentLength = 0;
    std::uint64_t bytesBefore = 0;     // data in front of the archive (a stub)
    DWORD currentIndex = 0;
    DWORD currentPosition = 0;         // of the selected central record, without bytesBefore
    bool currentValid = false;
    std::uint64_t endRecordPosition = 0;
    DWORD directorySize = 0;
    DWORD directoryOffset = 0;
    ZIP_ENTRY_INFO currentEntry;
    DWORD localHeaderOffset = 0;
    std::uint64_t fileSize = 0;
};

class CZipUnPack : public CZipBase {
public:
    CZipUnPack();
    ~CZipUnPack() override;

    // Opens the archive read-only. A missing file is ERROR_FILE_NOT_FOUND (kind 2) and nothing
    // is created. Returns 0; does nothing (0) while an archive is open. A failed open leaves the
    // reader closed. An archive without entries opens with no record selected.
    int Open(const std::wstring& path);
    // Closes the open entry (with its CRC check) and the file; the file is closed even when
    // the check fails.
    void Close();

    void GoToFirstFile();
    bool GoToNextFile();
    // Reads the selected record; fills what is asked for. Each buffer gets a zero byte after
    // the bytes read, so it must hold size + 1 bytes.
    void GetCurrentFileInfo(ZIP_ENTRY_INFO* info, char* name = nullptr, DWORD nameSize = 0, void* extra = nullptr,
                            DWORD extraSize = 0, char* comment = nullptr, DWORD commentSize = 0);
    // The selected record's name as stored.
    std::string GetCurrentFileName();
    // 46 + name + extra + comment lengths; with a buffer, that many bytes of the record.
    void GetCentralRecord(DWORD& size, unsigned char* buffer);

    void OpenCurrentFile();
    // Produces up to length bytes, never more than the entry declares. When the last declared
    // byte is out, a deflate stream must end there: one that yields more, or ends earlier, is 603.
    DWORD ReadCurrentFile(void* buffer, DWORD length);
    // For a fully read entry: the end-of-stream check (603) and the CRC check (606); the entry
    // is released in any case.
    void CloseCurrentFile();

    std::pair<DWORD, DWORD> GetGlobalInfo() const;
    // The archive comment, at most size bytes; a zero byte follows only when there is room for
    // it inside size. Returns the bytes read.
    DWORD GetGlobalComment(char* buffer, DWORD size);
    // The open entry's local extra field as GetGlobalComment does it; without a buffer, its size.
    DWORD GetLocalExtraField(void* buffer, DWORD length);
    DWORD Tell() const;
    bool Eof() const;

    // Where the writer resumes when it appends: the data in front of the archive and the
    // central directory's offset, both as the end record gives them.
    std::uint64_t GetBytesBefore() const { return m_state.bytesBefore; }
    DWORD GetDirectoryOffset() const { return m_state.directoryOffset; }
    DWORD GetEntryCount() const { return m_state.entryCount; }

private:
    void FindAndReadEndRecord();
    // Reads the fixed part of the central record at the current position into info.
    void ReadCentralRecord(ZIP_ENTRY_INFO& info, DWORD* localHeaderOffset);
    void ReadVariable(std::uint64_t offset, DWORD length, void* buffer, DWORD size);
    void Refill(UNZIP_ENTRY_STATE& e);
    void CheckStreamEnds(UNZIP_ENTRY_STATE& e);
    void ReleaseEntry();
    [[noreturn]] void ThrowReadFailure(int line);

    UNZIP_STATE m_state;
    std::unique_ptr<UNZIP_ENTRY_STATE> m_entry;
};

} // namespace Tavi
