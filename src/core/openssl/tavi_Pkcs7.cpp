#include "core/openssl/tavi_Pkcs7.h"

#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/openssl/tavi_EvpPKey.h"
#include "core/openssl/tavi_OpenSSLThrow.h"
#include "core/openssl/tavi_X509Attribute.h"
#include "core/openssl/tavi_X509Cert.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <mutex>

TAVI_SOURCE_FILE("src/crypto/tavi_OpenSSLTypes")

namespace Tavi::Crypto {

namespace {
constexpr int kAlreadySigned = 640;
constexpr int kInvalidHandleState = 1609;
constexpr const char* kCtlOid = "1.3.6.1.4.1.311.10.1";
constexpr const char* kContentTimeStampOid = "1.2.840.113549.1.9.16.2.20";
} // namespace

int CPkcs7::CtlContentNid()
{
    static std::once_flag once;
    static int nid = NID_undef;
    std::call_once(once, [] {
        nid = OBJ_txt2nid(kCtlOid);
        if (nid == NID_undef) {
            ERR_clear_error();
            nid = OBJ_create(kCtlOid, "certTrustList", "Certificate Trust List");
        }
    });
    return nid;
}

PKCS7* CPkcs7::decode(const unsigned char* der, long length)
{
    free();
    m_p7 = d2i_PKCS7(nullptr, &der, length);
    if (m_p7 == nullptr)
        TAVI_THROW_OPENSSL(CPkcs7);
    return m_p7;
}

void CPkcs7::encode(CBlob& out) const
{
    if (!detail::EncodeDer(i2d_PKCS7, static_cast<const PKCS7*>(m_p7), out))
        TAVI_THROW_OPENSSL(CPkcs7);
}

int CPkcs7::verify(int flags)
{
    if (m_p7 == nullptr || !PKCS7_type_is_signed(m_p7))
        return PKCS7_verify(m_p7, nullptr, nullptr, nullptr, nullptr, flags);
    PKCS7* inner = m_p7->d.sign->contents;
    if (inner == nullptr || !PKCS7_type_is_other(inner) || inner->d.other == nullptr ||
        inner->d.other->type != V_ASN1_SEQUENCE)
        return PKCS7_verify(m_p7, nullptr, nullptr, nullptr, nullptr, flags);

    // A content of another type (a trust list): OpenSSL's PKCS7_verify reads only data content,
    // so each signer is checked here over the contents octets of the content's SEQUENCE, the
    // bytes PKCS #7 digests for such content. Without PKCS7_NOVERIFY there is no store to build
    // chains against: refuse rather than report an unchecked chain as good.
    if (!(flags & PKCS7_NOVERIFY))
        return PKCS7_verify(m_p7, nullptr, nullptr, nullptr, nullptr, flags);
    const ASN1_STRING* seq = inner->d.other->value.sequence;
    const unsigned char* q = ASN1_STRING_get0_data(seq);
    long length = 0;
    int tag = 0;
    int cls = 0;
    if (ASN1_get_object(&q, &length, &tag, &cls, ASN1_STRING_length(seq)) != V_ASN1_CONSTRUCTED)
        return 0;
    STACK_OF(X509)* signers = PKCS7_get0_signers(m_p7, nullptr, flags);
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(m_p7);
    int ok = signers != nullptr && infos != nullptr && sk_PKCS7_SIGNER_INFO_num(infos) > 0 ? 1 : 0;
    for (int i = 0; ok && i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
        PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, i);
        const EVP_MD* md = EVP_get_digestbyobj(si->digest_alg->algorithm);
        BIO* digest = BIO_new(BIO_f_md());
        BIO* sink = BIO_new(BIO_s_null());
        ok = md != nullptr && digest != nullptr && sink != nullptr && BIO_set_md(digest, md) > 0;
        if (ok) {
            BIO_push(digest, sink);
            sink = nullptr;
            ok = BIO_write(digest, q, static_cast<int>(length)) == static_cast<int>(length) &&
                 PKCS7_signatureVerify(digest, m_p7, si, sk_X509_value(signers, i)) > 0;
        }
        BIO_free(sink);
        BIO_free_all(digest);
    }
    sk_X509_free(signers);
    return ok;
}

void CPkcs7::free()
{
    PKCS7_free(m_p7);
    m_p7 = nullptr;
}

void CPkcs7Ctl::setContent(const CBlob& content)
{
    if (m_p7 != nullptr)
        TAVI_THROW(CPkcs7Ctl, CErrorIdSpec(kAlreadySigned, 0));
    m_p7 = PKCS7_new();
    if (m_p7 == nullptr || PKCS7_set_type(m_p7, NID_pkcs7_signed) == 0)
        TAVI_THROW_OPENSSL(CPkcs7Ctl);

    // The inner content: the trust list's own type with its DER as the value.
    const int ctlNid = CtlContentNid();
    if (ctlNid == NID_undef)
        TAVI_THROW_OPENSSL(CPkcs7Ctl);
    PKCS7* inner = PKCS7_new();
    if (inner == nullptr)
        TAVI_THROW_OPENSSL(CPkcs7Ctl);
    inner->type = OBJ_nid2obj(ctlNid);
    const unsigned char* p = content.GetData();
    inner->d.other = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(content.GetSize()));
    if (inner->d.other == nullptr || inner->d.other->type != V_ASN1_SEQUENCE ||
        p != content.GetData() + content.GetSize()) {
        PKCS7_free(inner);
        if (ERR_peek_error() == 0)
            ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
        TAVI_THROW_OPENSSL(CPkcs7Ctl);
    }
    if (PKCS7_set_content(m_p7, inner) == 0) {
        PKCS7_free(inner);
        TAVI_THROW_OPENSSL(CPkcs7Ctl);
    }
}

