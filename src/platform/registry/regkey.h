// C++ helpers over the registry API: an owning key handle and typed reads and writes.
//
// Strings go in and out as wide text; the stored data is UTF-16LE with its terminator
// (REG_MULTI_SZ: each string with its terminator, then one more). Reads take any size (the
// size is asked first, then the data, again when the value grew in between). Every call
// returns the Win32 code of the registry API; 13 (ERROR_INVALID_DATA) when a value has another
// type than the one asked for.
//
// Names come in as std::wstring but reach the API as C strings: a name holding a NUL would be cut
// short there (and name another value or key), so every method refuses it with 87
// (ERROR_INVALID_PARAMETER), as it refuses string data holding a NUL (it would read back cut
// short). DeleteSubKey and DeleteTree refuse a name with no key name in it ("", "\\"), which
// would otherwise name this key itself.
#pragma once

#include "platform/registry/winreg.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::registry {

struct RegValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    friend bool operator==(const RegValue&, const RegValue&) = default;
};

struct NamedValue {
    std::wstring name;
    RegValue value;
};

// Data of the string types. DecodeString takes the text up to the first NUL (or the end) and
// ignores an odd last byte; DecodeMultiString stops at an empty string or the end.
// True when the text holds a NUL: such a name cannot pass the API's C strings whole.
bool HoldsNul(std::wstring_view text);

std::vector<BYTE> EncodeString(const std::wstring& text);
// False when a string of the list is empty (it would end the list) or holds a NUL.
bool EncodeMultiString(const std::vector<std::wstring>& list, std::vector<BYTE>& out);
std::wstring DecodeString(const BYTE* data, size_t size);
std::vector<std::wstring> DecodeMultiString(const BYTE* data, size_t size);

class RegKey {
public:
    RegKey() = default;
    // Takes ownership of an open handle (a predefined root is kept but never closed).
    explicit RegKey(HKEY key) : m_key(key) {}
    ~RegKey() { Close(); }
    RegKey(RegKey&& other) noexcept : m_key(other.Release()) {}
    RegKey& operator=(RegKey&& other) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // Replaces the held handle only on success.
    LONG Open(HKEY parent, const std::wstring& path, REGSAM access = KEY_READ);
    LONG Create(HKEY parent, const std::wstring& path, REGSAM access = KEY_READ | KEY_WRITE,
                DWORD* disposition = nullptr);
    void Attach(HKEY key);
    HKEY Release();
    void Close();
    HKEY Get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

    LONG QueryValue(const std::wstring& name, RegValue& out) const;
    // REG_SZ or REG_EXPAND_SZ (not expanded).
    LONG QueryString(const std::wstring& name, std::wstring& out) const;
    LONG QueryDword(const std::wstring& name, DWORD& out) const;
    LONG QueryQword(const std::wstring& name, std::uint64_t& out) const;
    LONG QueryBinary(const std::wstring& name, std::vector<BYTE>& out) const;
    LONG QueryMultiString(const std::wstring& name, std::vector<std::wstring>& out) const;

    LONG SetValue(const std::wstring& name, DWORD type, const void* data, size_t size) const;
    LONG SetValue(const std::wstring& name, const RegValue& value) const;
    // type REG_SZ or REG_EXPAND_SZ.
    LONG SetString(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ) const;
    LONG SetDword(const std::wstring& name, DWORD value) const;
    LONG SetQword(const std::wstring& name, std::uint64_t value) const;
    LONG SetBinary(const std::wstring& name, const void* data, size_t size) const;
    LONG SetBinary(const std::wstring& name, const std::vector<BYTE>& data) const;
    LONG SetMultiString(const std::wstring& name, const std::vector<std::wstring>& list) const;

    LONG DeleteValue(const std::wstring& name) const;
    // A sub-key without sub-keys / a sub-key with everything below it.
    LONG DeleteSubKey(const std::wstring& name) const;
    LONG DeleteTree(const std::wstring& name) const;

    // Names of the sub-keys and the values, in enumeration order.
    LONG EnumSubKeys(std::vector<std::wstring>& out) const;
    LONG EnumValues(std::vector<NamedValue>& out) const;

private:
    HKEY m_key = nullptr;
};

// True when the key exists (and can be opened for reading).
bool KeyExists(HKEY root, const std::wstring& path);

} // namespace velmora::registry
