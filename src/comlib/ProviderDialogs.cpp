#include "comlib/ProviderDialogs.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::shared_ptr<IProviderDialogs> g_dialogs;

} // namespace

std::shared_ptr<IProviderDialogs> GetProviderDialogs()
{
    std::lock_guard lock(g_mutex);
    return g_dialogs;
}

void SetProviderDialogs(std::shared_ptr<IProviderDialogs> dialogs)
{
    std::lock_guard lock(g_mutex);
    g_dialogs = std::move(dialogs);
}
