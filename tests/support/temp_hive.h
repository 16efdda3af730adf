// Registry fixtures: empty hives for a test, a temporary VELMORA_ROOT with hives of its own,
// and a recursive snapshot of a key for whole-tree comparisons.
#pragma once

#include "platform/registry/registry.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace velmora::test {

// Empties both hives of the test root and lifts any forced read-only mode.
inline void ClearHives()
{
    registry::SetHiveReadOnly(registry::Hive::CurrentUser, false);
    registry::SetHiveReadOnly(registry::Hive::LocalMachine, false);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, nullptr), 0L);
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, nullptr), 0L);
}

// Points VELMORA_ROOT at the given folder for the object's life (hives are found below it).
class UseHiveRoot {
public:
    explicit UseHiveRoot(const std::filesystem::path& root)
    {
        if (const char* old = std::getenv("VELMORA_ROOT"))
            m_saved = old;
        setenv("VELMORA_ROOT", root.c_str(), 1);
    }
    ~UseHiveRoot()
    {
        if (m_saved)
            setenv("VELMORA_ROOT", m_saved->c_str(), 1);
        else
            unsetenv("VELMORA_ROOT");
    }
    UseHiveRoot(const UseHiveRoot&) = delete;
    UseHiveRoot& operator=(const UseHiveRoot&) = delete;

private:
    std::optional<std::string> m_saved;
};

// Points VELMORA_ROOT at a fresh folder for the object's life: hives that do not exist yet.
class ScopedHiveRoot {
public:
    ScopedHiveRoot() : m_use(m_dir.path()) {}
    ScopedHiveRoot(const ScopedHiveRoot&) = delete;
    ScopedHiveRoot& operator=(const ScopedHiveRoot&) = delete;

    const std::filesystem::path& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    UseHiveRoot m_use;
};

using RegistrySnapshot = std::map<std::wstring, registry::RegValue>;

// Every value below the key, as "sub\key\path|name" -> value (sub-keys without values appear
// as "sub\key\path|" with a REG_NONE marker, so empty keys count too).
inline void SnapshotInto(HKEY key, const std::wstring& prefix, RegistrySnapshot& out)
{
    registry::RegKey k(key);
    std::vector<registry::NamedValue> values;
    std::vector<std::wstring> subKeys;
    ASSERT_EQ(k.EnumValues(values), 0L);
    ASSERT_EQ(k.EnumSubKeys(subKeys), 0L);
    k.Release();
    out[prefix + L"|"] = registry::RegValue{0xFFFFFFFFu, {}};
    for (auto& v : values)
        out[prefix + L"|" + v.name] = v.value;
    for (const auto& name : subKeys) {
        registry::RegKey sub;
        ASSERT_EQ(sub.Open(key, name), 0L);
        SnapshotInto(sub.Get(), prefix + L"\\" + name, out);
    }
}

inline RegistrySnapshot Snapshot(HKEY root, const std::wstring& path)
{
    RegistrySnapshot out;
    registry::RegKey key;
    if (key.Open(root, path) != 0)
        return out;
    SnapshotInto(key.Get(), L"", out);
    return out;
}

} // namespace velmora::test
