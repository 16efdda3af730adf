// Comparisons and time checks of certificates: integer blobs, issuer and serial number, names,
// and the validity period.
#pragma once

#include "platform/capi/cert_context.h"

// TRUE when the two little-endian integers are equal once the sign-extension bytes at their most
// significant end (0x00 of a positive, 0xFF of a negative number) are dropped.
BOOL CertCompareIntegerBlob(const CRYPT_INTEGER_BLOB* pInt1, const CRYPT_INTEGER_BLOB* pInt2);
// TRUE when the issuer names (their DER) and the serial numbers (as CertCompareIntegerBlob) are
// equal. FALSE with E_INVALIDARG for a null argument.
BOOL CertCompareCertificate(DWORD dwCertEncodingType, const CERT_INFO* pCertId1, const CERT_INFO* pCertId2);
// TRUE when both names have the same DER.
BOOL CertCompareCertificateName(DWORD dwCertEncodingType, const CERT_NAME_BLOB* pCertName1,
                                const CERT_NAME_BLOB* pCertName2);
// -1 when the time (null: now) is before NotBefore, 1 when it is after NotAfter, else 0.
LONG CertVerifyTimeValidity(const FILETIME* pTimeToVerify, const CERT_INFO* pCertInfo);
