#include "core/system/tavi_RegistryHelper.h"

#include "core/base/tavi_exception.h"
#include "platform/registry/hive.h"
#include "platform/registry/transaction.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

TAVI_SOURCE_FILE("src/profile/tavi_RegistryHelper")

using velmora::registry::HoldsNul;
using velmora::registry::RegKey;
using velmora::registry::RegTransaction;

namespace Tavi {

namespace {

// Raises the Win32 code of a failed registry call (kind 2).
#define TAVI_REG_CHECK(call)                                                                                           \
    do {                                                                                                               \
        if (const LONG taviRegCode = (call))                                                                           \
            TAVI_THROW(CRegistryHelper, CErrorIdSpec(static_cast<int>(taviRegCode), 2));                               \
    } while (0)

// The catch frame with the operation's own id and an extra text on both arms.
#define TAVI_REG_CATCH_TEXT(id, extra)                                                                                 \
    catch (const std::exception& taviCaught)                                                                           \
    {                                                                                                                  \
        ::Tavi::WrapAndRethrow<CRegistryHelper>(s_szTaviSourceFile, __LINE__, taviCaught, CErrorIdSpec((id), 0),       \
                                                (extra));                                                              \
    }                                                                                                                  \
    catch (...)                                                                                                        \
    {                                                                                                                  \
        ::Tavi::detail::LogCaught(s_szTaviSourceFile, __LINE__, std::runtime_error("Unknown exception catched"));      \
        CExceptionImplEx<CRegistryHelper> taviInner(s_szTaviSourceFile, __LINE__, CErrorIdSpec(236, 0));               \
        throw CExceptionImplEx<CRegistryHelper>(s_szTaviSourceFile, __LINE__, taviInner, CErrorIdSpec(-2, 0),          \
                                                (extra));                                                              \
    }

constexpr int kNameBuffer = 260;

// A string value of an open key. noData is set (and 3 returned) for a value of zero characters.
LONG ReadStringFrom(HKEY key, const std::wstring& name, std::wstring& out, bool& noData)
{
    noData = false;
    if (HoldsNul(name))
        return ERROR_INVALID_PARAMETER;
    DWORD type = REG_NONE, size = 0;
    if (LONG err = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size))
        return err;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    const DWORD chars = size / 2;
    if (chars == 0) {
        noData = true;
        return ERROR_PATH_NOT_FOUND;
    }
    if (size % 2 != 0)
        return ERROR_INVALID_DATA;
    CBlob buffer(static_cast<size_t>(chars) * 2);
    DWORD got = static_cast<DWORD>(buffer.GetSize());
    if (LONG err = RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer.GetData(), &got))
        return err;
    const unsigned char* p = buffer.GetData();
    if (got % 2 != 0 || got < 2 || p[got - 2] != 0 || p[got - 1] != 0)
        return ERROR_INVALID_DATA;
    out = velmora::registry::DecodeString(p, got);
    return ERROR_SUCCESS;
}

LONG ReadDwordFrom(HKEY key, const std::wstring& name, DWORD& out)
{
    if (HoldsNul(name))
        return ERROR_INVALID_PARAMETER;
    BYTE bytes[4] = {};
    DWORD type = REG_NONE, size = sizeof bytes;
    LONG err = RegQueryValueExW(key, name.c_str(), nullptr, &type, bytes, &size);
    if (err != 0 && err != ERROR_MORE_DATA)
        return err;
    if (type != REG_DWORD || size != sizeof bytes)
        return ERROR_INVALID_DATA;
    if (err)
        return err;
    out = DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
    return ERROR_SUCCESS;
}

