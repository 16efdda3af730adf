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
#include "platform/cplib/service_request.h"
#include "platform/openssl/ossl_ptr.h"
#include "platform/tsp/tsp_stamp.h"

#include <memory>
#include <string>
#include <vector>

namespace CryptoPro::PKI::TSP::Client {

class CRequest : public velmora::pkiclient::ServiceRequest {
public:
    CRequest();
    ~CRequest();

    // Strings: null reads as empty.
    void put_TSAAddress(const wchar_t* address) { SetServiceAddress(address); }
    void put_TSAUserName(const wchar_t* name) { SetServiceUserName(name); }
    void put_TSAPassword(const wchar_t* password) { SetServicePassword(password); }
    // enumAuthTypes; another value raises ERROR_INVALID_PARAMETER.
    void put_TSAAuthType(DWORD type) { SetServiceAuthType(type); }
    // The TSA policy asked for (dotted OID; empty: none). Text that is no OID raises
    // ERROR_INVALID_PARAMETER.
    void put_PolicyID(const wchar_t* policy);
    // The digest algorithm (dotted OID), before any data: raises NTE_BAD_ALGID when it cannot
    // digest with it, ERROR_INVALID_STATE after data was added.
    void put_DataHashAlg(const char* oid);
    void put_CertReq(bool certReq);
    void put_UseNonce(bool useNonce);

    void AddData(const BYTE* data, DWORD length);
    // The digest of the data so far (more data may follow).
    void get_DataHash(BYTE* buffer, DWORD* length);

    // Sends the request (flag: reserved, pass false) and returns the stamp.
    CStamp Send(bool flag);

private:
    friend class CStamp;
    std::vector<BYTE> Digest() const;

    std::string m_policy;
    std::string m_hashOid;
    const EVP_MD* m_md = nullptr;
    velmora::ossl::MdCtxPtr m_digest;
    bool m_hasData = false;
    bool m_certReq = false;
    bool m_useNonce = false;
    velmora::ossl::Asn1IntegerPtr m_sentNonce; // the nonce of the last Send
};

} // namespace CryptoPro::PKI::TSP::Client
