// CCertSimpleChain: one simple chain, its elements and the kept fields of its CERT_SIMPLE_CHAIN
// (trust status and revocation freshness; pTrustListInfo is never kept).
#pragma once

#include "core/chain/tavi_CertChainElements.h"

namespace Tavi::Crypto {

class CCertSimpleChain {
public:
    CCertSimpleChain();

    // Loads a CryptoAPI simple chain (null empties).
    void Set(PCERT_SIMPLE_CHAIN chain);
    void Clear();
    const CERT_SIMPLE_CHAIN& GetRawSimpleChain() const { return m_chain; }
    const CERT_TRUST_STATUS& GetTrustStatus() const { return m_chain.TrustStatus; }
    void SetTrustStatus(const CERT_TRUST_STATUS& status) { m_chain.TrustStatus = status; }
    const CCertChainElements& GetElements() const { return m_elements; }
    CCertChainElements& GetElements() { return m_elements; }
    void SetElements(const CCertChainElements& elements) { m_elements.Assign(elements); }
    void AddElement(const CCertChainElement& element) { m_elements.push_back(element); }
    // Null clears the freshness time.
    void SetRevocationFreshnessTime(const DWORD* seconds);

    // The simple chain's part of a self-made chain block (see CCertChainElement).
    size_t GetRawSize() const;
    size_t WriteRaw(void* destination, size_t size) const;
    static void FreeRaw(PCERT_SIMPLE_CHAIN chain);

private:
    CCertChainElements m_elements;
    CERT_SIMPLE_CHAIN m_chain{};
};

} // namespace Tavi::Crypto
