// Comparisons and time checks of certificates.
#include "platform/capi/cert_compare.h"

#include "platform/win/lasterror.h"

#include <cstring>

namespace {

// The significant bytes: trailing (most significant) 0x00 or 0xFF bytes that only extend the sign.
DWORD SignificantLength(const CRYPT_INTEGER_BLOB& blob)
{
    DWORD n = blob.cbData;
    if (n == 0 || blob.pbData == nullptr) {
        return 0;
    }
    const bool negative = (blob.pbData[n - 1] & 0x80) != 0;
    const BYTE fill = negative ? 0xFF : 0x00;
    while (n > 1 && blob.pbData[n - 1] == fill && ((blob.pbData[n - 2] & 0x80) != 0) == negative) {
        --n;
    }
    return n;
}

bool SameBytes(const CRYPTOAPI_BLOB& a, const CRYPTOAPI_BLOB& b)
{
    return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

} // namespace

BOOL CertCompareIntegerBlob(const CRYPT_INTEGER_BLOB* pInt1, const CRYPT_INTEGER_BLOB* pInt2)
{
    if (pInt1 == nullptr || pInt2 == nullptr) {
        return FALSE;
    }
    const DWORD n1 = SignificantLength(*pInt1);
    const DWORD n2 = SignificantLength(*pInt2);
    return n1 == n2 && (n1 == 0 || std::memcmp(pInt1->pbData, pInt2->pbData, n1) == 0) ? TRUE : FALSE;
}

BOOL CertCompareCertificate(DWORD, const CERT_INFO* pCertId1, const CERT_INFO* pCertId2)
{
    if (pCertId1 == nullptr || pCertId2 == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    return SameBytes(pCertId1->Issuer, pCertId2->Issuer) &&
                   CertCompareIntegerBlob(&pCertId1->SerialNumber, &pCertId2->SerialNumber)
               ? TRUE
               : FALSE;
}

BOOL CertCompareCertificateName(DWORD, const CERT_NAME_BLOB* pCertName1, const CERT_NAME_BLOB* pCertName2)
{
    if (pCertName1 == nullptr || pCertName2 == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return FALSE;
    }
    return SameBytes(*pCertName1, *pCertName2) ? TRUE : FALSE;
}

LONG CertVerifyTimeValidity(const FILETIME* pTimeToVerify, const CERT_INFO* pCertInfo)
{
    FILETIME now{};
    if (pTimeToVerify != nullptr) {
        now = *pTimeToVerify;
    } else {
        GetSystemTimeAsFileTime(&now);
    }
    const auto t = velmora::win::FileTimeToTicks(now);
    if (t < velmora::win::FileTimeToTicks(pCertInfo->NotBefore)) {
        return -1;
    }
    return t > velmora::win::FileTimeToTicks(pCertInfo->NotAfter) ? 1 : 0;
}
