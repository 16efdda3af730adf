// Making and enhancing CAdES signatures: a new message (its signers with signing-certificate-v2),
// a co-signature, countersignatures, and the unsigned attributes of CAdES-T and CAdES-X Long
// Type 1.
#include "platform/cades/cades_internal.h"

#include "platform/capi/cert_compare.h"
#include "platform/capi/cryptprov.h"
#include "platform/cmsext/cmsext.h"

#include <openssl/err.h>

#include <cstring>
#include <optional>

namespace velmora::cades {

namespace {

bool IsKnownType(DWORD type)
{
    return type == CADES_BES || type == CADES_T || type == CADES_X_LONG_TYPE_1;
}

const CADES_SIGN_PARA& CheckedSignPara(PCCADES_SIGN_PARA para)
{
    if (!para || para->dwSize < sizeof(CADES_SIGN_PARA) || !IsKnownType(para->dwCadesType))
        Fail(kInvalidArg);
    return *para;
}

Bytes Concatenated(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The private key of a signer's encode information: the provider context and key spec it names.
ossl::PkeyPtr SignerKey(const CMSG_SIGNER_ENCODE_INFO& signer)
{
    EVP_PKEY* key = nullptr;
    if (!signer.hCryptProv || !velmora::capi::AcquireProviderPrivateKey(signer.hCryptProv, signer.dwKeySpec, &key))
        Fail(signer.hCryptProv ? ::GetLastError() : kInvalidArg);
    return ossl::PkeyPtr(key);
}

// The certificate of a signer: the one given, else the message's certificate that the encode
// information names (issuer and serial number).
ossl::X509Ptr CertificateFor(CMS_ContentInfo* cms, const CMSG_SIGNER_ENCODE_INFO& signer, PCCERT_CONTEXT given)
{
    if (given)
        return ToX509(given);
    if (!signer.pCertInfo)
        Fail(kInvalidArg);
    for (ossl::X509Ptr& certificate : MessageCertificates(cms)) {
        const Bytes der = DerOfCertificate(certificate.get());
        PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        const bool same = context && CertCompareCertificate(X509_ASN_ENCODING, context->pCertInfo, signer.pCertInfo);
        if (context)
            CertFreeCertificateContext(context);
        if (same)
            return std::move(certificate);
    }
    Fail(kNotFound);
}

bool HasAttribute(DWORD count, const CRYPT_ATTRIBUTE* attributes, const char* oid)
{
    for (DWORD i = 0; i < count; ++i)
        if (attributes[i].pszObjId && std::strcmp(attributes[i].pszObjId, oid) == 0)
            return true;
    return false;
}

// The caller's signed attributes and signing-certificate-v2 (unless the caller gives a
// signing-certificate attribute of its own).
void AddSignedAttributes(CMS_SignerInfo* si, const CMSG_SIGNER_ENCODE_INFO& signer, X509* certificate)
{
    for (DWORD i = 0; i < signer.cAuthAttr; ++i) {
        ossl::Owned<X509_ATTRIBUTE, X509_ATTRIBUTE_free> attribute(AttributeOf(signer.rgAuthAttr[i]));
        if (CMS_signed_add1_attr(si, attribute.get()) != 1)
            FailOpenssl(kOutOfMemory, "the signed attribute cannot be added");
    }
    if (!HasAttribute(signer.cAuthAttr, signer.rgAuthAttr, szOID_SIGNING_CERTIFICATE_V2) &&
        !HasAttribute(signer.cAuthAttr, signer.rgAuthAttr, szOID_SIGNING_CERTIFICATE))
        AddSigningCertificateV2(si, certificate);
}

void AddUnsignedAttributes(CMS_SignerInfo* si, const CMSG_SIGNER_ENCODE_INFO& signer)
{
    for (DWORD i = 0; i < signer.cUnauthAttr; ++i) {
        ossl::Owned<X509_ATTRIBUTE, X509_ATTRIBUTE_free> attribute(AttributeOf(signer.rgUnauthAttr[i]));
        if (CMS_unsigned_add1_attr(si, attribute.get()) != 1)
            FailOpenssl(kOutOfMemory, "the unsigned attribute cannot be added");
    }
}

void AddCertificates(CMS_ContentInfo* cms, const CMSG_SIGNED_ENCODE_INFO& info)
{
    for (DWORD i = 0; i < info.cCertEncoded; ++i) {
        const unsigned char* p = info.rgCertEncoded[i].pbData;
        ossl::X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(info.rgCertEncoded[i].cbData)));
        if (!certificate || CMS_add1_cert(cms, certificate.get()) != 1)
            FailOpenssl(kBadData, "a certificate to include does not decode");
    }
    for (DWORD i = 0; i < info.cCrlEncoded; ++i) {
        const unsigned char* p = info.rgCrlEncoded[i].pbData;
        ossl::X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(info.rgCrlEncoded[i].cbData)));
        if (!crl || CMS_add1_crl(cms, crl.get()) != 1)
            FailOpenssl(kBadData, "a CRL to include does not decode");
    }
}

