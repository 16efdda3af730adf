// The file store: the description of a file that the lists of input files show (name, folder,
// size, last modification time as text), and the driver that reads it from the file system.
#pragma once

#include <cstdint>
#include <string>

namespace Tavi::FileStore {

class CFile {
public:
    CFile() = default;
    CFile(const CFile& other) = default;
    CFile& operator=(const CFile& other) = default;
    virtual ~CFile() = default;

    // Last write time in local time, "dd.MM.yyyy HH:mm:ss".
    const std::wstring& GetModificationTime() const { return m_strModificationTime; }
    void SetModificationTime(const std::wstring& text) { m_strModificationTime = text; }
    // The part of the path after its last '/'.
    const std::wstring& GetName() const { return m_strName; }
    void SetName(const std::wstring& name) { m_strName = name; }
    // The part of the path before its last '/' (no trailing '/'; "/" for a file at the root).
    const std::wstring& GetFolder() const { return m_strFolder; }
    void SetFolder(const std::wstring& folder) { m_strFolder = folder; }
    // Size in bytes, all 64 bits of it.
    std::uint64_t GetSize() const { return m_nSize; }
    void SetSize(std::uint64_t size) { m_nSize = size; }

protected:
    std::wstring m_strModificationTime;
    std::wstring m_strName;
    std::wstring m_strFolder;
    std::uint64_t m_nSize = 0;
};

class CFileSystem {
public:
    virtual ~CFileSystem() = default;
    // Describes the file at a full path; false (and the record untouched) when it cannot.
    virtual bool GetFileInfo(const std::wstring& path, CFile& file) = 0;
    // Sets only the name; always true.
    virtual bool GetFileName(const std::wstring& path, CFile& file) = 0;
};

namespace Driver {

// The driver of the local file system (POSIX here; the name is the one its callers use).
class CWinFileSystem : public CFileSystem {
public:
    CWinFileSystem() = default;
    ~CWinFileSystem() override = default;

    // Needs a path with a '/'; the file's attributes are read through symbolic links. A folder is
    // described like a file of size 0.
    bool GetFileInfo(const std::wstring& path, CFile& file) override;
    bool GetFileName(const std::wstring& path, CFile& file) override;
};

} // namespace Driver

} // namespace Tavi::FileStore
