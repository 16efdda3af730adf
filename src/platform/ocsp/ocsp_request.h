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
#include "platform/cplib/service_exchange.h"
#include "platform/ocsp/ocsp_response.h"

#include <atomic>
#include <memory>
#include <vector>

namespace CryptoPro::PKI::OCSP::Client {

class CRequest {
public:
    enum enumAuthTypes : DWORD {
        AuthNone = 0,
        AuthBasic = 1,
        AuthNTLM = 2,
        AuthDigest = 8,
        AuthNegotiate = 16,
    };

    CRequest();
    ~CRequest();
    CRequest(const CRequest&) = delete;
    CRequest& operator=(const CRequest&) = delete;

    // Strings: null reads as empty.
    void put_OCSPAddress(const wchar_t* address);
    void put_OCSPUserName(const wchar_t* name);
    void put_OCSPPassword(const wchar_t* password);
    // enumAuthTypes; another value raises ERROR_INVALID_PARAMETER.
    void put_OCSPAuthType(DWORD type);
    void put_ProxyAddress(const wchar_t* address);
    void put_ProxyUserName(const wchar_t* name);
    void put_ProxyPassword(const wchar_t* password);
    void put_ProxyAuthType(DWORD type);
    // Presented on HTTPS; the request keeps its own reference.
    void put_ClientCertificate(PCCERT_CONTEXT certificate);
    // Adds the entry for a certificate. Without an issuer it is sought in the user's "CA", "Root"
    // and "My" stores (the certificate whose key signed this one; CRYPT_E_NOT_FOUND when none
    // did). hashAlgOid: the CertID's digest (dotted OID; null: SHA-1). flags: reserved, 0.
    void put_SRCertIDFromCert(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, DWORD flags, const char* hashAlgOid);
    // Whether the request carries a nonce (by default it does).
    void put_UseNonce(bool useNonce);
    // The total time of one exchange in milliseconds (0: 60 s).
    void put_Timeout(DWORD milliseconds);

    // Sends the request (flag: reserved, pass false) and returns the response.
    CResponse Send(bool flag);
    // The HTTP status of the last exchange (0 when no answer came), also after Send raised.
    long get_HTTPStatus() const { return m_httpStatus; }

    // Ends a running Send (or the next one) with ERROR_CANCELLED; callable from any thread.
    void Cancel();
    // A flag of the caller's that cancels the same way; it must outlive the request's use.
    void put_CancelFlag(const std::atomic<bool>* flag);

    struct Ids;

private:
    friend class CResponse;

    velmora::pkiclient::ServiceConnection m_connection;
    std::unique_ptr<Ids> m_ids;
    bool m_useNonce = true;
    long m_httpStatus = 0;
};

} // namespace CryptoPro::PKI::OCSP::Client
