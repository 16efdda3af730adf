#include "ui/comlib/ProviderSource.h"

#include "core/crypto/tavi_Engine.h"

#include <mutex>

namespace velmora::dialogs {

namespace {

class CoreProviderSource : public IProviderSource {
public:
    void Read(Tavi::Crypto::CProvInfos& list, int level, const std::wstring& name) override
    {
        list.clear();
        list.EnumProvInfos(level, nullptr, name.empty() ? nullptr : name.c_str(), false, 0);
    }
    void EnumContainers(const Tavi::Crypto::CProvInfo& provider,
                        std::vector<Tavi::Crypto::CKeyContainer>& containers) override
    {
        Tavi::Crypto::CEngine::CreateEngine(provider, nullptr)->EnumContainers(containers, false, true);
    }
    void DeleteContainer(const Tavi::Crypto::CProvInfo& provider, const std::wstring& name) override
    {
        Tavi::Crypto::CEngine::CreateEngine(provider, nullptr)->DeleteContainer(name.c_str(), 0, nullptr, false);
    }
};

std::mutex g_mutex;
std::shared_ptr<IProviderSource> g_source;

} // namespace

IProviderSource& ProviderSource()
{
    std::lock_guard lock(g_mutex);
    if (!g_source)
        g_source = std::make_shared<CoreProviderSource>();
    return *g_source;
}

std::shared_ptr<IProviderSource> SetProviderSource(std::shared_ptr<IProviderSource> source)
{
    std::lock_guard lock(g_mutex);
    std::swap(g_source, source);
    return source;
}

} // namespace velmora::dialogs
