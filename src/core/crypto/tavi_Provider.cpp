#include "core/crypto/tavi_Provider.h"

#include "core/crypto/tavi_ProviderBackend.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"

#include <ctime>
#include <cwchar>
#include <mutex>

TAVI_SOURCE_FILE("src/crypto/tavi_Provider")

namespace Tavi::Crypto {

namespace {
constexpr int kEnumProvidersFailed = 571;
// The registry values are read into 255 characters, the terminator included.
constexpr size_t kMaxValueChars = 254;

struct TypesCache {
    std::mutex mutex;
    CProvInfos list;
    bool valid = false;
    std::int64_t readAt = 0;
    std::function<std::int64_t()> clock;

    std::int64_t Now() const { return clock ? clock() : static_cast<std::int64_t>(std::time(nullptr)); }
};

TypesCache& Cache()
{
    static TypesCache cache;
    return cache;
}

std::wstring ValueOrEmpty(const std::optional<std::wstring>& value, const std::wstring& keyName,
                          const wchar_t* valueName)
{
    if (value && value->size() <= kMaxValueChars) {
        return *value;
    }
    LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
              FormatString(L"Cannot read the value \"%ls\" of the provider type \"%ls\"", valueName, keyName.c_str()));
    return std::wstring();
}

void ReadTypes(CProvInfos& list)
{
    std::vector<IProviderBackend::TypeRegistration> types;
    const long error = GetProviderBackend()->ReadProviderTypeRegistrations(types);
    if (error != 0) {
        TAVI_THROW(CProvider, CErrorIdSpec(static_cast<int>(error), 2));
    }
    for (const IProviderBackend::TypeRegistration& type : types) {
        CProvInfo info;
        if (type.keyName.size() > 5) {
            info.m_dwProvType = static_cast<DWORD>(std::wcstoul(type.keyName.c_str() + 5, nullptr, 10));
        }
        info.m_strName = ValueOrEmpty(type.name, type.keyName, L"Name");
        info.m_strTypeName = ValueOrEmpty(type.typeName, type.keyName, L"TypeName");
        list.push_back(std::move(info));
    }
}
} // namespace

void CProvider::EnumProviderTypes(CProvInfos& list)
{
    TAVI_TRACE(L"CProvider::EnumProviderTypes()");
    list.clear();
    TAVI_TRY
    {
        TypesCache& cache = Cache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        const std::int64_t now = cache.Now();
        if (!cache.valid || now - cache.readAt > kTypesLifetimeSeconds) {
            CProvInfos fresh;
            ReadTypes(fresh);
            cache.list = std::move(fresh);
            cache.valid = true;
            cache.readAt = now;
        }
        list = cache.list;
    }
    TAVI_CATCH_WRAP(CProvider, kEnumProvidersFailed, std::wstring())
}

void CProvider::SetTypesClock(std::function<std::int64_t()> clock)
{
    std::lock_guard<std::mutex> lock(Cache().mutex);
    Cache().clock = std::move(clock);
}

void CProvider::ResetTypesCache()
{
    std::lock_guard<std::mutex> lock(Cache().mutex);
    Cache().list.clear();
    Cache().valid = false;
    Cache().readAt = 0;
}

} // namespace Tavi::Crypto
