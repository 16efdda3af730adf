// Temporary files of the message layer and of the whole suite.
//
// CTempCryptFile gives the process's private temporary folder and makes unique names in it.
// The folder is <TMPDIR or /tmp>/velmora-<uid>/p<pid>-<start time>/ (the parent and the folder
// 0700, owned by us, never a link); folders left by processes that no longer run are swept
// when the folder is first made. Every file is created exclusively (O_EXCL, O_NOFOLLOW), 0600.
//
// CTempFileHelper records the names it hands out and deletes (or wipes, with its wipe passes)
// the files when it is destroyed; it only ever deletes files it created itself, and never
// follows a link. Its destructor never throws: a file that cannot be wiped is logged and
// unlinked.
#pragma once

#include "core/base/tavi_blob.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace Tavi {

class CTempCryptFile {
public:
    // The process's private temporary folder, with its trailing '/'. Made (and stale folders of
    // ended processes swept) on first use.
    static std::wstring GetTempDirectory();
    // A new empty file in that folder, "~tav<hex>.tmp", created exclusively with mode 0600.
    static std::wstring MakeTempFileName();
    // Unlinks the file (a link itself, never its target); false for an empty path or a failure.
    static bool RemoveFile(const std::wstring& path);

    // Creates folder + prefix + <hex> + ".tmp" + extension exclusively (0600, no link followed),
    // retrying with a new number while the name exists. Returns the name, or raises the
    // Windows code of the failure (kind 2) as class T's error.
    static std::wstring CreateUniqueFile(const std::wstring& folder, const wchar_t* prefix,
                                         const std::wstring& extension);
    // Removes the folders of processes that no longer run from the parent of the private folder.
    static void SweepStaleFolders();
};

class CTempFileHelper : public CTempCryptFile {
public:
    CTempFileHelper() = default;
    virtual ~CTempFileHelper();
    CTempFileHelper(const CTempFileHelper&) = delete;
    CTempFileHelper& operator=(const CTempFileHelper&) = delete;

    void SetWipeMode(int passes) { m_nWipePasses = passes; }
    int GetWipeMode() const { return m_nWipePasses; }
    void SetTempDirectory(const std::wstring& folder) { m_strTempDirectory = folder; }
    std::wstring GetHelperTempDirectory() const { return m_strTempDirectory; }

    // A new empty file in the private folder (the helper's own folder is not consulted).
    std::wstring GetTempFileName();
    // A new empty file in folder (null: the helper's folder; empty: the private folder), named
    // "~tav<hex>.tmp" followed by the extension (given with its dot). unique is ignored: the
    // number is always chosen so that the file can be created exclusively.
    std::wstring GetTempFileNameIn(const wchar_t* folder, const wchar_t* extension, std::uint32_t unique);
    // As GetTempFileName in the helper's folder with the prefix "~vm"; the blob receives the name
    // as zero-terminated UTF-16LE in 522 bytes. Never throws.
    bool GetTempFileNameToBlob(CBlob& name);
    // folder + base + "." + extension, created empty and exclusively so that the helper owns it:
    // an existing file of that name is never taken over (error 183, kind 2). Null arguments give
    // an empty name.
    std::wstring MakeNamedTempFileName(const wchar_t* base, const wchar_t* extension);
    // Wipes the file with the helper's passes and deletes it; a link is only unlinked.
    void EraseFile(const std::wstring& path);
    // Deletes (or wipes) the registered files, newest first, and forgets them. With the switch
    // at 0 the files stay and are only forgotten. A failing wipe passes out and leaves that name
    // and the older ones registered.
    void DeleteFiles();
    // Erases one registered file now and forgets its name (a file not registered is left alone).
    void DeleteFile(const std::wstring& path);
    // Erases every file below folder and removes the tree, deepest first. Links are removed, never
    // followed. Null or empty: 123; a folder that cannot be listed (missing: 3; a link: 267).
    void RemoveTempFolder(const wchar_t* folder);

    const std::vector<std::wstring>& GetFiles() const { return m_files; }

    // 1: the destructor deletes the registered files; 0: it leaves them.
    std::int32_t m_nDeleteOnDestroy = 1;

private:
    std::wstring ChooseFolder(const wchar_t* folder) const;

    std::vector<std::wstring> m_files;
    std::int32_t m_nWipePasses = 0;
    std::wstring m_strTempDirectory;
};

// Byte strings on standard streams. A missing or failed stream gives false.
// count 0 reads nothing; below 0 reads to the end; above 0 reads at most that many characters.
bool ReadStringFromStream(std::istream* in, std::string& out, long long count);
bool WriteStringToStream(std::ostream* out, const std::string& text);

} // namespace Tavi
