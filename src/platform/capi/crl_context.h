// CRL contexts of the CryptoAPI-compatible layer: CRL_ENTRY, CRL_INFO and CRL_CONTEXT with
// CryptoAPI's layouts; creating, duplicating and freeing them; finding a certificate in a CRL and
// checking a CRL's time validity. Decoded once at creation, laid flat behind a reference count
// and the element record (context_element.h), as certificate contexts are.
#pragma once

#include "platform/capi/cert_context.h"

struct CRL_ENTRY {
    CRYPT_INTEGER_BLOB SerialNumber; // little-endian
    FILETIME RevocationDate;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
using PCRL_ENTRY = CRL_ENTRY*;

struct CRL_INFO {
    DWORD dwVersion; // 0 for v1, 1 for v2
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME ThisUpdate;
    FILETIME NextUpdate; // zero when the CRL has none
    DWORD cCRLEntry;
    PCRL_ENTRY rgCRLEntry;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
using PCRL_INFO = CRL_INFO*;

struct CRL_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCrlEncoded;
    DWORD cbCrlEncoded;
    PCRL_INFO pCrlInfo;
    HCERTSTORE hCertStore;
};
using PCRL_CONTEXT = CRL_CONTEXT*;
using PCCRL_CONTEXT = const CRL_CONTEXT*;

// A new context over a copy of a DER CertificateList; failures as CertCreateCertificateContext.
PCCRL_CONTEXT CertCreateCRLContext(DWORD dwCertEncodingType, const BYTE* pbCrlEncoded, DWORD cbCrlEncoded);
PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT pCrlContext);
BOOL CertFreeCRLContext(PCCRL_CONTEXT pCrlContext);

// Looks for the certificate's serial number among the CRL's entries (numbers compared as
// CertCompareIntegerBlob does). TRUE with *ppCrlEntry pointing into the CRL when listed, TRUE with
// null when not; FALSE (E_INVALIDARG) for a null argument.
BOOL CertFindCertificateInCRL(PCCERT_CONTEXT pCert, PCCRL_CONTEXT pCrlContext, DWORD dwFlags, void* pvReserved,
                              PCRL_ENTRY* ppCrlEntry);
// -1 when the time (null: now) is before ThisUpdate, 1 when it is after a NextUpdate the CRL
// has, else 0.
LONG CertVerifyCRLTimeValidity(const FILETIME* pTimeToVerify, const CRL_INFO* pCrlInfo);
