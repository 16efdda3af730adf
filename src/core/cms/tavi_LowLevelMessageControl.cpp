// The controls of the message session: signers, their unsigned attributes, certificates, CRLs
// and signature verification.
#include "core/cms/tavi_LowLevelMessage.h"
#include "core/cms/tavi_LowLevelMessageState.h"
#include "core/cms/tavi_ProviderSignerInfo.h"

#include "core/base/tavi_log.h"
#include "platform/capi/asn1_der.h"
#include "platform/cmsext/cmsext.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>

TAVI_SOURCE_FILE("src/crypto/tavi_LowLevelMessage")

namespace Tavi {

using namespace msgsession;
namespace der = capi::der;

namespace {

constexpr DWORD CRYPT_E_CONTROL_TYPE = 0x8009100Cu;

int EncodeX509(X509* x, unsigned char** out) { return i2d_X509(x, out); }
int EncodeCrl(X509_CRL* crl, unsigned char** out) { return i2d_X509_CRL(crl, out); }

CMS_SignerInfo* SignerAt(CMS_ContentInfo* cms, DWORD index)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (!signers || index >= static_cast<DWORD>(sk_CMS_SignerInfo_num(signers)))
        RaiseWin32(CRYPT_E_INVALID_INDEX);
    return sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
}

// The message again without one element of a SignedData field (certificates [0], crls [1] or
// signerInfos): OpenSSL has no call that takes them out, so the encoding is edited and decoded.
void RemoveElementDer(CLowLevelMessage::State& s, std::uint8_t fieldTag, const CBlob& element)
{
    const CBlob encoded = EncodeMessage(s.cms);
    const der::Element top = der::ParseTop(encoded.data(), encoded.size(), der::kSequence);
    der::Reader info(top);
    const der::Element type = info.Expect(der::kOid);
    der::Reader explicitContent(info.Expect(der::ContextTag(0, true)));
    der::Reader fields(explicitContent.Expect(der::kSequence));
    der::Bytes body;
    bool removed = false;
    while (!fields.AtEnd()) {
        const der::Element field = fields.Next();
        if (field.id != fieldTag || removed) {
            der::AppendRaw(body, field.begin, field.size);
            continue;
        }
        der::Bytes kept;
        der::Reader items(field);
        while (!items.AtEnd()) {
            const der::Element item = items.Next();
            if (!removed && item.size == element.size() && std::memcmp(item.begin, element.data(), item.size) == 0)
                removed = true;
            else
                der::AppendRaw(kept, item.begin, item.size);
        }
        if (!kept.empty() || fieldTag == der::kSet)
            der::AppendTlv(body, fieldTag, kept);
    }
    if (!removed)
        RaiseWin32(CRYPT_E_INVALID_INDEX);
    der::Bytes whole;
    der::AppendRaw(whole, type.begin, type.size);
    der::AppendTlv(whole, der::ContextTag(0, true), der::Tlv(der::kSequence, body));
    const der::Bytes message = der::Tlv(der::kSequence, whole);
    const unsigned char* p = message.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size()));
    if (!cms)
        RaiseOpenSSL();
    CMS_ContentInfo_free(s.cms);
    s.cms = cms;
}

// A malformed encoding gives the codec's CRYPT_E_ASN1_* code (kind 2).
void RemoveElement(CLowLevelMessage::State& s, std::uint8_t fieldTag, const CBlob& element)
{
    try {
        RemoveElementDer(s, fieldTag, element);
    } catch (const der::Failure& failure) {
        RaiseWin32(static_cast<DWORD>(failure.hr));
    }
}

void RemoveSigner(CLowLevelMessage::State& s, DWORD index)
{
    CMS_SignerInfo* si = SignerAt(s.cms, index);
    RemoveElement(s, der::kSet, DerOf(si, i2d_CMS_SignerInfoEx));
    if (index < s.pending.size())
        s.pending.erase(s.pending.begin() + index);
}

void AddSigner(CLowLevelMessage::State& s, const CMSG_SIGNER_ENCODE_INFO& info)
{
    if (s.encoding && s.fed)
        RaiseWin32(CRYPT_E_MSG_ERROR); // its digest would miss the content fed so far
    CMS_SignerInfo* si = AddSignerInfo(s.cms, info);
    const DWORD index = static_cast<DWORD>(sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(s.cms)) - 1);
    try {
        if (s.encoding) {
            if (!s.digests.Add(info.HashAlgorithm.pszObjId))
                RaiseWin32(CRYPT_E_UNKNOWN_ALGO);
            s.pending.emplace_back(info.hCryptProv, info.dwKeySpec, info.HashAlgorithm.pszObjId);
            return;
        }
        const std::string contentType = OidText(CMS_get0_eContentType(s.cms));
        CProviderSignerInfo::Sign(si, info.hCryptProv, info.dwKeySpec, ContentDigest(s, info.HashAlgorithm.pszObjId),
                                  contentType.c_str());
    } catch (...) {
        // No unsigned signer is left behind.
        if (s.pending.size() <= index)
            RemoveSigner(s, index);
        throw;
    }
}

