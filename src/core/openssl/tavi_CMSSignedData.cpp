#include "core/openssl/tavi_CMSSignedData.h"

#include "core/base/tavi_log.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_DigestHash.h"
#include "core/crypto/tavi_Engine.h"
#include "core/openssl/tavi_OpenSSLThrow.h"
#include "core/openssl/tavi_X509Attribute.h"
#include "core/openssl/tavi_X509Cert.h"
#include "platform/cmsext/cmsext.h"

#include <exception>

#include <openssl/err.h>

TAVI_SOURCE_FILE("src/crypto/tavi_OpenSSLTypes")

namespace Tavi::Crypto {

namespace {

constexpr int kInvalidHandleState = 1609;
constexpr int kInvalidParameter = 87;
constexpr int kCallbackFailed = 669;
constexpr int kUnknown = 236;

struct CounterSignContext {
    int calls = 0;
    const CX509Attributes* signedAttributes = nullptr;
    const CX509Attributes* unsignedAttributes = nullptr;
    CBlob encoded;
    std::exception_ptr kept;
    bool failed = false;
};

int CounterSignCallback(const char*, CMS_SignerInfo*, CMS_SignerInfo* si, CMS_CounterSignerCbRecord* record)
{
    auto& ctx = *static_cast<CounterSignContext*>(record->context);
    try {
        CCMSSignerInfo view(si, nullptr);
        const int n = ctx.calls++;
        if (n == 0) {
            if (ctx.signedAttributes != nullptr && !ctx.signedAttributes->List().empty())
                view.AddSignedAttributes(*ctx.signedAttributes);
            if (ctx.unsignedAttributes != nullptr && !ctx.unsignedAttributes->List().empty())
                view.AddUnsignedAttributes(*ctx.unsignedAttributes);
        } else if (n == 1) {
            ctx.encoded = view.Encode();
        }
        return 0;
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        ctx.kept = std::make_exception_ptr(CExceptionImplEx<CCMSSignedData>(s_szTaviSourceFile, __LINE__, e, CErrorIdSpec(kCallbackFailed, 0)));
    } catch (...) {
        LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, CException::CErrorIdSpec(kUnknown, 0).GetText());
        ctx.kept = std::make_exception_ptr(CExceptionImplEx<CCMSSignedData>(s_szTaviSourceFile, __LINE__, CErrorIdSpec(kUnknown, 0)));
    }
    ctx.failed = true;
    return -1;
}

} // namespace

CMS_ContentInfo* CCMSSignedData::Checked() const
{
    if (m_cms == nullptr)
        TAVI_THROW(CCMSSignedData, CErrorIdSpec(kInvalidHandleState, 2));
    return m_cms;
}

void CCMSSignedData::clear()
{
    CMS_ContentInfo_free(m_cms);
    m_cms = nullptr;
    m_bDetached = false;
    m_bBinary = false;
    if (m_contentSource != nullptr) {
        CBio::CutChainAt(m_contentSource);
        m_contentSource = nullptr;
    }
    m_data.Free();
    m_contentFile.Free();
    m_engines.clear();
    m_addedSigners.clear();
}

void CCMSSignedData::create(unsigned int flags, STACK_OF(X509)* certs, BIO* data)
{
    clear();
    m_cms = CMS_sign(nullptr, nullptr, certs, data, flags);
    if (m_cms == nullptr)
        TAVI_THROW_OPENSSL(CCMSSignedData);
    m_bDetached = (flags & CMS_DETACHED) != 0;
    m_bBinary = (flags & CMS_BINARY) != 0;
}

BIO* CCMSSignedData::importCms(const void* data, int length, const wchar_t* contentFile, bool withContent)
{
    CBio input(data, length);
    return importCms(input.Get(), contentFile, nullptr, withContent);
}

BIO* CCMSSignedData::importCms(BIO* input, const wchar_t* contentFile, BIO* output, bool withContent)
{
    if (!m_data.IsNull() || m_contentSource != nullptr) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_ERROR, L"call clear() & init engines before importCms()");
        TAVI_THROW(CCMSSignedData, CErrorIdSpec(kInvalidHandleState, 2));
    }
    if (output != nullptr) {
        BIO* content = nullptr;
        CBio chain;
        chain.Attach(d2i_CMS_streamInitEx(input, output, withContent ? &content : nullptr));
        if (chain.IsNull())
            TAVI_THROW_OPENSSL(CCMSSignedData);
        chain.SetFreeChain(true);
        m_data.Attach(content);
        m_data.SetFreeChain(true);
        CMS_ContentInfo* cms = d2i_CMS_bio(chain.Get(), nullptr);
        CBio::CutChainAt(input);
        CBio::CutChainAt(output);
        if (cms == nullptr)
            TAVI_THROW_OPENSSL(CCMSSignedData);
        CMS_ContentInfo_free(m_cms);
        m_cms = cms;
        m_bDetached = CMS_is_detached(m_cms) != 0;
        return content;
    }
    CMS_ContentInfo* cms = d2i_CMS_bio(input, nullptr);
    if (cms == nullptr)
        TAVI_THROW_OPENSSL(CCMSSignedData);
    CMS_ContentInfo_free(m_cms);
    m_cms = cms;
    m_bDetached = CMS_is_detached(m_cms) != 0;
    if (withContent) {
        m_data.Attach(openContent(contentFile));
        m_data.SetFreeChain(true);
        m_contentSource = contentFile != nullptr ? m_contentFile.Get() : nullptr;
    }
    return nullptr;
}