LONG WriteStringTo(HKEY key, const std::wstring& name, const std::wstring& value)
{
    if (HoldsNul(name) || HoldsNul(value))
        return ERROR_INVALID_PARAMETER; // would be cut short
    const auto bytes = velmora::registry::EncodeString(value); // 2 x (length + 1) bytes
    return RegSetValueExW(key, name.c_str(), 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LONG WriteDwordTo(HKEY key, const std::wstring& name, DWORD value)
{
    if (HoldsNul(name))
        return ERROR_INVALID_PARAMETER;
    const BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, bytes, sizeof bytes);
}

// Opening for write: open with read and write access; when that fails for any reason, create.
LONG OpenForWrite(HKEY root, const std::wstring& path, RegKey& key)
{
    if (key.Open(root, path, CRegistryHelper::kReadWriteAccess) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    return key.Create(root, path, CRegistryHelper::kReadWriteAccess);
}

// The number n of a value named prefix + n (n written in decimal as "%d" writes it).
bool NumberedName(const std::wstring& name, const std::wstring& prefix, long long& n)
{
    if (name.size() <= prefix.size() ||
        velmora::registry::FoldName(name.substr(0, prefix.size())) != velmora::registry::FoldName(prefix))
        return false;
    const std::wstring digits = name.substr(prefix.size());
    if (digits.size() > 11)
        return false;
    size_t i = digits[0] == L'-' ? 1 : 0;
    if (i == digits.size())
        return false;
    for (size_t k = i; k < digits.size(); ++k)
        if (digits[k] < L'0' || digits[k] > L'9')
            return false;
    n = std::stoll(digits);
    return std::to_wstring(n) == digits;
}

} // namespace

CRegistryHelper::CRegistryHelper() = default;

CRegistryHelper::~CRegistryHelper()
{
    if (m_hCurrentUser)
        RegCloseKey(m_hCurrentUser);
    m_key.Close();
}

// ---- Instance operations ------------------------------------------------------------------------

void CRegistryHelper::OpenPath(const std::wstring& path, bool stopWhenEmpty)
{
    if (m_hCurrentUser) {
        RegCloseKey(m_hCurrentUser);
        m_hCurrentUser = nullptr;
    }
    TAVI_REG_CHECK(RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, kReadWriteAccess, &m_hCurrentUser));
    if (stopWhenEmpty)
        return;
    if (HoldsNul(path))
        TAVI_REG_CHECK(ERROR_INVALID_PARAMETER);
    HKEY key = nullptr;
    LONG err = RegOpenKeyExW(m_hCurrentUser, path.c_str(), 0, kReadWriteAccess, &key);
    if (err == ERROR_FILE_NOT_FOUND) {
        HKEY created = nullptr;
        TAVI_REG_CHECK(RegCreateKeyExW(m_hCurrentUser, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       kReadWriteAccess, nullptr, &created, nullptr));
        RegCloseKey(created);
        err = RegOpenKeyExW(m_hCurrentUser, path.c_str(), 0, kReadWriteAccess, &key);
    }
    TAVI_REG_CHECK(err);
    m_key.Attach(key);
}

void CRegistryHelper::OpenKey(const std::wstring& subKey)
{
    TAVI_TRY
    {
        OpenPath(subKey.empty() ? m_strBasePath : m_strBasePath + L"\\" + subKey, false);
    }
    TAVI_CATCH_WRAP(CRegistryHelper, 146, std::wstring())
}

void CRegistryHelper::OpenKey(const std::wstring& keyPath, const std::wstring& subKey)
{
    TAVI_TRY
    {
        OpenPath(subKey.empty() ? keyPath : keyPath + L"\\" + subKey, keyPath.empty() && subKey.empty());
    }
    TAVI_CATCH_WRAP(CRegistryHelper, 112, std::wstring())
}

void CRegistryHelper::ReadString(const std::wstring& valueName, std::wstring& value)
{
    TAVI_TRY
    {
        bool noData = false;
        std::wstring text;
        LONG err = ReadStringFrom(m_key.Get(), valueName, text, noData);
        if (noData)
            TAVI_THROW(CRegistryHelper, CErrorIdSpec(127, 0));
        TAVI_REG_CHECK(err);
        value = text;
    }
    TAVI_REG_CATCH_TEXT(471, L"Read string from " + valueName + L" failed")
}

void CRegistryHelper::ReadDWORD(const std::wstring& valueName,
                                DWORD& value){TAVI_TRY{TAVI_REG_CHECK(ReadDwordFrom(m_key.Get(), valueName, value));
} // namespace Tavi
TAVI_CATCH_WRAP(CRegistryHelper, 117, std::wstring())
}

