// Extensions and key usage of certificates: finding an extension or an attribute, the enhanced key
// usage of a certificate (its extension and its property), the key usage bits, and changing the
// enhanced-key-usage property.
#pragma once

#include "platform/capi/context_property.h"

constexpr DWORD CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG = 0x2;
constexpr DWORD CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG = 0x4;
constexpr HRESULT CERT_E_WRONG_USAGE = static_cast<HRESULT>(0x800B0110u);

// The first extension with exactly this OID, or null (last error CRYPT_E_NOT_FOUND).
PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]);
// The first attribute with exactly this OID, or null (last error CRYPT_E_NOT_FOUND).
PCRYPT_ATTRIBUTE CertFindAttribute(LPCSTR pszObjId, DWORD cAttr, CRYPT_ATTRIBUTE rgAttr[]);

// The enhanced key usage as CERT_ENHKEY_USAGE laid flat (size protocol of the property calls).
// Flags 0: the extension's and the property's usages, their intersection when both exist; with
// CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG or CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG only that one.
// Neither present: TRUE with no identifiers and last error CRYPT_E_NOT_FOUND (any usage). An empty
// intersection: TRUE with no identifiers and last error CERT_E_WRONG_USAGE (no usage). A value that
// does not decode: FALSE with the decoder's error.
BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT pCertContext, DWORD dwFlags, PCERT_ENHKEY_USAGE pUsage,
                             DWORD* pcbUsage);
// The key-usage extension's bits into the buffer (first octet first, zero-padded). No extension:
// FALSE with last error 0.
BOOL CertGetIntendedKeyUsage(DWORD dwCertEncodingType, const CERT_INFO* pCertInfo, BYTE* pbKeyUsage,
                             DWORD cbKeyUsage);

// The enhanced-key-usage property (CERT_ENHKEY_USAGE_PROP_ID) as DER; null removes it.
BOOL CertSetEnhancedKeyUsage(PCCERT_CONTEXT pCertContext, const CERT_ENHKEY_USAGE* pUsage);
// Adds the OID to the property (once) or removes it from it.
BOOL CertAddEnhancedKeyUsageIdentifier(PCCERT_CONTEXT pCertContext, LPCSTR pszUsageIdentifier);
BOOL CertRemoveEnhancedKeyUsageIdentifier(PCCERT_CONTEXT pCertContext, LPCSTR pszUsageIdentifier);
