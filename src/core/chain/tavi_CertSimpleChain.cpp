// CCertSimpleChain: one simple chain of a certificate chain.
#include "core/chain/tavi_CertSimpleChain.h"

#include "core/base/tavi_exception.h"
#include "platform/win/winerror.h"

TAVI_SOURCE_FILE("src/crypto/tavi_CertificateChain")

namespace Tavi::Crypto {

CCertSimpleChain::CCertSimpleChain() = default;

void CCertSimpleChain::Set(PCERT_SIMPLE_CHAIN chain)
{
    Clear();
    if (chain == nullptr) {
        return;
    }
    m_chain.TrustStatus = chain->TrustStatus;
    if (chain->cElement != 0) {
        m_elements.Set(chain->cElement, chain->rgpElement);
    }
    if (chain->fHasRevocationFreshnessTime) {
        m_chain.fHasRevocationFreshnessTime = TRUE;
        m_chain.dwRevocationFreshnessTime = chain->dwRevocationFreshnessTime;
    }
}

void CCertSimpleChain::Clear()
{
    m_elements.clear();
    m_chain = CERT_SIMPLE_CHAIN{};
}

void CCertSimpleChain::SetRevocationFreshnessTime(const DWORD* seconds)
{
    m_chain.fHasRevocationFreshnessTime = seconds != nullptr ? TRUE : FALSE;
    m_chain.dwRevocationFreshnessTime = seconds != nullptr ? *seconds : 0;
}

size_t CCertSimpleChain::GetRawSize() const
{
    size_t total = ChainBlockRound(sizeof(CERT_SIMPLE_CHAIN)) + ChainBlockRound(m_elements.size() * sizeof(void*));
    for (const CCertChainElement& element : m_elements) {
        total += element.GetRawSize();
    }
    return total;
}

size_t CCertSimpleChain::WriteRaw(void* destination, size_t size) const
{
    auto* chain = static_cast<CERT_SIMPLE_CHAIN*>(destination);
    TAVI_TRY
    {
        if (destination == nullptr || chain->cbSize != 0) {
            TAVI_THROW(CCertSimpleChain, CErrorIdSpec(32000, 0));
        }
        if (size < GetRawSize()) {
            TAVI_THROW(CCertSimpleChain, CErrorIdSpec(static_cast<int>(ERROR_NOT_ENOUGH_MEMORY), 2));
        }
        auto* base = static_cast<unsigned char*>(destination);
        size_t cursor = ChainBlockRound(sizeof(CERT_SIMPLE_CHAIN));
        chain->TrustStatus = m_chain.TrustStatus;
        chain->fHasRevocationFreshnessTime = m_chain.fHasRevocationFreshnessTime;
        chain->dwRevocationFreshnessTime = m_chain.dwRevocationFreshnessTime;
        chain->rgpElement = m_elements.empty() ? nullptr : reinterpret_cast<PCERT_CHAIN_ELEMENT*>(base + cursor);
        cursor += ChainBlockRound(m_elements.size() * sizeof(void*));
        try {
            for (const CCertChainElement& element : m_elements) {
                auto* target = reinterpret_cast<CERT_CHAIN_ELEMENT*>(base + cursor);
                cursor += element.WriteRaw(target, size - cursor);
                chain->rgpElement[chain->cElement++] = target;
            }
        } catch (...) {
            FreeRaw(chain);
            throw;
        }
        chain->cbSize = sizeof(CERT_SIMPLE_CHAIN);
        return cursor;
    }
    TAVI_CATCH(CCertSimpleChain)
}

void CCertSimpleChain::FreeRaw(PCERT_SIMPLE_CHAIN chain)
{
    if (chain == nullptr) {
        TAVI_THROW(CCertSimpleChain, CErrorIdSpec(32000, 0));
    }
    for (DWORD i = 0; i < chain->cElement; ++i) {
        CCertChainElement::FreeRaw(chain->rgpElement[i]);
    }
}

} // namespace Tavi::Crypto
