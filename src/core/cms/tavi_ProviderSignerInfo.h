// Signing an OpenSSL CMS SignerInfo with a key held by one of our CryptoAPI-compatible providers:
// the key never leaves the provider, which hashes the DER SET of the signed attributes and signs
// the hash (CryptCreateHash, CryptHashData, CryptSignHash).
#pragma once

#include "core/base/tavi_blob.h"
#include "platform/capi/cryptprov.h"

struct CMS_SignerInfo_st;

namespace Tavi {

class CProviderSignerInfo {
public:
    // The OID of id-data, the content type of every message the suite signs.
    static constexpr const char* kDataOid = "1.2.840.113549.1.7.1";

    // Completes the signed attributes and signs them. A contentType attribute (contentTypeOid;
    // null adds none, as a countersignature wants) and a messageDigest attribute (contentDigest)
    // are added unless the signer already has them: CMS needs both once signed attributes exist.
    // The hash is the signer's digest algorithm, the key the provider's pair keySpec. Providers
    // give signatures in CryptoAPI's (reversed) byte order; the signer gets them in the message's.
    // Raises Windows errors (kind 2) of the provider calls and OpenSSL errors (kind 4).
    static void Sign(CMS_SignerInfo_st* si, HCRYPTPROV prov, DWORD keySpec, const CBlob& contentDigest,
                     const char* contentTypeOid = kDataOid);
};

} // namespace Tavi
