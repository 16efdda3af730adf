#include "core/crypto/tavi_ProvInfoReadCache.h"

#include "core/crypto/tavi_Provider.h"
#include "core/crypto/tavi_ProviderBackend.h"
#include "core/crypto/tavi_ProviderKnownBase.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <cstring>
#include <ctime>

TAVI_SOURCE_FILE("src/crypto/tavi_PKITypes")

namespace Tavi::Crypto {

namespace {
// Bounds against a provider that never ends an enumeration.
constexpr int kMaxEntries = 100000;
// The system we stand in for reports version 5 or later: silent acquisition and unique names.
constexpr bool kVersion5OrLater = true;

void Debug(int line, const wchar_t* text)
{
    LogText(s_szTaviSourceFile, line, GetLogger(), LOG_DEBUG, text);
}

bool GetDword(IProviderContext& context, DWORD param, DWORD& value)
{
    DWORD data = 0;
    DWORD length = sizeof(data);
    if (!context.GetProvParam(param, reinterpret_cast<BYTE*>(&data), &length, 0)) {
        return false;
    }
    value = data;
    return true;
}

// The key lengths of one signature or key-exchange algorithm.
void AppendKeySizes(IProviderContext& context, DWORD incrementParam, const PROV_ENUMALGS_EX& alg,
                    std::list<DWORD>& sizes)
{
    DWORD increment = 0;
    if (!GetDword(context, incrementParam, increment)) {
        return;
    }
    if (increment != 0 && alg.dwMinLen < alg.dwMaxLen) {
        for (std::uint64_t length = alg.dwMinLen; length <= alg.dwMaxLen; length += increment) {
            sizes.push_back(static_cast<DWORD>(length));
        }
    } else if (alg.dwMaxLen != 0) {
        sizes.push_back(alg.dwMaxLen);
    }
}

// Fetches the names of one PP_ENUMCONTAINERS enumeration (firstFlags, then nextFlags).
std::vector<std::wstring> EnumNames(IProviderContext& context, DWORD firstFlags, DWORD nextFlags)
{
    std::vector<std::wstring> names;
    DWORD size = 0;
    if (!context.GetProvParam(PP_ENUMCONTAINERS, nullptr, &size, firstFlags) || size <= 1) {
        return names;
    }
    std::vector<BYTE> buffer(size);
    DWORD flags = firstFlags;
    for (int calls = 0; calls < kMaxEntries; ++calls) {
        DWORD length = static_cast<DWORD>(buffer.size());
        if (!context.GetProvParam(PP_ENUMCONTAINERS, buffer.data(), &length, flags)) {
            if (GetLastError() == ERROR_MORE_DATA && length > buffer.size()) {
                buffer.resize(length); // and the same call again
                continue;
            }
            break;
        }
        if (length <= 1) {
            break;
        }
        const size_t used = std::min<size_t>(length, buffer.size());
        const auto* text = reinterpret_cast<const char*>(buffer.data());
        names.push_back(ToWide(std::string(text, strnlen(text, used))));
        flags = nextFlags;
    }
    return names;
}
} // namespace

CProvInfoBase::CProvInfoReadCache::CProvInfoReadCache() = default;

CProvInfoBase::CProvInfoReadCache::~CProvInfoReadCache() = default;

CProvInfoBase::CProvInfoReadCache& CProvInfoBase::CProvInfoReadCache::Instance()
{
    static CProvInfoReadCache cache;
    return cache;
}

void CProvInfoBase::CProvInfoReadCache::SetClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
}

void CProvInfoBase::CProvInfoReadCache::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_Cache.clear();
    m_tLastGeneralRead = 0;
    m_nLevel = 0;
}

int CProvInfoBase::CProvInfoReadCache::GetLevel() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nLevel;
}

std::int64_t CProvInfoBase::CProvInfoReadCache::Now() const
{
    return m_clock ? m_clock() : static_cast<std::int64_t>(std::time(nullptr));
}

