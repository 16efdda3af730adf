// Settings with administrator policies on top.
//
// A setting at a sub-key path S (relative to the suite's root key) is read from three places,
// in this order, each overwriting only the values it holds:
//   1. HKEY_CURRENT_USER  "SOFTWARE\QUOR Fenwick\Harbinor\" S   (the user's own settings)
//   2. HKEY_CURRENT_USER  "SOFTWARE\Policies\Quor\Harbinor\" S  (the user's policy)
//   3. HKEY_LOCAL_MACHINE "SOFTWARE\Policies\Quor\Harbinor\" S  (the machine's policy)
// so the machine's policy wins over the user's policy, which wins over the user's own value.
// A missing key or value at any place is skipped; any other failure of a place is returned
// (a policy that cannot be read is never silently ignored).
#pragma once

#include "platform/registry/regkey.h"

#include <string>
#include <vector>

namespace velmora::registry {

inline constexpr const wchar_t* kSuiteRootKey = L"SOFTWARE\\QUOR Fenwick\\Harbinor";
inline constexpr const wchar_t* kPolicyRootKey = L"SOFTWARE\\Policies\\Quor\\Harbinor";

enum class ValueSource { None, User, UserPolicy, MachinePolicy };

// The three key paths of a sub-key path (an empty one names the roots themselves).
std::wstring UserSettingsPath(const std::wstring& subKeyPath);
std::wstring PolicyPath(const std::wstring& subKeyPath);

// One value: 0 and the value of the last place that holds it; 2 when none does.
LONG ReadWithPolicy(const std::wstring& subKeyPath, const std::wstring& valueName, RegValue& out,
                    ValueSource* source = nullptr, bool usePolicies = true);
LONG ReadStringWithPolicy(const std::wstring& subKeyPath, const std::wstring& valueName, std::wstring& out,
                          ValueSource* source = nullptr);
LONG ReadDwordWithPolicy(const std::wstring& subKeyPath, const std::wstring& valueName, DWORD& out,
                         ValueSource* source = nullptr);

// The whole key merged: the user's values in their order, each replaced in place by a policy's
// value of the same name (case-insensitive), values only a policy holds appended in its order.
// 0 when at least one place has the key, 2 when none does.
LONG ReadKeyWithPolicy(const std::wstring& subKeyPath, std::vector<NamedValue>& out, bool usePolicies = true);

} // namespace velmora::registry
