// CHttpCertificateSource: what an HTTPS exchange needs of the certificate stores and the key
// layer: the roots it trusts besides the system's CA bundle, and the private key of a client
// certificate.
//
// The HTTP client asks the installed source. The default trusts the user's "Root" store and looks
// the client certificate up in the user's "MY" store (131 when it is not there); handing a
// provider's key to the TLS layer is not possible yet, so a certificate found there fails with
// ERROR_NOT_SUPPORTED. Tests install a source over files.
#pragma once

#include "core/base/tavi_blob.h"

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace Tavi {

class CHttpCertificateSource {
public:
    virtual ~CHttpCertificateSource();

    // DER certificates trusted as roots of HTTPS servers, besides the system's CA bundle.
    virtual std::vector<CBlob> GetTrustedRoots() const;
    // The private key of the user's certificate certDer (a new reference, freed by the caller),
    // unlocked with pin when it is not empty. Raises when the user has no such certificate (131)
    // or key.
    virtual EVP_PKEY* AcquireClientKey(const CBlob& certDer, const std::string& pin) const;

    // The source the HTTP client asks; null restores the default.
    static void Install(std::shared_ptr<CHttpCertificateSource> source);
    static std::shared_ptr<CHttpCertificateSource> Get();
};

} // namespace Tavi
