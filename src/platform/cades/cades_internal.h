// Inside the CAdES library: failures, attribute helpers, the DER pieces of the CAdES attributes,
// the time-stamp request and the validation data of a certificate chain. Not for use outside
// src/platform/cades.
#pragma once

#include "platform/cades/cades.h"
#include "platform/openssl/ossl_ptr.h"

#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace velmora::cades {

using Bytes = std::vector<unsigned char>;

constexpr DWORD kNotImplemented = 0x80004001u;      // E_NOTIMPL
constexpr DWORD kInvalidArg = 0x80070057u;          // E_INVALIDARG
constexpr DWORD kOutOfMemory = 0x8007000Eu;         // E_OUTOFMEMORY
constexpr DWORD kUnexpected = 0x8000FFFFu;          // E_UNEXPECTED
constexpr DWORD kInvalidIndex = 0x80091008u;        // CRYPT_E_INVALID_INDEX
constexpr DWORD kAttributesMissing = 0x8009100Fu;   // CRYPT_E_ATTRIBUTES_MISSING
constexpr DWORD kNotFound = 0x80092004u;            // CRYPT_E_NOT_FOUND
constexpr DWORD kRevoked = 0x80092010u;             // CRYPT_E_REVOKED
constexpr DWORD kNoRevocationCheck = 0x80092012u;   // CRYPT_E_NO_REVOCATION_CHECK
constexpr DWORD kBadAlgorithm = 0x80090008u;        // NTE_BAD_ALGID
constexpr DWORD kNoChain = 0x800B010Au;             // CERT_E_CHAINING
constexpr DWORD kTimeStampFailed = 0x80096005u;     // TRUST_E_TIME_STAMP
constexpr DWORD kBadData = 0x0000000Du;             // ERROR_INVALID_DATA
constexpr DWORD kInvalidParameter = 87;             // ERROR_INVALID_PARAMETER

// A failure with the Windows code the entry point leaves as the last error.
struct Failure {
    DWORD code;
};
[[noreturn]] void Fail(DWORD code);
// Logs the reasons OpenSSL left (at WARN, "Tavi.Cades") and raises.
[[noreturn]] void FailOpenssl(DWORD code, const char* what);