BIO* CCMSSignedData::dataInit(BIO* content)
{
    BIO* chain = CMS_dataInit(Checked(), content);
    if (chain == nullptr)
        TAVI_THROW_OPENSSL(CCMSSignedData);
    return chain;
}

BIO* CCMSSignedData::openContent(const wchar_t* contentFile)
{
    m_contentFile.Free();
    if (contentFile != nullptr)
        m_contentFile.OpenFile(contentFile, L"rb");
    return dataInit(m_contentFile.Get());
}

int CCMSSignedData::write(const void* data, int length)
{
    if (m_data.IsNull()) {
        m_data.Attach(dataInit(nullptr));
        m_data.SetFreeChain(true);
    }
    return m_data.Write(data, length);
}

int CCMSSignedData::finishStream(BIO* output)
{
    if (output == nullptr)
        TAVI_THROW(CCMSSignedData, CErrorIdSpec(kInvalidParameter, 2));
    if (m_cms == nullptr || m_data.IsNull())
        TAVI_THROW(CCMSSignedData, CErrorIdSpec(kInvalidHandleState, 2));
    const int flags = (m_bDetached ? CMS_DETACHED : 0) | (m_bBinary ? CMS_BINARY : 0);
    m_data.Flush();
    if (CMS_dataFinal(m_cms, m_data.Get()) <= 0) {
        m_data.SetFreeChain(true);
        TAVI_THROW_OPENSSL(CCMSSignedData);
    }
    const int r = i2d_CMS_bio_stream(output, m_cms, nullptr, flags);
    if (r <= 0)
        TAVI_THROW_OPENSSL(CCMSSignedData);
    return r;
}

void CCMSSignedData::encode(CBlob& out) const
{
    if (!detail::EncodeDer(i2d_CMS_ContentInfo, static_cast<const CMS_ContentInfo*>(m_cms), out))
        TAVI_THROW_OPENSSL(CCMSSignedData);
}

int CCMSSignedData::encodeTo(BIO* output, BIO* content)
{
    if (output == nullptr)
        TAVI_THROW(CCMSSignedData, CErrorIdSpec(kInvalidParameter, 2));
    if (m_cms == nullptr || !m_data.IsNull())
        TAVI_THROW(CCMSSignedData, CErrorIdSpec(kInvalidHandleState, 2));
    int flags = CMS_PARTIAL | (m_bDetached ? CMS_DETACHED : CMS_STREAM) | (m_bBinary ? CMS_BINARY : 0);
    if (m_bDetached && !m_addedSigners.empty() &&
        sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(m_cms)) == static_cast<int>(m_addedSigners.size())) {
        CBio sink(CBio::BIOKIND_NULL);
        if (CMS_final(m_cms, content, sink.Get(), static_cast<unsigned int>(flags)) < 1)
            TAVI_THROW_OPENSSL(CCMSSignedData);
    }
    const int r = i2d_CMS_bio_stream(output, m_cms, content, flags);
    if (r <= 0)
        TAVI_THROW_OPENSSL(CCMSSignedData);
    return r;
}

int CCMSSignedData::getSignerCount() const
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(Checked());
    const int count = signers != nullptr ? sk_CMS_SignerInfo_num(signers) : -1;
    if (count < 0)
        TAVI_THROW_OPENSSL(CCMSSignedData);
    return count;
}

CCMSSignerInfo CCMSSignedData::getSigner(unsigned int index)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(Checked());
    if (signers == nullptr)
        TAVI_THROW_OPENSSL(CCMSSignedData);
    CMS_SignerInfo* si = index < static_cast<unsigned int>(sk_CMS_SignerInfo_num(signers))
                             ? sk_CMS_SignerInfo_value(signers, static_cast<int>(index))
                             : nullptr;
    if (si == nullptr)
        TAVI_THROW_OPENSSL(CCMSSignedData);
    return CCMSSignerInfo(si, this);
}