LONG CRegistryHelper::ReadBinary(const std::wstring& valueName, CBlob& value)
{
    TAVI_TRY
    {
        if (HoldsNul(valueName))
            TAVI_REG_CHECK(ERROR_INVALID_PARAMETER);
        DWORD type = REG_NONE, size = 0;
        TAVI_REG_CHECK(RegQueryValueExW(m_key.Get(), valueName.c_str(), nullptr, &type, nullptr, &size));
        if (type != REG_BINARY)
            TAVI_REG_CHECK(ERROR_INVALID_DATA);
        value.Resize(size);
        BYTE empty = 0;
        LONG err =
            RegQueryValueExW(m_key.Get(), valueName.c_str(), nullptr, &type, size ? value.GetData() : &empty, &size);
        if (err == 0)
            value.Resize(size);
        return err;
    }
    TAVI_CATCH_WRAP(CRegistryHelper, 118, std::wstring())
}

void CRegistryHelper::DeleteSubKey(const std::wstring& subKey){
    TAVI_TRY{if (HoldsNul(subKey)) TAVI_REG_CHECK(ERROR_INVALID_PARAMETER);
if (!subKey.empty())
{
    TAVI_REG_CHECK(RegDeleteTreeW(m_key.Get(), subKey.c_str()));
}
else
{
    // No name: the working key itself goes, with everything below it.
    RegTransaction tx(m_key.Get());
    TAVI_REG_CHECK(tx.Status());
    TAVI_REG_CHECK(RegDeleteTreeW(m_key.Get(), nullptr));
    TAVI_REG_CHECK(RegDeleteKeyW(m_key.Get(), L""));
    TAVI_REG_CHECK(tx.Commit());
}
}
TAVI_CATCH_WRAP(CRegistryHelper, 120, std::wstring())
}

LONG CRegistryHelper::WriteString(const std::wstring& valueName, const std::wstring& value){
    TAVI_TRY{TAVI_REG_CHECK(WriteStringTo(m_key.Get(), valueName, value));
return ERROR_SUCCESS;
}
TAVI_CATCH_WRAP(CRegistryHelper, 121, std::wstring())
}

LONG CRegistryHelper::WriteDWORD(const std::wstring& valueName,
                                 DWORD value){TAVI_TRY{TAVI_REG_CHECK(WriteDwordTo(m_key.Get(), valueName, value));
return ERROR_SUCCESS;
}
TAVI_CATCH_WRAP(CRegistryHelper, 122, std::wstring())
}

LONG CRegistryHelper::WriteBinary(const std::wstring& valueName, const CBlob& value)
{
    TAVI_TRY
    {
        if (HoldsNul(valueName))
            TAVI_REG_CHECK(ERROR_INVALID_PARAMETER);
        TAVI_REG_CHECK(RegSetValueExW(m_key.Get(), valueName.c_str(), 0, REG_BINARY, value.GetData(),
                                      static_cast<DWORD>(value.GetSize())));
        return ERROR_SUCCESS;
    }
    TAVI_CATCH_WRAP(CRegistryHelper, 123, std::wstring())
}

void CRegistryHelper::ReadSubKeys(std::list<std::wstring>& names)
{
    TAVI_TRY
    {
        names.clear();
        for (DWORD index = 0;; ++index) {
            DWORD length = 0;
            LONG err = RegEnumKeyExW(m_key.Get(), index, nullptr, &length, nullptr, nullptr, nullptr, nullptr);
            if (err == ERROR_NO_MORE_ITEMS)
                break;
            if (err != ERROR_SUCCESS && err != ERROR_MORE_DATA)
                TAVI_REG_CHECK(err);
            std::vector<wchar_t> buffer(std::max<size_t>(kNameBuffer, size_t(length) + 1), L'\0');
            length = static_cast<DWORD>(buffer.size());
            TAVI_REG_CHECK(
                RegEnumKeyExW(m_key.Get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr));
            names.emplace_back(buffer.data(), length);
        }
    }
    TAVI_REG_CATCH_TEXT(472, std::wstring(L"ReadSubKeys() failed"))
}

void CRegistryHelper::CloseKey()
{
    m_key.Close();
}

LONG CRegistryHelper::CreateKey(const std::wstring& keyPath, DWORD options, REGSAM access, HKEY* result)
{
    if (HoldsNul(keyPath))
        return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    LONG err = RegCreateKeyExW(m_hCurrentUser ? m_hCurrentUser : HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr,
                               options, access, nullptr, &key, nullptr);
    if (err == 0) {
        if (result)
            *result = key;
        else
            RegCloseKey(key);
    }
    return err;
}

// ---- Static key-path functions ------------------------------------------------------------------

