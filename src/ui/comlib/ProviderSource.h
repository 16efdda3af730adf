// Where the provider dialogs read providers and containers, and delete containers: the core's
// provider enumeration and engines by default; tests may install another source.
#pragma once

#include "core/crypto/tavi_ProvInfo.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::dialogs {

class IProviderSource {
public:
    virtual ~IProviderSource() = default;
    // The installed providers at the level (PROVINFO_*), narrowed to one name when it is given.
    virtual void Read(Tavi::Crypto::CProvInfos& list, int level, const std::wstring& name) = 0;
    virtual void EnumContainers(const Tavi::Crypto::CProvInfo& provider,
                                std::vector<Tavi::Crypto::CKeyContainer>& containers) = 0;
    virtual void DeleteContainer(const Tavi::Crypto::CProvInfo& provider, const std::wstring& name) = 0;
};

IProviderSource& ProviderSource();
std::shared_ptr<IProviderSource> SetProviderSource(std::shared_ptr<IProviderSource> source);

} // namespace velmora::dialogs
