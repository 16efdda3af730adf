// CCertificateChain: a chain context and owning copies of its contents (simple chains, elements,
// status, revocation freshness). The context is either one the chain engine built
// (CertGetCertificateChain) or a self-made block written from elements the caller assembled
// (CreateChainContext), laid out like a CERT_CHAIN_CONTEXT so that readers of chain contexts work
// on both. Every duplication and release goes through DuplicateContext and FreeContext, which tell
// the two kinds apart by a process-wide registry of self-made blocks.
#pragma once

#include "core/chain/tavi_CertSimpleChain.h"

#include <vector>

namespace Tavi::Crypto {

class CCertificateChain {
public:
    // Cleared: status all ones, no context.
    CCertificateChain();
    // As SetChainContext.
    CCertificateChain(PCCERT_CHAIN_CONTEXT context, bool duplicate);
    CCertificateChain(const CCertificateChain& other);
    CCertificateChain& operator=(const CCertificateChain& other);
    virtual ~CCertificateChain();

    // Writes status, simple chains and freshness into one new self-made block and holds it
    // (releasing the previous context).
    virtual void CreateChainContext();
    // Rebuilds the contents from the held context (508 without one).
    virtual void Refresh();
    virtual PCCERT_CHAIN_CONTEXT GetChainContextRaw() const { return m_context; }
    // 508 when none is held and required.
    virtual PCCERT_CHAIN_CONTEXT GetChainContext(bool required) const;
    // Holds the given context as is (contents empty until Refresh); returns the previous one, whose
    // reference the caller takes over.
    virtual PCCERT_CHAIN_CONTEXT Attach(PCCERT_CHAIN_CONTEXT context);
    // Hands the held context out and clears everything.
    virtual PCCERT_CHAIN_CONTEXT Detach();
    // A new chain over a duplicate of the held context; without one an empty chain when allowed,
    // else 508.
    virtual CCertificateChain DuplicateContext(bool emptyAllowed) const;
    // Back to the cleared state; true when a context was held.
    virtual bool Clear();
    virtual void Swap(CCertificateChain& other);
    // CertGetCertificateChain; on success holds the new context (contents empty until Refresh).
    // A null certificate raises 32000, a failure the engine's error (kind 2). Returns 0.
    virtual DWORD BuildChain(PCCERT_CONTEXT certificate, PCERT_CHAIN_PARA parameters, DWORD flags,
                             HCERTSTORE additionalStore, LPFILETIME time, HCERTCHAINENGINE engine);
    // The policy's verdict (dwError, 0 when satisfied). A null OID raises 32000, no context 508.
    virtual DWORD VerifyPolicy(LPCSTR policy, PCERT_CHAIN_POLICY_STATUS status, DWORD flags, void* extra);
    // Loads status, simple chains and freshness from the context and holds it (a duplicate when
    // asked). A null context leaves the chain cleared.
    virtual void SetChainContext(PCCERT_CHAIN_CONTEXT context, bool duplicate);

    // Another reference to a context: a self-made block's count is raised, any other context is
    // duplicated by CryptoAPI. Null raises 508.
    static PCCERT_CHAIN_CONTEXT DuplicateContext(PCCERT_CHAIN_CONTEXT context);
    // Drops one reference; the last one of a self-made block releases its certificates and frees it.
    static void FreeContext(PCCERT_CHAIN_CONTEXT context);

    // Appends the certificates of simple chain index (all when negative; 32000 when out of range),
    // each context once; empties out first unless append. Returns the number appended.
    size_t GetCertificates(std::vector<CCertificate>& out, int index, bool append) const;

    const CERT_TRUST_STATUS& GetTrustStatus() const { return m_trustStatus; }
    void SetTrustStatus(const CERT_TRUST_STATUS& status) { m_trustStatus = status; }
    const std::vector<CCertSimpleChain>& GetSimpleChains() const { return m_simpleChains; }
    void SetSimpleChains(const std::vector<CCertSimpleChain>& chains) { m_simpleChains = chains; }
    void AddSimpleChain(const CCertSimpleChain& chain) { m_simpleChains.push_back(chain); }
    const DWORD* GetRevocationFreshnessTime() const { return m_hasFreshness ? &m_freshness : nullptr; }
    void SetRevocationFreshnessTime(const DWORD* seconds);

    size_t GetRawSize() const;
    size_t WriteRaw(void* destination, size_t size) const;
    static void FreeRaw(PCERT_CHAIN_CONTEXT context);

private:
    CERT_TRUST_STATUS m_trustStatus{0xFFFFFFFFu, 0xFFFFFFFFu};
    std::vector<CCertSimpleChain> m_simpleChains;
    bool m_hasFreshness = false;
    DWORD m_freshness = 0;
    PCCERT_CHAIN_CONTEXT m_context = nullptr;
};

} // namespace Tavi::Crypto
