// The CAdES library (libvelmora_cades.so): enhanced signatures over CMS SignedData messages
// (RFC 5126): CAdES-BES (signing-certificate-v2), CAdES-T (signature time stamp) and CAdES-X Long
// Type 1 (complete certificate and revocation references, certificate and revocation values, the
// CAdES-C time stamp), their verification, countersignatures, and the values a signer carries.
//
// The library is loaded at run time by path (Tavi::Crypto::CCadesExportFunc) and never linked:
// this header gives its records, its statuses and the types of its 25 entry points. Every entry
// point reports failure as FALSE (or null) with the reason in the thread's last error; those the
// suite does not call answer E_NOTIMPL.
//
// A message handle (HCRYPTMSG) is the CMS_ContentInfo of the caller's message session: the library
// works on it in place (adds signers, attributes and certificates) and never frees it.
// CadesMsgOpenToEncode returns a new one, owned by the caller (CMS_ContentInfo_free), in OpenSSL's
// partial state: its signers and signed attributes are set, the content is fed by the session
// (CMS_dataInit, CMS_dataFinal), which computes the signatures.
#pragma once

#include "platform/capi/cryptmsg.h"

#include <cstddef>

using HCRYPTMSG = void*;

// ---- CAdES types and verification statuses --------------------------------------------------------

constexpr DWORD CADES_DEFAULT = 0;              // verification: check what the signature carries
constexpr DWORD CADES_BES = 1;                  // signing-certificate(-v2) attribute
constexpr DWORD CADES_T = 5;                    // and a signature time stamp
constexpr DWORD CADES_X_LONG_TYPE_1 = 0x5D;     // and references, values and the CAdES-C time stamp

// CADES_VERIFICATION_INFO::dwStatus; the message layer shows 100 + status.
constexpr DWORD CADES_VERIFY_SUCCESS = 0;
constexpr DWORD CADES_VERIFY_INVALID_REFS_AND_VALUES = 1; // validation data missing or unreadable
constexpr DWORD CADES_VERIFY_SIGNER_NOT_FOUND = 2;        // no signer certificate, or not the one named
constexpr DWORD CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP = 3;
constexpr DWORD CADES_VERIFY_REFS_AND_VALUES_NO_MATCH = 4;
constexpr DWORD CADES_VERIFY_NO_CHAIN = 5;
constexpr DWORD CADES_VERIFY_END_CERT_REVOCATION = 6;
constexpr DWORD CADES_VERIFY_CHAIN_CERT_REVOCATION = 7;
constexpr DWORD CADES_VERIFY_BAD_SIGNATURE = 8;
constexpr DWORD CADES_VERIFY_NO_VALID_CADES_C_TIMESTAMP = 9;

// The attributes (RFC 5126, id-aa 1.2.840.113549.1.9.16.2.n).
constexpr const char* szOID_SIGNING_CERTIFICATE = "1.2.840.113549.1.9.16.2.12";
constexpr const char* szOID_SIGNING_CERTIFICATE_V2 = "1.2.840.113549.1.9.16.2.47";
constexpr const char* szOID_SIGNATURE_TIME_STAMP = "1.2.840.113549.1.9.16.2.14";
constexpr const char* szOID_COMPLETE_CERT_REFS = "1.2.840.113549.1.9.16.2.21";
constexpr const char* szOID_COMPLETE_REVOCATION_REFS = "1.2.840.113549.1.9.16.2.22";
constexpr const char* szOID_CERT_VALUES = "1.2.840.113549.1.9.16.2.23";
constexpr const char* szOID_REVOCATION_VALUES = "1.2.840.113549.1.9.16.2.24";
constexpr const char* szOID_CADES_C_TIME_STAMP = "1.2.840.113549.1.9.16.2.25";

// ---- Records (64-bit layout; each starts with its own size) -----------------------------------------

struct CADES_AUTH_PARA {
    DWORD dwSize;     // 32
    DWORD dwAuthType; // 0 none, 1 Basic, 2 NTLM, 8 Digest, 16 Negotiate
    const wchar_t* wszUsername;
    const wchar_t* wszPassword;
    PCCERT_CONTEXT pClientCertificate;
};
struct CADES_SERVICE_CONNECTION_PARA {
    DWORD dwSize; // 24
    const wchar_t* wszUri;
    CADES_AUTH_PARA* pAuthPara;
};
struct CADES_PROXY_PARA {
    DWORD dwSize; // 24
    const wchar_t* wszProxyUri;
    CADES_AUTH_PARA* pProxyAuthPara;
};

