#include "core/crypto/tavi_CertificateRequestInfo.h"

#include "core/base/tavi_exception.h"
#include "core/crypto/tavi_ObjCoDec.h"
#include "platform/win/winerror.h"

TAVI_SOURCE_FILE("src/crypto/tavi_CertificateRequest")

namespace Tavi::Crypto {

namespace {
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
}

CCertificateRequestInfo::CCertificateRequestInfo(const CERT_REQUEST_INFO* info)
{
    Set(info);
}

CCertificateRequestInfo::CCertificateRequestInfo(const CCertificateRequestInfo& other) : CXMLSerialization()
{
    Assign(other);
}

CCertificateRequestInfo& CCertificateRequestInfo::operator=(const CCertificateRequestInfo& other)
{
    if (this != &other)
        Assign(other);
    return *this;
}

CCertificateRequestInfo::~CCertificateRequestInfo() = default;

void CCertificateRequestInfo::Assign(const CCertificateRequestInfo& other)
{
    if (this == &other)
        return;
    // Through copies: the other's view points into its own members.
    CCertificateRequestInfo& source = const_cast<CCertificateRequestInfo&>(other);
    Set(source.GetCertRequestInfo());
}

void CCertificateRequestInfo::Clear()
{
    SetSubject(CCertName());
    SetSubjectPublicKeyInfo(CSubjectPublicKeyInfo());
    SetNotBefore(CDateTime(std::int64_t{0}));
    SetNotAfter(CDateTime(std::int64_t{0}));
    SetAttributes(CCryptAttributes());
    SetKeysetInfo(CKeysetInfo());
    m_certRequestInfo = CERT_REQUEST_INFO{};
}

CCertificateRequestInfo& CCertificateRequestInfo::Set(const CERT_REQUEST_INFO* info)
{
    if (info == nullptr) {
        Clear();
        return *this;
    }
    // Copy what the structure points to first: it may lead into this object's own members.
    const CCertName subject(&info->Subject);
    const CSubjectPublicKeyInfo key(&info->SubjectPublicKeyInfo);
    const CCryptAttributes attributes(info->cAttribute, info->rgAttribute);
    const DWORD version = info->dwVersion;
    SetSubject(subject);
    SetSubjectPublicKeyInfo(key);
    SetAttributes(attributes);
    m_certRequestInfo.dwVersion = version;
    return *this;
}

void CCertificateRequestInfo::Decode(const CBlob& der)
{
    CBlob decoded;
    CObjCoDec::DecodeObject(kEncoding, X509_CERT_REQUEST_TO_BE_SIGNED, der, 0, decoded);
    Set(reinterpret_cast<const CERT_REQUEST_INFO*>(decoded.GetData()));
}

void CCertificateRequestInfo::SetVersion(DWORD version)
{
    m_certRequestInfo.dwVersion = version;
}

DWORD CCertificateRequestInfo::GetVersion() const
{
    return m_certRequestInfo.dwVersion;
}

void CCertificateRequestInfo::SetSubject(const CCertName& subject)
{
    m_subject = subject;
    m_certRequestInfo.Subject = *m_subject.GetEncoded();
}

CCertName& CCertificateRequestInfo::GetSubject()
{
    return m_subject;
}

void CCertificateRequestInfo::SetSubjectPublicKeyInfo(const CSubjectPublicKeyInfo& info)
{
    m_subjectPublicKeyInfo = info;
    m_certRequestInfo.SubjectPublicKeyInfo = *m_subjectPublicKeyInfo.GetPublicKeyInfo();
}

const CSubjectPublicKeyInfo& CCertificateRequestInfo::GetSubjectPublicKeyInfo() const
{
    return m_subjectPublicKeyInfo;
}

void CCertificateRequestInfo::SetNotBefore(const CDateTime& time)
{
    m_notBefore = time;
}

const CDateTime& CCertificateRequestInfo::GetNotBefore() const
{
    return m_notBefore;
}

void CCertificateRequestInfo::SetNotAfter(const CDateTime& time)
{
    m_notAfter = time;
}

const CDateTime& CCertificateRequestInfo::GetNotAfter() const
{
    return m_notAfter;
}

void CCertificateRequestInfo::SetAttributes(const CCryptAttributes& attributes)
{
    m_attributes = attributes;
    m_attributes.BuildView();
    m_certRequestInfo.cAttribute = m_attributes.GetCryptAttributes()->cAttr;
    m_certRequestInfo.rgAttribute = m_attributes.GetCryptAttributes()->rgAttr;
}

const CCryptAttributes& CCertificateRequestInfo::GetAttributes() const
{
    return m_attributes;
}

void CCertificateRequestInfo::SetProvInfo(const CProvInfo& provInfo)
{
    m_provInfo = provInfo;
}

const CProvInfo& CCertificateRequestInfo::GetProvInfo() const
{
    return m_provInfo;
}

void CCertificateRequestInfo::SetKeysetInfo(const CKeysetInfo& keyset)
{
    m_keysetInfo = keyset;
}

const CKeysetInfo& CCertificateRequestInfo::GetKeysetInfo() const
{
    return m_keysetInfo;
}

CERT_REQUEST_INFO* CCertificateRequestInfo::GetCertRequestInfo()
{
    return &m_certRequestInfo;
}

void CCertificateRequestInfo::ReadFromXML(const CXMLNode& element)
{
    TAVI_TRY
    {
        Clear();
        if (element.GetName() != "CertificationRequestInfo")
            TAVI_THROW(CCertificateRequestInfo, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
        if (const CXMLNode* node = element.FindByPath("Provider")) {
            CProvInfo provInfo;
            provInfo.ReadFromXML(*node);
            SetProvInfo(provInfo);
        }
        if (const CXMLNode* node = element.FindByPath("Keyset")) {
            CKeysetInfo keyset;
            keyset.ReadFromXML(*node);
            SetKeysetInfo(keyset);
        }
        if (const CXMLNode* node = element.FindByPath("Subject")) {
            CCertName subject;
            const CXMLNode* directoryName = node->FindByPath("DirectoryName");
            subject.ReadFromXML(directoryName != nullptr ? *directoryName : *node);
            SetSubject(subject);
        }
        if (const CXMLNode* node = element.FindByPath("Signature")) {
            CSubjectPublicKeyInfo key;
            key.ReadFromXML(*node);
        }
        if (const CXMLNode* node = element.FindByPath("Extensions")) {
            CCertExtensions extensions;
            extensions.ReadFromXML(*node);
            CCryptAttributes attributes;
            attributes.push_back(extensions.ToCryptAttribute());
            SetAttributes(attributes);
        }
    }
    TAVI_CATCH(CCertificateRequestInfo)
}

void CCertificateRequestInfo::WriteToXMLTree(CXMLNode& parent) const
{
    TAVI_TRY
    {
        CXMLNode info("CertificationRequestInfo", L"");
        info.AddChild(CXMLNode("Version", static_cast<unsigned int>(m_certRequestInfo.dwVersion + 1)));
        CXMLNode subject("Subject", L"");
        m_subject.WriteToXMLTree(subject);
        info.AddChild(subject);
        m_subjectPublicKeyInfo.WriteToXMLTree(info);
        m_attributes.WriteToXMLTree(info);
        parent.AddChild(info);
    }
    TAVI_CATCH(CCertificateRequestInfo)
}

void CertificateRequestToXml(const CBlob& signedRequest, CXMLNode& parent)
{
    CCertificateRequestInfo info;
    info.Decode(signedRequest);
    CXMLNode request("CertificationRequest", L"");
    info.WriteToXMLTree(request);
    CBlob decoded;
    CObjCoDec::DecodeObject(kEncoding, X509_CERT, signedRequest, 0, decoded);
    const auto* signedContent = reinterpret_cast<const CERT_SIGNED_CONTENT_INFO*>(decoded.GetData());
    CAlgId(&signedContent->SignatureAlgorithm).WriteToXMLTree(request);
    request.GetLastChild()->SetName("SignatureAlgorithm");
    CXMLNode signature("Signature", L"");
    CBitBlob(&signedContent->Signature).WriteToXMLTree(signature);
    request.AddChild(signature);
    parent.AddChild(request);
}

} // namespace Tavi::Crypto
