// CCertificateRequest makes a PKCS#10 request through a CryptoAPI provider: it opens or creates the
// key container of a CCertificateRequestInfo, generates or takes the key, signs the request with
// the signature algorithm of that key (the provider's own choice for the key's public-key
// algorithm), and leaves a self-signed placeholder certificate bound to the key (key-provider
// property naming the container and the provider that holds it) in the current user's "REQUEST"
// store, so that the issued certificate can later be matched with its private key.
#pragma once

#include "core/base/tavi_blob.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/wincrypt.h"

#include <string>

namespace Tavi::Crypto {

class CCertificateRequestInfo;

class CCertificateRequest {
public:
    virtual ~CCertificateRequest() = default;

    // Kind 1: PKCS#10; any other kind: 32000.
    virtual void CreateRequest(const CCertificateRequestInfo& info, int kind, CBlob& out);
    virtual void CreatePkcs10Request(const CCertificateRequestInfo& info, CBlob& out);
    virtual void StoreRequestCertificate(HCRYPTPROV provider, DWORD keySpec, CRYPT_ALGORITHM_IDENTIFIER* algorithm,
                                         const CERT_REQUEST_INFO* request);

    // The signature algorithm OID for a public key: a signature record of the OID table for the
    // key's algorithm (SHA-256 preferred where there is a choice). NTE_BAD_ALGID when none.
    static std::string SignatureAlgorithmFor(const CERT_PUBLIC_KEY_INFO& key);
};

CBlob GenerateRandom(HCRYPTPROV provider, DWORD count);
std::wstring GenerateContainerName();

} // namespace Tavi::Crypto
