// CRegistryHelper: the core's gateway to the registry.
//
// Static key-path functions open the key for the one call and return the Win32 code (0 on
// success) without raising. An instance holds one working key under HKEY_CURRENT_USER, opened
// (and created when missing) by OpenKey; its operations raise CExceptionImplEx<CRegistryHelper>:
// a kind-2 record with the Win32 code (or id 127), wrapped by the operation's own id.
#pragma once

#include "core/base/tavi_blob.h"
#include "platform/registry/regkey.h"
#include "platform/registry/winreg.h"

#include <list>
#include <map>
#include <string>

namespace Tavi {

class CRegistryHelper {
public:
    // Access masks of the helper: reading only, and reading and writing (every open or create
    // that may write).
    static constexpr REGSAM kReadAccess = KEY_READ;                  // 0x20019
    static constexpr REGSAM kReadWriteAccess = KEY_READ | KEY_WRITE; // 0x2001F

    CRegistryHelper();
    virtual ~CRegistryHelper();
    CRegistryHelper(const CRegistryHelper&) = delete;
    CRegistryHelper& operator=(const CRegistryHelper&) = delete;

    // ---- Instance operations on the working key (all raise on failure) ----------------------
    // The key m_strBasePath + "\" + subKey under HKEY_CURRENT_USER (id 146 on failure); an
    // empty base path and sub-key make HKEY_CURRENT_USER itself the working key.
    virtual void OpenKey(const std::wstring& subKey);
    // The key keyPath + "\" + subKey (id 112); with both empty only HKEY_CURRENT_USER is reopened.
    virtual void OpenKey(const std::wstring& keyPath, const std::wstring& subKey);
    // REG_SZ or REG_EXPAND_SZ (id 471; id 127 inside for a value without data).
    virtual void ReadString(const std::wstring& valueName, std::wstring& value);
    virtual void ReadDWORD(const std::wstring& valueName, DWORD& value); // id 117
    // REG_BINARY of any size; returns 0 (id 118 on failure).
    virtual LONG ReadBinary(const std::wstring& valueName, CBlob& value);
    // The sub-key with everything below it, in one transaction (id 120).
    virtual void DeleteSubKey(const std::wstring& subKey);
    virtual LONG WriteString(const std::wstring& valueName, const std::wstring& value); // id 121
    virtual LONG WriteDWORD(const std::wstring& valueName, DWORD value);                // id 122
    virtual LONG WriteBinary(const std::wstring& valueName, const CBlob& value);        // id 123
    // Clears the list, then appends the working key's sub-key names in enumeration order (id 472).
    virtual void ReadSubKeys(std::list<std::wstring>& names);
    void EnumSubKeys(std::list<std::wstring>& names) { ReadSubKeys(names); }

    // Closes the working key.
    void CloseKey();
    // Creates keyPath under HKEY_CURRENT_USER with the given options and access and closes it
    // again (or hands it over through result); returns the Win32 code.
    LONG CreateKey(const std::wstring& keyPath, DWORD options = REG_OPTION_NON_VOLATILE,
                   REGSAM access = kReadWriteAccess, HKEY* result = nullptr);
    HKEY GetKey() const { return m_key.Get(); }

    // ---- Static key-path functions (return the Win32 code, never raise) ----------------------
    // REG_SZ / REG_EXPAND_SZ (not expanded): 13 for another type or data that is not whole
    // NUL-terminated UTF-16, 3 for a value without data; the string is left as it was on failure.
    static LONG ReadString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, std::wstring& value);
    static LONG ReadDWORD(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD& value);
    // REG_BINARY of any size; an empty value gives 0 and an empty blob.
    static LONG ReadBinary(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, CBlob& value);
    // Appends the values named prefix + n for n = first, first + 1, ... up to the first that
    // cannot be read: 0 when the list is not empty afterwards, else the failed read's code.
    static LONG ReadStringList(HKEY root, const std::wstring& keyPath, const std::wstring& prefix, int first,
                               std::list<std::wstring>& list);
    static LONG WriteString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                            const std::wstring& value);
    static LONG WriteDWORD(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD value);
    // Writes the list as prefix + n (n = first, first + 1, ...) and removes the numbered values
    // beyond its end, all in one transaction: on failure the old list stays whole.
    static LONG WriteStringList(HKEY root, const std::wstring& keyPath, const std::wstring& prefix, int first,
                                const std::list<std::wstring>& list);
    // Replaces the map's content with every value of the key (name -> data as text up to its
    // first NUL), whatever the size; the map is left as it was when the key cannot be opened or
    // read. Returns the Win32 code.
    static LONG EnumValueNames(HKEY root, const std::wstring& keyPath, std::map<std::wstring, std::wstring>& values);
    // Writes each pair as REG_SZ in one transaction; the first failed write's code is returned
    // and nothing of the call is kept.
    static LONG WriteValues(HKEY root, const std::wstring& keyPath, std::map<std::wstring, std::wstring> values);
    static LONG WriteValueMap(HKEY root, const std::wstring& keyPath, std::map<std::wstring, std::wstring> values)
    {
        return WriteValues(root, keyPath, std::move(values));
    }

protected:
    std::wstring m_strBasePath;
    std::wstring m_strRootPath;
    velmora::registry::RegKey m_key;
    HKEY m_hCurrentUser = nullptr;

private:
    void OpenPath(const std::wstring& path, bool stopWhenEmpty);
};

} // namespace Tavi