bool SameIssuerAndSerial(X509* a, X509* b)
{
    return X509_NAME_cmp(X509_get_issuer_name(a), X509_get_issuer_name(b)) == 0 &&
           ASN1_INTEGER_cmp(X509_get0_serialNumber(a), X509_get0_serialNumber(b)) == 0;
}

void AddCertificateBlob(CLowLevelMessage::State& s, const CRYPT_DATA_BLOB& blob)
{
    const unsigned char* p = blob.pbData;
    X509* cert = p ? d2i_X509(nullptr, &p, static_cast<long>(blob.cbData)) : nullptr;
    if (!cert)
        RaiseOpenSSL();
    STACK_OF(X509)* certs = CMS_get1_certs(s.cms);
    bool present = false;
    for (int i = 0; certs && i < sk_X509_num(certs) && !present; ++i)
        present = SameIssuerAndSerial(sk_X509_value(certs, i), cert);
    sk_X509_pop_free(certs, X509_free);
    const int ok = present || CMS_add1_cert(s.cms, cert);
    X509_free(cert);
    if (!ok)
        RaiseOpenSSL();
}

void AddCrl(CLowLevelMessage::State& s, const CRYPT_DATA_BLOB& blob)
{
    const unsigned char* p = blob.pbData;
    X509_CRL* crl = p ? d2i_X509_CRL(nullptr, &p, static_cast<long>(blob.cbData)) : nullptr;
    if (!crl)
        RaiseOpenSSL();
    const CBlob wanted = DerOf(crl, EncodeCrl);
    STACK_OF(X509_CRL)* crls = CMS_get1_crls(s.cms);
    bool present = false;
    for (int i = 0; crls && i < sk_X509_CRL_num(crls) && !present; ++i)
        present = DerOf(sk_X509_CRL_value(crls, i), EncodeCrl) == wanted;
    sk_X509_CRL_pop_free(crls, X509_CRL_free);
    const int ok = present || CMS_add1_crl(s.cms, crl);
    X509_CRL_free(crl);
    if (!ok)
        RaiseOpenSSL();
}

void DeleteCertificate(CLowLevelMessage::State& s, DWORD index)
{
    STACK_OF(X509)* certs = CMS_get1_certs(s.cms);
    CBlob element;
    const bool found = certs && index < static_cast<DWORD>(sk_X509_num(certs));
    if (found)
        element = DerOf(sk_X509_value(certs, static_cast<int>(index)), EncodeX509);
    sk_X509_pop_free(certs, X509_free);
    if (!found)
        RaiseWin32(CRYPT_E_INVALID_INDEX);
    RemoveElement(s, der::ContextTag(0, true), element);
}

void DeleteCrl(CLowLevelMessage::State& s, DWORD index)
{
    STACK_OF(X509_CRL)* crls = CMS_get1_crls(s.cms);
    CBlob element;
    const bool found = crls && index < static_cast<DWORD>(sk_X509_CRL_num(crls));
    if (found)
        element = DerOf(sk_X509_CRL_value(crls, static_cast<int>(index)), EncodeCrl);
    sk_X509_CRL_pop_free(crls, X509_CRL_free);
    if (!found)
        RaiseWin32(CRYPT_E_INVALID_INDEX);
    RemoveElement(s, der::ContextTag(1, true), element);
}

