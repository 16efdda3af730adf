// CryptoPro::PKI::TSP::Client::CRequest: one RFC 3161 time-stamp request of the time-stamp client
// library: the authority's address and credentials, a proxy, a TLS client certificate, the digest
// algorithm and the data (digested as it is added), policy, nonce and certificate request; Send
// exchanges it over HTTP and returns the stamp.
//
// A granted stamp is verified before Send returns it (signature, the authority's certificate and
// its chain to the user's "Root" store, imprint, nonce, policy); one that fails raises. A refused
// request returns a stamp with the authority's status and no token. Every exchange has a total
// time-out (60 s unless put_Timeout says otherwise) and can be cancelled from another thread
// (ERROR_CANCELLED, 1223). Failures raise velmora::pkiclient::ClientError.
#pragma once

#include "platform/capi/cert_context.h"
#include "platform/cplib/service_exchange.h"
#include "platform/openssl/ossl_ptr.h"
#include "platform/tsp/tsp_stamp.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace CryptoPro::PKI::TSP::Client {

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
    void put_TSAAddress(const wchar_t* address);
    void put_TSAUserName(const wchar_t* name);
    void put_TSAPassword(const wchar_t* password);
    // enumAuthTypes; another value raises ERROR_INVALID_PARAMETER.
    void put_TSAAuthType(DWORD type);
    void put_ProxyAddress(const wchar_t* address);
    void put_ProxyUserName(const wchar_t* name);
    void put_ProxyPassword(const wchar_t* password);
    void put_ProxyAuthType(DWORD type);
    // Presented on HTTPS; the request keeps its own reference.
    void put_ClientCertificate(PCCERT_CONTEXT certificate);
    // The TSA policy asked for (dotted OID; empty: none). Text that is no OID raises
    // ERROR_INVALID_PARAMETER.
    void put_PolicyID(const wchar_t* policy);
    // The digest algorithm (dotted OID), before any data: raises NTE_BAD_ALGID when it cannot
    // digest with it, ERROR_INVALID_STATE after data was added.
    void put_DataHashAlg(const char* oid);
    void put_CertReq(bool certReq);
    void put_UseNonce(bool useNonce);
    // The total time of one exchange in milliseconds (0: 60 s).
    void put_Timeout(DWORD milliseconds);

    void AddData(const BYTE* data, DWORD length);
    // The digest of the data so far (more data may follow).
    void get_DataHash(BYTE* buffer, DWORD* length);

    // Sends the request (flag: reserved, pass false) and returns the stamp.
    CStamp Send(bool flag);
    // The HTTP status of the last exchange (0 when no answer came), also after Send raised.
    long get_HTTPStatus() const { return m_httpStatus; }

    // Ends a running Send (or the next one) with ERROR_CANCELLED; callable from any thread.
    void Cancel();
    // A flag of the caller's that cancels the same way; it must outlive the request's use.
    void put_CancelFlag(const std::atomic<bool>* flag);

private:
    friend class CStamp;
    std::vector<BYTE> Digest() const;

    velmora::pkiclient::ServiceConnection m_connection;
    std::string m_policy;
    std::string m_hashOid;
    const EVP_MD* m_md = nullptr;
    velmora::ossl::MdCtxPtr m_digest;
    bool m_hasData = false;
    bool m_certReq = false;
    bool m_useNonce = false;
    long m_httpStatus = 0;
    velmora::ossl::Asn1IntegerPtr m_sentNonce; // the nonce of the last Send
};

} // namespace CryptoPro::PKI::TSP::Client
