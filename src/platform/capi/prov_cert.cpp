// Certificates and requests signed with a container's key, and the provider context of a
// certificate's private key.
#include "platform/capi/cert_pubkey.h"
#include "platform/capi/oid_info.h"
#include "platform/capi/prov_internal.h"

#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

namespace velmora::capi::prov {
namespace {

struct HashGuard {
    HCRYPTHASH h = 0;
    ~HashGuard()
    {
        if (h != 0) {
            CryptDestroyHash(h);
        }
    }
};

BOOL Encode(DWORD encoding, LPCSTR type, const void* info, std::vector<BYTE>& out)
{
    DWORD size = 0;
    if (!CryptEncodeObjectEx(encoding, type, info, 0, nullptr, nullptr, &size)) {
        return FALSE;
    }
    out.resize(size);
    if (!CryptEncodeObjectEx(encoding, type, info, 0, nullptr, out.data(), &size)) {
        return FALSE;
    }
    out.resize(size);
    return TRUE;
}

} // namespace
} // namespace velmora::capi::prov

using namespace velmora::capi;
using namespace velmora::capi::prov;

BOOL CryptSignAndEncodeCertificate(HCRYPTPROV hCryptProv, DWORD dwKeySpec, DWORD dwCertEncodingType,
                                   LPCSTR lpszStructType, const void* pvStructInfo,
                                   PCRYPT_ALGORITHM_IDENTIFIER pSignatureAlgorithm, const void* pvHashAuxInfo,
                                   BYTE* pbEncoded, DWORD* pcbEncoded)
{
    if (pvStructInfo == nullptr || pSignatureAlgorithm == nullptr || pSignatureAlgorithm->pszObjId == nullptr ||
        pcbEncoded == nullptr || pvHashAuxInfo != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (lpszStructType != X509_CERT_TO_BE_SIGNED && lpszStructType != X509_CERT_REQUEST_TO_BE_SIGNED &&
        lpszStructType != X509_CERT_CRL_TO_BE_SIGNED) {
        return Fail(static_cast<DWORD>(CRYPT_E_BAD_ENCODE));
    }
    const PCCRYPT_OID_INFO oidInfo =
        CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, pSignatureAlgorithm->pszObjId, CRYPT_SIGN_ALG_OID_GROUP_ID);
    if (oidInfo == nullptr) {
        return Fail(NTE_BAD_ALGID);
    }
    std::vector<BYTE> toBeSigned;
    if (!Encode(dwCertEncodingType, lpszStructType, pvStructInfo, toBeSigned)) {
        return FALSE;
    }
    HashGuard hash;
    if (!CryptCreateHash(hCryptProv, oidInfo->Algid, 0, 0, &hash.h) ||
        !CryptHashData(hash.h, toBeSigned.data(), static_cast<DWORD>(toBeSigned.size()), 0)) {
        return FALSE;
    }
    DWORD signatureSize = 0;
    if (!CryptSignHashW(hash.h, dwKeySpec, nullptr, 0, nullptr, &signatureSize)) {
        return FALSE;
    }
    std::vector<BYTE> signature(signatureSize);
    if (!CryptSignHashW(hash.h, dwKeySpec, nullptr, 0, signature.data(), &signatureSize)) {
        return FALSE;
    }
    signature.resize(signatureSize);

    CERT_SIGNED_CONTENT_INFO signedContent{};
    signedContent.ToBeSigned = {static_cast<DWORD>(toBeSigned.size()), toBeSigned.data()};
    signedContent.SignatureAlgorithm = *pSignatureAlgorithm;
    static BYTE nullParameters[] = {0x05, 0x00};
    DWORD keyAlg = 0;
    if (oidInfo->ExtraInfo.cbData >= sizeof(DWORD)) {
        std::memcpy(&keyAlg, oidInfo->ExtraInfo.pbData, sizeof(DWORD));
    }
    if (signedContent.SignatureAlgorithm.Parameters.cbData == 0 && keyAlg == CALG_RSA_SIGN) {
        signedContent.SignatureAlgorithm.Parameters = {sizeof(nullParameters), nullParameters};
    }
    // The signature is in CryptoAPI byte order; the signed-content encoder writes it back in order.
    signedContent.Signature = {static_cast<DWORD>(signature.size()), signature.data(), 0};
    std::vector<BYTE> encoded;
    if (!Encode(dwCertEncodingType, X509_CERT, &signedContent, encoded)) {
        return FALSE;
    }
    return Answer(encoded.data(), encoded.size(), pbEncoded, pcbEncoded);
}

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV* phCryptProv, DWORD* pdwKeySpec, BOOL* pfCallerFreeProv)
{
    if (pCert == nullptr || phCryptProv == nullptr || pvParameters != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *phCryptProv = 0;
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(pCert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        return Fail(CRYPT_E_NO_KEY_PROPERTY);
    }
    std::vector<BYTE> buffer(size);
    if (!CertGetCertificateContextProperty(pCert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
        return Fail(CRYPT_E_NO_KEY_PROPERTY);
    }
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    DWORD acquireFlags = info->dwFlags & CRYPT_MACHINE_KEYSET;
    if ((dwFlags & CRYPT_ACQUIRE_SILENT_FLAG) != 0 || (info->dwFlags & CRYPT_SILENT) != 0) {
        acquireFlags |= CRYPT_SILENT;
    }
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, info->pwszContainerName, info->pwszProvName, info->dwProvType, acquireFlags)) {
        return FALSE;
    }
    const DWORD keySpec = info->dwKeySpec;
    // The pair must be the certificate's: a key-provider property can be set by anyone.
    DWORD error = ERROR_SUCCESS;
    DWORD infoSize = 0;
    std::vector<BYTE> keyInfo;
    if (!CryptExportPublicKeyInfo(prov, keySpec, X509_ASN_ENCODING, nullptr, &infoSize)) {
        error = GetLastError();
    } else {
        keyInfo.resize(infoSize);
        const auto* exported = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data());
        if (!CryptExportPublicKeyInfo(prov, keySpec, X509_ASN_ENCODING, reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(keyInfo.data()),
                                      &infoSize)) {
            error = GetLastError();
        } else if (!CertComparePublicKeyInfo(X509_ASN_ENCODING, exported, &pCert->pCertInfo->SubjectPublicKeyInfo)) {
            error = NTE_BAD_PUBLIC_KEY;
        }
    }
    if (error != ERROR_SUCCESS) {
        CryptReleaseContext(prov, 0);
        return Fail(error);
    }
    *phCryptProv = prov;
    if (pdwKeySpec != nullptr) {
        *pdwKeySpec = keySpec;
    }
    if (pfCallerFreeProv != nullptr) {
        *pfCallerFreeProv = TRUE;
    }
    return TRUE;
}
