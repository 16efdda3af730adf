#include "core/crypto/tavi_CTL.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/cms/tavi_LowLevelMessage.h"
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_DigestHash.h"
#include "core/crypto/tavi_Oid.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/openssl/tavi_CMSSignerInfo.h"
#include "core/openssl/tavi_X509Attribute.h"
#include "core/utils/tavi_utils.h"
#include "platform/openssl/ossl_ptr.h"
#include "platform/capi/asn1_der.h"
#include "platform/capi/context_element.h"
#include "platform/capi/cryptprov.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <openssl/err.h>

TAVI_SOURCE_FILE("src/crypto/tavi_CTL")

namespace Tavi::Crypto {

namespace {
constexpr int kEmptyCtl = 599;
constexpr int kReadWrap = 598;

[[noreturn]] void RaiseLastError(const wchar_t* extra = L"")
{
    TAVI_THROW(CCtl, CErrorIdSpec(static_cast<int>(GetLastError()), 2), extra);
}

// A trust list signed in the PKCS #7 form carries its content as the bare SEQUENCE, which CMS
// (an OCTET STRING there) does not read: the same message with the content wrapped in an OCTET
// STRING, for reading signers and certificates (not for checking the signature, whose digest
// covers the SEQUENCE's contents octets). Empty when the message has another shape.
capi::der::Bytes CmsForm(const BYTE* message, DWORD size)
{
    using namespace capi::der;
    try {
        const Element top = ParseTop(message, size, kSequence);
        Reader contentInfo(top);
        const Element type = contentInfo.Expect(kOid);
        Reader explicitContent(contentInfo.Expect(ContextTag(0, true)));
        const Element signedData = explicitContent.Next();
        Reader fields = EnterSequence(signedData);
        Bytes signedContent;
        const Element version = fields.Expect(kInteger);
        const Element digests = fields.Expect(kSet);
        const Element encap = fields.Next();
        Reader encapFields = EnterSequence(encap);
        const Element encapType = encapFields.Expect(kOid);
        Reader wrapper(encapFields.Expect(ContextTag(0, true)));
        const Element content = wrapper.Next();
        if (!content.Is(kSequence))
            return {};
        Bytes newEncap;
        AppendRaw(newEncap, encapType.begin, encapType.size);
        AppendTlv(newEncap, ContextTag(0, true), Tlv(kOctetString, Bytes(content.begin, content.begin + content.size)));
        AppendRaw(signedContent, version.begin, version.size);
        AppendRaw(signedContent, digests.begin, digests.size);
        AppendTlv(signedContent, kSequence, newEncap);
        while (!fields.AtEnd()) {
            const Element rest = fields.Next();
            AppendRaw(signedContent, rest.begin, rest.size);
        }
        Bytes info;
        AppendRaw(info, type.begin, type.size);
        AppendTlv(info, ContextTag(0, true), Tlv(kSequence, signedContent));
        return Tlv(kSequence, info);
    } catch (const Failure&) {
        return {};
    }
}

// The signed message of a context, decoded by OpenSSL.
velmora::ossl::CmsPtr DecodeMessage(PCCTL_CONTEXT context)
{
    const unsigned char* p = context->pbCtlEncoded;
    velmora::ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(context->cbCtlEncoded)));
    if (!cms) {
        ERR_clear_error();
        const capi::der::Bytes converted = CmsForm(context->pbCtlEncoded, context->cbCtlEncoded);
        p = converted.data();
        if (!converted.empty())
            cms.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(converted.size())));
    }
    if (!cms)
        TAVI_THROW(CCtl, CErrorIdSpec(static_cast<int>(CRYPT_E_ASN1_BADTAG), 2), L"d2i_CMS_ContentInfo() failed");
    return cms;
}

PCCTL_CONTEXT Duplicate(PCCTL_CONTEXT context)
{
    PCCTL_CONTEXT duplicate = CertDuplicateCTLContext(context);
    if (duplicate == nullptr)
        RaiseLastError(L"CertDuplicateCTLContext() failed");
    return duplicate;
}
} // namespace

CCtl::CCtl(PCCTL_CONTEXT context, bool duplicate)
    : m_pCtlContext(context == nullptr || !duplicate ? context : Duplicate(context))
{
}

CCtl::CCtl(const CCtl& other)
{
    Assign(other);
}

CCtl& CCtl::operator=(const CCtl& other)
{
    return Assign(other);
}

CCtl::~CCtl()
{
    Release();
}

CCtl& CCtl::Assign(const CCtl& other)
{
    if (this == &other)
        return *this;
    Release();
    if (!other.IsEmpty())
        m_pCtlContext = Duplicate(other.m_pCtlContext);
    return *this;
}

void CCtl::Release()
{
    if (m_pCtlContext != nullptr)
        FreeCTLContext(false);
    m_pCtlContext = nullptr;
}

