// CCertificate: the core's certificate object over a certificate context of the
// CryptoAPI-compatible layer. A default-constructed certificate holds no context; copies and
// Assign share the context through CertDuplicateCertificateContext, and the destructor releases
// the reference it holds.
//
// Failures are CExceptionImplEx<CCertificate>.
#pragma once

#include "core/base/tavi_blob.h"
#include "platform/capi/cert_context.h"

#include <string>

namespace Tavi::Crypto {

class CCertificate {
public:
    static constexpr DWORD kDefaultEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

    CCertificate() = default;
    CCertificate(const CCertificate& other);
    CCertificate& operator=(const CCertificate& other);
    virtual ~CCertificate();

    // Frees the context held, then creates one over a copy of the DER certificate. Failure raises
    // the Windows error (kind 2, extra text "CertCreateCertificateContext() failed") wrapped into
    // 418; the certificate is then empty.
    void CreateCertificateContext(const CBlob& der, DWORD encodingType = kDefaultEncoding);
    // The dotted OID of the certificate's signature algorithm. An empty certificate raises 87
    // (kind 2).
    std::string GetSignatureAlgorithmOid() const;
    // The certificate holds a duplicate of the other's context (an empty other empties it).
    void Assign(const CCertificate& other);
    // The context, or null when empty; with check set an empty certificate raises 87 (kind 2).
    PCCERT_CONTEXT GetCertContext(bool check = false) const;
    bool IsEmpty() const { return m_pContext == nullptr; }
    // Releases the context held.
    void Clear();

private:
    PCCERT_CONTEXT m_pContext = nullptr;
};

} // namespace Tavi::Crypto