// How a signature is enhanced.
struct CADES_SIGN_PARA {
    DWORD dwSize;                 // 48
    DWORD dwCadesType;            // CADES_BES, CADES_T or CADES_X_LONG_TYPE_1
    PCCERT_CONTEXT pSignerCert;   // null: the message's certificate of the signer
    LPCSTR szHashAlgorithm;       // of the time stamps; null: the signer's digest algorithm
    HCERTSTORE hAdditionalStore;  // more certificates and CRLs for the chain; may be null
    const CADES_SERVICE_CONNECTION_PARA* pTspConnectionPara; // the time-stamp authority
    const CADES_PROXY_PARA* pProxyPara;                      // may be null
};
using PCADES_SIGN_PARA = CADES_SIGN_PARA*;
using PCCADES_SIGN_PARA = const CADES_SIGN_PARA*;

// A new message: CMSG_SIGNED_ENCODE_INFO and each signer's certificate.
struct CADES_ENCODE_INFO {
    DWORD dwSize; // 48
    PCMSG_SIGNED_ENCODE_INFO pSignedEncodeInfo;
    DWORD cSignerCerts;
    PCCERT_CONTEXT* rgSignerCerts; // one per signer of pSignedEncodeInfo, in order
    DWORD cReserved;
    void* pvReserved;
};
using PCADES_ENCODE_INFO = CADES_ENCODE_INFO*;

// A signer added to a message (co-signature) or a countersigner, with how it is enhanced.
struct CADES_COSIGN_PARA {
    DWORD dwSize; // 24
    PCMSG_SIGNER_ENCODE_INFO pSigner;
    PCCADES_SIGN_PARA pCadesSignPara; // null: CAdES-BES
};
using PCADES_COSIGN_PARA = CADES_COSIGN_PARA*;
using PCCADES_COSIGN_PARA = const CADES_COSIGN_PARA*;

struct CADES_VERIFICATION_PARA {
    DWORD dwSize;                 // 56
    PCRYPT_DATA_BLOB pDetachedHash; // the content's digest (signer's algorithm); null: the content
                                  // the message carries
    DWORD dwCadesType;            // CADES_DEFAULT: what the signature carries
    HCERTSTORE hStore;            // more certificates; may be null
    void* pvReserved1;
    void* pvReserved2;
    void* pvReserved3;
};
using PCADES_VERIFICATION_PARA = CADES_VERIFICATION_PARA*;

struct CADES_VERIFICATION_INFO {
    DWORD dwSize;   // 48
    DWORD dwStatus; // CADES_VERIFY_*
    DWORD dwCadesType;            // the highest form found complete (0 when the signature fails)
    PCCERT_CONTEXT pSignerCert;   // when found
    FILETIME* pSignatureTimeStampTime; // when the signature carries a valid one
    FILETIME* pCadesCTimeStampTime;
    void* pvReserved;
};
using PCADES_VERIFICATION_INFO = CADES_VERIFICATION_INFO*;

// Library-allocated lists of encoded values.
struct CADES_BLOB_ARRAY {
    DWORD cBlob;
    PCRYPT_DATA_BLOB rgBlob;
};
using PCADES_BLOB_ARRAY = CADES_BLOB_ARRAY*;

static_assert(sizeof(void*) == 8, "the CAdES records have the 64-bit layout");
static_assert(sizeof(CADES_AUTH_PARA) == 32);
static_assert(offsetof(CADES_AUTH_PARA, pClientCertificate) == 24);
static_assert(sizeof(CADES_SERVICE_CONNECTION_PARA) == 24);
static_assert(sizeof(CADES_PROXY_PARA) == 24);
static_assert(sizeof(CADES_SIGN_PARA) == 48);
static_assert(sizeof(CADES_ENCODE_INFO) == 48);
static_assert(sizeof(CADES_COSIGN_PARA) == 24);
static_assert(sizeof(CADES_VERIFICATION_PARA) == 56);
static_assert(offsetof(CADES_VERIFICATION_PARA, pDetachedHash) == 8);
static_assert(offsetof(CADES_VERIFICATION_INFO, dwStatus) == 4);

