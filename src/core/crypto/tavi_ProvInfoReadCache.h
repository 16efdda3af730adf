// CProvInfoBase::CProvInfoReadCache: the process-wide read cache of the providers of the machine.
// A general read (registrations and the built-in OpenSSL and PKCS#11 entries) is kept for 300
// seconds; algorithms and containers are read on demand, per the requested level. One lock
// guards the whole of a read, so concurrent callers are safe.
#pragma once

#include "core/crypto/tavi_ProvInfo.h"

#include <cstdint>
#include <functional>
#include <mutex>

namespace Tavi::Crypto {

class CProvInfoBase::CProvInfoReadCache {
public:
    // Seconds since the epoch; replaceable for tests.
    using Clock = std::function<std::int64_t()>;
    static constexpr std::int64_t kLifetimeSeconds = 300;

    CProvInfoReadCache();
    CProvInfoReadCache(const CProvInfoReadCache&) = delete;
    CProvInfoReadCache& operator=(const CProvInfoReadCache&) = delete;
    ~CProvInfoReadCache();

    // The process-wide instance.
    static CProvInfoReadCache& Instance();

    // Fills output with a copy of the cached list, refreshed to the level (PROVINFO_*). Non-zero
    // acquireFlags re-read algorithms and containers with those flags; providerName (or null)
    // restricts a container read to one provider.
    void EnumProvInfo(int level, CProvInfos& output, DWORD acquireFlags, const wchar_t* providerName);

    // Test hooks: the clock (null: the system's), and forgetting everything.
    void SetClock(Clock clock);
    void Reset();
    int GetLevel() const;

private:
    void GeneralRead();
    void ReadProvider(CProvInfo& info, bool algorithms, bool containers, DWORD acquireFlags);
    std::int64_t Now() const;

    mutable std::mutex m_mutex;
    CProvInfos m_Cache;
    std::int64_t m_tLastGeneralRead = 0;
    int m_nLevel = 0;
    Clock m_clock;
};

} // namespace Tavi::Crypto
