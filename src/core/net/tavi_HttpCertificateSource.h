// CHttpCertificateSource: what an HTTPS exchange needs of the certificate stores and the key
// layer: the roots it trusts besides the system's CA bundle, and the private key of a client
// certificate.
//
// The HTTP client asks the installed source. The default trusts the user's "Root" store and looks
// the client certificate up in the user's "MY" store (131 when it is not there); its key-provider
// property names the key: a container of our providers (the pair must carry the certificate's
// public key) or a token's container, opened through the token engine. Tests install a source over
// files.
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
    // unlocked with pin when it is not empty (nothing prompts then; the PIN is wiped after use).
    // Raises when the user has no such certificate (131) or key (CRYPT_E_NO_KEY_PROPERTY, kind 2).
    virtual EVP_PKEY* AcquireClientKey(const CBlob& certDer, const std::string& pin) const;

    // The source the HTTP client asks; null restores the default.
    static void Install(std::shared_ptr<CHttpCertificateSource> source);
    static std::shared_ptr<CHttpCertificateSource> Get();
};

} // namespace Tavi
