// Signed contents (certificates, CRLs, requests as CERT_SIGNED_CONTENT_INFO), the to-be-signed
// part of a certification request, and the signature check of a signed content.
#pragma once

#include "platform/capi/context_property.h"

// X509_CERT: any signed content (certificate, CRL, request). Decoding gives the signature bytes
// reversed (little-endian, as CryptoAPI does) unless CRYPT_DECODE_NO_SIGNATURE_BYTE_REVERSAL_FLAG
// is given; encoding reverses them back unless CRYPT_ENCODE_NO_SIGNATURE_BYTE_REVERSAL_FLAG is given.
struct CERT_SIGNED_CONTENT_INFO {
    CRYPT_DER_BLOB ToBeSigned;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CRYPT_BIT_BLOB Signature;
};
using PCERT_SIGNED_CONTENT_INFO = CERT_SIGNED_CONTENT_INFO*;

// X509_CERT_REQUEST_TO_BE_SIGNED: the CertificationRequestInfo of PKCS #10. Decoding also takes a
// whole signed request and reads its to-be-signed part.
struct CERT_REQUEST_INFO {
    DWORD dwVersion;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    DWORD cAttribute;
    PCRYPT_ATTRIBUTE rgAttribute;
};
using PCERT_REQUEST_INFO = CERT_REQUEST_INFO*;

// X509_CERT_TO_BE_SIGNED encodes a CERT_INFO as the TBSCertificate.

// Checks the signature of a signed content (certificate, CRL or request, DER) with the public key
// (the issuer's, or the subject's own for a request): RSA (PKCS #1 v1.5 and PSS), ECDSA, EdDSA and
// GOST R 34.10-2001/2012 (through the gost engine). hCryptProv is not used. FALSE with
// NTE_BAD_SIGNATURE for a wrong signature, a CRYPT_E_ASN1_* code for bytes that are not a signed
// content, NTE_BAD_ALGID for an algorithm OpenSSL does not know, NTE_BAD_PUBLIC_KEY for a key it
// cannot read, E_INVALIDARG for null arguments.
BOOL CryptVerifyCertificateSignature(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, const BYTE* pbEncoded,
                                     DWORD cbEncoded, const CERT_PUBLIC_KEY_INFO* pPublicKey);

constexpr DWORD CERT_STORE_SIGNATURE_FLAG = 0x00000001;
constexpr DWORD CERT_STORE_TIME_VALIDITY_FLAG = 0x00000002;
constexpr DWORD CERT_STORE_REVOCATION_FLAG = 0x00000004;
constexpr DWORD CERT_STORE_NO_CRL_FLAG = 0x00010000;
constexpr DWORD CERT_STORE_NO_ISSUER_FLAG = 0x00020000;

// The checks asked for in *pdwFlags; each flag of a check that passes is cleared, the others stay
// set. Signature: against the issuer's key (no issuer: CERT_STORE_NO_ISSUER_FLAG added). Time:
// now within the subject's validity. Revocation: needs a CRL of the issuer's store; without one
// CERT_STORE_NO_CRL_FLAG is added. FALSE (E_INVALIDARG) for a null subject or flags pointer, or
// for flags outside these checks.
BOOL CertVerifySubjectCertificateContext(PCCERT_CONTEXT pSubject, PCCERT_CONTEXT pIssuer, DWORD* pdwFlags);
