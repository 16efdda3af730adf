// CryptoPro::PKI::OCSP::Client::CRequest: one OCSP request of the OCSP client library: the
// responder's address and credentials, a proxy, a TLS client certificate and the certificates
// asked about; Send exchanges it over HTTP (POST, application/ocsp-request) and returns the
// response.
//
// Send refuses an answer that is not a successful OCSP response, whose nonce is not the request's
// (a replayed answer), or whose single responses for the certificates asked about are not current
// (thisUpdate in the future or nextUpdate passed, five minutes' leeway). The response's signature
// and the responder's authority are checked by CResponse::Verify. Every exchange has a total
// time-out (60 s unless put_Timeout says otherwise) and can be cancelled from another thread
// (ERROR_CANCELLED, 1223). Failures raise velmora::pkiclient::ClientError.
#pragma once

#include "platform/capi/cert_context.h"
#include "platform/cplib/service_request.h"
#include "platform/ocsp/ocsp_response.h"

#include <memory>
#include <vector>

namespace CryptoPro::PKI::OCSP::Client {

class CRequest : public velmora::pkiclient::ServiceRequest {
public:
    CRequest();
    ~CRequest();

    // Strings: null reads as empty.
    void put_OCSPAddress(const wchar_t* address) { SetServiceAddress(address); }
    void put_OCSPUserName(const wchar_t* name) { SetServiceUserName(name); }
    void put_OCSPPassword(const wchar_t* password) { SetServicePassword(password); }
    // enumAuthTypes; another value raises ERROR_INVALID_PARAMETER.
    void put_OCSPAuthType(DWORD type) { SetServiceAuthType(type); }
    // Adds the entry for a certificate. Without an issuer it is sought in the user's "CA", "Root"
    // and "My" stores (the certificate whose key signed this one; CRYPT_E_NOT_FOUND when none
    // did). hashAlgOid: the CertID's digest (dotted OID; null: SHA-1). flags: reserved, 0.
    void put_SRCertIDFromCert(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, DWORD flags, const char* hashAlgOid);
    // Whether the request carries a nonce (by default it does).
    void put_UseNonce(bool useNonce);

    // Sends the request (flag: reserved, pass false) and returns the response.
    CResponse Send(bool flag);

    struct Ids;

private:
    friend class CResponse;

    std::unique_ptr<Ids> m_ids;
    bool m_useNonce = true;
};

} // namespace CryptoPro::PKI::OCSP::Client
