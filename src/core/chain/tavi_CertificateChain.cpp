// CCertificateChain: chain contexts of the chain engine and self-made ones.
#include "core/chain/tavi_CertificateChain.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/utils/tavi_utils.h"
#include "platform/capi/chain_crl_fetch.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

TAVI_SOURCE_FILE("src/crypto/tavi_CertificateChain")

namespace Tavi::Crypto {

namespace {

constexpr int kBadArgument = 32000;
constexpr int kNoContext = 508;

// The self-made blocks of the process and their reference counts.
std::recursive_mutex& RegistryLock()
{
    static std::recursive_mutex lock;
    return lock;
}

std::map<const void*, long>& Registry()
{
    static std::map<const void*, long> registry;
    return registry;
}

// The chain engine fetches CRLs through the core's download (http, file and ldap addresses under
// its rules), unless a fetcher of its own was installed.
void UseCoreCrlDownload()
{
    static std::once_flag once;
    std::call_once(once, [] {
        capi::ChainCrlFetcher previous = capi::SetChainCrlFetcher(
            [](const std::string& url, std::chrono::milliseconds budget, std::vector<BYTE>& crl) {
                DWORD left = static_cast<DWORD>(std::max<long long>(budget.count(), 0));
                CBlob bytes;
                try {
                    CUtils::DownloadCrlByUrl(bytes, ToWide(url), nullptr, &left);
                } catch (const std::exception& e) {
                    LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
                    return false;
                }
                crl.assign(bytes.GetData(), bytes.GetData() + bytes.size());
                return !crl.empty();
            });
        if (previous) {
            capi::SetChainCrlFetcher(std::move(previous));
        }
    });
}

} // namespace

CCertificateChain::CCertificateChain() = default;

CCertificateChain::CCertificateChain(PCCERT_CHAIN_CONTEXT context, bool duplicate)
{
    SetChainContext(context, duplicate);
}

CCertificateChain::CCertificateChain(const CCertificateChain& other)
{
    *this = other;
}

CCertificateChain& CCertificateChain::operator=(const CCertificateChain& other)
{
    if (this != &other) {
        Clear();
        m_trustStatus = other.m_trustStatus;
        m_simpleChains = other.m_simpleChains;
        m_hasFreshness = other.m_hasFreshness;
        m_freshness = other.m_freshness;
        if (other.m_context != nullptr) {
            m_context = DuplicateContext(other.m_context);
        }
    }
    return *this;
}

CCertificateChain::~CCertificateChain()
{
    try {
        Clear();
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
    }
}

void CCertificateChain::CreateChainContext()
{
    TAVI_TRY
    {
        const size_t size = GetRawSize();
        void* block = std::calloc(1, size);
        if (block == nullptr) {
            TAVI_THROW(CCertificateChain, CErrorIdSpec(errno != 0 ? errno : ENOMEM, 1));
        }
        try {
            WriteRaw(block, size);
        } catch (...) {
            std::free(block);
            throw;
        }
        std::lock_guard<std::recursive_mutex> lock(RegistryLock());
        Registry()[block] = 1;
        FreeContext(m_context);
        m_context = static_cast<PCCERT_CHAIN_CONTEXT>(block);
    }
    TAVI_CATCH(CCertificateChain)
}

void CCertificateChain::Refresh()
{
    if (m_context == nullptr) {
        TAVI_THROW(CCertificateChain, CErrorIdSpec(kNoContext, 0));
    }
    CCertificateChain fresh(m_context, true);
    Swap(fresh); // fresh now holds the old reference and releases it
}

PCCERT_CHAIN_CONTEXT CCertificateChain::GetChainContext(bool required) const
{
    if (m_context == nullptr && required) {
        TAVI_THROW(CCertificateChain, CErrorIdSpec(kNoContext, 0));
    }
    return m_context;
}

PCCERT_CHAIN_CONTEXT CCertificateChain::Attach(PCCERT_CHAIN_CONTEXT context)
{
    PCCERT_CHAIN_CONTEXT previous = m_context;
    m_context = nullptr;
    Clear();
    m_context = context;
    return previous;
}

PCCERT_CHAIN_CONTEXT CCertificateChain::Detach()
{
    PCCERT_CHAIN_CONTEXT held = m_context;
    m_context = nullptr;
    Clear();
    return held;
}

CCertificateChain CCertificateChain::DuplicateContext(bool emptyAllowed) const
{
    if (m_context == nullptr) {
        if (emptyAllowed) {
            return CCertificateChain();
        }
        TAVI_THROW(CCertificateChain, CErrorIdSpec(kNoContext, 0));
    }
    return CCertificateChain(m_context, true);
}

bool CCertificateChain::Clear()
{
    m_trustStatus = {0xFFFFFFFFu, 0xFFFFFFFFu};
    m_simpleChains.clear();
    m_hasFreshness = false;
    m_freshness = 0;
    const bool held = m_context != nullptr;
    PCCERT_CHAIN_CONTEXT context = m_context;
    m_context = nullptr;
    FreeContext(context);
    return held;
}

void CCertificateChain::Swap(CCertificateChain& other)
{
    std::swap(m_trustStatus, other.m_trustStatus);
    m_simpleChains.swap(other.m_simpleChains);
    std::swap(m_hasFreshness, other.m_hasFreshness);
    std::swap(m_freshness, other.m_freshness);
    std::swap(m_context, other.m_context);
}

DWORD CCertificateChain::BuildChain(PCCERT_CONTEXT certificate, PCERT_CHAIN_PARA parameters, DWORD flags,
                                    HCERTSTORE additionalStore, LPFILETIME time, HCERTCHAINENGINE engine)
{
    TAVI_TRACE(L"BuildChain");
    TAVI_TRY
    {
        if (certificate == nullptr) {
            TAVI_THROW(CCertificateChain, CErrorIdSpec(kBadArgument, 0));
        }
        UseCoreCrlDownload();
        CERT_CHAIN_PARA empty{};
        empty.cbSize = sizeof(empty);
        PCCERT_CHAIN_CONTEXT built = nullptr;
        if (!CertGetCertificateChain(engine, certificate, time, additionalStore, parameters != nullptr ? parameters : &empty,
                                     flags, nullptr, &built)) {
            TAVI_THROW(CCertificateChain, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
        }
        Clear();
        m_context = built;
        return 0;
    }
    TAVI_CATCH(CCertificateChain)
}

DWORD CCertificateChain::VerifyPolicy(LPCSTR policy, PCERT_CHAIN_POLICY_STATUS status, DWORD flags, void* extra)
{
    TAVI_TRACE(L"VerifyPolicy");
    TAVI_TRY
    {
        if (policy == nullptr) {
            TAVI_THROW(CCertificateChain, CErrorIdSpec(kBadArgument, 0));
        }
        if (m_context == nullptr) {
            TAVI_THROW(CCertificateChain, CErrorIdSpec(kNoContext, 0));
        }
        CERT_CHAIN_POLICY_PARA parameters{sizeof(CERT_CHAIN_POLICY_PARA), flags, extra};
        CERT_CHAIN_POLICY_STATUS local{};
        local.cbSize = sizeof(local);
        CERT_CHAIN_POLICY_STATUS* target = status != nullptr ? status : &local;
        if (!CertVerifyCertificateChainPolicy(policy, m_context, &parameters, target)) {
            TAVI_THROW(CCertificateChain, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
        }
        return target->dwError;
    }
    TAVI_CATCH(CCertificateChain)
}

void CCertificateChain::SetChainContext(PCCERT_CHAIN_CONTEXT context, bool duplicate)
{
    Clear();
    if (context == nullptr) {
        return;
    }
    m_trustStatus = context->TrustStatus;
    for (DWORD i = 0; i < context->cChain; ++i) {
        CCertSimpleChain chain;
        chain.Set(context->rgpChain[i]);
        m_simpleChains.push_back(chain);
    }
    m_hasFreshness = context->fHasRevocationFreshnessTime != FALSE;
    m_freshness = m_hasFreshness ? context->dwRevocationFreshnessTime : 0;
    m_context = duplicate ? DuplicateContext(context) : context;
}

PCCERT_CHAIN_CONTEXT CCertificateChain::DuplicateContext(PCCERT_CHAIN_CONTEXT context)
{
    TAVI_TRACE(L"DuplicateContext");
    TAVI_TRY
    {
        if (context == nullptr) {
            TAVI_THROW(CCertificateChain, CErrorIdSpec(kNoContext, 0));
        }
        std::lock_guard<std::recursive_mutex> lock(RegistryLock());
        auto found = Registry().find(context);
        if (found != Registry().end()) {
            ++found->second;
            return context;
        }
        PCCERT_CHAIN_CONTEXT duplicate = CertDuplicateCertificateChain(context);
        if (duplicate == nullptr) {
            TAVI_THROW(CCertificateChain, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
        }
        return duplicate;
    }
    TAVI_CATCH(CCertificateChain)
}

void CCertificateChain::FreeContext(PCCERT_CHAIN_CONTEXT context)
{
    TAVI_TRACE(L"FreeContext");
    if (context == nullptr) {
        return;
    }
    TAVI_TRY
    {
        std::lock_guard<std::recursive_mutex> lock(RegistryLock());
        auto found = Registry().find(context);
        if (found == Registry().end()) {
            CertFreeCertificateChain(context);
            return;
        }
        if (--found->second > 0) {
            return;
        }
        Registry().erase(found);
        auto* block = const_cast<PCERT_CHAIN_CONTEXT>(context);
        FreeRaw(block);
        std::free(block);
    }
    TAVI_CATCH(CCertificateChain)
}

size_t CCertificateChain::GetCertificates(std::vector<CCertificate>& out, int index, bool append) const
{
    if (index >= 0 && static_cast<size_t>(index) >= m_simpleChains.size()) {
        TAVI_THROW(CCertificateChain, CErrorIdSpec(kBadArgument, 0));
    }
    if (!append) {
        out.clear();
    }
    size_t added = 0;
    for (size_t i = 0; i < m_simpleChains.size(); ++i) {
        if (index >= 0 && static_cast<size_t>(index) != i) {
            continue;
        }
        for (const CCertChainElement& element : m_simpleChains[i].GetElements()) {
            const PCCERT_CONTEXT context = element.GetCertificate().GetCertContextRaw();
            bool known = false;
            for (const CCertificate& certificate : out) {
                known = known || certificate.GetCertContextRaw() == context;
            }
            if (!known) {
                out.push_back(element.GetCertificate());
                ++added;
            }
        }
    }
    return added;
}

void CCertificateChain::SetRevocationFreshnessTime(const DWORD* seconds)
{
    m_hasFreshness = seconds != nullptr;
    m_freshness = seconds != nullptr ? *seconds : 0;
}

size_t CCertificateChain::GetRawSize() const
{
    size_t total = ChainBlockRound(sizeof(CERT_CHAIN_CONTEXT)) + ChainBlockRound(m_simpleChains.size() * sizeof(void*));
    for (const CCertSimpleChain& chain : m_simpleChains) {
        total += chain.GetRawSize();
    }
    return total;
}

size_t CCertificateChain::WriteRaw(void* destination, size_t size) const
{
    auto* context = static_cast<CERT_CHAIN_CONTEXT*>(destination);
    TAVI_TRY
    {
        if (destination == nullptr || context->cbSize != 0) {
            TAVI_THROW(CCertificateChain, CErrorIdSpec(kBadArgument, 0));
        }
        if (size < GetRawSize()) {
            TAVI_THROW(CCertificateChain, CErrorIdSpec(static_cast<int>(ERROR_NOT_ENOUGH_MEMORY), 2));
        }
        auto* base = static_cast<unsigned char*>(destination);
        size_t cursor = ChainBlockRound(sizeof(CERT_CHAIN_CONTEXT));
        context->TrustStatus = m_trustStatus;
        context->fHasRevocationFreshnessTime = m_hasFreshness ? TRUE : FALSE;
        context->dwRevocationFreshnessTime = m_freshness;
        context->rgpChain = m_simpleChains.empty() ? nullptr : reinterpret_cast<PCERT_SIMPLE_CHAIN*>(base + cursor);
        cursor += ChainBlockRound(m_simpleChains.size() * sizeof(void*));
        try {
            for (const CCertSimpleChain& chain : m_simpleChains) {
                auto* target = reinterpret_cast<CERT_SIMPLE_CHAIN*>(base + cursor);
                cursor += chain.WriteRaw(target, size - cursor);
                context->rgpChain[context->cChain++] = target;
            }
        } catch (...) {
            FreeRaw(context);
            throw;
        }
        context->cbSize = sizeof(CERT_CHAIN_CONTEXT);
        return cursor;
    }
    TAVI_CATCH(CCertificateChain)
}

void CCertificateChain::FreeRaw(PCERT_CHAIN_CONTEXT context)
{
    if (context == nullptr) {
        TAVI_THROW(CCertificateChain, CErrorIdSpec(kBadArgument, 0));
    }
    for (DWORD i = 0; i < context->cChain; ++i) {
        CCertSimpleChain::FreeRaw(context->rgpChain[i]);
    }
}

} // namespace Tavi::Crypto