CMS_SignerInfo* AddSigner(CMS_ContentInfo* cms, X509* certificate, const CMSG_SIGNER_ENCODE_INFO& signer)
{
    if (signer.cbSize < sizeof(CMSG_SIGNER_ENCODE_INFO) || !signer.HashAlgorithm.pszObjId)
        Fail(kInvalidArg);
    ossl::PkeyPtr key = SignerKey(signer);
    const EVP_MD* md = DigestOf(signer.HashAlgorithm.pszObjId);
    CMS_SignerInfo* si =
        CMS_add1_signer(cms, certificate, key.get(), md, CMS_PARTIAL | CMS_BINARY | CMS_NOCERTS | CMS_NOSMIMECAP);
    if (!si)
        FailOpenssl(kBadAlgorithm, "the signer cannot be added");
    AddSignedAttributes(si, signer, certificate);
    AddUnsignedAttributes(si, signer);
    return si;
}

// The content's digest for a new signer of a decoded message: the messageDigest of a present
// signer with the same digest algorithm whose signature verifies.
Bytes ContentDigestFor(CMS_ContentInfo* cms, const std::string& digestOid)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    for (int i = 0; signers && i < sk_CMS_SignerInfo_num(signers); ++i) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, i);
        if (DigestOid(si) != digestOid)
            continue;
        ossl::X509Ptr certificate = SignerCertificate(cms, si, nullptr);
        if (!certificate)
            continue;
        CMS_SignerInfo_set1_signer_cert(si, certificate.get());
        const bool valid = CMS_SignerInfo_verify(si) == 1;
        ERR_clear_error();
        if (!valid)
            continue;
        const int loc = CMS_signed_get_attr_by_NID(si, NID_pkcs9_messageDigest, -1);
        const ASN1_TYPE* value = loc >= 0 ? X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, loc), 0) : nullptr;
        if (value && value->type == V_ASN1_OCTET_STRING)
            return Bytes(ASN1_STRING_get0_data(value->value.octet_string),
                         ASN1_STRING_get0_data(value->value.octet_string) + ASN1_STRING_length(value->value.octet_string));
    }
    Fail(kBadAlgorithm);
}

struct CountersignContext {
    CMS_ContentInfo* cms;
    const CADES_COSIGN_PARA* para;
    X509* certificate;
    std::optional<Failure> failure;
};

int OnCountersigner(const char*, CMS_SignerInfo*, CMS_SignerInfo* counterSigner, CMS_CounterSignerCbRecord* record)
{
    auto* context = static_cast<CountersignContext*>(record->context);
    try {
        const CMSG_SIGNER_ENCODE_INFO& signer = *context->para->pSigner;
        if (ASN1_STRING_length(CMS_SignerInfo_get0_signature(counterSigner)) == 0) {
            AddSignedAttributes(counterSigner, signer, context->certificate);
        } else {
            AddUnsignedAttributes(counterSigner, signer);
            if (context->para->pCadesSignPara)
                EnhanceSigner(context->cms, counterSigner, CheckedSignPara(context->para->pCadesSignPara),
                              context->certificate);
        }
        return 0;
    } catch (const Failure& f) {
        context->failure = f;
    } catch (const velmora::pkiclient::ClientError& e) {
        context->failure = Failure{e.code()};
    } catch (...) {
        context->failure = Failure{kUnexpected};
    }
    return -1;
}

} // namespace

void EnhanceSigner(CMS_ContentInfo* cms, CMS_SignerInfo* si, const CADES_SIGN_PARA& para)
{
    ossl::X509Ptr certificate = para.pSignerCert ? ToX509(para.pSignerCert) : SignerCertificate(cms, si, nullptr);
    if (!certificate)
        Fail(kNotFound);
    EnhanceSigner(cms, si, para, certificate.get());
}

