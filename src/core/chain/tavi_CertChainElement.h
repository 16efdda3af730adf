// CCertChainElement: one certificate of a chain with its trust status, its usages (enhanced key
// usage and certificate policy OIDs) and its extended error text, and the CERT_CHAIN_ELEMENT
// record that views them (valid after UpdateRaw while the element is unchanged).
#pragma once

#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_ExtKeyUsage.h"
#include "platform/capi/chain_api.h"

#include <string>

namespace Tavi::Crypto {

class CCertChainElement {
public:
    explicit CCertChainElement(PCERT_CHAIN_ELEMENT element = nullptr);
    CCertChainElement(const CCertChainElement& other);
    CCertChainElement& operator=(const CCertChainElement& other);
    virtual ~CCertChainElement();

    // Loads a CryptoAPI element: its record, a duplicate of its certificate with the usages read
    // from the certificate, its error text; pRevocationInfo is not kept. Null empties.
    void Set(PCERT_CHAIN_ELEMENT element);
    void Clear();
    // Takes a copy of the certificate and reads its usages from it.
    void SetCertificate(const CCertificate& certificate);
    void SetExtendedErrorInfo(const std::wstring& text);
    void SetTrustStatus(const CERT_TRUST_STATUS& status);
    // Points the record at the members (usage views are null when the usage is empty).
    virtual void UpdateRaw();

    const CERT_CHAIN_ELEMENT& GetRawElement() const { return m_element; }
    const CCertificate& GetCertificate() const { return m_certificate; }
    const CERT_TRUST_STATUS& GetTrustStatus() const { return m_element.TrustStatus; }
    const CCertExtentedKeyUsage& GetApplicationUsage() const { return m_applicationUsage; }
    const CCertExtentedKeyUsage& GetIssuanceUsage() const { return m_issuanceUsage; }
    const std::wstring& GetExtendedErrorInfo() const { return m_extendedErrorInfo; }

    // The element's part of a self-made chain block: the record, then the non-empty usage blocks
    // and the error text. GetRawSize is an upper bound, a multiple of 16. WriteRaw needs a
    // zero-filled buffer (32000 otherwise, 8 of kind 2 when it is short) and returns the bytes
    // used; the block holds its own duplicate of the certificate context.
    size_t GetRawSize() const;
    size_t WriteRaw(void* destination, size_t size) const;
    // Releases the certificate context of a written element (null: 32000).
    static void FreeRaw(PCERT_CHAIN_ELEMENT element);

private:
    CCertificate m_certificate;
    CCertExtentedKeyUsage m_applicationUsage;
    CCertExtentedKeyUsage m_issuanceUsage;
    std::wstring m_extendedErrorInfo;
    CERT_CHAIN_ELEMENT m_element{};
};

// Rounds up to a multiple of 16: the alignment of every part of a self-made chain block.
inline size_t ChainBlockRound(size_t size)
{
    return (size + 15) & ~static_cast<size_t>(15);
}

} // namespace Tavi::Crypto
