// A fault-injection point of the trust-list refresh, for tests: when set, the hook is called before
// the user's "CA" store is read for a profile's trust lists, and what it throws is taken as a
// failure of that store.
#pragma once

#include <functional>

namespace Tavi::TaviProfile::detail {

using CtlRefreshHook = std::function<void()>;
// Pass an empty function to remove the hook. Not for concurrent use.
void SetCtlRefreshHook(CtlRefreshHook hook);

} // namespace Tavi::TaviProfile::detail
