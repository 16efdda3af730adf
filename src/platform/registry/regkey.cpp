#include "platform/registry/regkey.h"

#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <cstring>

namespace velmora::registry {

namespace {

// How often a read is tried again when the value grew between the size and the data query.
constexpr int kReadAttempts = 8;

bool IsPredefined(HKEY key)
{
    return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT || key == HKEY_USERS;
}

// A name for a sub-key to delete: at least one key name between the separators, and no NUL.
bool IsSubKeyName(const std::wstring& name)
{
    return !HoldsNul(name) && name.find_first_not_of(L'\\') != std::wstring::npos;
}

} // namespace

bool HoldsNul(std::wstring_view text)
{
    return text.find(L'\0') != std::wstring_view::npos;
}

std::vector<BYTE> EncodeString(const std::wstring& text)
{
    return win::WideToUtf16LeBytes(text, true);
}

bool EncodeMultiString(const std::vector<std::wstring>& list, std::vector<BYTE>& out)
{
    std::vector<BYTE> bytes;
    for (const auto& item : list) {
        if (item.empty() || item.find(L'\0') != std::wstring::npos)
            return false;
        win::AppendUtf16Le(bytes, item);
        bytes.push_back(0);
        bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    out.swap(bytes);
    return true;
}

std::wstring DecodeString(const BYTE* data, size_t size)
{
    size_t units = size / 2;
    for (size_t i = 0; i < units; ++i) {
        if (data[2 * i] == 0 && data[2 * i + 1] == 0) {
            units = i;
            break;
        }
    }
    return win::Utf16LeBytesToWide(data, units * 2);
}

std::vector<std::wstring> DecodeMultiString(const BYTE* data, size_t size)
{
    std::vector<std::wstring> list;
    size_t pos = 0;
    const size_t end = size & ~size_t(1);
    while (pos < end) {
        size_t stop = pos;
        while (stop < end && !(data[stop] == 0 && data[stop + 1] == 0))
            stop += 2;
        if (stop == pos)
            break; // the empty string that ends the list
        list.push_back(win::Utf16LeBytesToWide(data + pos, stop - pos));
        pos = stop + 2;
    }
    return list;
}

RegKey& RegKey::operator=(RegKey&& other) noexcept
{
    if (this != &other)
        Attach(other.Release());
    return *this;
}

LONG RegKey::Open(HKEY parent, const std::wstring& path, REGSAM access)
{
    if (HoldsNul(path))
        return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    LONG err = RegOpenKeyExW(parent, path.c_str(), 0, access, &key);
    if (err == 0)
        Attach(key);
    return err;
}

LONG RegKey::Create(HKEY parent, const std::wstring& path, REGSAM access, DWORD* disposition)
{
    if (HoldsNul(path))
        return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    LONG err =
        RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, disposition);
    if (err == 0)
        Attach(key);
    return err;
}

void RegKey::Attach(HKEY key)
{
    if (key != m_key)
        Close();
    m_key = key;
}

HKEY RegKey::Release()
{
    HKEY key = m_key;
    m_key = nullptr;
    return key;
}

void RegKey::Close()
{
    if (m_key && !IsPredefined(m_key))
        RegCloseKey(m_key);
    m_key = nullptr;
}

LONG RegKey::QueryValue(const std::wstring& name, RegValue& out) const
{
    if (HoldsNul(name))
        return ERROR_INVALID_PARAMETER;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        DWORD type = REG_NONE, size = 0;
        LONG err = RegQueryValueExW(m_key, name.c_str(), nullptr, &type, nullptr, &size);
        if (err)
            return err;
        std::vector<BYTE> data(size);
        // A non-null buffer even for an empty value, so that the data itself is read.
        BYTE empty = 0;
        err = RegQueryValueExW(m_key, name.c_str(), nullptr, &type, size ? data.data() : &empty, &size);
        if (err == ERROR_MORE_DATA)
            continue;
        if (err)
            return err;
        data.resize(size);
        out.type = type;
        out.data.swap(data);
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

LONG RegKey::QueryString(const std::wstring& name, std::wstring& out) const
{
    RegValue v;
    if (LONG err = QueryValue(name, v))
        return err;
    if (v.type != REG_SZ && v.type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    out = DecodeString(v.data.data(), v.data.size());
    return ERROR_SUCCESS;
}

LONG RegKey::QueryDword(const std::wstring& name, DWORD& out) const
{
    RegValue v;
    if (LONG err = QueryValue(name, v))
        return err;
    if (v.type != REG_DWORD || v.data.size() != 4)
        return ERROR_INVALID_DATA;
    out = DWORD(v.data[0]) | DWORD(v.data[1]) << 8 | DWORD(v.data[2]) << 16 | DWORD(v.data[3]) << 24;
    return ERROR_SUCCESS;
}

LONG RegKey::QueryQword(const std::wstring& name, std::uint64_t& out) const
{
    RegValue v;
    if (LONG err = QueryValue(name, v))
        return err;
    if (v.type != REG_QWORD || v.data.size() != 8)
        return ERROR_INVALID_DATA;
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | v.data[static_cast<size_t>(i)];
    out = value;
    return ERROR_SUCCESS;
}

LONG RegKey::QueryBinary(const std::wstring& name, std::vector<BYTE>& out) const
{
    RegValue v;
    if (LONG err = QueryValue(name, v))
        return err;
    if (v.type != REG_BINARY)
        return ERROR_INVALID_DATA;
    out.swap(v.data);
    return ERROR_SUCCESS;
}

LONG RegKey::QueryMultiString(const std::wstring& name, std::vector<std::wstring>& out) const
{
    RegValue v;
    if (LONG err = QueryValue(name, v))
        return err;
    if (v.type != REG_MULTI_SZ)
        return ERROR_INVALID_DATA;
    out = DecodeMultiString(v.data.data(), v.data.size());
    return ERROR_SUCCESS;
}

LONG RegKey::SetValue(const std::wstring& name, DWORD type, const void* data, size_t size) const
{
    if (size > 0xFFFFFFFFu || HoldsNul(name))
        return ERROR_INVALID_PARAMETER;
    return RegSetValueExW(m_key, name.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
}

LONG RegKey::SetValue(const std::wstring& name, const RegValue& value) const
{
    return SetValue(name, value.type, value.data.data(), value.data.size());
}

LONG RegKey::SetString(const std::wstring& name, const std::wstring& text, DWORD type) const
{
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || HoldsNul(text))
        return ERROR_INVALID_PARAMETER;
    const auto bytes = EncodeString(text);
    return SetValue(name, type, bytes.data(), bytes.size());
}

LONG RegKey::SetDword(const std::wstring& name, DWORD value) const
{
    const BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    return SetValue(name, REG_DWORD, bytes, sizeof bytes);
}

LONG RegKey::SetQword(const std::wstring& name, std::uint64_t value) const
{
    BYTE bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = BYTE(value >> (8 * i));
    return SetValue(name, REG_QWORD, bytes, sizeof bytes);
}

LONG RegKey::SetBinary(const std::wstring& name, const void* data, size_t size) const
{
    return SetValue(name, REG_BINARY, data, size);
}

LONG RegKey::SetBinary(const std::wstring& name, const std::vector<BYTE>& data) const
{
    return SetValue(name, REG_BINARY, data.data(), data.size());
}

LONG RegKey::SetMultiString(const std::wstring& name, const std::vector<std::wstring>& list) const
{
    std::vector<BYTE> bytes;
    if (!EncodeMultiString(list, bytes))
        return ERROR_INVALID_PARAMETER;
    return SetValue(name, REG_MULTI_SZ, bytes.data(), bytes.size());
}

LONG RegKey::DeleteValue(const std::wstring& name) const
{
    return HoldsNul(name) ? ERROR_INVALID_PARAMETER : RegDeleteValueW(m_key, name.c_str());
}

LONG RegKey::DeleteSubKey(const std::wstring& name) const
{
    return IsSubKeyName(name) ? RegDeleteKeyW(m_key, name.c_str()) : ERROR_INVALID_PARAMETER;
}

LONG RegKey::DeleteTree(const std::wstring& name) const
{
    return IsSubKeyName(name) ? RegDeleteTreeW(m_key, name.c_str()) : ERROR_INVALID_PARAMETER;
}

LONG RegKey::EnumSubKeys(std::vector<std::wstring>& out) const
{
    std::vector<std::wstring> names;
    std::vector<wchar_t> buffer(REG_MAX_KEY_NAME + 1);
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(buffer.size());
        LONG err = RegEnumKeyExW(m_key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (err == ERROR_NO_MORE_ITEMS)
            break;
        if (err)
            return err;
        names.emplace_back(buffer.data(), length);
    }
    out.swap(names);
    return ERROR_SUCCESS;
}

LONG RegKey::EnumValues(std::vector<NamedValue>& out) const
{
    std::vector<NamedValue> values;
    std::vector<wchar_t> name(256);
    std::vector<BYTE> data(256);
    for (DWORD index = 0;;) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        LONG err = RegEnumValueW(m_key, index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
        if (err == ERROR_NO_MORE_ITEMS)
            break;
        if (err == ERROR_MORE_DATA) {
            // Grow to the sizes asked for and read the same index again.
            if (nameLength + 1 > name.size())
                name.resize(nameLength + 1);
            if (size > data.size())
                data.resize(size);
            continue;
        }
        if (err)
            return err;
        values.push_back({std::wstring(name.data(), nameLength),
                          RegValue{type, std::vector<BYTE>(data.begin(), data.begin() + size)}});
        ++index;
    }
    out.swap(values);
    return ERROR_SUCCESS;
}

bool KeyExists(HKEY root, const std::wstring& path)
{
    RegKey key;
    return key.Open(root, path, KEY_QUERY_VALUE) == ERROR_SUCCESS;
}

} // namespace velmora::registry
