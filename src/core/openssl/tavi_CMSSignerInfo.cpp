#include "core/openssl/tavi_CMSSignerInfo.h"

#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_DigestHash.h"
#include "core/crypto/tavi_OpenSSLUtils.h"
#include "core/openssl/tavi_CMSSignedData.h"
#include "core/openssl/tavi_OpenSSLThrow.h"
#include "core/openssl/tavi_X509Attribute.h"
#include "core/openssl/tavi_X509Cert.h"
#include "core/openssl/tavi_X509Name.h"
#include "platform/capi/store_api.h"
#include "platform/cmsext/cmsext.h"

#include <algorithm>
#include <exception>
#include <cstdio>
#include <cstring>

TAVI_SOURCE_FILE("src/crypto/tavi_OpenSSLTypes")

namespace Tavi::Crypto {

namespace {

constexpr int kInvalidHandleState = 1609;
constexpr int kInvalidParameter = 87;
constexpr int kNoDigest = 444;
constexpr int kCallbackFailed = 669;
constexpr int kBadIndexText = 676;
constexpr int kUnknown = 236;

struct EnumContext {
    CCMSSignedData* signedData = nullptr;
    CCMSSignerInfo::CounterSignerCallback callback = nullptr;
    void* data = nullptr;
    std::exception_ptr kept;
    bool failed = false;
};

struct VerifyContext {
    CCMSSignedData* signedData = nullptr;
    CCMSSignerInfo parent;
    int result = -1;
    std::exception_ptr kept;
    bool failed = false;
};

// The index text cmsext gives: blanks and commas first, then a non-negative decimal number and
// only digits and blanks after it.
int ParseIndexText(const char* text)
{
    if (text == nullptr)
        TAVI_THROW(CCMSSignerInfo, CErrorIdSpec(kBadIndexText, 0));
    while (*text == ' ' || *text == ',')
        ++text;
    int index = -1;
    if (std::sscanf(text, "%d", &index) != 1 || index < 0 || std::strspn(text, "01234567890 ") != std::strlen(text))
        TAVI_THROW(CCMSSignerInfo, CErrorIdSpec(kBadIndexText, 0));
    return index;
}

template <class Context>
int KeepFailure(Context& ctx, int line, const std::exception* e)
{
    if (e != nullptr) {
        LogException(s_szTaviSourceFile, line, GetLogger(), LOG_WARN, *e);
        ctx.kept = std::make_exception_ptr(CExceptionImplEx<CCMSSignerInfo>(s_szTaviSourceFile, line, *e, CErrorIdSpec(kCallbackFailed, 0)));
    } else {
        LogString(s_szTaviSourceFile, line, GetLogger(), LOG_WARN, CException::CErrorIdSpec(kUnknown, 0).GetText());
        ctx.kept = std::make_exception_ptr(CExceptionImplEx<CCMSSignerInfo>(s_szTaviSourceFile, line, CErrorIdSpec(kUnknown, 0)));
    }
    ctx.failed = true;
    return -1;
}

int OnCounterSigner(const char* path, CMS_SignerInfo* parent, CMS_SignerInfo* counter,
                          CMS_CounterSignerCbRecord* record)
{
    auto& ctx = *static_cast<EnumContext*>(record->context);
    try {
        CCMSSignerInfo parentView(parent, ctx.signedData);
        CCMSSignerInfo counterView(counter, ctx.signedData);
        const int index = ParseIndexText(path);
        ctx.callback(parentView, counterView, index, ctx.data);
        return 0;
    } catch (const std::exception& e) {
        return KeepFailure(ctx, __LINE__, &e);
    } catch (...) {
        return KeepFailure(ctx, __LINE__, nullptr);
    }
}

int OnVerifyCounterSigner(const char*, CMS_SignerInfo* parent, CMS_SignerInfo* counter,
                                CMS_CounterSignerCbRecord* record)
{
    auto& ctx = *static_cast<VerifyContext*>(record->context);
    try {
        CCMSSignerInfo counterView(counter, ctx.signedData);
        CX509Cert cert;
        if (!counterView.GetSignerCertificate(cert, false))
            counterView.LocateSignerCertificate(nullptr);
        CMS_ContentInfo* cms = ctx.signedData != nullptr ? ctx.signedData->getContentInfo() : nullptr;
        ctx.result = CMS_verifyCounterSignerEx(cms, parent, counter, nullptr, nullptr, nullptr, 0);
        if (ctx.result <= 0)
            TAVI_THROW_OPENSSL(CCMSSignerInfo);
        return 0;
    } catch (const std::exception& e) {
        return KeepFailure(ctx, __LINE__, &e);
    } catch (...) {
        return KeepFailure(ctx, __LINE__, nullptr);
    }
}

} // namespace

CMS_SignerInfo* CCMSSignerInfo::Checked() const
{
    if (m_signerInfo == nullptr)
        TAVI_THROW(CCMSSignerInfo, CErrorIdSpec(kInvalidHandleState, 2));
    return m_signerInfo;
}

CMS_SignerInfo* CCMSSignerInfo::Attach(CMS_SignerInfo* si, CCMSSignedData* signedData)
{
    CMS_SignerInfo* old = m_signerInfo;
    m_signerInfo = si;
    m_signedData = signedData;
    return old;
}

CBlob CCMSSignerInfo::Encode() const
{
    CMS_SignerInfo* si = Checked();
    const int length = i2d_CMS_SignerInfoEx(si, nullptr);
    if (length <= 0)
        TAVI_THROW_OPENSSL(CCMSSignerInfo);
    CBlob der;
    unsigned char* p = der.GetBuffer(static_cast<size_t>(length));
    if (i2d_CMS_SignerInfoEx(si, &p) <= 0)
        TAVI_THROW_OPENSSL(CCMSSignerInfo);
    return der;
}

std::string CCMSSignerInfo::GetDigestAlgorithm() const
{
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(Checked(), nullptr, nullptr, &digest, nullptr);
    if (digest == nullptr)
        TAVI_THROW_OPENSSL(CCMSSignerInfo);
    return COpenSSLUtils::ObjectToText(digest->algorithm);
}

std::string CCMSSignerInfo::GetSignatureAlgorithm() const
{
    X509_ALGOR* signature = nullptr;
    CMS_SignerInfo_get0_algs(Checked(), nullptr, nullptr, nullptr, &signature);
    if (signature == nullptr)
        TAVI_THROW_OPENSSL(CCMSSignerInfo);
    return COpenSSLUtils::ObjectToText(signature->algorithm);
}

bool CCMSSignerInfo::GetSignerId(CX509Name* issuer, CBlob* serial, CBlob* keyId) const
{
    ASN1_OCTET_STRING* id = nullptr;
    X509_NAME* name = nullptr;
    ASN1_INTEGER* number = nullptr;
    if (CMS_SignerInfo_get0_signer_id(Checked(), &id, &name, &number) <= 0)
        TAVI_THROW_OPENSSL(CCMSSignerInfo);
    if (id != nullptr) {
        if (keyId != nullptr)
            *keyId = CBlob(ASN1_STRING_get0_data(id), static_cast<size_t>(ASN1_STRING_length(id)));
        return false;
    }
    if (issuer != nullptr)
        issuer->SetName(name, true);
    if (serial != nullptr) {
        const unsigned char* bytes = ASN1_STRING_get0_data(number);
        const size_t n = static_cast<size_t>(ASN1_STRING_length(number));
        unsigned char* out = serial->GetBuffer(n);
        std::reverse_copy(bytes, bytes + n, out);
    }
    return true;
}

bool CCMSSignerInfo::GetSignerCertificate(CX509Cert& out, bool mustFind) const
{
    X509* cert = nullptr;
    CMS_SignerInfo_get0_algs(Checked(), nullptr, &cert, nullptr, nullptr);
    if (cert != nullptr) {
        out.Clear();
        out.Attach(cert, true);
        return true;
    }
    if (m_signedData == nullptr) {
        if (mustFind)
            TAVI_THROW_OPENSSL(CCMSSignerInfo);
        return false;
    }
    return m_signedData->findSignerCertificate(out, *this, mustFind);
}

bool CCMSSignerInfo::GetSignerCertificate(CCertificate& out, bool mustFind) const
{
    CX509Cert cert;
    if (GetSignerCertificate(cert, mustFind)) {
        out.CreateCertificateContext(cert.Encode(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
    } else {
        if (mustFind)
            TAVI_THROW_OPENSSL(CCMSSignerInfo);
        out.clear();
    }
    return !out.IsEmpty();
}

bool CCMSSignerInfo::LocateSignerCertificate(const std::list<CX509Cert>* candidates) const
{
    CMS_SignerInfo* si = Checked();
    if (candidates != nullptr) {
        for (const CX509Cert& cert : *candidates) {
            if (cert.Get() != nullptr && CMS_SignerInfo_cert_cmp(si, cert.Get()) == 0) {
                CMS_SignerInfo_set1_signer_cert(si, cert.Get());
                return true;
            }
        }
        return false;
    }
    CX509Name issuer;
    CBlob serial;
    CBlob keyId;
    CBlob issuerDer;
    CERT_ID certId{};
    if (GetSignerId(&issuer, &serial, &keyId)) {
        issuerDer = issuer.Encode();
        certId.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
        certId.IssuerSerialNumber.Issuer.cbData = static_cast<DWORD>(issuerDer.GetSize());
        certId.IssuerSerialNumber.Issuer.pbData = issuerDer.GetData();
        certId.IssuerSerialNumber.SerialNumber.cbData = static_cast<DWORD>(serial.GetSize());
        certId.IssuerSerialNumber.SerialNumber.pbData = serial.GetData();
    } else {
        // A signer named by its subject key identifier is looked up by that identifier.
        certId.dwIdChoice = CERT_ID_KEY_IDENTIFIER;
        certId.KeyId.cbData = static_cast<DWORD>(keyId.GetSize());
        certId.KeyId.pbData = keyId.GetData();
    }
    CCertificate found;
    if (!CCertUtil::FindCertificateInSystemStores(found, CERT_FIND_CERT_ID, &certId, 0,
                                                  X509_ASN_ENCODING | PKCS_7_ASN_ENCODING))
        return false;
    CX509Cert cert(found);
    CMS_SignerInfo_set1_signer_cert(si, cert.Get());
    return true;
}

RCIPtr<CEvpPKey> CCMSSignerInfo::GetPublicKey(bool mustExist) const
{
    EVP_PKEY* key = nullptr;
    CMS_SignerInfo_get0_algs(Checked(), &key, nullptr, nullptr, nullptr);
    if (key == nullptr) {
        if (mustExist)
            TAVI_THROW(CCMSSignerInfo, CErrorIdSpec(kInvalidHandleState, 2));
        return RCIPtr<CEvpPKey>();
    }
    return RCIPtr<CEvpPKey>(new CEvpPKey(key, false));
}

int CCMSSignerInfo::GetSignedAttributeCount() const
{
    return std::max(0, CMS_signed_get_attr_count(Checked()));
}

int CCMSSignerInfo::GetSignedAttributes(CX509Attributes& out) const
{
    CMS_SignerInfo* si = Checked();
    out.List().clear();
    const int count = std::max(0, CMS_signed_get_attr_count(si));
    for (int i = 0; i < count; ++i) {
        X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, i);
        if (attr == nullptr)
            TAVI_THROW_OPENSSL(CCMSSignerInfo);
        out.List().emplace_back(attr);
    }
    return count;
}

void CCMSSignerInfo::AddSignedAttributes(const CX509Attributes& attributes) const
{
    CMS_SignerInfo* si = Checked();
    for (const CX509Attribute& attr : attributes.List())
        if (CMS_signed_add1_attr(si, attr.Get()) <= 0)
            TAVI_THROW_OPENSSL(CCMSSignerInfo);
}

int CCMSSignerInfo::GetUnsignedAttributeCount() const
{
    return std::max(0, CMS_unsigned_get_attr_count(Checked()));
}

int CCMSSignerInfo::GetUnsignedAttributes(CX509Attributes& out) const
{
    CMS_SignerInfo* si = Checked();
    out.List().clear();
    const int count = std::max(0, CMS_unsigned_get_attr_count(si));
    for (int i = 0; i < count; ++i) {
        X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(si, i);
        if (attr == nullptr)
            TAVI_THROW_OPENSSL(CCMSSignerInfo);
        out.List().emplace_back(attr);
    }
    return count;
}

void CCMSSignerInfo::AddUnsignedAttributes(const CX509Attributes& attributes) const
{
    CMS_SignerInfo* si = Checked();
    for (const CX509Attribute& attr : attributes.List())
        if (CMS_unsigned_add1_attr(si, attr.Get()) <= 0)
            TAVI_THROW_OPENSSL(CCMSSignerInfo);
}

int CCMSSignerInfo::Verify() const
{
    const int r = CMS_SignerInfo_verify(Checked());
    if (r <= 0)
        TAVI_THROW_OPENSSL(CCMSSignerInfo);
    return r;
}

int CCMSSignerInfo::VerifyContent() const
{
    CMS_SignerInfo* si = Checked();
    if (m_signedData == nullptr)
        TAVI_THROW(CCMSSignerInfo, CErrorIdSpec(kInvalidHandleState, 2));
    const int r = CMS_SignerInfo_verify_content(si, m_signedData->getDataBio());
    if (r <= 0)
        TAVI_THROW_OPENSSL(CCMSSignerInfo);
    return r;
}

void CCMSSignerInfo::GetCounterSigners(CounterSignerCallback callback, void* data) const
{
    CMS_SignerInfo* si = Checked();
    if (callback == nullptr)
        TAVI_THROW(CCMSSignerInfo, CErrorIdSpec(kInvalidParameter, 2));
    EnumContext ctx;
    ctx.signedData = m_signedData;
    ctx.callback = callback;
    ctx.data = data;
    if (CMS_enumCounterSignersEx(si, nullptr, 0, OnCounterSigner, &ctx) < 0) {
        if (ctx.failed)
            std::rethrow_exception(ctx.kept);
        TAVI_THROW_OPENSSL(CCMSSignerInfo);
    }
}

int CCMSSignerInfo::VerifyCounterSigner(int index) const
{
    VerifyContext ctx;
    ctx.signedData = m_signedData;
    ctx.parent = *this;
    const std::string path = std::to_string(index);
    if (CMS_enumCounterSignersEx(m_signerInfo, path.c_str(), 0, OnVerifyCounterSigner, &ctx) < 0) {
        if (ctx.failed)
            std::rethrow_exception(ctx.kept);
        TAVI_THROW_OPENSSL(CCMSSignerInfo);
    }
    return ctx.result;
}

int CCMSSignerInfo::Sign(std::map<std::string, CDigestHash>& digests) const
{
    CMS_SignerInfo* si = Checked();
    auto it = digests.find(GetDigestAlgorithm());
    if (it == digests.end())
        TAVI_THROW(CCMSSignerInfo, CErrorIdSpec(kNoDigest, 0));
    CBlob value;
    it->second.GetHashValue(value, 0, true);
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    const int added = octets != nullptr &&
                      ASN1_OCTET_STRING_set(octets, value.GetData(), static_cast<int>(value.GetSize())) &&
                      CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, octets, -1);
    ASN1_OCTET_STRING_free(octets);
    if (added < 1)
        TAVI_THROW_OPENSSL(CCMSSignerInfo);
    const int r = CMS_SignerInfo_sign(si);
    if (r <= 0)
        TAVI_THROW_OPENSSL(CCMSSignerInfo);
    return r;
}

} // namespace Tavi::Crypto
