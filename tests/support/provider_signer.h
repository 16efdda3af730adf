// A signing key in one of our providers with a self-signed certificate of it, for tests that sign
// through a provider context (messages, trust lists). The container is deleted with the object.
#pragma once

#include "platform/capi/cert_context.h"
#include "platform/capi/cryptprov.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

class ProviderSigner {
public:
    // type: PROV_RSA_AES, PROV_GOST_2012_256, PROV_GOST_2012_512; signatureOid: the certificate's
    // signature algorithm. A failure is recorded as a test failure (check Ok()).
    ProviderSigner(DWORD type, const char* signatureOid, const std::wstring& container, const std::wstring& subject);
    ~ProviderSigner();
    ProviderSigner(const ProviderSigner&) = delete;
    ProviderSigner& operator=(const ProviderSigner&) = delete;

    bool Ok() const { return m_cert != nullptr; }
    HCRYPTPROV Prov() const { return m_prov; }
    PCCERT_CONTEXT Cert() const { return m_cert; }
    const std::vector<BYTE>& CertDer() const { return m_certDer; }
    // The certificate as PEM text (for openssl -CAfile).
    std::string CertPem() const;

private:
    DWORD m_type;
    std::wstring m_container;
    HCRYPTPROV m_prov = 0;
    std::vector<BYTE> m_certDer;
    PCCERT_CONTEXT m_cert = nullptr;
};

} // namespace velmora::test
