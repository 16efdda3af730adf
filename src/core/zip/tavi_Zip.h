// Tavi::CZip: the one object through which the suite makes and reads zip archives. It packs a
// list of files (with or without the folder tree below their common folder), extracts all or
// selected entries into a folder, lists entry names and folder children, and reads every entry
// into a blob. It decides everything about the host file system and the user's names; the
// format itself is CZipPack's and CZipUnPack's.
//
// Safety: archives are packed into a temporary file that replaces the target only when complete
// (a failure or cancel leaves no archive and an appended-to archive unchanged); extraction
// refuses unsafe names, creates everything below the opened destination without following
// links, writes each file under a temporary name and renames it only when its CRC matches;
// in-memory extraction is capped before anything is inflated.
//
// Threads: a CZip runs on one worker thread; the progress value (a double in percent, 0..100,
// owned by the caller) and the cancel flag cross threads and are accessed atomically.
// Cancelling is the error 1223 (ERROR_CANCELLED, kind 2).
#pragma once

#include "core/zip/tavi_ZipPack.h"
#include "core/zip/tavi_ZipUnPack.h"
#include "core/base/tavi_blob.h"

#include <atomic>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace Tavi {

// One child of a folder inside an archive.
class CUnzipFileInfo {
public:
    CUnzipFileInfo() = default;
    virtual ~CUnzipFileInfo() = default;
    CUnzipFileInfo(const CUnzipFileInfo&) = default;
    CUnzipFileInfo& operator=(const CUnzipFileInfo&) = default;

    int m_isFolder = 0;
    std::wstring m_name; // the child's own name
    std::wstring m_path; // a file's whole entry name; a folder's entry-name prefix with its "/"
    ZIP_ENTRY_INFO m_info;
};

class CZip {
public:
    enum State : int { STATE_CLOSED = 0, STATE_OPEN = 1, STATE_PACKING = 2, STATE_UNPACKING = 3 };

    CZip();
    virtual ~CZip(); // Close, errors swallowed

    // ---- Life cycle and settings ----
    void Open(const std::wstring& archivePath);
    void Close();
    void SetProgress(double* progress) { m_progress = progress; }
    void SetCancel(int cancel) { m_cancel.store(cancel, std::memory_order_relaxed); }
    std::wstring GetArchivePath() const { return m_archivePath; }
    int GetState() const { return m_state; }
    int SwitchMode(int mode);
    void Finish(const std::wstring& comment);
    // Caps of ExtractToBlobs, which holds every entry in memory. The ratio cap (a declared size
    // deflate cannot reach from the compressed size) applies to Extract as well.
    void SetBlobLimits(const ZIP_LIMITS& limits) { m_blobLimits = limits; }
    const ZIP_LIMITS& GetBlobLimits() const { return m_blobLimits; }

    // ---- Packing ----
    // Every source must exist and be a regular file below 4 GiB, and there may be at most
    // 65,535 of them: checked before anything is written. Method 8 only.
    void Archive(const std::vector<std::wstring>& files, bool keepTree, int level, const std::wstring& comment,
                 int method = Z_DEFLATED);
    void ArchiveAs(const std::map<std::wstring, std::wstring>& files, int level, const std::wstring& comment,
                   int method = Z_DEFLATED);
    void AddFile(const std::wstring& source, const std::wstring& folderPrefix, int level, const std::wstring& comment,
                 bool strip, int method = Z_DEFLATED);
    void AddFileAs(const std::wstring& source, const std::wstring& entryName, int level, const std::wstring& comment,
                   int method = Z_DEFLATED);
    void AddFolderEntries(const std::wstring& folderPath);
    // Creates the missing folders of the folder part of a path.
    static void CreateFolders(const std::wstring& path);

    // ---- Unpacking ----
    void Extract(const std::wstring& destination, const std::vector<std::wstring>& selection, bool keepTree);
    void ExtractFiles(const std::vector<std::wstring>& names, const std::wstring& destination);
    void ExtractFile(const std::wstring& name, const std::wstring& destination);
    void GetArchiveFiles(std::vector<std::wstring>& names);
    void GetArchiveFiles(std::list<std::wstring>& names);
    void ExtractToBlobs(std::vector<CBlob>& blobs);
    void ExtractToBlobs(std::list<CBlob>& blobs);
    void GetFolderContent(const std::wstring& prefix, std::vector<CUnzipFileInfo>& children);

    // Components of an entry name split on "/" and "\"; false for a name that could leave the
    // destination or is not a plain relative path: empty, absolute ("/x", "\\x", "C:x"), with
    // an empty, "." or ".." component, or holding NUL.
    static bool SplitSafeEntryName(const std::wstring& name, std::vector<std::wstring>& components);

protected:
    void ComputeFileWeights(const std::vector<std::wstring>& files, std::vector<double>& portions);
    void ComputeEntryWeights(std::vector<double>& portions, const std::vector<std::wstring>& selection);

private:
    struct Entry {
        ZIP_ENTRY_INFO info;
        std::wstring name;
    };
    // Every central record with its wide name, in directory order (unpacking state): read once
    // each time the reader opens the archive, then served from memory.
    const std::vector<Entry>& Entries();
    // Σ(local header + name + data) must fit in front of the directory: entries do not overlap.
    void CheckNoOverlap(const std::vector<Entry>& entries);
    static bool IsFolderName(const std::wstring& name);
    static bool IsSelected(const std::wstring& name, const std::vector<std::wstring>& selection);
    void CheckCancel();
    void SetProgressValue(double value);
    double GetProgressValue() const;
    void AbortPack();
    void ExtractEntry(int destinationFd, const std::vector<std::wstring>& components, bool keepTree,
                      const ZIP_ENTRY_INFO& info, double base, double portion);
    void LogWeights(const std::vector<std::pair<std::wstring, std::uint64_t>>& sizes, std::vector<double>& portions);

    std::wstring m_archivePath;
    int m_state = STATE_CLOSED;
    CZipPack m_pack;
    CZipUnPack m_unpack;
    double* m_progress = nullptr;
    std::atomic<int> m_cancel{0};
    std::wstring m_commonFolder;
    double m_portion = 0;
    ZIP_LIMITS m_blobLimits;
    std::vector<Entry> m_entries;
    bool m_entriesRead = false;
};

} // namespace Tavi
