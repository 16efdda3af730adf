#include "platform/win/locations.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace velmora::win {

namespace {

std::filesystem::path Root()
{
    const char* root = std::getenv("VELMORA_ROOT");
    return root && *root ? std::filesystem::path(root) : std::filesystem::path();
}

std::filesystem::path EnvDir(const char* name, const char* fallbackBelowHome)
{
    const char* v = std::getenv(name);
    if (v && *v == '/')
        return v;
    return HomeDir() / fallbackBelowHome;
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/Documents".
std::filesystem::path XdgDocuments()
{
    std::ifstream in(EnvDir("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0)
            continue;
        std::string v = line.substr(key.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0)
            return HomeDir() / v.substr(v.size() > 5 && v[5] == '/' ? 6 : 5);
        if (!v.empty() && v.front() == '/')
            return v;
    }
    return {};
}

} // namespace

std::filesystem::path HomeDir()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

std::filesystem::path UserConfigDir()
{
    auto root = Root();
    return root.empty() ? EnvDir("XDG_CONFIG_HOME", ".config") / "velmora" : root / "user" / "config";
}

std::filesystem::path UserDataDir()
{
    auto root = Root();
    return root.empty() ? EnvDir("XDG_DATA_HOME", ".local/share") / "velmora" : root / "user" / "data";
}

std::filesystem::path MachineConfigDir()
{
    auto root = Root();
    return root.empty() ? std::filesystem::path("/etc/velmora") : root / "machine" / "config";
}

std::filesystem::path MachineDataDir()
{
    auto root = Root();
    return root.empty() ? std::filesystem::path("/var/lib/velmora") : root / "machine" / "data";
}

std::filesystem::path DocumentsDir()
{
    auto root = Root();
    if (!root.empty())
        return root / "user" / "Documents";
    auto xdg = XdgDocuments();
    return xdg.empty() ? HomeDir() / "Documents" : xdg;
}

bool EnsureDirectory(const std::filesystem::path& dir, unsigned mode)
{
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
        return true;
    if (dir.has_parent_path() && dir.parent_path() != dir && !EnsureDirectory(dir.parent_path(), mode))
        return false;
    if (::mkdir(dir.c_str(), mode) == 0)
        return true;
    return errno == EEXIST && std::filesystem::is_directory(dir, ec);
}

} // namespace velmora::win