BOOL CCtl::FreeCTLContext(bool throwOnError)
{
    TAVI_TRACE(L"FreeCTLContext");
    if (m_pCtlContext == nullptr)
        return TRUE;
    if (!CertFreeCTLContext(m_pCtlContext)) {
        if (throwOnError)
            RaiseLastError(L"CertFreeCTLContext() failed");
    }
    m_pCtlContext = nullptr;
    return TRUE;
}

PCCTL_CONTEXT CCtl::GetCTLContext(bool check) const
{
    if (check && m_pCtlContext == nullptr)
        TAVI_THROW(CCtl, CErrorIdSpec(kEmptyCtl, 0));
    return m_pCtlContext;
}

void CCtl::CreateCTLContext(const CBlob& encoded, DWORD encodingType)
{
    TAVI_TRACE(L"CreateCTLContext");
    FreeCTLContext(false);
    if (encoded.GetSize() > 0xFFFFFFFFu)
        TAVI_THROW(CCtl, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2), L"CertCreateCTLContext() failed");
    m_pCtlContext = CertCreateCTLContext(encodingType, encoded.GetData(), static_cast<DWORD>(encoded.GetSize()));
    if (m_pCtlContext == nullptr)
        RaiseLastError(L"CertCreateCTLContext() failed");
}

PCCTL_CONTEXT CCtl::DuplicateCTLContext() const
{
    TAVI_TRACE(L"DuplicateCTLContext");
    return Duplicate(GetCTLContext(true));
}

BOOL CCtl::DeleteCTLFromStore(bool throwOnError)
{
    TAVI_TRACE(L"DeleteCTLFromStore");
    if (GetCTLContext(throwOnError) == nullptr)
        return FALSE;
    if (CertDeleteCTLFromStore(DuplicateCTLContext()))
        return TRUE;
    if (throwOnError)
        RaiseLastError();
    return FALSE;
}

void CCtl::GetEntries(std::list<CCtlEntry>& entries) const
{
    TAVI_TRY
    {
        const CTL_INFO* info = GetCTLContext(true)->pCtlInfo;
        if (info == nullptr)
            return;
        entries.clear();
        for (DWORD i = 0; i < info->cCTLEntry; ++i)
            entries.emplace_back(&info->rgCTLEntry[i]);
    }
    TAVI_CATCH_WRAP(CCtl, kReadWrap, std::wstring())
}

void CCtl::GetExtensions(CCertExtensions& extensions) const
{
    TAVI_TRY
    {
        const CTL_INFO* info = GetCTLContext(true)->pCtlInfo;
        if (info == nullptr)
            return;
        extensions.clear();
        for (DWORD i = 0; i < info->cExtension; ++i)
            extensions.emplace_back(&info->rgExtension[i]);
    }
    TAVI_CATCH_WRAP(CCtl, kReadWrap, std::wstring())
}

DWORD CCtl::GetVersion() const
{
    const CTL_INFO* info = GetCTLContext(true)->pCtlInfo;
    return info == nullptr ? 0 : info->dwVersion;
}

void CCtl::GetListIdentifier(CBlob& out) const
{
    const CTL_INFO* info = GetCTLContext(true)->pCtlInfo;
    out = CBlob();
    if (info != nullptr)
        out = CBlob(info->ListIdentifier.pbData, info->ListIdentifier.cbData);
}

void CCtl::GetSequenceNumber(CBlob& out) const
{
    const CTL_INFO* info = GetCTLContext(true)->pCtlInfo;
    out = CBlob();
    if (info != nullptr)
        out = CBlob(info->SequenceNumber.pbData, info->SequenceNumber.cbData);
}

void CCtl::GetSubjectAlgorithm(CAlgId& out) const
{
    const CTL_INFO* info = GetCTLContext(true)->pCtlInfo;
    out.Clear();
    if (info != nullptr)
        out.Set(&info->SubjectAlgorithm);
}

namespace {
std::wstring FormatUpdate(const FILETIME* time, int conversion, const std::wstring& pattern, FILETIME* stored)
{
    const FILETIME value = time != nullptr ? *time : FILETIME{};
    if (stored != nullptr)
        *stored = value;
    return CUtils::FormatFileTime(value, conversion, pattern);
}
} // namespace

std::wstring CCtl::GetThisUpdate(int conversion, const std::wstring& pattern, FILETIME* stored) const
{
    const CTL_INFO* info = GetCTLContext(true)->pCtlInfo;
    return FormatUpdate(info != nullptr ? &info->ThisUpdate : nullptr, conversion, pattern, stored);
}

std::wstring CCtl::GetNextUpdate(int conversion, const std::wstring& pattern, FILETIME* stored) const
{
    const CTL_INFO* info = GetCTLContext(true)->pCtlInfo;
    return FormatUpdate(info != nullptr ? &info->NextUpdate : nullptr, conversion, pattern, stored);
}

