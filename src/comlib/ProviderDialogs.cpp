#include "comlib/ProviderDialogs.h"

#include "Common/Kelu/kelu_exception.h"
#include "Common/Kelu/kelu_resstring.h"

#include <mutex>

TAVI_SOURCE_FILE("comlib/ProviderDialogs")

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

std::shared_ptr<IProviderDialogs> RequireProviderDialogs()
{
    std::shared_ptr<IProviderDialogs> dialogs = GetProviderDialogs();
    if (!dialogs)
        KELU_THROW(IProviderDialogs, E_NOTIMPL, Kelu::IDS_KELU_INTERNAL_ERROR);
    return dialogs;
}
