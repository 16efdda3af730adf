#include "core/crypto/tavi_CertificateInfo.h"

#include "platform/win/filetime.h"

namespace Tavi::Crypto {

namespace {
CDateTime FromFileTime(const FILETIME& time)
{
    return CDateTime(static_cast<std::uint64_t>(velmora::win::FileTimeToTicks(time)));
}
} // namespace

CCertificateInfo::CCertificateInfo(const CERT_INFO* info)
{
    Set(info);
}

CCertificateInfo::CCertificateInfo(const CCertificateInfo& other) : CCertificateRequestInfo()
{
    Assign(other);
}

CCertificateInfo& CCertificateInfo::operator=(const CCertificateInfo& other)
{
    return Assign(other);
}

CCertificateInfo::~CCertificateInfo() = default;

void CCertificateInfo::Clear()
{
    CCertificateRequestInfo::Clear();
    m_serialNumber.Clear();
    m_signatureAlgorithm.Clear();
    m_issuer = CCertName();
    m_extensions.Set(0, nullptr);
    m_certInfo = CERT_INFO{};
}

CCertificateInfo& CCertificateInfo::Assign(const CCertificateInfo& other)
{
    if (this == &other)
        return *this;
    CCertificateRequestInfo::Assign(other);
    m_certInfo.dwVersion = other.m_certInfo.dwVersion;
    m_serialNumber = other.m_serialNumber;
    m_signatureAlgorithm = other.m_signatureAlgorithm;
    m_issuer = other.m_issuer;
    m_notBefore = other.m_notBefore;
    m_notAfter = other.m_notAfter;
    m_extensions = other.m_extensions;
    return *this;
}

void CCertificateInfo::UpdateCertInfo()
{
    m_extensions.BuildView();
    m_certInfo.SerialNumber = *m_serialNumber.GetCryptDataBlob();
    m_certInfo.SignatureAlgorithm = *m_signatureAlgorithm.GetAlgorithmIdentifier();
    m_certInfo.Issuer = *m_issuer.GetEncoded();
    m_certInfo.NotBefore = velmora::win::TicksToFileTime(m_notBefore.ToUInt64());
    m_certInfo.NotAfter = velmora::win::TicksToFileTime(m_notAfter.ToUInt64());
    m_certInfo.Subject = *m_subject.GetEncoded();
    m_certInfo.SubjectPublicKeyInfo = *m_subjectPublicKeyInfo.GetPublicKeyInfo();
    m_certInfo.cExtension = m_extensions.GetCertExtensions()->cExtension;
    m_certInfo.rgExtension = m_extensions.GetCertExtensions()->rgExtension;
}

CERT_INFO* CCertificateInfo::GetCertInfo()
{
    return &m_certInfo;
}

CCertificateInfo& CCertificateInfo::Set(const CERT_INFO* info)
{
    if (info == nullptr) {
        Clear();
        return *this;
    }
    // Copies first: the structure may lead into this object's own members.
    const CCryptBlob serial(&info->SerialNumber);
    const CAlgId algorithm(&info->SignatureAlgorithm);
    const CCertName issuer(&info->Issuer);
    const CCertName subject(&info->Subject);
    const CSubjectPublicKeyInfo key(&info->SubjectPublicKeyInfo);
    const CCertExtensions extensions(info->cExtension, info->rgExtension);
    const FILETIME notBefore = info->NotBefore, notAfter = info->NotAfter;
    const DWORD version = info->dwVersion;
    SetSerialNumber(serial);
    SetSignatureAlgorithm(algorithm);
    SetIssuer(issuer);
    SetNotBefore(FromFileTime(notBefore));
    SetNotAfter(FromFileTime(notAfter));
    SetSubject(subject);
    SetSubjectPublicKeyInfo(key);
    SetExtensions(extensions);
    SetCertInfoVersion(version);
    return *this;
}

void CCertificateInfo::SetCertInfoVersion(DWORD version)
{
    m_certInfo.dwVersion = version;
}

DWORD CCertificateInfo::GetCertInfoVersion() const
{
    return m_certInfo.dwVersion;
}

void CCertificateInfo::SetSerialNumber(const CCryptBlob& serial)
{
    m_serialNumber = serial;
}

const CCryptBlob& CCertificateInfo::GetSerialNumber() const
{
    return m_serialNumber;
}

void CCertificateInfo::SetSignatureAlgorithm(const CAlgId& algorithm)
{
    m_signatureAlgorithm = algorithm;
}

const CAlgId& CCertificateInfo::GetSignatureAlgorithm() const
{
    return m_signatureAlgorithm;
}

void CCertificateInfo::SetIssuer(const CCertName& issuer)
{
    m_issuer = issuer;
}

CCertName& CCertificateInfo::GetIssuer()
{
    return m_issuer;
}

void CCertificateInfo::SetExtensions(const CCertExtensions& extensions)
{
    m_extensions = extensions;
}

const CCertExtensions& CCertificateInfo::GetExtensions() const
{
    return m_extensions;
}

} // namespace Tavi::Crypto
