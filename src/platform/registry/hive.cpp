#include "platform/registry/hive.h"

#include "platform/registry/store.h"
#include "platform/win/locations.h"
#include "platform/win/unicode.h"

#include <locale.h>
#include <wctype.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace velmora::registry {

namespace {

std::atomic<bool> g_forced[2];
std::atomic<unsigned> g_generation{1};
std::once_flag g_envOnce;

int Index(Hive hive)
{
    return hive == Hive::CurrentUser ? 0 : 1;
}

// VELMORA_REGISTRY_READONLY=HKLM,HKCU (any case, any order).
void ReadEnvironment()
{
    const char* v = std::getenv("VELMORA_REGISTRY_READONLY");
    if (!v)
        return;
    std::string list(v);
    for (auto& ch : list)
        ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string item = list.substr(start, end - start);
        if (item == "HKLM" || item == "HKEY_LOCAL_MACHINE")
            g_forced[1] = true;
        else if (item == "HKCU" || item == "HKEY_CURRENT_USER")
            g_forced[0] = true;
        start = end + 1;
    }
}

locale_t FoldLocale()
{
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

} // namespace

std::filesystem::path HiveDatabasePath(Hive hive)
{
    return (hive == Hive::CurrentUser ? win::UserConfigDir() : win::MachineConfigDir()) / "registry.db";
}

void SetHiveReadOnly(Hive hive, bool readOnly)
{
    std::call_once(g_envOnce, ReadEnvironment);
    g_forced[Index(hive)] = readOnly;
    ++g_generation;
}

bool IsHiveForcedReadOnly(Hive hive)
{
    std::call_once(g_envOnce, ReadEnvironment);
    return g_forced[Index(hive)];
}

std::string FoldName(std::wstring_view name)
{
    std::wstring upper(name);
    const locale_t loc = FoldLocale();
    for (auto& ch : upper) {
        if (loc)
            ch = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(ch), loc));
        else if (ch >= L'a' && ch <= L'z')
            ch = static_cast<wchar_t>(ch - L'a' + L'A');
    }
    return win::WideToUtf8(upper);
}

namespace detail {
unsigned HiveStateGeneration()
{
    return g_generation.load();
}
} // namespace detail

} // namespace velmora::registry
