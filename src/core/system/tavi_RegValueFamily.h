// CRegValueFamily<Owner>: the registry value family that the registry stores (profiles,
// dictionaries, certificate requests) carry for their own keys: one open key under
// HKEY_CURRENT_USER, opened (and created when missing) by OpenKey / OpenStoreKey, then typed
// reads and writes on it, then CloseKey.
//
// Every operation raises CExceptionImplEx<Owner>: the failing call's Win32 code (kind 2) or a
// kind-0 id of its own inside, wrapped by the operation's id from the owner's id table, logged at
// WARN with the owner's source name. Reads take values of any size. The three writes are virtual
// so that a store's tests can make one of them fail.
#pragma once

#include "core/base/tavi_blob.h"
#include "core/base/tavi_exception.h"
#include "platform/registry/regkey.h"
#include "platform/registry/transaction.h"
#include "platform/win/winerror.h"

#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavi {

// The error ids (kind 0) with which each operation wraps its failure, and the source name the
// exceptions and log lines record.
struct RegFamilyIds {
    const char* source;
    int openKey;
    int openStoreKey;
    int readString; // wraps 127 for a string without data; text "Read string from <name> failed"
    int readDword;
    int readBinary;
    int readSubKeys; // text "ReadSubKeys() failed"
    int deleteSubKey;
    int writeString;
    int writeDword;
    int writeBinary;
};

template <class Owner>
class CRegValueFamily {
public:
    CRegValueFamily(const RegFamilyIds& ids, std::wstring storeKeyPath)
        : m_ids(ids), m_storeKeyPath(std::move(storeKeyPath))
    {
    }
    virtual ~CRegValueFamily() = default;
    CRegValueFamily(const CRegValueFamily&) = delete;
    CRegValueFamily& operator=(const CRegValueFamily&) = delete;

    // keyPath "\" subKey (keyPath alone when subKey is empty) becomes the open key, created when
    // missing; the previous open key is closed first. Both empty: nothing is opened.
    void OpenKey(const std::wstring& keyPath, const std::wstring& subKey)
    {
        Guard(m_ids.openKey, {}, [&] { OpenPath(Join(keyPath, subKey)); });
    }
    void OpenStoreKey(const std::wstring& subKey)
    {
        Guard(m_ids.openStoreKey, {}, [&] { OpenPath(Join(m_storeKeyPath, subKey)); });
    }
    void CloseKey() { m_key.Close(); }
    HKEY GetOpenKey() const { return m_key.Get(); }
    const std::wstring& GetStoreKeyPath() const { return m_storeKeyPath; }

    // REG_SZ or REG_EXPAND_SZ (not expanded), the text up to its first NUL; 127 inside for a
    // value of fewer than two bytes, 13 for another type or data that is no whole UTF-16 text.
    void ReadString(const std::wstring& name, std::wstring& value)
    {
        Guard(m_ids.readString, L"Read string from " + name + L" failed", [&] {
            velmora::registry::RegValue v;
            Check(m_key.QueryValue(name, v));
            if (v.type != REG_SZ && v.type != REG_EXPAND_SZ)
                Check(ERROR_INVALID_DATA);
            if (v.data.size() < 2)
                throw CExceptionImplEx<Owner>(m_ids.source, __LINE__, CErrorIdSpec(127, 0));
            if (v.data.size() % 2 != 0)
                Check(ERROR_INVALID_DATA);
            value = velmora::registry::DecodeString(v.data.data(), v.data.size());
        });
    }
    // REG_DWORD: the 32 bits as a signed number (0xFFFFFFFF reads as -1).
    void ReadDWORD(const std::wstring& name, int& value)
    {
        Guard(m_ids.readDword, {}, [&] {
            DWORD d = 0;
            Check(m_key.QueryDword(name, d));
            value = static_cast<int>(d);
        });
    }
    // REG_BINARY of any size (an empty value gives an empty blob).
    void ReadBinary(const std::wstring& name, CBlob& value)
    {
        Guard(m_ids.readBinary, {}, [&] {
            std::vector<BYTE> bytes;
            Check(m_key.QueryBinary(name, bytes));
            value.Assign(bytes.data(), bytes.size());
        });
    }
    // Every value of the open key, in enumeration order, whatever its size.
    void ReadValues(std::vector<velmora::registry::NamedValue>& values)
    {
        Guard(m_ids.readSubKeys, {}, [&] { Check(m_key.EnumValues(values)); });
    }
    // The names of the open key's sub-keys in enumeration order (the list is cleared first).
    void ReadSubKeys(std::list<std::wstring>& names)
    {
        Guard(m_ids.readSubKeys, L"ReadSubKeys() failed", [&] {
            std::vector<std::wstring> found;
            Check(m_key.EnumSubKeys(found));
            names.assign(found.begin(), found.end());
        });
    }
    // The sub-key of the open key with everything below it; a missing sub-key fails with 2.
    void DeleteSubKey(const std::wstring& subKey)
    {
        Guard(m_ids.deleteSubKey, {}, [&] {
            if (subKey.empty())
                Check(ERROR_INVALID_PARAMETER);
            Check(m_key.DeleteTree(subKey));
        });
    }
    // True when the open key has that sub-key.
    bool HasSubKey(const std::wstring& subKey) const
    {
        velmora::registry::RegKey probe;
        return !subKey.empty() && probe.Open(m_key.Get(), subKey, KEY_READ) == ERROR_SUCCESS;
    }

