#include "core/openssl/tavi_CMSContentInfo.h"

#include "core/crypto/tavi_Certificate.h"
#include "core/openssl/tavi_EvpPKey.h"
#include "core/openssl/tavi_OpenSSLThrow.h"
#include "core/openssl/tavi_X509Cert.h"

TAVI_SOURCE_FILE("src/crypto/tavi_OpenSSLTypes")

namespace Tavi::Crypto {

namespace {
constexpr int kNoEnvelope = 675;

X509* DecodeCertificate(const CCertificate& cert)
{
    const CBlob der = cert.GetEncoded();
    const unsigned char* p = der.GetData();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.GetSize()));
    if (x == nullptr)
        TAVI_THROW_OPENSSL(CCMSContentInfo);
    return x;
}
} // namespace

void CCMSContentInfo::Require() const
{
    if (m_cms == nullptr)
        TAVI_THROW(CCMSContentInfo, CErrorIdSpec(kNoEnvelope, 0));
}

int CCMSContentInfo::write(CBio& content, CBio& output)
{
    Require();
    const int r = i2d_CMS_bio_stream(output.Get(), m_cms, content.Get(), CMS_STREAM | CMS_BINARY);
    if (r == 0)
        TAVI_THROW_OPENSSL(CCMSContentInfo);
    return r;
}

void CCMSContentInfo::read(CBio& input)
{
    free();
    m_cms = d2i_CMS_bio(input.Get(), nullptr);
    if (m_cms == nullptr)
        TAVI_THROW_OPENSSL(CCMSContentInfo);
}

void CCMSContentInfo::encrypt(const std::vector<CCertificate>& recipients, const EVP_CIPHER* cipher)
{
    STACK_OF(X509)* stack = sk_X509_new_null();
    if (stack == nullptr)
        TAVI_THROW_OPENSSL(CCMSContentInfo);
    CMS_ContentInfo* cms = nullptr;
    try {
        for (const CCertificate& recipient : recipients) {
            X509* cert = DecodeCertificate(recipient);
            if (sk_X509_push(stack, cert) == 0) {
                X509_free(cert);
                TAVI_THROW_OPENSSL(CCMSContentInfo);
            }
        }
        cms = CMS_encrypt(stack, nullptr, cipher, CMS_PARTIAL);
    } catch (...) {
        sk_X509_pop_free(stack, X509_free);
        throw;
    }
    sk_X509_pop_free(stack, X509_free);
    if (cms == nullptr)
        TAVI_THROW(CCMSContentInfo, CErrorIdSpec(kNoEnvelope, 0));
    free();
    m_cms = cms;
}

void CCMSContentInfo::addCertificates(const std::vector<CCertificate>& certs)
{
    if (certs.empty())
        return;
    Require();
    for (const CCertificate& cert : certs) {
        X509* x = DecodeCertificate(cert);
        if (CMS_add0_cert(m_cms, x) <= 0) {
            X509_free(x);
            TAVI_THROW_OPENSSL(CCMSContentInfo);
        }
    }
}

void CCMSContentInfo::addCrls(const std::list<PCCRL_CONTEXT>& crls)
{
    if (crls.empty())
        return;
    Require();
    for (PCCRL_CONTEXT crl : crls) {
        const unsigned char* p = crl->pbCrlEncoded;
        X509_CRL* x = d2i_X509_CRL(nullptr, &p, static_cast<long>(crl->cbCrlEncoded));
        if (x == nullptr)
            TAVI_THROW_OPENSSL(CCMSContentInfo);
        if (CMS_add0_crl(m_cms, x) <= 0) {
            X509_CRL_free(x);
            TAVI_THROW_OPENSSL(CCMSContentInfo);
        }
    }
}

void CCMSContentInfo::decrypt(CEvpPKey& key, const CCertificate& recipient, CBio& output)
{
    Require();
    CX509Cert cert(recipient);
    if (CMS_decrypt(m_cms, key.Get(), cert.Get(), m_content.Get(), output.Get(), CMS_BINARY) == 0)
        TAVI_THROW_OPENSSL(CCMSContentInfo);
}

void CCMSContentInfo::free()
{
    CMS_ContentInfo_free(m_cms);
    m_cms = nullptr;
}

} // namespace Tavi::Crypto