LONG CRegistryHelper::ReadString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                                 std::wstring& value)
{
    RegKey key;
    if (LONG err = key.Open(root, keyPath, kReadAccess))
        return err;
    bool noData = false;
    std::wstring text;
    if (LONG err = ReadStringFrom(key.Get(), valueName, text, noData))
        return err;
    value = text;
    return ERROR_SUCCESS;
}

LONG CRegistryHelper::ReadDWORD(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD& value)
{
    RegKey key;
    if (LONG err = key.Open(root, keyPath, kReadAccess))
        return err;
    return ReadDwordFrom(key.Get(), valueName, value);
}

LONG CRegistryHelper::ReadBinary(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, CBlob& value)
{
    RegKey key;
    if (LONG err = key.Open(root, keyPath, kReadAccess))
        return err;
    if (HoldsNul(valueName))
        return ERROR_INVALID_PARAMETER;
    DWORD type = REG_NONE, size = 0;
    if (LONG err = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, nullptr, &size))
        return err;
    if (type != REG_BINARY)
        return ERROR_INVALID_DATA;
    value.Clear();
    if (size == 0)
        return ERROR_SUCCESS;
    value.Resize(size);
    LONG err = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, value.GetData(), &size);
    if (err == 0)
        value.Resize(size);
    return err;
}

LONG CRegistryHelper::ReadStringList(HKEY root, const std::wstring& keyPath, const std::wstring& prefix, int first,
                                     std::list<std::wstring>& list)
{
    LONG err = ERROR_SUCCESS;
    for (long long n = first;; ++n) {
        std::wstring text;
        err = ReadString(root, keyPath, prefix + std::to_wstring(n), text);
        if (err)
            break;
        list.push_back(text);
    }
    return list.empty() ? err : ERROR_SUCCESS;
}

LONG CRegistryHelper::WriteString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                                  const std::wstring& value)
{
    RegKey key;
    if (LONG err = OpenForWrite(root, keyPath, key))
        return err;
    return WriteStringTo(key.Get(), valueName, value);
}

LONG CRegistryHelper::WriteDWORD(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, DWORD value)
{
    RegKey key;
    if (LONG err = OpenForWrite(root, keyPath, key))
        return err;
    return WriteDwordTo(key.Get(), valueName, value);
}

LONG CRegistryHelper::WriteStringList(HKEY root, const std::wstring& keyPath, const std::wstring& prefix, int first,
                                      const std::list<std::wstring>& list)
{
    RegTransaction tx(root);
    if (tx.Status())
        return tx.Status();
    RegKey key;
    if (LONG err = OpenForWrite(root, keyPath, key))
        return err;
    long long n = first;
    for (const auto& item : list) {
        if (LONG err = WriteStringTo(key.Get(), prefix + std::to_wstring(n++), item))
            return err;
    }
    // Values numbered beyond the new end belong to an older, longer list: without this a
    // following read would return them as part of the list.
    std::vector<velmora::registry::NamedValue> values;
    if (LONG err = key.EnumValues(values))
        return err;
    for (const auto& v : values) {
        long long number = 0;
        if (NumberedName(v.name, prefix, number) && number >= n) {
            if (LONG err = key.DeleteValue(v.name))
                return err;
        }
    }
    return tx.Commit();
}

LONG CRegistryHelper::EnumValueNames(HKEY root, const std::wstring& keyPath,
                                     std::map<std::wstring, std::wstring>& values)
{
    RegKey key;
    if (LONG err = key.Open(root, keyPath, kReadAccess))
        return err;
    std::vector<velmora::registry::NamedValue> all;
    if (LONG err = key.EnumValues(all))
        return err;
    values.clear();
    for (const auto& v : all)
        values[v.name] = velmora::registry::DecodeString(v.value.data.data(), v.value.data.size());
    return ERROR_SUCCESS;
}

LONG CRegistryHelper::WriteValues(HKEY root, const std::wstring& keyPath, std::map<std::wstring, std::wstring> values)
{
    RegTransaction tx(root);
    if (tx.Status())
        return tx.Status();
    RegKey key;
    if (LONG err = OpenForWrite(root, keyPath, key))
        return err;
    for (const auto& [name, text] : values) {
        if (LONG err = WriteStringTo(key.Get(), name, text))
            return err;
    }
    return tx.Commit();
}

} // namespace Tavi
