// A current CRL of a certificate's issuer, fetched from the certificate's distribution points
// (http through the chain engine's CRL fetcher, see capi/chain_crl_fetch.h): the time-stamp and
// OCSP clients and the CAdES library use it to learn a certificate's status.
#pragma once

#include "platform/openssl/ossl_ptr.h"

#include <chrono>
#include <vector>

namespace velmora::pkiclient {

// The first CRL from the distribution points of certificate that its issuer signed, names the
// certificate's issuer and is current (nextUpdate not passed); null when none is had. der (when
// given) receives its bytes as fetched.
ossl::X509CrlPtr FetchIssuerCrl(X509* certificate, X509* issuer, std::vector<unsigned char>* der,
                                std::chrono::milliseconds budget = std::chrono::seconds(15));

} // namespace velmora::pkiclient
