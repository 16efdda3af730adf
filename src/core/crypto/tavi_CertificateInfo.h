// CCertificateInfo: the to-be-signed part of an X.509 certificate (serial number, signature
// algorithm, issuer, validity, subject, key, extensions) over the request info's members, with a
// CERT_INFO view rebuilt by UpdateCertInfo (the setters change only the members, except the
// version). CCertIssuerSerialNumber and CCertID carry a certificate reference by issuer and serial.
#pragma once

#include "core/crypto/tavi_CertificateRequestInfo.h"

namespace Tavi::Crypto {

class CCertificateInfo : public CCertificateRequestInfo {
public:
    explicit CCertificateInfo(const CERT_INFO* info = nullptr);
    CCertificateInfo(const CCertificateInfo& other);
    CCertificateInfo& operator=(const CCertificateInfo& other);
    ~CCertificateInfo() override;

    void Clear() override;
    // The base's, the version, serial number, algorithm, issuer, both dates and the extensions.
    virtual CCertificateInfo& Assign(const CCertificateInfo& other);
    // Fills the view from the members (the version keeps what SetCertInfoVersion set).
    virtual void UpdateCertInfo();
    virtual CERT_INFO* GetCertInfo();
    // Every field but the unique identifiers; null clears.
    virtual CCertificateInfo& Set(const CERT_INFO* info);
    virtual void SetCertInfoVersion(DWORD version);
    virtual DWORD GetCertInfoVersion() const;
    virtual void SetSerialNumber(const CCryptBlob& serial);
    virtual const CCryptBlob& GetSerialNumber() const;
    virtual void SetSignatureAlgorithm(const CAlgId& algorithm);
    virtual const CAlgId& GetSignatureAlgorithm() const;
    virtual void SetIssuer(const CCertName& issuer);
    virtual CCertName& GetIssuer();
    virtual void SetExtensions(const CCertExtensions& extensions);
    virtual const CCertExtensions& GetExtensions() const;

    using CCertificateRequestInfo::Assign;
    using CCertificateRequestInfo::Set;

private:
    CCryptBlob m_serialNumber;
    CAlgId m_signatureAlgorithm;
    CCertName m_issuer;
    CCertExtensions m_extensions;
    CERT_INFO m_certInfo{};
};

class CCertIssuerSerialNumber {
public:
    CCertIssuerSerialNumber() = default;
    virtual ~CCertIssuerSerialNumber() = default;
    const std::wstring& GetIssuerName() const { return m_issuerName; }
    void SetIssuerName(const std::wstring& name) { m_issuerName = name; }
    const std::wstring& GetSerialNumberText() const { return m_serialNumberText; }
    void SetSerialNumberText(const std::wstring& text) { m_serialNumberText = text; }

private:
    std::wstring m_issuerName;
    std::wstring m_serialNumberText;
};

class CCertID {
public:
    CCertID() = default;
    virtual ~CCertID() = default;
    const CCertIssuerSerialNumber& GetIssuerSerialNumber() const { return m_issuerSerialNumber; }
    void SetIssuerSerialNumber(const CCertIssuerSerialNumber& value)
    {
        m_issuerSerialNumber.SetIssuerName(value.GetIssuerName());
        m_issuerSerialNumber.SetSerialNumberText(value.GetSerialNumberText());
    }
    DWORD m_kind = 0;

private:
    CCertIssuerSerialNumber m_issuerSerialNumber;
};

} // namespace Tavi::Crypto