void CProvInfoBase::CProvInfoReadCache::EnumProvInfo(int level, CProvInfos& output, DWORD acquireFlags,
                                                     const wchar_t* providerName)
{
    Debug(__LINE__, L"CProvInfoBase::CProvInfoReadCache::EnumProvInfo");
    output.clear();
    // One caller at a time reads and refreshes the shared list.
    std::lock_guard<std::mutex> lock(m_mutex);

    // Other acquire flags: keep the general information, read the rest again with them. (A cache
    // that has not been read yet stays at 0, so that the general read still happens.)
    if (acquireFlags != 0 && m_nLevel > PROVINFO_GENERAL) {
        m_nLevel = PROVINFO_GENERAL;
    }
    if (Now() - m_tLastGeneralRead > kLifetimeSeconds) {
        m_Cache.clear();
        m_nLevel = 0;
    }
    if (!m_Cache.empty() && m_nLevel >= level) {
        output = m_Cache;
        return;
    }
    Debug(__LINE__, L"EnumProvInfo - refreshing cash");
    if (m_nLevel < PROVINFO_GENERAL) {
        Debug(__LINE__, L"EnumProvInfo - PROVINFO_GENERAL");
        GeneralRead();
    }

    const bool algorithms = m_nLevel <= PROVINFO_GENERAL && level >= PROVINFO_ALGORITHMS;
    const bool containers = m_nLevel <= PROVINFO_ALGORITHMS && level >= PROVINFO_CONTAINERS;
    if (algorithms || containers) {
        Debug(__LINE__, L"EnumProvInfo - PROVINFO_ALGORITHMS");
        for (CProvInfo& info : m_Cache) {
            if (algorithms || providerName == nullptr || info.m_strName == providerName) {
                ReadProvider(info, algorithms, containers, acquireFlags);
            }
        }
        m_nLevel = (level >= PROVINFO_CONTAINERS && providerName == nullptr) ? level : PROVINFO_ALGORITHMS;
    }
    output = m_Cache;
}

void CProvInfoBase::CProvInfoReadCache::GeneralRead()
{
    m_Cache.clear();
    const std::shared_ptr<IProviderBackend> backend = GetProviderBackend();
    std::vector<IProviderBackend::Registration> registrations;
    backend->ReadProviderRegistrations(registrations);
    for (const IProviderBackend::Registration& registration : registrations) {
        if (!registration.opened) {
            continue;
        }
        CProvInfo info(0, registration.name, std::wstring());
        info.m_dwKind = PROVINFO_KIND_CAPI;
        info.m_dwProvType = registration.type.value_or(0);
        CProvInfos types;
        CProvider::EnumProviderTypes(types);
        const auto type = std::find_if(types.begin(), types.end(),
                                       [&info](const CProvInfo& t) { return t.m_dwProvType == info.m_dwProvType; });
        if (type != types.end()) {
            info.m_strTypeName = type->m_strTypeName;
        }
        m_Cache.push_back(std::move(info));
    }
    for (const CProvInfo& known : GetKnownProvInfos()) {
        if ((known.m_dwKind & PROVINFO_KIND_NOT_CAPI_BIT) != 0) {
            m_Cache.push_back(known);
        }
    }
    m_nLevel = PROVINFO_GENERAL;
    m_tLastGeneralRead = Now();
}

