// The signature check of signed contents, through OpenSSL: the to-be-signed bytes are handed over
// exactly as they stand in the input (an ASN1_ANY holding the raw SEQUENCE), so BER encodings
// verify as signed.
#include "platform/capi/signed_content.h"

#include "platform/capi/cert_compare.h"
#include "platform/capi/cert_pubkey.h"
#include "platform/capi/codec.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace {

using namespace capi::der;

constexpr DWORD kBadSignature = 0x80090006u; // NTE_BAD_SIGNATURE
constexpr DWORD kBadAlgId = 0x80090008u;     // NTE_BAD_ALGID
constexpr DWORD kBadPublicKey = 0x80090015u; // NTE_BAD_PUBLIC_KEY

BOOL Refuse(DWORD code)
{
    ERR_clear_error();
    SetLastError(code);
    return FALSE;
}

template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR, X509_ALGOR_free>>;
using BitsPtr = std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>>;
using TypePtr = std::unique_ptr<ASN1_TYPE, Deleter<ASN1_TYPE, ASN1_TYPE_free>>;

bool IsGost(const char* oid)
{
    return oid != nullptr && std::strncmp(oid, "1.2.643.", 8) == 0;
}

} // namespace

BOOL CryptVerifyCertificateSignature(HCRYPTPROV, DWORD dwCertEncodingType, const BYTE* pbEncoded, DWORD cbEncoded,
                                     const CERT_PUBLIC_KEY_INFO* pPublicKey)
{
    if (pbEncoded == nullptr || cbEncoded == 0 || pPublicKey == nullptr) {
        return Refuse(static_cast<DWORD>(E_INVALIDARG));
    }
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) {
        return Refuse(ERROR_INVALID_PARAMETER);
    }
    Element tbs, algorithm, signature;
    Bytes keyDer;
    try {
        Reader r(ParseTop(pbEncoded, cbEncoded, kSequence));
        tbs = r.Expect(kSequence);
        algorithm = r.Expect(kSequence);
        signature = r.Next();
        if (!signature.Is(kBitString)) {
            Fail(CRYPT_E_ASN1_BADTAG);
        }
        capi::codec::EncodePublicKeyInfo(pPublicKey, 0, keyDer);
    } catch (const Failure& f) {
        return Refuse(static_cast<DWORD>(f.hr));
    }
    if (IsGost(pPublicKey->Algorithm.pszObjId)) {
        capi::LoadGostEngine();
    }

    const unsigned char* p = keyDer.data();
    PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(keyDer.size())));
    if (!key) {
        return Refuse(kBadPublicKey);
    }
    p = algorithm.begin;
    AlgorPtr alg(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(algorithm.size)));
    p = signature.begin;
    BitsPtr bits(d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(signature.size)));
    if (!alg || !bits) {
        return Refuse(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
    }
    // The to-be-signed part as an opaque SEQUENCE: re-encoding it gives back the very bytes.
    TypePtr data(ASN1_TYPE_new());
    ASN1_STRING* raw = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    if (!data || raw == nullptr || ASN1_STRING_set(raw, tbs.begin, static_cast<int>(tbs.size)) != 1) {
        ASN1_STRING_free(raw);
        return Refuse(ERROR_NOT_ENOUGH_MEMORY);
    }
    ASN1_TYPE_set(data.get(), V_ASN1_SEQUENCE, raw);

    int signatureNid = 0, digestNid = 0, keyNid = 0;
    signatureNid = OBJ_obj2nid(alg->algorithm);
    if (signatureNid == NID_undef ||
        (!OBJ_find_sigid_algs(signatureNid, &digestNid, &keyNid) && signatureNid != NID_rsassaPss)) {
        return Refuse(kBadAlgId);
    }
    const int ok = ASN1_item_verify(ASN1_ITEM_rptr(ASN1_ANY), alg.get(), bits.get(), data.get(), key.get());
    if (ok == 1) {
        ERR_clear_error();
        return TRUE;
    }
    return Refuse(kBadSignature);
}

BOOL CertVerifySubjectCertificateContext(PCCERT_CONTEXT pSubject, PCCERT_CONTEXT pIssuer, DWORD* pdwFlags)
{
    constexpr DWORD kChecks = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG | CERT_STORE_REVOCATION_FLAG;
    if (pSubject == nullptr || pdwFlags == nullptr || (*pdwFlags & ~kChecks) != 0) {
        return Refuse(static_cast<DWORD>(E_INVALIDARG));
    }
    DWORD flags = *pdwFlags;
    if ((flags & CERT_STORE_SIGNATURE_FLAG) != 0) {
        if (pIssuer == nullptr) {
            flags |= CERT_STORE_NO_ISSUER_FLAG;
        } else if (CryptVerifyCertificateSignature(0, pSubject->dwCertEncodingType, pSubject->pbCertEncoded,
                                                   pSubject->cbCertEncoded,
                                                   &pIssuer->pCertInfo->SubjectPublicKeyInfo)) {
            flags &= ~CERT_STORE_SIGNATURE_FLAG;
        }
    }
    if ((flags & CERT_STORE_TIME_VALIDITY_FLAG) != 0 && CertVerifyTimeValidity(nullptr, pSubject->pCertInfo) == 0) {
        flags &= ~CERT_STORE_TIME_VALIDITY_FLAG;
    }
    if ((flags & CERT_STORE_REVOCATION_FLAG) != 0) {
        flags |= pIssuer == nullptr ? CERT_STORE_NO_ISSUER_FLAG : CERT_STORE_NO_CRL_FLAG;
    }
    *pdwFlags = flags;
    SetLastError(0);
    return TRUE;
}