void EnhanceSigner(CMS_ContentInfo* cms, CMS_SignerInfo* si, const CADES_SIGN_PARA& para, X509* certificate)
{
    if (para.dwCadesType == CADES_BES)
        return;
    const std::string hashOid = para.szHashAlgorithm && *para.szHashAlgorithm ? para.szHashAlgorithm : DigestOid(si);

    // Everything is obtained first and added at the end, so that a failure (an authority or a
    // responder that does not answer, a revoked certificate) leaves the signer as it was.
    Bytes newStamp;
    if (UnsignedValues(si, szOID_SIGNATURE_TIME_STAMP).empty())
        newStamp = RequestTimeStamp(para, hashOid, SignatureValue(si));
    std::vector<std::pair<const char*, Bytes>> added;
    if (!newStamp.empty())
        added.emplace_back(szOID_SIGNATURE_TIME_STAMP, newStamp);

    if (para.dwCadesType == CADES_X_LONG_TYPE_1 && UnsignedValues(si, szOID_CADES_C_TIME_STAMP).empty()) {
        for (const char* oid : {szOID_COMPLETE_CERT_REFS, szOID_COMPLETE_REVOCATION_REFS, szOID_CERT_VALUES,
                                szOID_REVOCATION_VALUES})
            if (!UnsignedValues(si, oid).empty())
                Fail(kInvalidArg); // a half-made X Long form is not completed over

        std::vector<ossl::X509Ptr> extra = MessageCertificates(cms);
        ValidationData data = CollectValidationData(certificate, extra, para);
        // The CAdES-C time stamp covers the signature value, the signature time stamps and the
        // two references attributes, each attribute as its whole DER (RFC 5126, 6.3.5).
        const Bytes stamps = newStamp.empty() ? UnsignedAttributes(si, szOID_SIGNATURE_TIME_STAMP)
                                              : AttributeDer(szOID_SIGNATURE_TIME_STAMP, newStamp);
        const Bytes input = Concatenated({SignatureValue(si), stamps, AttributeDer(szOID_COMPLETE_CERT_REFS, data.certificateRefs),
                                          AttributeDer(szOID_COMPLETE_REVOCATION_REFS, data.revocationRefs)});
        const Bytes token = RequestTimeStamp(para, hashOid, input);
        added.emplace_back(szOID_COMPLETE_CERT_REFS, data.certificateRefs);
        added.emplace_back(szOID_COMPLETE_REVOCATION_REFS, data.revocationRefs);
        added.emplace_back(szOID_CERT_VALUES, data.certificateValues);
        added.emplace_back(szOID_REVOCATION_VALUES, data.revocationValues);
        added.emplace_back(szOID_CADES_C_TIME_STAMP, token);
    }
    const int before = UnsignedCount(si);
    try {
        for (const auto& [oid, value] : added)
            AddUnsigned(si, oid, value);
    } catch (...) {
        TruncateUnsigned(si, before);
        throw;
    }
}

HCRYPTMSG OpenToEncode(DWORD encodingType, DWORD flags, const void* encodeInfo, LPCSTR innerType,
                       PCMSG_STREAM_INFO streamInfo)
{
    const auto* info = static_cast<const CADES_ENCODE_INFO*>(encodeInfo);
    if (!(encodingType & PKCS_7_ASN_ENCODING) || !info || info->dwSize < sizeof(CADES_ENCODE_INFO) ||
        !info->pSignedEncodeInfo || info->pSignedEncodeInfo->cSigners == 0 ||
        info->cSignerCerts != info->pSignedEncodeInfo->cSigners || !info->rgSignerCerts)
        Fail(kInvalidArg);
    if (streamInfo)
        Fail(kNotImplemented); // the message session feeds the content itself
    const bool detached = (flags & CMSG_DETACHED_FLAG) != 0;
    ossl::CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY | (detached ? CMS_DETACHED : 0)));
    if (!cms)
        FailOpenssl(kOutOfMemory, "no signed message");
    if (innerType && *innerType) {
        ossl::Asn1ObjectPtr type(OBJ_txt2obj(innerType, 1));
        if (!type || CMS_set1_eContentType(cms.get(), type.get()) != 1)
            FailOpenssl(kInvalidArg, "the content type is not an object identifier");
    }
    const CMSG_SIGNED_ENCODE_INFO& signed_ = *info->pSignedEncodeInfo;
    for (DWORD i = 0; i < signed_.cSigners; ++i) {
        ossl::X509Ptr certificate = ToX509(info->rgSignerCerts[i]);
        if (!certificate)
            Fail(kInvalidArg);
        AddSigner(cms.get(), certificate.get(), signed_.rgSigners[i]);
    }
    AddCertificates(cms.get(), signed_);
    return cms.release();
}

