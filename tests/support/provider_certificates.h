// A key pair in a container of our providers with a certificate of its public key, issued by a
// throwaway CA (P-256), optionally put into the user's "MY" store with its key-provider property:
// what the message tests need of a user who holds a private key.
#pragma once

#include "core/crypto/tavi_Certificate.h"

#include <string>

typedef struct evp_pkey_st EVP_PKEY;
#include <vector>

namespace velmora::test {

struct ProviderCertificateSpec {
    DWORD providerType = 24;    // PROV_RSA_AES; 80 for GOST R 34.10-2012 (256)
    std::wstring container;     // new container of that name
    std::string serialHex;      // the certificate's serial number, also in its subject "CN=User <serial>"
    DWORD keySpec = 1;          // AT_KEYEXCHANGE or AT_SIGNATURE (2)
    const char* pin = nullptr;  // protects the pair when given
    bool inMy = true;           // else a free certificate (still with its key-provider property)
    std::string subjectCn;      // overrides the subject's CN when not empty (UTF-8)
};

Tavi::Crypto::CCertificate MakeProviderCertificate(const ProviderCertificateSpec& spec);

// A self-signed certificate (DER) of the key: subject and issuer "CN=<cn>", valid for a day.
std::vector<unsigned char> SelfSignedCertificate(EVP_PKEY* key, const std::string& cn, long serial);

// The public key of a container pair as CryptExportPublicKeyInfo gives it (the structure at the
// front of the bytes).
std::vector<unsigned char> ExportPublicKeyInfo(HCRYPTPROV prov, DWORD keySpec);

} // namespace velmora::test
