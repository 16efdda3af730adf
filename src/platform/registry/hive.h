// The registry's hives: where each one lives and whether this process may write it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::registry {

enum class Hive {
    CurrentUser,  // HKEY_CURRENT_USER
    LocalMachine, // HKEY_LOCAL_MACHINE (and HKEY_CLASSES_ROOT below it)
};

// The database file of a hive: UserConfigDir()/registry.db or MachineConfigDir()/registry.db.
std::filesystem::path HiveDatabasePath(Hive hive);

// A hive is written only when its database file (or, before it exists, its folder) can be
// opened for writing; a hive that cannot is opened read-only and every write gives 5
// (ERROR_ACCESS_DENIED). This is how a user without rights meets the machine hive.
//
// SetHiveReadOnly forces that read-only mode in this process, whatever the file modes say
// (root ignores file modes, so tests and "run as a plain user" modes use this). The
// environment variable VELMORA_REGISTRY_READONLY does the same at start: a comma-separated list
// of "HKLM" and "HKCU". Threads pick the change up at their next call outside a transaction.
void SetHiveReadOnly(Hive hive, bool readOnly);
bool IsHiveForcedReadOnly(Hive hive);

// The comparison form of a key or value name: upper case by the fixed C.UTF-8 locale (never
// the process locale), as UTF-8. Names that differ only in case have the same folded form.
std::string FoldName(std::wstring_view name);

} // namespace velmora::registry
