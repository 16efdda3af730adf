// CTL contexts of the CryptoAPI-compatible layer: CTL_ENTRY, CTL_INFO and CTL_CONTEXT with
// CryptoAPI's layouts, and creating, duplicating and freeing them.
//
// The encoding is a PKCS #7 SignedData whose content type is szOID_CTL; its content (the
// CertificateTrustList, either directly or inside an OCTET STRING) is decoded once at creation.
// The signers of the list are read from the message by the message layer; hCryptMsg stays null.
#pragma once

#include "platform/capi/cert_context.h"

using HCRYPTMSG = void*;

constexpr HRESULT CRYPT_E_UNEXPECTED_MSG_TYPE = static_cast<HRESULT>(0x8009200Au);

struct CTL_ENTRY {
    CRYPT_DATA_BLOB SubjectIdentifier; // for example the SHA-1 hash of a certificate
    DWORD cAttribute;
    PCRYPT_ATTRIBUTE rgAttribute;
};
using PCTL_ENTRY = CTL_ENTRY*;

struct CTL_INFO {
    DWORD dwVersion;
    CTL_USAGE SubjectUsage;
    CRYPT_DATA_BLOB ListIdentifier;
    CRYPT_INTEGER_BLOB SequenceNumber; // little-endian
    FILETIME ThisUpdate;
    FILETIME NextUpdate; // zero when the list has none
    CRYPT_ALGORITHM_IDENTIFIER SubjectAlgorithm;
    DWORD cCTLEntry;
    PCTL_ENTRY rgCTLEntry;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
};
using PCTL_INFO = CTL_INFO*;

struct CTL_CONTEXT {
    DWORD dwMsgAndCertEncodingType;
    BYTE* pbCtlEncoded;
    DWORD cbCtlEncoded;
    PCTL_INFO pCtlInfo;
    HCERTSTORE hCertStore;
    HCRYPTMSG hCryptMsg;
    BYTE* pbCtlContent; // the CertificateTrustList's DER
    DWORD cbCtlContent;
};
using PCTL_CONTEXT = CTL_CONTEXT*;
using PCCTL_CONTEXT = const CTL_CONTEXT*;

// A new context over a copy of the signed message. The encoding type must name
// PKCS_7_ASN_ENCODING or X509_ASN_ENCODING; a signed message of another content type gives
// CRYPT_E_UNEXPECTED_MSG_TYPE; other failures as CertCreateCertificateContext.
PCCTL_CONTEXT CertCreateCTLContext(DWORD dwMsgAndCertEncodingType, const BYTE* pbCtlEncoded, DWORD cbCtlEncoded);
PCCTL_CONTEXT CertDuplicateCTLContext(PCCTL_CONTEXT pCtlContext);
BOOL CertFreeCTLContext(PCCTL_CONTEXT pCtlContext);

// Subject types of CertFindSubjectInCTL.
constexpr DWORD CTL_ANY_SUBJECT_TYPE = 1;
constexpr DWORD CTL_CERT_SUBJECT_TYPE = 2;

struct CTL_ANY_SUBJECT_INFO {
    CRYPT_ALGORITHM_IDENTIFIER SubjectAlgorithm;
    CRYPT_DATA_BLOB SubjectIdentifier;
};
using PCTL_ANY_SUBJECT_INFO = CTL_ANY_SUBJECT_INFO*;

// The list's entry for a subject, pointing into the context, or null (CRYPT_E_NOT_FOUND).
// CTL_CERT_SUBJECT_TYPE: pvSubject is a PCCERT_CONTEXT whose SHA-1 hash is compared with the
// entries' SubjectIdentifier. CTL_ANY_SUBJECT_TYPE: pvSubject is a PCTL_ANY_SUBJECT_INFO; its
// identifier is compared as it stands, and its algorithm, when named, must be the list's. Null
// arguments or another subject type: E_INVALIDARG.
PCTL_ENTRY CertFindSubjectInCTL(DWORD dwEncodingType, DWORD dwSubjectType, void* pvSubject, PCCTL_CONTEXT pCtlContext,
                                DWORD dwFlags);

// CertCreateCTLEntryFromCertificateContextProperties flags.
constexpr DWORD CTL_ENTRY_FROM_PROP_CHAIN_FLAG = 0x1;
// The prefix of the attribute OIDs that carry certificate properties: the prefix and the id.
inline constexpr const char* szOID_CERT_PROP_ID_PREFIX = "1.3.6.1.4.1.311.10.11.";

// The trust-list entry of a certificate, laid flat in the caller's buffer (pCtlEntry null asks
// for the size; a short buffer fails with ERROR_MORE_DATA and the size needed). The subject
// identifier is the certificate's SHA-1 hash; every property the context carries becomes an
// attribute "1.3.6.1.4.1.311.10.11.<id>" whose one value is an OCTET STRING of the property's
// bytes, in ascending id order, followed by the optional attributes given. Properties that only
// mean something on this machine (key handles, key-provider information, key spec, private-key
// file, access state) and the SHA-1 hash itself are left out; the chain-building hashes (key
// identifier, issuer and subject public-key MD5, issuer-serial MD5, subject-name MD5) only with
// CTL_ENTRY_FROM_PROP_CHAIN_FLAG, which computes those that can be computed. E_INVALIDARG for a
// null certificate or size pointer.
BOOL CertCreateCTLEntryFromCertificateContextProperties(PCCERT_CONTEXT pCertContext, DWORD cOptAttr,
                                                        PCRYPT_ATTRIBUTE rgOptAttr, DWORD dwFlags, void* pvReserved,
                                                        PCTL_ENTRY pCtlEntry, DWORD* pcbCtlEntry);
