// Public key information calls of the CryptoAPI-compatible layer: comparing two
// SubjectPublicKeyInfo values and measuring the key.
#pragma once

#include "platform/capi/wincrypt.h"

// True when both structures encode to the same DER (algorithm, parameters and key bits). False
// when either is null or cannot be encoded.
BOOL CertComparePublicKeyInfo(DWORD dwCertEncodingType, const CERT_PUBLIC_KEY_INFO* pPublicKey1,
                              const CERT_PUBLIC_KEY_INFO* pPublicKey2);

// The key length in bits: OpenSSL's measure of the decoded key (GOST keys through the gost engine),
// else the size that the key's algorithm identifier fixes. 0 when the key cannot be measured, with
// the reason in GetLastError().
DWORD CertGetPublicKeyLength(DWORD dwCertEncodingType, const CERT_PUBLIC_KEY_INFO* pPublicKey);

namespace capi {
// Loads OpenSSL's gost engine once per process (ENGINE_by_id "gost", without openssl.cnf) and makes
// it the default for the GOST algorithms it implements. The only place that loads the engine.
// False when the engine is not available.
bool LoadGostEngine();
} // namespace capi
