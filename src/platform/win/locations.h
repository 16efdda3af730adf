// Where the suite keeps its files on Linux.
//
//   user config   $XDG_CONFIG_HOME/velmora   (~/.config/velmora)   the user's registry hive
//   user data     $XDG_DATA_HOME/velmora     (~/.local/share/velmora) stores, key containers
//   machine config /etc/velmora                                     the machine's registry hive
//   machine data   /var/lib/velmora
//   documents     the XDG documents folder (user-dirs.dirs), else ~/Documents
//
// When VELMORA_ROOT is set every location lies under it: $VELMORA_ROOT/user/config,
// $VELMORA_ROOT/user/data, $VELMORA_ROOT/user/Documents, $VELMORA_ROOT/machine/config and
// $VELMORA_ROOT/machine/data. Tests always set it.
#pragma once

#include <filesystem>

namespace velmora::win {

std::filesystem::path UserConfigDir();
std::filesystem::path UserDataDir();
std::filesystem::path MachineConfigDir();
std::filesystem::path MachineDataDir();
std::filesystem::path DocumentsDir();
std::filesystem::path HomeDir();

// Creates the folder and its parents with the given mode for folders that are created.
bool EnsureDirectory(const std::filesystem::path& dir, unsigned mode = 0700);

} // namespace velmora::win