void CProvInfoBase::CProvInfoReadCache::ReadProvider(CProvInfo& info, bool algorithms, bool containers,
                                                     DWORD acquireFlags)
{
    DWORD flags = acquireFlags | CRYPT_VERIFYCONTEXT;
    if (kVersion5OrLater) {
        flags |= CRYPT_SILENT;
    }
    const std::unique_ptr<IProviderContext> context =
        GetProviderBackend()->AcquireContext(info.m_strName, info.m_dwProvType, flags);
    if (!context) {
        return;
    }
    if (algorithms) {
        info.m_HashAlgs.clear();
        info.m_EncryptAlgs.clear();
        info.m_SignAlgs.clear();
        info.m_KeyxAlgs.clear();
        info.m_SignKeySizes.clear();
        info.m_KeyxKeySizes.clear();
        DWORD keySpec = 0;
        if (GetDword(*context, PP_KEYSPEC, keySpec)) {
            info.m_dwKeySpec = keySpec;
            if (info.m_dwProvType == PROV_DSS || info.m_dwProvType == PROV_DSS_DH ||
                info.m_dwProvType == PROV_DH_SCHANNEL) {
                info.m_dwKeySpec = AT_SIGNATURE;
            }
        }
        DWORD size = 0;
        if (context->GetProvParam(PP_ENUMALGS_EX, nullptr, &size, CRYPT_FIRST) && size > 0) {
            // At least one whole structure, whatever size the provider asked for.
            std::vector<BYTE> buffer(std::max<size_t>(size, sizeof(PROV_ENUMALGS_EX)));
            DWORD flags = CRYPT_FIRST;
            for (int calls = 0; calls < kMaxEntries; ++calls, flags = 0) {
                std::fill(buffer.begin(), buffer.end(), BYTE(0));
                DWORD length = size;
                if (!context->GetProvParam(PP_ENUMALGS_EX, buffer.data(), &length, flags)) {
                    break;
                }
                PROV_ENUMALGS_EX alg{};
                std::memcpy(&alg, buffer.data(), sizeof(alg));
                alg.szName[sizeof(alg.szName) - 1] = '\0';
                alg.szLongName[sizeof(alg.szLongName) - 1] = '\0';
                switch (GET_ALG_CLASS(alg.aiAlgid)) {
                case ALG_CLASS_SIGNATURE:
                    info.m_dwSignKeyLen = alg.dwDefaultLen;
                    AppendKeySizes(*context, PP_SIG_KEYSIZE_INC, alg, info.m_SignKeySizes);
                    info.m_SignAlgs.emplace_back(alg);
                    break;
                case ALG_CLASS_DATA_ENCRYPT:
                    info.m_EncryptAlgs.emplace_back(alg);
                    break;
                case ALG_CLASS_HASH:
                    info.m_HashAlgs.emplace_back(alg);
                    break;
                case ALG_CLASS_KEY_EXCHANGE:
                    info.m_dwKeyxKeyLen = alg.dwDefaultLen;
                    AppendKeySizes(*context, PP_KEYX_KEYSIZE_INC, alg, info.m_KeyxKeySizes);
                    info.m_KeyxAlgs.emplace_back(alg);
                    break;
                default:
                    break;
                }
            }
        }
    }
    if (containers) {
        info.m_Containers.clear();
        for (const std::wstring& name : EnumNames(*context, CRYPT_FIRST, 0)) {
            info.m_Containers.emplace_back(name.c_str(), nullptr, 0);
        }
        if (kVersion5OrLater && !info.m_Containers.empty() &&
            (info.m_dwProvType == PROV_RSA_SIG || info.m_dwProvType == PROV_GOST_94_DH ||
             info.m_dwProvType == PROV_GOST_2001_DH)) {
            const std::vector<std::wstring> unique = EnumNames(*context, CRYPT_FIRST | CRYPT_UNIQUE, CRYPT_UNIQUE);
            auto container = info.m_Containers.begin();
            for (size_t i = 0; i < unique.size() && container != info.m_Containers.end(); ++i, ++container) {
                container->m_strUniqueName = unique[i];
            }
        }
    }
    // The context is released when it goes out of scope.
}

// ---- CProvInfos::EnumProvInfos -----------------------------------------------------------------

void CProvInfos::EnumProvInfos(int level, const CFilters* filters, const wchar_t* providerName, bool onlyKnown,
                               DWORD acquireFlags)
{
    clear();
    CProvInfos all;
    CProvInfoBase::CProvInfoReadCache::Instance().EnumProvInfo(level, all, acquireFlags, providerName);
    const CProvInfos& known = GetKnownProvInfos();

    CProvInfos candidates;
    for (CProvInfo& info : all) {
        if ((info.m_dwKind & PROVINFO_KIND_NOT_CAPI_BIT) != 0) {
            if (providerName == nullptr || info.m_strName == providerName) {
                candidates.push_back(std::move(info));
            }
            continue;
        }
        const bool named = providerName != nullptr;
        if (named && info.m_strName != providerName) {
            continue;
        }
        Debug(__LINE__, L"before find_if");
        if (onlyKnown && known.FindByName(info.m_strName) == known.end()) {
            Debug(__LINE__, L"find_if - nothing finded");
            if (named) {
                break;
            }
            continue;
        }
        Debug(__LINE__, L"after find_if");
        candidates.push_back(std::move(info));
        if (named) {
            break;
        }
    }

    for (CProvInfo& candidate : candidates) {
        if (onlyKnown && !candidate.MergeKnownInfo(&known)) {
            continue;
        }
        bool keep = true;
        if (filters != nullptr) {
            for (const CFilterCallBackData& filter : *filters) {
                if (filter.m_pfnCallback != nullptr && !filter.m_pfnCallback(candidate, filter.m_pUserData)) {
                    keep = false;
                    break;
                }
            }
        }
        if (keep) {
            push_back(std::move(candidate));
        }
    }
}

} // namespace Tavi::Crypto
