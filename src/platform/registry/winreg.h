// The registry: a C-style API with the Windows names, constants and semantics the suite uses,
// over one SQLite database per hive (see hive.h for the storage and its rules).
//
//   HKEY_CURRENT_USER   <user config folder>/registry.db     (file 0600, folder 0700)
//   HKEY_LOCAL_MACHINE  <machine config folder>/registry.db  (file 0644, folder 0755)
//   HKEY_CLASSES_ROOT   the key "SOFTWARE\Classes" of HKEY_LOCAL_MACHINE
//
// Key paths are '\'-separated, case-insensitive and case-preserving; empty components (a
// leading, doubled or trailing '\') are skipped. A key name holds at most 255 characters, a
// value name at most 16383. Character counts (the cch arguments) count wchar_t units; data
// sizes (the cb arguments) count bytes of the stored data. String data (REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ) is stored as UTF-16LE bytes, exactly as the caller passed it: callers convert
// with platform/win/unicode.h (the RegKey helpers of regkey.h do that).
//
// Enumeration order is fixed: sub-keys by their case-folded names, values in the order they
// were first written (overwriting a value keeps its place).
//
// Results are Win32 codes: 0, 2 (no such key or value), 5 (access denied: a handle opened
// without the right, a hive that cannot be written, or a key that still has sub-keys for
// RegDeleteKeyW), 6 (not an open handle), 13, 87 (bad argument or name), 234 (buffer too small;
// the size needed is returned), 223 (ERROR_FILE_TOO_LARGE: a value larger than the database
// stores in one row, about 1e9 bytes; the old value stays), 259 (no more items), 1018 (the key
// of the handle was deleted),
// and 1009/1011/1012/1013/112/170 for failures of the database itself.
//
// Handles may be used and closed on any thread; a handle must not be closed while another
// thread still uses it.
#pragma once

#include "platform/win/filetime.h"
#include "platform/win/wintypes.h"

#include <cstdint>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
using PFILETIME = FILETIME*;

// The predefined roots (the Windows values).
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000000u))))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000001u))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000002u))))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000003u))))

// Access rights. KEY_WOW64_32KEY and KEY_WOW64_64KEY are accepted and ignored (one view).
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM STANDARD_RIGHTS_READ = READ_CONTROL;
constexpr REGSAM STANDARD_RIGHTS_WRITE = READ_CONTROL;
constexpr REGSAM STANDARD_RIGHTS_ALL = 0x001F0000;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;
constexpr REGSAM GENERIC_ALL = 0x10000000;
constexpr REGSAM GENERIC_WRITE = 0x40000000;
constexpr REGSAM GENERIC_READ = 0x80000000;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;
constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Options and dispositions of RegCreateKeyExW. Volatile keys are stored like the others.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Limits of names, in characters (terminator not included).
constexpr DWORD REG_MAX_KEY_NAME = 255;
constexpr DWORD REG_MAX_VALUE_NAME = 16383;

// A null or empty sub-key opens a new handle on hKey itself.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Creates the key and any missing parents. lpClass and lpSecurityAttributes are ignored.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                        const void* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
// Closing a predefined root is allowed and does nothing.
LSTATUS RegCloseKey(HKEY hKey);

// lpData null: the size (and type) only. A short buffer gives 234 with *lpcbData = the size.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Deletes a key without sub-keys (5 when it has some) with its values.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes the sub-key with everything below it; a null or empty sub-key deletes everything
// below hKey (sub-keys and values) and keeps hKey.
LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

// On 234 *lpcchName holds the length the name needs (terminator not included).
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// lpValueName may be null (lpcchValueName then receives the name's length); lpData null gives
// the data size. On 234 the sizes needed are returned.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Counts and maximum lengths (names in characters, data in bytes); the class is always empty.
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime);