    // REG_SZ with its terminating NUL; REG_DWORD with the number's 32 bits; REG_BINARY.
    virtual void WriteString(const std::wstring& name, const std::wstring& value)
    {
        Guard(m_ids.writeString, {}, [&] { Check(m_key.SetString(name, value)); });
    }
    virtual void WriteDWORD(const std::wstring& name, int value)
    {
        Guard(m_ids.writeDword, {}, [&] { Check(m_key.SetDword(name, static_cast<DWORD>(value))); });
    }
    virtual void WriteBinary(const std::wstring& name, const CBlob& value)
    {
        Guard(m_ids.writeBinary, {}, [&] { Check(m_key.SetBinary(name, value.GetData(), value.GetSize())); });
    }

protected:
    // Runs body in one registry transaction of the current user's hive and closes the open key
    // after it: the changes are committed when body ends normally and undone when it raises.
    // readerMayGoWithout: a hive that cannot be written (so no transaction begins) is still read.
    template <class F>
    void InTransaction(bool readerMayGoWithout, F&& body)
    {
        velmora::registry::RegTransaction tx(HKEY_CURRENT_USER);
        if (!readerMayGoWithout)
            Check(tx.Status());
        try {
            body();
        } catch (...) {
            CloseKey();
            throw;
        }
        CloseKey();
        if (tx.Status() == ERROR_SUCCESS)
            Check(tx.Commit());
    }
    // Runs one step whose failure is only logged (at WARN, with the owner's source name).
    template <class F>
    void LogAndGoOn(int line, F&& step) const
    {
        try {
            step();
        } catch (const std::exception& e) {
            detail::LogCaught(m_ids.source, line, e);
        } catch (...) {
            detail::LogCaught(m_ids.source, line, std::runtime_error("Unknown exception catched"));
        }
    }
    // Raises the Win32 code of a failed call (kind 2).
    void Check(LONG code) const
    {
        if (code != ERROR_SUCCESS)
            throw CExceptionImplEx<Owner>(m_ids.source, __LINE__, CErrorIdSpec(static_cast<int>(code), 2));
    }
    // Runs body; a failure is logged at WARN and raised again inside the id (and extra text).
    template <class F>
    void Guard(int id, const std::wstring& extra, F&& body) const
    {
        try {
            body();
        } catch (const std::exception& e) {
            WrapAndRethrow<Owner>(m_ids.source, __LINE__, e, CErrorIdSpec(id, 0), extra);
        } catch (...) {
            WrapUnknownAndRethrow<Owner>(m_ids.source, __LINE__);
        }
    }

    const RegFamilyIds& m_ids;
    std::wstring m_storeKeyPath;
    velmora::registry::RegKey m_key;

private:
    static std::wstring Join(const std::wstring& keyPath, const std::wstring& subKey)
    {
        if (subKey.empty())
            return keyPath;
        return keyPath.empty() ? subKey : keyPath + L"\\" + subKey;
    }
    void OpenPath(const std::wstring& path)
    {
        if (path.empty())
            return;
        m_key.Close();
        velmora::registry::RegKey key;
        LONG err = key.Open(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE);
        if (err == ERROR_FILE_NOT_FOUND)
            err = key.Create(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE);
        Check(err);
        m_key = std::move(key);
    }
};

} // namespace Tavi
