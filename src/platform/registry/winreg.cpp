#include "platform/registry/winreg.h"

#include "platform/registry/store.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

using velmora::registry::Hive;
using namespace velmora::registry::detail;

// An open key: which hive file, which key, with which rights.
struct HKEY__ {
    std::uint32_t magic;
    Hive hive;
    std::string dbPath;
    std::int64_t keyId;
    REGSAM access;
};

namespace {

constexpr std::uint32_t kKeyMagic = 0x5245474Bu; // "REGK"
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE |
                                0x00040000 /*WRITE_DAC*/ | 0x00080000 /*WRITE_OWNER*/;

std::mutex g_handlesMutex;
std::unordered_set<HKEY__*> g_handles;

// What a handle names: a hive file, a key in it (or, for HKEY_CLASSES_ROOT, a path below the
// machine hive's root) and the rights it was opened with.
struct Target {
    Hive hive = Hive::CurrentUser;
    std::string dbPath;
    std::int64_t keyId = kRootKeyId;
    REGSAM access = KEY_ALL_ACCESS;
    std::vector<std::wstring> prefix;
};

LONG Resolve(HKEY h, Target& t)
{
    if (h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE || h == HKEY_CLASSES_ROOT) {
        t.hive = h == HKEY_CURRENT_USER ? Hive::CurrentUser : Hive::LocalMachine;
        t.dbPath = velmora::registry::HiveDatabasePath(t.hive).string();
        if (h == HKEY_CLASSES_ROOT)
            t.prefix = {L"SOFTWARE", L"Classes"};
        return ERROR_SUCCESS;
    }
    std::lock_guard lock(g_handlesMutex);
    if (!h || !g_handles.count(h) || h->magic != kKeyMagic)
        return ERROR_INVALID_HANDLE;
    t.hive = h->hive;
    t.dbPath = h->dbPath;
    t.keyId = h->keyId;
    t.access = h->access;
    return ERROR_SUCCESS;
}

// Splits a '\'-separated path (empty components skipped) and checks each name.
LONG SplitPath(LPCWSTR path, std::vector<std::wstring>& out)
{
    if (!path)
        return ERROR_SUCCESS;
    std::wstring_view rest(path);
    while (!rest.empty()) {
        size_t end = rest.find(L'\\');
        std::wstring_view part = rest.substr(0, end);
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
        if (part.empty())
            continue;
        std::string utf8;
        if (part.size() > REG_MAX_KEY_NAME || !velmora::win::TryWideToUtf8(part, utf8))
            return ERROR_INVALID_PARAMETER;
        out.emplace_back(part);
    }
    return ERROR_SUCCESS;
}

LONG CheckValueName(LPCWSTR name, std::wstring& out)
{
    out = name ? name : L"";
    std::string utf8;
    if (out.size() > REG_MAX_VALUE_NAME || !velmora::win::TryWideToUtf8(out, utf8))
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

REGSAM Normalize(REGSAM sam, bool readOnly)
{
    sam &= ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (sam & MAXIMUM_ALLOWED)
        sam = (sam & ~MAXIMUM_ALLOWED) | (readOnly ? KEY_READ : KEY_ALL_ACCESS);
    if (sam & GENERIC_ALL)
        sam = (sam & ~GENERIC_ALL) | KEY_ALL_ACCESS;
    if (sam & GENERIC_READ)
        sam = (sam & ~GENERIC_READ) | KEY_READ;
    if (sam & GENERIC_WRITE)
        sam = (sam & ~GENERIC_WRITE) | KEY_WRITE;
    return sam;
}

std::vector<std::wstring> Joined(const Target& t, const std::vector<std::wstring>& path)
{
    std::vector<std::wstring> all = t.prefix;
    all.insert(all.end(), path.begin(), path.end());
    return all;
}

// The key a target names itself (for HKEY_CLASSES_ROOT the key of its prefix).
LONG BaseKey(Connection& c, const Target& t, bool create, std::int64_t& id)
{
    if (t.prefix.empty()) {
        id = t.keyId;
        return ERROR_SUCCESS;
    }
    if (!create)
        return FindKey(c, t.keyId, t.prefix, id);
    bool created = false;
    return CreateKey(c, t.keyId, t.prefix, id, created);
}

HKEY NewHandle(const Target& t, std::int64_t id, REGSAM access)
{
    auto* h = new HKEY__{kKeyMagic, t.hive, t.dbPath, id, access};
    std::lock_guard lock(g_handlesMutex);
    g_handles.insert(h);
    return h;
}

// The connection for a call: for writes the hive file is made when missing.
LONG Connect(const Target& t, bool forWrite, Connection*& c)
{
    LONG err = Acquire(t.hive, t.dbPath, forWrite, c);
    if (err == 0 && forWrite && c->ReadOnly())
        return ERROR_ACCESS_DENIED;
    return err;
}

// For writes on a hive that cannot be written: 2 when the key is missing (as the lookup comes
// first), else 5.
LONG DeniedOrMissing(const Target& t, const std::vector<std::wstring>& path)
{
    Connection* c = nullptr;
    if (Acquire(t.hive, t.dbPath, false, c) != 0)
        return ERROR_ACCESS_DENIED;
    std::int64_t id = 0;
    LONG err = FindKey(*c, t.keyId, Joined(t, path), id);
    return err == ERROR_FILE_NOT_FOUND ? err : ERROR_ACCESS_DENIED;
}

} // namespace

namespace velmora::registry::detail {
LONG HiveOfHandle(HKEY h, Hive& hive, std::string& path)
{
    Target t;
    if (LONG err = Resolve(h, t))
        return err;
    hive = t.hive;
    path = t.dbPath;
    return ERROR_SUCCESS;
}
} // namespace velmora::registry::detail

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Target t;
    std::vector<std::wstring> path;
    if (LONG err = Resolve(hKey, t))
        return err;
    if (LONG err = SplitPath(lpSubKey, path))
        return err;
    const bool wantsWrite = (Normalize(samDesired, false) & kWriteRights) != 0;
    Connection* c = nullptr;
    if (LONG err = Acquire(t.hive, t.dbPath, wantsWrite, c))
        return err;
    const REGSAM sam = Normalize(samDesired, c->ReadOnly());
    std::int64_t id = 0;
    if (LONG err = FindKey(*c, t.keyId, Joined(t, path), id))
        return err;
    if ((sam & kWriteRights) && c->ReadOnly())
        return ERROR_ACCESS_DENIED;
    *phkResult = NewHandle(t, id, sam);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR /*lpClass*/, DWORD dwOptions,
                        REGSAM samDesired, const void* /*lpSecurityAttributes*/, PHKEY phkResult,
                        LPDWORD lpdwDisposition)
{
    if (!phkResult || !lpSubKey || (dwOptions & ~REG_OPTION_VOLATILE) != 0)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Target t;
    std::vector<std::wstring> path;
    if (LONG err = Resolve(hKey, t))
        return err;
    if (LONG err = SplitPath(lpSubKey, path))
        return err;
    Connection* c = nullptr;
    if (LONG err = Acquire(t.hive, t.dbPath, true, c))
        return err;
    REGSAM sam = Normalize(samDesired, c->ReadOnly());
    std::int64_t id = 0;
    LONG err = FindKey(*c, t.keyId, Joined(t, path), id);
    if (err == 0) {
        if ((sam & kWriteRights) && c->ReadOnly())
            return ERROR_ACCESS_DENIED;
        if (lpdwDisposition)
            *lpdwDisposition = REG_OPENED_EXISTING_KEY;
        *phkResult = NewHandle(t, id, sam);
        return ERROR_SUCCESS;
    }
    if (err != ERROR_FILE_NOT_FOUND)
        return err;
    if (c->ReadOnly())
        return ERROR_ACCESS_DENIED;
    bool created = false;
    WriteScope scope(*c);
    err = scope.Finish(scope.Status() ? scope.Status() : CreateKey(*c, t.keyId, Joined(t, path), id, created));
    if (err)
        return err;
    if (lpdwDisposition)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = NewHandle(t, id, sam);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey)
{
    if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    {
        std::lock_guard lock(g_handlesMutex);
        if (!hKey || g_handles.erase(hKey) == 0)
            return ERROR_INVALID_HANDLE;
    }
    hKey->magic = 0;
    delete hKey;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData)
{
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    Target t;
    std::wstring name;
    if (LONG err = Resolve(hKey, t))
        return err;
    if (LONG err = CheckValueName(lpValueName, name))
        return err;
    if (!(t.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    Connection* c = nullptr;
    std::int64_t key = 0;
    if (LONG err = Connect(t, false, c))
        return err;
    if (LONG err = BaseKey(*c, t, false, key))
        return err;
    DWORD type = REG_NONE, size = 0;
    std::vector<BYTE> data;
    if (LONG err = GetValue(*c, key, name, type, lpData ? &data : nullptr, size))
        return err;
    if (lpType)
        *lpType = type;
    if (lpData) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (size)
            std::memcpy(lpData, data.data(), size);
    }
    if (lpcbData)
        *lpcbData = size;
    return ERROR_SUCCESS;
}

namespace {

// The key behind a handle, for reading: resolves the handle, checks the handle's right, connects
// and finds the key. Returns the failure of the first step that fails (2 for a key not stored).
LONG ReadKey(HKEY hKey, REGSAM right, Connection*& c, std::int64_t& key)
{
    Target t;
    if (LONG err = Resolve(hKey, t))
        return err;
    if (!(t.access & right))
        return ERROR_ACCESS_DENIED;
    if (LONG err = Connect(t, false, c))
        return err;
    return BaseKey(*c, t, false, key);
}

// A change of one value of the key behind a handle, in one write transaction: resolves the handle,
// checks the name and the handle's rights, finds the key (creating a predefined root's row when
// asked) and runs the change.
template <class Change>
LONG ChangeValue(HKEY hKey, LPCWSTR lpValueName, bool createBase, Change change)
{
    Target t;
    std::wstring name;
    if (LONG err = Resolve(hKey, t))
        return err;
    if (LONG err = CheckValueName(lpValueName, name))
        return err;
    if (!(t.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    Connection* c = nullptr;
    if (LONG err = Connect(t, true, c))
        return err;
    WriteScope scope(*c);
    if (scope.Status())
        return scope.Status();
    std::int64_t key = 0;
    LONG err = BaseKey(*c, t, createBase, key);
    if (err == 0)
        err = change(*c, key, name);
    return scope.Finish(err);
}

} // namespace

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData,
                       DWORD cbData)
{
    if ((!lpData && cbData) || (dwType == REG_DWORD && cbData != 4) || (dwType == REG_QWORD && cbData != 8))
        return ERROR_INVALID_PARAMETER;
    return ChangeValue(hKey, lpValueName, true, [&](Connection& c, std::int64_t key, const std::wstring& name) {
        return SetValue(c, key, name, dwType, lpData, cbData);
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return ChangeValue(hKey, lpValueName, false, [](Connection& c, std::int64_t key, const std::wstring& name) {
        return DeleteValue(c, key, name);
    });
}

namespace {
LSTATUS DeleteKeyOrTree(HKEY hKey, LPCWSTR lpSubKey, bool tree)
{
    Target t;
    std::vector<std::wstring> path;
    if (LONG err = Resolve(hKey, t))
        return err;
    if (LONG err = SplitPath(lpSubKey, path))
        return err;
    // Only NULL or "" name the handle's own key; a path made only of separators ("\\") is a
    // mistake that must not empty or delete the key itself.
    if (lpSubKey && *lpSubKey && path.empty())
        return ERROR_INVALID_PARAMETER;
    Connection* c = nullptr;
    if (LONG err = Connect(t, true, c))
        return err == ERROR_ACCESS_DENIED ? DeniedOrMissing(t, path) : err;
    WriteScope scope(*c);
    if (scope.Status())
        return scope.Status();
    std::int64_t id = 0;
    LONG err = FindKey(*c, t.keyId, Joined(t, path), id);
    // An empty sub-key names the handle's own key: RegDeleteKeyW deletes it, RegDeleteTreeW
    // empties it.
    if (err == 0)
        err = tree ? DeleteTree(*c, id, !path.empty()) : DeleteKey(*c, id);
    return scope.Finish(err);
}
} // namespace

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return DeleteKeyOrTree(hKey, lpSubKey, false);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    return DeleteKeyOrTree(hKey, lpSubKey, true);
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    if (!lpcchName || lpReserved)
        return ERROR_INVALID_PARAMETER;
    Connection* c = nullptr;
    std::int64_t key = 0;
    if (LONG err = ReadKey(hKey, KEY_ENUMERATE_SUB_KEYS, c, key))
        return err == ERROR_FILE_NOT_FOUND ? ERROR_NO_MORE_ITEMS : err;
    std::wstring name;
    std::uint64_t modified = 0;
    if (LONG err = EnumKey(*c, key, dwIndex, name, modified))
        return err;
    const DWORD length = static_cast<DWORD>(name.size());
    if (!lpName || *lpcchName <= length) {
        *lpcchName = length;
        return ERROR_MORE_DATA;
    }
    std::wmemcpy(lpName, name.c_str(), length + 1);
    *lpcchName = length;
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = L'\0';
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = velmora::win::TicksToFileTime(modified);
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (!lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    Connection* c = nullptr;
    std::int64_t key = 0;
    if (LONG err = ReadKey(hKey, KEY_QUERY_VALUE, c, key))
        return err == ERROR_FILE_NOT_FOUND ? ERROR_NO_MORE_ITEMS : err;
    std::wstring name;
    DWORD type = REG_NONE, size = 0;
    std::vector<BYTE> data;
    if (LONG err = EnumValue(*c, key, dwIndex, name, type, lpData ? &data : nullptr, size))
        return err;
    const DWORD length = static_cast<DWORD>(name.size());
    const bool shortName = !lpValueName || *lpcchValueName <= length;
    const bool shortData = lpData && *lpcbData < size;
    if (lpType)
        *lpType = type;
    if (shortName || shortData) {
        *lpcchValueName = length;
        if (lpcbData)
            *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    std::wmemcpy(lpValueName, name.c_str(), length + 1);
    *lpcchValueName = length;
    if (lpData && size)
        std::memcpy(lpData, data.data(), size);
    if (lpcbData)
        *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime)
{
    if (lpReserved)
        return ERROR_INVALID_PARAMETER;
    Connection* c = nullptr;
    std::int64_t key = 0;
    KeyInfo info;
    LONG err = ReadKey(hKey, KEY_QUERY_VALUE, c, key);
    if (err == 0)
        err = QueryInfo(*c, key, info);
    else if (err == ERROR_FILE_NOT_FOUND)
        err = ERROR_SUCCESS; // HKEY_CLASSES_ROOT before anything is registered: empty
    if (err)
        return err;
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = L'\0';
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpcSubKeys)
        *lpcSubKeys = info.subKeys;
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = info.maxSubKeyLen;
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcValues)
        *lpcValues = info.values;
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = info.maxValueNameLen;
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = info.maxValueLen;
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = velmora::win::TicksToFileTime(info.modified);
    return ERROR_SUCCESS;
}
