// Certificate contexts of the CryptoAPI-compatible layer: CERT_INFO and CERT_CONTEXT with
// CryptoAPI's layouts, and the calls that create, duplicate and free a context.
//
// A context is one reference-counted allocation that holds the CERT_CONTEXT, a copy of the encoded
// certificate and the decoded CERT_INFO with everything its pointers lead to, decoded once at
// creation. The encoding is read by our own DER reader (BER accepted, every read bounds-checked):
// INTEGER blobs little-endian, names as their DER, extension values as the content of extnValue,
// times as FILETIME (UTC). The content is immutable after creation; duplicating and freeing are
// safe from any thread. Properties live in the element record the context views
// (context_element.h, context_property.h).
#pragma once

#include "platform/capi/wincrypt.h"

using HCERTSTORE = void*;

struct CERT_INFO {
    DWORD dwVersion; // 0 for v1, 1 for v2, 2 for v3
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
using PCERT_INFO = CERT_INFO*;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore; // the store the context was taken from; null for a free context
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// A new context over a copy of the encoded certificate (a DER X.509 certificate), with a fresh
// element (no properties) and no store. The encoding type must name X509_ASN_ENCODING. Failure
// gives null with the last error: E_INVALIDARG for a null or empty input, ERROR_INVALID_PARAMETER
// for another encoding type, a CRYPT_E_ASN1_* code for bytes that are not a certificate. Free the
// result with CertFreeCertificateContext.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded);
// One more reference to the same context (null gives null).
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
// Drops one reference; the last one frees the context. Null is accepted. Always TRUE.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