// Checks the signer's signature with the key: the messageDigest attribute against the content's
// digest, and the signature over the signed attributes (or over the content's digest when the
// signer has none).
void VerifySigner(CLowLevelMessage::State& s, CMS_SignerInfo* si, EVP_PKEY* key)
{
    if (s.encoding)
        RaiseWin32(CRYPT_E_STREAM_MSG_NOT_READY);
    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlgorithm, nullptr);
    const std::string oid = digestAlgorithm ? OidText(digestAlgorithm->algorithm) : std::string();
    const EVP_MD* md = DigestOf(oid);
    const CBlob digest = ContentDigest(s, oid);
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
    if (!signature)
        RaiseWin32(NTE_BAD_SIGNATURE);
    ERR_clear_error();
    bool good = false;
    if (CMS_signed_get_attr_count(si) > 0) {
        const auto* messageDigest = static_cast<const ASN1_OCTET_STRING*>(
            CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
        if (!messageDigest || static_cast<std::size_t>(messageDigest->length) != digest.size() ||
            std::memcmp(messageDigest->data, digest.data(), digest.size()) != 0)
            RaiseWin32(CRYPT_E_HASH_VALUE);
        const CBlob signedAttributes = DerOf(si, i2d_CMS_SignerInfoSignedAttrsEx);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        good = ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
               EVP_DigestVerify(ctx, signature->data, static_cast<std::size_t>(signature->length),
                                signedAttributes.data(), signedAttributes.size()) == 1;
        EVP_MD_CTX_free(ctx);
    } else {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        good = ctx && EVP_PKEY_verify_init(ctx) == 1 &&
               (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_CTX_set_signature_md(ctx, md) == 1) &&
               EVP_PKEY_verify(ctx, signature->data, static_cast<std::size_t>(signature->length), digest.data(),
                               digest.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
    }
    ERR_clear_error();
    if (!good)
        RaiseWin32(NTE_BAD_SIGNATURE);
}

void VerifyByCertInfo(CLowLevelMessage::State& s, const CERT_INFO& info)
{
    X509* cert = CertificateFromInfo(info);
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(s.cms);
    CMS_SignerInfo* found = nullptr;
    for (int i = 0; signers && i < sk_CMS_SignerInfo_num(signers) && !found; ++i)
        if (CMS_SignerInfo_cert_cmp(sk_CMS_SignerInfo_value(signers, i), cert) == 0)
            found = sk_CMS_SignerInfo_value(signers, i);
    try {
        if (!found)
            RaiseWin32(CRYPT_E_SIGNER_NOT_FOUND);
        EVP_PKEY* key = X509_get0_pubkey(cert);
        if (!key)
            RaiseOpenSSL();
        VerifySigner(s, found, key);
    } catch (...) {
        X509_free(cert);
        throw;
    }
    X509_free(cert);
}

void VerifyEx(CLowLevelMessage::State& s, const CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA& para)
{
    CMS_SignerInfo* si = SignerAt(s.cms, para.dwSignerIndex);
    if (!para.pvSigner)
        RaiseWin32(ERROR_INVALID_PARAMETER);
    EVP_PKEY* key = nullptr;
    if (para.dwSignerType == CMSG_VERIFY_SIGNER_PUBKEY) {
        key = PublicKeyFromInfo(*static_cast<const CERT_PUBLIC_KEY_INFO*>(para.pvSigner));
    } else if (para.dwSignerType == CMSG_VERIFY_SIGNER_CERT) {
        const auto* context = static_cast<const CERT_CONTEXT*>(para.pvSigner);
        const unsigned char* p = context->pbCertEncoded;
        X509* cert = p ? d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded)) : nullptr;
        if (!cert)
            RaiseOpenSSL();
        key = X509_get_pubkey(cert);
        X509_free(cert);
        if (!key)
            RaiseOpenSSL();
    } else {
        RaiseWin32(static_cast<DWORD>(E_NOTIMPL));
    }
    try {
        VerifySigner(s, si, key);
    } catch (...) {
        EVP_PKEY_free(key);
        throw;
    }
    EVP_PKEY_free(key);
}

} // namespace

void CLowLevelMessage::MsgControl(DWORD /*flags*/, DWORD ctrlType, const void* para)
{
    TAVI_TRACE(L"MsgControl");
    TAVI_TRY
    {
        Message();
        State& s = *m_state;
        if (!para)
            RaiseWin32(ERROR_INVALID_PARAMETER);
        ERR_clear_error();
        switch (ctrlType) {
        case CMSG_CTRL_ADD_SIGNER:
            AddSigner(s, *static_cast<const CMSG_SIGNER_ENCODE_INFO*>(para));
            break;
        case CMSG_CTRL_DEL_SIGNER:
            RemoveSigner(s, *static_cast<const DWORD*>(para));
            break;
        case CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR: {
            const auto& add = *static_cast<const CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA*>(para);
            CMS_SignerInfo* si = SignerAt(s.cms, add.dwSignerIndex);
            const unsigned char* p = add.blob.pbData;
            X509_ATTRIBUTE* attribute = p ? d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(add.blob.cbData)) : nullptr;
            const int ok = attribute ? CMS_unsigned_add1_attr(si, attribute) : 0;
            X509_ATTRIBUTE_free(attribute);
            if (ok <= 0)
                RaiseOpenSSL();
            break;
        }
        case CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR: {
            const auto& del = *static_cast<const CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR_PARA*>(para);
            CMS_SignerInfo* si = SignerAt(s.cms, del.dwSignerIndex);
            if (del.dwUnauthAttrIndex >= static_cast<DWORD>(CMS_unsigned_get_attr_count(si)))
                RaiseWin32(CRYPT_E_INVALID_INDEX);
            X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(si, static_cast<int>(del.dwUnauthAttrIndex)));
            break;
        }
        case CMSG_CTRL_ADD_CERT:
            AddCertificateBlob(s, *static_cast<const CRYPT_DATA_BLOB*>(para));
            break;
        case CMSG_CTRL_DEL_CERT:
            DeleteCertificate(s, *static_cast<const DWORD*>(para));
            break;
        case CMSG_CTRL_ADD_CRL:
            AddCrl(s, *static_cast<const CRYPT_DATA_BLOB*>(para));
            break;
        case CMSG_CTRL_DEL_CRL:
            DeleteCrl(s, *static_cast<const DWORD*>(para));
            break;
        case CMSG_CTRL_VERIFY_SIGNATURE:
            VerifyByCertInfo(s, *static_cast<const CERT_INFO*>(para));
            break;
        case CMSG_CTRL_VERIFY_SIGNATURE_EX:
            VerifyEx(s, *static_cast<const CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA*>(para));
            break;
        default:
            RaiseWin32(CRYPT_E_CONTROL_TYPE);
        }
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 175, std::wstring())
}

} // namespace Tavi
