// GOST algorithms for xmlsec's OpenSSL back end, which Debian builds without them.
//
// We register our own xmlsec transforms, keyed by the GOST XML-DSig URIs and named as xmlsec names
// them where it is built with GOST:
//   digests     urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256 (and -512)
//   signatures  urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-256 (and -512)
// and a key-data class of our own that holds a GOST R 34.10-2012 key (EVP_PKEY). Digests are
// GOST R 34.11-2012 as the gost engine outputs them; a SignatureValue is the GOST R 34.10-2012
// signature in the form X.509 and CMS carry it (s || r, as the gost engine packs it), computed
// over the GOST R 34.11-2012 digest of the canonical SignedInfo.
//
// The gost engine is loaded by id at the first use (no openssl.cnf needed) and made the default
// for its algorithms. Every ENGINE call of the suite's XML signatures stays in this file.
#pragma once

#include <cstddef>

#include <openssl/evp.h>
#include <xmlsec/keys.h>
#include <xmlsec/transforms.h>

namespace Tavi::Crypto::XMLSecGost {

inline constexpr const char* kDigest256Href = "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-256";
inline constexpr const char* kDigest512Href = "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34112012-512";
inline constexpr const char* kSignature256Href =
    "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-256";
inline constexpr const char* kSignature512Href =
    "urn:ietf:params:xml:ns:cpxmlsec:algorithms:gostr34102012-gostr34112012-512";

// Loads the gost engine once per process (thread-safe); false when it is not installed.
bool LoadGostEngine();

// Registers the key data and the four transforms with xmlsec. Call once, after xmlSecInit and the
// OpenSSL back end's initialisation. Returns false on failure.
bool Register();

xmlSecKeyDataId KeyDataId();
xmlSecTransformId Digest256Id();
xmlSecTransformId Digest512Id();
xmlSecTransformId Signature256Id();
xmlSecTransformId Signature512Id();

// Whether the DER certificate carries a GOST R 34.10-2012 public key.
bool IsGostCertificate(const unsigned char* der, std::size_t size);
// A new xmlsec key with the public key of the DER certificate; null on failure. The caller owns it.
xmlSecKeyPtr KeyFromCertificate(const unsigned char* der, std::size_t size);
// A new xmlsec key over a GOST R 34.10-2012 key pair (the key gains its own reference); null on
// failure. The caller owns it.
xmlSecKeyPtr KeyFromPrivateKey(EVP_PKEY* key);

} // namespace Tavi::Crypto::XMLSecGost
