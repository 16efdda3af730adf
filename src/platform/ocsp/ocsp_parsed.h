// Inside the OCSP client library: a parsed OCSP response and the request's certificate ids. Not
// for use outside src/platform/ocsp.
#pragma once

#include "platform/ocsp/ocsp_request.h" // before OpenSSL: its CRL_REASON_* macros
#include "platform/openssl/ossl_ptr.h"

#include <openssl/ocsp.h>

#include <memory>
#include <vector>

namespace CryptoPro::PKI::OCSP::Client {

using OcspResponsePtr = velmora::ossl::Owned<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspBasicPtr = velmora::ossl::Owned<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using OcspRequestPtr = velmora::ossl::Owned<OCSP_REQUEST, OCSP_REQUEST_free>;
using OcspCertIdPtr = velmora::ossl::Owned<OCSP_CERTID, OCSP_CERTID_free>;

// Immutable once parsed; responses share it.
struct CResponse::Parsed {
    std::vector<BYTE> der;
    OcspResponsePtr response;
    OcspBasicPtr basic; // null unless the response is successful and basic

    // Raises ERROR_INVALID_DATA for bytes that are not an OCSP response.
    static std::shared_ptr<const Parsed> Parse(std::vector<BYTE> der);
};

struct CRequest::Ids {
    std::vector<OcspCertIdPtr> ids;
    OcspRequestPtr lastSent; // the request of the last Send (its nonce)
};

} // namespace CryptoPro::PKI::OCSP::Client
