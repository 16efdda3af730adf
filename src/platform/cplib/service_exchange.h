// One request to a PKI service (a time-stamp authority, an OCSP responder) over our HTTP client:
// the service's address and credentials, a proxy with its own, a TLS client certificate, a
// time-out and a cancel flag. Shared by the time-stamp and the OCSP client libraries.
#pragma once

#include "platform/capi/cert_context.h"
#include "platform/openssl/ossl_ptr.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace velmora::pkiclient {

// The libraries' authentication values (their enumAuthTypes): 0 none, 1 Basic, 2 NTLM, 8 Digest,
// 16 Negotiate. Anything else raises ERROR_INVALID_PARAMETER where it is given.
DWORD CheckedAuthType(DWORD type);

// The private key of a TLS client certificate (a new reference, or null when there is none).
// The default has none: a request that names a client certificate then fails with
// ERROR_NOT_SUPPORTED before it connects (a provider's key cannot sign a TLS handshake yet).
using ClientKeySource = std::function<EVP_PKEY*(PCCERT_CONTEXT)>;
// Installs the source for the process; an empty function restores the default.
void SetClientKeySource(ClientKeySource source);

class ServiceConnection {
public:
    ServiceConnection();
    ~ServiceConnection();
    ServiceConnection(const ServiceConnection&) = delete;
    ServiceConnection& operator=(const ServiceConnection&) = delete;

    std::wstring address;
    std::wstring userName;
    std::wstring password;
    DWORD authType = 0;
    std::wstring proxyAddress;
    std::wstring proxyUserName;
    std::wstring proxyPassword;
    DWORD proxyAuthType = 0;
    // The whole exchange, redirects included (0: the default of 60 s).
    std::chrono::milliseconds timeout{60000};

    // Keeps a reference to the certificate (null removes it).
    void SetClientCertificate(PCCERT_CONTEXT certificate);
    PCCERT_CONTEXT ClientCertificate() const { return m_clientCertificate; }

    // Ends a running (or the next) exchange with ERROR_CANCELLED; callable from any thread.
    void Cancel() { m_cancel.store(true); }
    // A flag of the caller's that cancels the same way once it reads true; it must outlive every
    // exchange (null removes it).
    void SetCancelFlag(const std::atomic<bool>* flag) { m_externalCancel = flag; }

    // POSTs body with the content type and returns the answer's body. *httpStatus (when given) is
    // set before anything is sent (0) and to the status of the answer. A status other than 200
    // raises ERROR_WINHTTP_INVALID_SERVER_RESPONSE; transport failures raise their WinHTTP code
    // (ERROR_WINHTTP_TIMEOUT, ERROR_WINHTTP_CANNOT_CONNECT …); a cancel raises ERROR_CANCELLED.
    std::vector<BYTE> Post(const std::string& contentType, const std::vector<BYTE>& body, long* httpStatus);

private:
    bool Cancelled() const;

    PCCERT_CONTEXT m_clientCertificate = nullptr;
    std::atomic<bool> m_cancel{false};
    const std::atomic<bool>* m_externalCancel = nullptr;
};

// ---- Certificates and the trust store ------------------------------------------------------------

// An OpenSSL copy of a certificate context (null for null).
ossl::X509Ptr ToX509(PCCERT_CONTEXT certificate);
// A new certificate context of an OpenSSL certificate; raises on failure.
PCCERT_CONTEXT ToContext(X509* certificate);
// The certificates of one of the current user's system stores ("Root", "CA", "My"); an empty
// list when the store cannot be opened.
std::vector<ossl::X509Ptr> SystemStoreCertificates(const wchar_t* storeName);
// The certificates of an open store.
std::vector<ossl::X509Ptr> StoreCertificates(HCERTSTORE store);
// The trust anchors: an X509_STORE of the current user's "Root" store (which also shows the
// machine's).
ossl::X509StorePtr RootTrustStore();
// The digest of an algorithm OID (dotted text; the GOST ones through the gost engine); null when
// unknown.
const EVP_MD* DigestOfOid(const std::string& oid);
// A stack of copies (up-references) of the certificates.
ossl::X509StackPtr ToStack(const std::vector<ossl::X509Ptr>& certificates);

} // namespace velmora::pkiclient