void CCtl::ComputeHash(CBlob& out, ALG_ID algId) const
{
    PCCTL_CONTEXT context = GetCTLContext(true);
    out = CBlob();
    // A known provider's hash when one implements the algorithm, else OpenSSL's digest.
    const char* oid = CUtils::AlgIdToOID(algId);
    if (oid == nullptr)
        TAVI_THROW(CCtl, CErrorIdSpec(static_cast<int>(NTE_BAD_ALGID), 2));
    CDigestHash hash;
    hash.Create(oid, RCIPtr<CEngine>());
    hash.HashData(context->pbCtlEncoded, context->cbCtlEncoded, 0);
    hash.GetHashValue(out, 0, false);
}

void CCtl::GetSubjectUsage(COids& usage) const
{
    const CTL_INFO* info = GetCTLContext(true)->pCtlInfo;
    usage.Clear();
    if (info == nullptr)
        return;
    for (DWORD i = 0; i < info->SubjectUsage.cUsageIdentifier; ++i) {
        const std::string oid = info->SubjectUsage.rgpszUsageIdentifier[i];
        usage.erase(oid);
        usage.Add(COid(oid), false);
    }
}

CCtlEntry CCtl::FindSubjectInCTL(PCCERT_CONTEXT subject, DWORD encodingType) const
{
    PCCTL_CONTEXT context = GetCTLContext(true);
    return CCtlEntry(CertFindSubjectInCTL(encodingType, CTL_CERT_SUBJECT_TYPE, const_cast<CERT_CONTEXT*>(subject),
                                          context, 0));
}

DWORD CCtl::GetSignerCount() const
{
    const velmora::ossl::CmsPtr cms = DecodeMessage(GetCTLContext(true));
    const STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    return signers == nullptr ? 0 : static_cast<DWORD>(sk_CMS_SignerInfo_num(signers));
}

bool CCtl::GetSignerCertificate(CCertificate& certificate, DWORD index) const
{
    certificate.clear();
    const velmora::ossl::CmsPtr cms = DecodeMessage(GetCTLContext(true));
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (signers == nullptr || index >= static_cast<DWORD>(sk_CMS_SignerInfo_num(signers)))
        return false;
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
    const velmora::ossl::X509StackPtr certs(CMS_get1_certs(cms.get()));
    for (int i = 0; certs && i < sk_X509_num(certs.get()); ++i) {
        X509* x = sk_X509_value(certs.get(), i);
        if (CMS_SignerInfo_cert_cmp(signer, x) != 0)
            continue;
        unsigned char* der = nullptr;
        const int size = i2d_X509(x, &der);
        if (size <= 0)
            return false;
        const velmora::ossl::OpensslBytesPtr owned(der);
        certificate.CreateCertificateContext(der, static_cast<DWORD>(size));
        return !certificate.IsEmpty();
    }
    return false;
}

CSigner& CCtl::GetSigner(CSigner& signer, DWORD index, const RCIPtr<CEngine>* /*engine*/) const
{
    // The signer keeps the decoded message (for checking it later), as a signer read from any
    // message does.
    CLowLevelMessage message;
    message.Assign(DecodeMessage(GetCTLContext(true)).release());
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(message.GetHandle());
    if (signers == nullptr || index >= static_cast<DWORD>(sk_CMS_SignerInfo_num(signers)))
        TAVI_THROW(CCtl, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
    const CCMSSignerInfo view(sk_CMS_SignerInfo_value(signers, static_cast<int>(index)), nullptr);

    signer = CSigner(&message);
    signer.SetHashAlgorithm(view.GetDigestAlgorithm());
    signer.SetHashEncryptionAlgorithm(view.GetSignatureAlgorithm());
    // A signer named by subject key identifier is a version 3 SignerInfo, one named by issuer
    // and serial number version 1.
    signer.SetVersion(view.GetSignerId(nullptr, nullptr) ? 1 : 3);

    CX509Attributes x509;
    CCryptAttributes converted;
    view.GetSignedAttributes(x509);
    signer.ReadSignedAttributes(*x509.ToCryptAttributes(converted));
    view.GetUnsignedAttributes(x509);
    std::list<CBlob> countersignatures;
    signer.ReadUnsignedAttributes(*x509.ToCryptAttributes(converted), countersignatures);

    // The message's own certificates first, then the user's system stores.
    CCertificate certificate;
    if (GetSignerCertificate(certificate, index) ||
        (view.LocateSignerCertificate(nullptr) && view.GetSignerCertificate(certificate, false)))
        signer.SetCertificate(certificate);
    return signer;
}

void CCtl::GetSignerName(std::wstring& name) const
{
    name.clear();
    CCertificate certificate;
    if (GetSignerCertificate(certificate, 0))
        name = certificate.getSubjectName(true);
}

} // namespace Tavi::Crypto