CCMSSignerInfo CCMSSignedData::addSigner(X509* cert, EVP_PKEY* key, const EVP_MD* md, unsigned int flags,
                                         const CX509Attributes* signedAttributes,
                                         const CX509Attributes* unsignedAttributes)
{
    CMS_ContentInfo* cms = Checked();
    flags = m_bDetached ? (flags | CMS_DETACHED) : (flags & ~static_cast<unsigned int>(CMS_DETACHED));
    flags = m_bBinary ? (flags | CMS_BINARY) : (flags & ~static_cast<unsigned int>(CMS_BINARY));
    if (!(flags & CMS_NOCERTS)) {
        CMS_add1_cert(cms, cert);
        ERR_clear_error();
        flags |= CMS_NOCERTS;
    }
    CMS_SignerInfo* si = CMS_add1_signer(cms, cert, key, md, flags);
    if (si == nullptr)
        TAVI_THROW_OPENSSL(CCMSSignedData);
    CCMSSignerInfo signer(si, this);
    m_addedSigners.push_back(signer);
    if (signedAttributes != nullptr && !signedAttributes->List().empty())
        signer.AddSignedAttributes(*signedAttributes);
    if (unsignedAttributes != nullptr && !unsignedAttributes->List().empty())
        signer.AddUnsignedAttributes(*unsignedAttributes);
    return signer;
}

void CCMSSignedData::signAddedSigners(std::map<std::string, CDigestHash>& digests)
{
    for (const CCMSSignerInfo& signer : m_addedSigners)
        signer.Sign(digests);
    m_addedSigners.clear();
}

CBlob CCMSSignedData::addCounterSigner(const std::string& signerIndex, X509* cert, EVP_PKEY* key, const EVP_MD* md,
                                       unsigned int flags, const CX509Attributes* signedAttributes,
                                       const CX509Attributes* unsignedAttributes)
{
    CMS_ContentInfo* cms = Checked();
    CounterSignContext ctx;
    ctx.signedAttributes = signedAttributes;
    ctx.unsignedAttributes = unsignedAttributes;
    if (CMS_add1_signerEx(cms, signerIndex.c_str(), cert, key, md, flags, CounterSignCallback, &ctx) <= 0) {
        // The callback's own failure says more than the extension call's.
        if (ctx.failed) {
            ERR_clear_error();
            std::rethrow_exception(ctx.kept);
        }
        TAVI_THROW_OPENSSL(CCMSSignedData);
    }
    CX509Attribute attr;
    attr.Create("1.2.840.113549.1.9.6", V_ASN1_SEQUENCE, ctx.encoded.GetData(), static_cast<int>(ctx.encoded.GetSize()));
    return attr.Encode();
}

bool CCMSSignedData::addCertificate(X509* cert, bool tolerateDuplicate)
{
    const int r = CMS_add1_cert(Checked(), cert);
    if (r > 0)
        return true;
    if (r == -1 && tolerateDuplicate) {
        ERR_clear_error();
        return false;
    }
    TAVI_THROW_OPENSSL(CCMSSignedData);
}

std::int64_t CCMSSignedData::addCertificates(const CX509Certs& certs, bool skipPresent)
{
    CMS_ContentInfo* cms = Checked();
    STACK_OF(X509)* present = CMS_get1_certs(cms);
    CX509Certs copy(present, false);
    sk_X509_pop_free(present, X509_free);
    std::int64_t count = 0;
    for (const CX509Cert& cert : certs.List()) {
        if (skipPresent && copy.Contains(cert.Get()))
            continue;
        addCertificate(cert.Get(), true);
        ++count;
    }
    return count;
}

std::int64_t CCMSSignedData::addCertificates(const std::vector<CCertificate>& certs, bool skipPresent)
{
    CX509Certs converted(certs, true);
    return addCertificates(converted, skipPresent);
}

bool CCMSSignedData::findSignerCertificate(CX509Cert& out, const CCMSSignerInfo& signer, bool mustFind) const
{
    CMS_ContentInfo* cms = Checked();
    out.Clear();
    STACK_OF(X509)* certs = CMS_get1_certs(cms);
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        if (CMS_SignerInfo_cert_cmp(signer.Get(), sk_X509_value(certs, i)) == 0) {
            out.Attach(sk_X509_value(certs, i), true);
            break;
        }
    }
    sk_X509_pop_free(certs, X509_free);
    if (out.Get() == nullptr && mustFind)
        TAVI_THROW_OPENSSL(CCMSSignedData);
    return out.Get() != nullptr;
}

bool CCMSSignedData::getSignerCertificate(CCertificate& out, const CCMSSignerInfo& signer, bool mustFind) const
{
    CX509Cert found;
    if (findSignerCertificate(found, signer, mustFind))
        out.CreateCertificateContext(found.Encode(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
    else
        out.clear();
    return !out.IsEmpty();
}

int CCMSSignedData::resolveSignerCertificates(const CX509Certs* certs)
{
    CMS_ContentInfo* cms = Checked();
    int r = CMS_set1_signers_certs(cms, certs != nullptr ? certs->GetStack() : nullptr, 0);
    if (r < 0)
        TAVI_THROW_OPENSSL(CCMSSignedData);
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (signers == nullptr)
        TAVI_THROW_OPENSSL(CCMSSignedData);
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, i);
        if (si == nullptr)
            TAVI_THROW_OPENSSL(CCMSSignedData);
        X509* cert = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, &cert, nullptr, nullptr);
        if (cert == nullptr && CCMSSignerInfo(si, this).LocateSignerCertificate(nullptr))
            ++r;
    }
    return r;
}

} // namespace Tavi::Crypto
