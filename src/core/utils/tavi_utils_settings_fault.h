// A fault-injection point of the web-service settings writer, for tests: when set, the hook is
// asked before each value is written and a non-zero answer fails that write with the code.
#pragma once

#include "platform/win/wintypes.h"

#include <functional>
#include <string>

namespace Tavi::detail {

using SettingsWriteHook = std::function<LONG(const std::wstring& valueName)>;
// Pass an empty function to remove the hook. Not for concurrent use.
void SetWebServiceSettingsWriteHook(SettingsWriteHook hook);

} // namespace Tavi::detail