void CPkcs7Ctl::create(const CBlob& content)
{
    setContent(content);
}

void CPkcs7Ctl::sign(const CBlob& content, const std::string& digestOid, const CX509Cert& cert,
                     const RCIPtr<CEvpPKey>& key, ENGINE* engine, bool addSigningTime, const CBlob* contentTimeStamp,
                     const CCryptAttributes* extraAttributes, const SignatureMaker& signature)
{
    setContent(content);
    const int ctlNid = CtlContentNid();

    ASN1_OBJECT* digestObj = OBJ_txt2obj(digestOid.c_str(), 0);
    const EVP_MD* md = digestObj != nullptr ? EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(digestObj))) : nullptr;
    ASN1_OBJECT_free(digestObj);
    if (md == nullptr)
        TAVI_THROW_OPENSSL(CPkcs7Ctl);
    PKCS7_SIGNER_INFO* si = PKCS7_sign_add_signer(m_p7, cert.Get(), key->Get(), md, PKCS7_NOSMIMECAP);
    if (si == nullptr)
        TAVI_THROW_OPENSSL(CPkcs7Ctl);

    // contentType names the trust list (OpenSSL wrote id-data for a content it does not know).
    const int ctIndex = PKCS7_get_signed_attribute(si, NID_pkcs9_contentType) != nullptr
                            ? X509at_get_attr_by_NID(si->auth_attr, NID_pkcs9_contentType, -1)
                            : -1;
    if (ctIndex >= 0)
        X509_ATTRIBUTE_free(X509at_delete_attr(si->auth_attr, ctIndex));
    if (PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(ctlNid)) == 0)
        TAVI_THROW_OPENSSL(CPkcs7Ctl);

    // messageDigest over the contents octets of the list's SEQUENCE.
    const unsigned char* q = content.GetData();
    long contentLength = 0;
    int tag = 0;
    int cls = 0;
    if (ASN1_get_object(&q, &contentLength, &tag, &cls, static_cast<long>(content.GetSize())) != V_ASN1_CONSTRUCTED)
        TAVI_THROW_OPENSSL(CPkcs7Ctl);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool digested = ctx != nullptr && EVP_DigestInit_ex(ctx, md, engine) && EVP_DigestUpdate(ctx, q, static_cast<size_t>(contentLength)) &&
                          EVP_DigestFinal_ex(ctx, digest, &digestLength);
    EVP_MD_CTX_free(ctx);
    if (!digested || PKCS7_add1_attrib_digest(si, digest, static_cast<int>(digestLength)) == 0)
        TAVI_THROW_OPENSSL(CPkcs7Ctl);

    if (addSigningTime) {
        ASN1_TIME* now = X509_gmtime_adj(nullptr, 0);
        if (now == nullptr || PKCS7_add0_attrib_signing_time(si, now) == 0) {
            ASN1_TIME_free(now);
            TAVI_THROW_OPENSSL(CPkcs7Ctl);
        }
    }
    if (contentTimeStamp != nullptr) {
        ASN1_STRING* value = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
        if (value == nullptr ||
            !ASN1_STRING_set(value, contentTimeStamp->GetData(), static_cast<int>(contentTimeStamp->GetSize())) ||
            PKCS7_add_signed_attribute(si, OBJ_txt2nid(kContentTimeStampOid), V_ASN1_SEQUENCE, value) == 0) {
            ASN1_STRING_free(value);
            TAVI_THROW_OPENSSL(CPkcs7Ctl);
        }
    }
    if (extraAttributes != nullptr) {
        for (const CCryptAttribute& attribute : *extraAttributes) {
            // One value per attribute type: what the signature set itself stays.
            CX509Attribute converted;
            converted.SetFromCryptAttribute(attribute);
            const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(converted.Get());
            if (X509at_get_attr_by_OBJ(si->auth_attr, type, -1) >= 0)
                continue;
            if (X509at_add1_attr(&si->auth_attr, converted.Get()) == nullptr)
                TAVI_THROW_OPENSSL(CPkcs7Ctl);
        }
    }
    if (signature) {
        // The message keeps the attributes in the order they are held; encoding them as a DER SET
        // once puts them in the order a signature covers, as PKCS7_SIGNER_INFO_sign does.
        unsigned char* sorted = nullptr;
        const int length =
            ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &sorted, ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
        OPENSSL_free(sorted);
        if (length <= 0)
            TAVI_THROW_OPENSSL(CPkcs7Ctl);
        signature(si);
    } else if (PKCS7_SIGNER_INFO_sign(si) == 0)
        TAVI_THROW_OPENSSL(CPkcs7Ctl);
}

void CPkcs7Ctl::addCertificates(const std::vector<CCertificate>& certs)
{
    if (m_p7 == nullptr || !PKCS7_type_is_signed(m_p7))
        TAVI_THROW(CPkcs7Ctl, CErrorIdSpec(kInvalidHandleState, 2));
    for (const CCertificate& cert : certs) {
        CX509Cert x509(cert);
        STACK_OF(X509)* present = m_p7->d.sign->cert;
        bool found = false;
        for (int i = 0; present != nullptr && i < sk_X509_num(present) && !found; ++i)
            found = X509_cmp(sk_X509_value(present, i), x509.Get()) == 0;
        if (!found && PKCS7_add_certificate(m_p7, x509.Get()) == 0)
            TAVI_THROW_OPENSSL(CPkcs7Ctl);
    }
}

} // namespace Tavi::Crypto
