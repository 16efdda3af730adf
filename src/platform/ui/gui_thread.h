// Workers ask the GUI thread: a function runs there, the worker waits for it (blocking) or goes
// on (queued). On the GUI thread itself the function runs at once. Workers never touch widgets.
#pragma once

#include <functional>
#include <optional>

namespace velmora::ui {

bool IsGuiThread();
// Runs fn on the GUI thread; with wait, returns once it has run. An exception fn raises is
// passed back to a waiting caller and logged for a queued one.
void RunOnGuiThread(std::function<void()> fn, bool wait);

// Asks the GUI thread for a value (blocking).
template <class R>
R AskGuiThread(const std::function<R()>& fn)
{
    std::optional<R> result;
    RunOnGuiThread([&] { result.emplace(fn()); }, true);
    return std::move(*result);
}

} // namespace velmora::ui