// ---- Entry points, in the order the loader resolves them ---------------------------------------------

extern "C" {
using PFN_CadesMsgOpenToEncode = HCRYPTMSG (*)(DWORD dwMsgEncodingType, DWORD dwFlags, const void* pvMsgEncodeInfo,
                                               LPCSTR pszInnerContentObjID, PCMSG_STREAM_INFO pStreamInfo);
using PFN_CadesMsgEnhanceSignature = BOOL (*)(HCRYPTMSG hMsg, DWORD dwSignerIndex, PCCADES_SIGN_PARA pSignPara);
using PFN_CadesMsgEnhanceSignatureAll = BOOL (*)(HCRYPTMSG hMsg, PCCADES_SIGN_PARA pSignPara);
using PFN_CadesMsgAddEnhancedSignature = BOOL (*)(HCRYPTMSG hMsg, PCCADES_COSIGN_PARA pCosignPara);
using PFN_CadesMsgVerifySignature = BOOL (*)(HCRYPTMSG hMsg, DWORD dwSignerIndex, PCADES_VERIFICATION_PARA pPara,
                                             PCADES_VERIFICATION_INFO* ppInfo);
using PFN_CadesMsgCountersignEncoded = BOOL (*)(DWORD dwEncodingType, const BYTE* pbSignerInfo, DWORD cbSignerInfo,
                                                DWORD cCountersigners, PCCADES_COSIGN_PARA rgCountersigners,
                                                PCRYPT_DATA_BLOB* ppCountersignature);
using PFN_CadesMsgCountersign = BOOL (*)(HCRYPTMSG hMsg, DWORD dwSignerIndex, DWORD cCountersigners,
                                         PCCADES_COSIGN_PARA rgCountersigners);
using PFN_CadesMsgVerifyCountersignatureEncoded = BOOL (*)(HCRYPTPROV hProv, DWORD dwEncodingType,
                                                           const BYTE* pbSignerInfo, DWORD cbSignerInfo,
                                                           const BYTE* pbSignerInfoCountersignature,
                                                           DWORD cbSignerInfoCountersignature, PCERT_INFO pciCountersigner,
                                                           PCADES_VERIFICATION_PARA pPara,
                                                           PCADES_VERIFICATION_INFO* ppInfo);
using PFN_CadesMsgVerifyCountersignatureEncodedEx = BOOL (*)(HCRYPTPROV hProv, DWORD dwEncodingType,
                                                             const BYTE* pbSignerInfo, DWORD cbSignerInfo,
                                                             const BYTE* pbSignerInfoCountersignature,
                                                             DWORD cbSignerInfoCountersignature, DWORD dwSignerType,
                                                             void* pvSigner, DWORD dwFlags, void* pvExtra,
                                                             PCADES_VERIFICATION_PARA pPara,
                                                             PCADES_VERIFICATION_INFO* ppInfo);
using PFN_CadesMsgGetSigningCertIdHashAlg = BOOL (*)(HCRYPTMSG hMsg, DWORD dwSignerIndex, LPSTR* pszHashAlg);
using PFN_CadesMsgGetSignatureTimestamps = BOOL (*)(HCRYPTMSG hMsg, DWORD dwSignerIndex, PCADES_BLOB_ARRAY* ppTimestamps);
using PFN_CadesMsgGetCadesCTimestamps = BOOL (*)(HCRYPTMSG hMsg, DWORD dwSignerIndex, PCADES_BLOB_ARRAY* ppTimestamps);
using PFN_CadesMsgGetCertificateValues = BOOL (*)(HCRYPTMSG hMsg, DWORD dwSignerIndex, PCADES_BLOB_ARRAY* ppValues);
using PFN_CadesMsgGetRevocationValues = BOOL (*)(HCRYPTMSG hMsg, DWORD dwSignerIndex, PCADES_BLOB_ARRAY* ppCrls,
                                                 PCADES_BLOB_ARRAY* ppOcsps);
using PFN_CadesMsgGetSigningCertIdHashAlgEx = BOOL (*)(PCMSG_SIGNER_INFO pSignerInfo, LPSTR* pszHashAlg);
using PFN_CadesMsgGetSignatureTimestampsEx = BOOL (*)(PCMSG_SIGNER_INFO pSignerInfo, PCADES_BLOB_ARRAY* ppTimestamps);
using PFN_CadesMsgGetCadesCTimestampsEx = BOOL (*)(PCMSG_SIGNER_INFO pSignerInfo, PCADES_BLOB_ARRAY* ppTimestamps);
using PFN_CadesMsgGetCertificateValuesEx = BOOL (*)(PCMSG_SIGNER_INFO pSignerInfo, PCADES_BLOB_ARRAY* ppValues);
using PFN_CadesMsgGetRevocationValuesEx = BOOL (*)(PCMSG_SIGNER_INFO pSignerInfo, PCADES_BLOB_ARRAY* ppCrls,
                                                   PCADES_BLOB_ARRAY* ppOcsps);
using PFN_CadesSignMessage = BOOL (*)(const void* pSignPara, BOOL fDetachedSignature, DWORD cToBeSigned,
                                      const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[], PCRYPT_DATA_BLOB* ppSignedBlob);
using PFN_CadesVerifyMessage = BOOL (*)(const void* pVerifyPara, DWORD dwSignerIndex, const BYTE* pbSignedBlob,
                                        DWORD cbSignedBlob, PCRYPT_DATA_BLOB* ppBlob, PCADES_VERIFICATION_INFO* ppInfo);
using PFN_CadesVerifyDetachedMessage = BOOL (*)(const void* pVerifyPara, DWORD dwSignerIndex,
                                                const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob,
                                                DWORD cToBeSigned, const BYTE* rgpbToBeSigned[],
                                                DWORD rgcbToBeSigned[], PCADES_VERIFICATION_INFO* ppInfo);
using PFN_CadesFreeVerificationInfo = BOOL (*)(PCADES_VERIFICATION_INFO pInfo);
using PFN_CadesFreeBlob = BOOL (*)(PCRYPT_DATA_BLOB pBlob);
using PFN_CadesFreeBlobArray = BOOL (*)(PCADES_BLOB_ARRAY pBlobArray);
}

