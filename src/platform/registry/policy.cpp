#include "platform/registry/policy.h"

#include "platform/registry/hive.h"
#include "platform/win/winerror.h"

#include <algorithm>

namespace velmora::registry {

namespace {

struct Place {
    HKEY root;
    std::wstring path;
    ValueSource source;
};

std::wstring Join(const wchar_t* root, const std::wstring& sub)
{
    return sub.empty() ? std::wstring(root) : std::wstring(root) + L"\\" + sub;
}

std::vector<Place> Places(const std::wstring& subKeyPath, bool usePolicies)
{
    std::vector<Place> places{{HKEY_CURRENT_USER, UserSettingsPath(subKeyPath), ValueSource::User}};
    if (usePolicies) {
        places.push_back({HKEY_CURRENT_USER, PolicyPath(subKeyPath), ValueSource::UserPolicy});
        places.push_back({HKEY_LOCAL_MACHINE, PolicyPath(subKeyPath), ValueSource::MachinePolicy});
    }
    return places;
}

} // namespace

std::wstring UserSettingsPath(const std::wstring& subKeyPath)
{
    return Join(kSuiteRootKey, subKeyPath);
}
std::wstring PolicyPath(const std::wstring& subKeyPath)
{
    return Join(kPolicyRootKey, subKeyPath);
}

LONG ReadWithPolicy(const std::wstring& subKeyPath, const std::wstring& valueName, RegValue& out, ValueSource* source,
                    bool usePolicies)
{
    ValueSource found = ValueSource::None;
    RegValue result;
    for (const auto& place : Places(subKeyPath, usePolicies)) {
        RegKey key;
        LONG err = key.Open(place.root, place.path, KEY_READ);
        RegValue value;
        if (err == 0)
            err = key.QueryValue(valueName, value);
        if (err == ERROR_FILE_NOT_FOUND)
            continue;
        if (err)
            return err;
        result = std::move(value);
        found = place.source;
    }
    if (source)
        *source = found;
    if (found == ValueSource::None)
        return ERROR_FILE_NOT_FOUND;
    out = std::move(result);
    return ERROR_SUCCESS;
}

LONG ReadStringWithPolicy(const std::wstring& subKeyPath, const std::wstring& valueName, std::wstring& out,
                          ValueSource* source)
{
    RegValue v;
    if (LONG err = ReadWithPolicy(subKeyPath, valueName, v, source))
        return err;
    if (v.type != REG_SZ && v.type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    out = DecodeString(v.data.data(), v.data.size());
    return ERROR_SUCCESS;
}

LONG ReadDwordWithPolicy(const std::wstring& subKeyPath, const std::wstring& valueName, DWORD& out, ValueSource* source)
{
    RegValue v;
    if (LONG err = ReadWithPolicy(subKeyPath, valueName, v, source))
        return err;
    if (v.type != REG_DWORD || v.data.size() != 4)
        return ERROR_INVALID_DATA;
    out = DWORD(v.data[0]) | DWORD(v.data[1]) << 8 | DWORD(v.data[2]) << 16 | DWORD(v.data[3]) << 24;
    return ERROR_SUCCESS;
}

LONG ReadKeyWithPolicy(const std::wstring& subKeyPath, std::vector<NamedValue>& out, bool usePolicies)
{
    std::vector<NamedValue> merged;
    bool any = false;
    for (const auto& place : Places(subKeyPath, usePolicies)) {
        RegKey key;
        std::vector<NamedValue> values;
        LONG err = key.Open(place.root, place.path, KEY_READ);
        if (err == 0)
            err = key.EnumValues(values);
        if (err == ERROR_FILE_NOT_FOUND)
            continue;
        if (err)
            return err;
        any = true;
        for (auto& v : values) {
            const std::string folded = FoldName(v.name);
            auto it = std::find_if(merged.begin(), merged.end(),
                                   [&](const NamedValue& m) { return FoldName(m.name) == folded; });
            if (it != merged.end())
                it->value = std::move(v.value);
            else
                merged.push_back(std::move(v));
        }
    }
    if (!any)
        return ERROR_FILE_NOT_FOUND;
    out.swap(merged);
    return ERROR_SUCCESS;
}

} // namespace velmora::registry