void AddEnhancedSignature(CMS_ContentInfo* cms, PCCADES_COSIGN_PARA cosign)
{
    if (!cosign || cosign->dwSize < sizeof(CADES_COSIGN_PARA) || !cosign->pSigner)
        Fail(kInvalidArg);
    const CMSG_SIGNER_ENCODE_INFO& signer = *cosign->pSigner;
    if (signer.cbSize < sizeof(CMSG_SIGNER_ENCODE_INFO) || !signer.HashAlgorithm.pszObjId)
        Fail(kInvalidArg);
    PCCERT_CONTEXT given = cosign->pCadesSignPara ? cosign->pCadesSignPara->pSignerCert : nullptr;
    ossl::X509Ptr certificate = CertificateFor(cms, signer, given);
    const Bytes digest = ContentDigestFor(cms, signer.HashAlgorithm.pszObjId);

    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    const int before = sk_CMS_SignerInfo_num(signers);
    try {
        CMS_SignerInfo* si = AddSigner(cms, certificate.get(), signer);
        if (CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                        const_cast<ASN1_OBJECT*>(CMS_get0_eContentType(cms)), -1) != 1 ||
            CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.data(),
                                        static_cast<int>(digest.size())) != 1 ||
            CMS_SignerInfo_sign(si) != 1)
            FailOpenssl(kBadData, "the new signer cannot sign");
        if (cosign->pCadesSignPara)
            EnhanceSigner(cms, si, CheckedSignPara(cosign->pCadesSignPara), certificate.get());
        // Last, as OpenSSL cannot take a certificate out of a message again.
        if (!SignerCertificate(cms, si, nullptr) && CMS_add1_cert(cms, certificate.get()) != 1)
            FailOpenssl(kOutOfMemory, "the certificate cannot be added");
    } catch (...) {
        // The message keeps exactly its previous signers: the new one goes with a holder message
        // (OpenSSL has no call that frees a SignerInfo alone).
        ossl::CmsPtr holder(CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL));
        while (holder && sk_CMS_SignerInfo_num(signers) > before)
            sk_CMS_SignerInfo_push(CMS_get0_SignerInfos(holder.get()), sk_CMS_SignerInfo_pop(signers));
        throw;
    }
}

void Countersign(CMS_ContentInfo* cms, DWORD index, DWORD count, PCCADES_COSIGN_PARA countersigners)
{
    CMS_SignerInfo* parent = SignerAt(cms, index);
    if (count == 0 || !countersigners)
        Fail(kInvalidArg);
    const int before = UnsignedCount(parent);
    try {
        for (DWORD i = 0; i < count; ++i) {
            const CADES_COSIGN_PARA& para = countersigners[i];
            if (para.dwSize < sizeof(CADES_COSIGN_PARA) || !para.pSigner || !para.pSigner->HashAlgorithm.pszObjId)
                Fail(kInvalidArg);
            if (para.pCadesSignPara)
                CheckedSignPara(para.pCadesSignPara);
            PCCERT_CONTEXT given = para.pCadesSignPara ? para.pCadesSignPara->pSignerCert : nullptr;
            ossl::X509Ptr certificate = CertificateFor(cms, *para.pSigner, given);
            ossl::PkeyPtr key = SignerKey(*para.pSigner);
            const EVP_MD* md = DigestOf(para.pSigner->HashAlgorithm.pszObjId);
            CountersignContext context{cms, &para, certificate.get(), std::nullopt};
            const std::string text = std::to_string(index);
            if (CMS_add1_signerEx(cms, text.c_str(), certificate.get(), key.get(), md, 0, OnCountersigner, &context) != 1) {
                if (context.failure)
                    throw *context.failure;
                FailOpenssl(kBadData, "the countersignature cannot be made");
            }
        }
    } catch (...) {
        TruncateUnsigned(parent, before);
        throw;
    }
}

} // namespace velmora::cades