// The DER of an OpenSSL object by its i2d function (ERROR_INVALID_DATA when it does not encode).
template <class T, class F>
Bytes Encode(const T* item, F encode)
{
    unsigned char* der = nullptr;
    const int n = encode(item, &der);
    if (n <= 0)
        FailOpenssl(kBadData, "the value does not encode");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// Runs body; any failure becomes FALSE with its code as the thread's last error.
template <class Body>
BOOL Guarded(Body&& body);

// ---- Messages and attributes ------------------------------------------------------------------------

CMS_ContentInfo* MessageOf(HCRYPTMSG handle); // E_INVALIDARG for null or another content type
CMS_SignerInfo* SignerAt(CMS_ContentInfo* cms, DWORD index); // CRYPT_E_INVALID_INDEX

// The DER of every value of the unsigned attributes with this OID, in order.
std::vector<Bytes> UnsignedValues(CMS_SignerInfo* si, const char* oid);
// The DER of every unsigned attribute with this OID (type and values), concatenated in order;
// empty when there is none.
Bytes UnsignedAttributes(CMS_SignerInfo* si, const char* oid);
// The number of unsigned attributes (0 when the signer has none).
int UnsignedCount(CMS_SignerInfo* si);
// Removes the unsigned attributes from position count on (undoes what was added after count).
void TruncateUnsigned(CMS_SignerInfo* si, int count);
// An Attribute of the caller's record (OID and DER values).
X509_ATTRIBUTE* AttributeOf(const CRYPT_ATTRIBUTE& attribute);
// The DER of an attribute of one value (its DER, a SEQUENCE), as the signer will carry it.
Bytes AttributeDer(const char* oid, const Bytes& value);
// Adds an attribute of one value (its DER, a SEQUENCE).
void AddUnsigned(CMS_SignerInfo* si, const char* oid, const Bytes& value);
void AddSigned(CMS_SignerInfo* si, const char* oid, const Bytes& value);
// The signing-certificate-v2 attribute (SHA-256, with the issuer and serial number).
void AddSigningCertificateV2(CMS_SignerInfo* si, X509* certificate);
Bytes SignatureValue(CMS_SignerInfo* si);
// The digest algorithm OID of the signer (dotted).
std::string DigestOid(CMS_SignerInfo* si);

// ---- Digests and DER -----------------------------------------------------------------------------------

const EVP_MD* DigestOf(const std::string& oid); // NTE_BAD_ALGID when unknown
Bytes Digest(const EVP_MD* md, const Bytes& data);
Bytes Digest(const EVP_MD* md, const unsigned char* data, std::size_t size);
Bytes DerOfCertificate(X509* certificate);
X509* ParseCertificate(const Bytes& der); // new reference or null

// ---- Certificates of the caller's records -------------------------------------------------------------

ossl::X509Ptr ToX509(PCCERT_CONTEXT context); // null for null
// The message's certificates (new references).
std::vector<ossl::X509Ptr> MessageCertificates(CMS_ContentInfo* cms);
// The message's certificate of the signer, else null.
ossl::X509Ptr SignerCertificate(CMS_ContentInfo* cms, CMS_SignerInfo* si, PCCERT_CONTEXT given);

// ---- Time stamps -------------------------------------------------------------------------------------

// The DER of a time-stamp token over data from the authority of the signing parameters (the
// digest named there, else hashOid). Failures raise Failure with the client library's code.
Bytes RequestTimeStamp(const CADES_SIGN_PARA& para, const std::string& hashOid, const Bytes& data);
// True when the token verifies (signature, the authority's chain to "Root") and its imprint is
// the digest of data; *time (when given) receives the stamp's time.
bool CheckTimeStamp(const Bytes& token, const Bytes& data, std::time_t* time);

// ---- Validation data -------------------------------------------------------------------------------------

// What CAdES-X Long Type 1 adds for one chain: the chain (signer first, trust anchor last), the
// CRLs and the basic OCSP responses that show every certificate below the anchor unrevoked, and
// the DER of the four attribute values.
struct ValidationData {
    std::vector<ossl::X509Ptr> chain;
    std::vector<Bytes> crls;
    std::vector<Bytes> ocsps; // BasicOCSPResponse DER
    Bytes certificateRefs;
    Bytes revocationRefs;
    Bytes certificateValues;
    Bytes revocationValues;
};
// OtherHash of RFC 5126 (always otherHash with SHA-256).
Bytes OtherHashOf(const Bytes& value);
ValidationData CollectValidationData(X509* signer, const std::vector<ossl::X509Ptr>& extra,
                                     const CADES_SIGN_PARA& para);

// ---- Enhancing -------------------------------------------------------------------------------------------

// Adds what the type asks for and the signer lacks (time stamp; references, values, CAdES-C).
void EnhanceSigner(CMS_ContentInfo* cms, CMS_SignerInfo* si, const CADES_SIGN_PARA& para);
// The same with the signer's certificate given.
void EnhanceSigner(CMS_ContentInfo* cms, CMS_SignerInfo* si, const CADES_SIGN_PARA& para, X509* certificate);

// ---- Reading values -------------------------------------------------------------------------------------

// SEQUENCE OF anything: the DER of each element (::capi::der::Failure when malformed).
std::vector<Bytes> Elements(const Bytes& sequence);
struct RevocationValues {
    std::vector<Bytes> crls;
    std::vector<Bytes> ocsps; // BasicOCSPResponse DER
};
RevocationValues ReadRevocationValues(const Bytes& value);

// ---- Verification ----------------------------------------------------------------------------------------

// The status of one signer of a message (the info is filled, the caller owns it).
void VerifySigner(CMS_ContentInfo* cms, CMS_SignerInfo* si, const CADES_VERIFICATION_PARA* para,
                  CADES_VERIFICATION_INFO& info);

// The same with the signature check given (the signer's certificate in, valid or not out);
// cms may be null (a countersignature read alone).
void VerifySignerWith(CMS_ContentInfo* cms, CMS_SignerInfo* si, const CADES_VERIFICATION_PARA* para,
                      const std::function<bool(X509*)>& signatureValid, CADES_VERIFICATION_INFO& info);

// ---- Messages of the entry points ---------------------------------------------------------------

HCRYPTMSG OpenToEncode(DWORD encodingType, DWORD flags, const void* encodeInfo, LPCSTR innerType,
                       PCMSG_STREAM_INFO streamInfo);
void AddEnhancedSignature(CMS_ContentInfo* cms, PCCADES_COSIGN_PARA cosign);
void Countersign(CMS_ContentInfo* cms, DWORD index, DWORD count, PCCADES_COSIGN_PARA countersigners);
// A SignedData holding only this SignerInfo (its DER), so that OpenSSL can work on it.
ossl::CmsPtr WrapSignerInfo(const BYTE* data, DWORD size);

// ---- Library-allocated results ---------------------------------------------------------------------------

PCADES_BLOB_ARRAY NewBlobArray(const std::vector<Bytes>& values);
PCRYPT_DATA_BLOB NewBlob(const Bytes& value);
PCADES_VERIFICATION_INFO NewVerificationInfo();
void FreeVerificationInfo(PCADES_VERIFICATION_INFO info);

} // namespace velmora::cades

#include "platform/cades/cades_guard.inl"