// The file name of the library; the loader looks for it by absolute path only.
constexpr const char* kCadesLibraryFile = "libvelmora_cades.so";

// X-macro of the entry points in resolution order: X(name).
#define VELMORA_CADES_ENTRY_POINTS(X)                                                                            \
    X(CadesMsgOpenToEncode)                                                                                      \
    X(CadesMsgEnhanceSignature)                                                                                  \
    X(CadesMsgEnhanceSignatureAll)                                                                               \
    X(CadesMsgAddEnhancedSignature)                                                                              \
    X(CadesMsgVerifySignature)                                                                                   \
    X(CadesMsgCountersignEncoded)                                                                                \
    X(CadesMsgCountersign)                                                                                       \
    X(CadesMsgVerifyCountersignatureEncoded)                                                                     \
    X(CadesMsgVerifyCountersignatureEncodedEx)                                                                   \
    X(CadesMsgGetSigningCertIdHashAlg)                                                                           \
    X(CadesMsgGetSignatureTimestamps)                                                                            \
    X(CadesMsgGetCadesCTimestamps)                                                                               \
    X(CadesMsgGetCertificateValues)                                                                              \
    X(CadesMsgGetRevocationValues)                                                                               \
    X(CadesMsgGetSigningCertIdHashAlgEx)                                                                         \
    X(CadesMsgGetSignatureTimestampsEx)                                                                          \
    X(CadesMsgGetCadesCTimestampsEx)                                                                             \
    X(CadesMsgGetCertificateValuesEx)                                                                            \
    X(CadesMsgGetRevocationValuesEx)                                                                             \
    X(CadesSignMessage)                                                                                          \
    X(CadesVerifyMessage)                                                                                        \
    X(CadesVerifyDetachedMessage)                                                                                \
    X(CadesFreeVerificationInfo)                                                                                 \
    X(CadesFreeBlob)                                                                                             \
    X(CadesFreeBlobArray)
