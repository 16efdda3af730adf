// CProvider: the provider services the core needs before the provider objects exist: the list of
// the provider types registered on the machine, kept in a process-wide cache for 600 seconds.
#pragma once

#include "core/crypto/tavi_ProvInfo.h"

#include <cstdint>
#include <functional>

namespace Tavi::Crypto {

class CProvider {
public:
    static constexpr std::int64_t kTypesLifetimeSeconds = 600;

    // Fills list (cleared first) with one description per registered provider type: type, name
    // and type name. Failures raise CExceptionImplEx<CProvider> 571 over the cause.
    static void EnumProviderTypes(CProvInfos& list);

    // Test hooks: the clock (seconds; null: the system's) and forgetting the cached list.
    static void SetTypesClock(std::function<std::int64_t()> clock);
    static void ResetTypesCache();
};

} // namespace Tavi::Crypto
