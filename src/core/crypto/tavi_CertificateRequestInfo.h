// CCertificateRequestInfo: the content of a PKCS #10 request (version, subject, public key,
// attributes) with the settings that travel with a request (validity, provider, key set), and the
// CERT_REQUEST_INFO view whose pointers lead into the members (refreshed by each setter).
// CertificateRequestToXml writes a signed request as XML.
//
// Failures of the XML operations are CExceptionImplEx<CCertificateRequestInfo> (87 for a wrong
// element name, wrapped with id 0); the member types raise their own.
#pragma once

#include "core/base/tavi_date.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/crypto/tavi_ProvInfo.h"
#include "core/crypto/tavi_certname.h"
#include "platform/capi/signed_content.h"

namespace Tavi::Crypto {

class CCertificateRequestInfo : public CXMLSerialization {
public:
    explicit CCertificateRequestInfo(const CERT_REQUEST_INFO* info = nullptr);
    CCertificateRequestInfo(const CCertificateRequestInfo& other);
    CCertificateRequestInfo& operator=(const CCertificateRequestInfo& other);
    ~CCertificateRequestInfo() override;

    // "CertificationRequestInfo" with Provider, Keyset, Subject and Extensions (as one extension
    // request attribute); a "Signature" child cannot be read (504).
    void ReadFromXML(const CXMLNode& element) override;
    // "CertificationRequestInfo": Version (+1), Subject, SubjectPublicKeyInfo, Attributes.
    void WriteToXMLTree(CXMLNode& parent) const override;

    // Subject, key, attributes and version (not the dates, provider and key set).
    virtual void Assign(const CCertificateRequestInfo& other);
    virtual void Clear();
    virtual CCertificateRequestInfo& Set(const CERT_REQUEST_INFO* info);
    // The to-be-signed part of a request (a whole signed request is accepted).
    virtual void Decode(const CBlob& der);
    virtual void SetVersion(DWORD version);
    virtual DWORD GetVersion() const;
    virtual void SetSubject(const CCertName& subject);
    virtual CCertName& GetSubject();
    virtual void SetSubjectPublicKeyInfo(const CSubjectPublicKeyInfo& info);
    virtual const CSubjectPublicKeyInfo& GetSubjectPublicKeyInfo() const;
    virtual void SetNotBefore(const CDateTime& time);
    virtual const CDateTime& GetNotBefore() const;
    virtual void SetNotAfter(const CDateTime& time);
    virtual const CDateTime& GetNotAfter() const;
    virtual void SetAttributes(const CCryptAttributes& attributes);
    virtual const CCryptAttributes& GetAttributes() const;
    virtual void SetProvInfo(const CProvInfo& provInfo);
    virtual const CProvInfo& GetProvInfo() const;
    virtual void SetKeysetInfo(const CKeysetInfo& keyset);
    virtual const CKeysetInfo& GetKeysetInfo() const;
    virtual CERT_REQUEST_INFO* GetCertRequestInfo();

protected:
    CCertName m_subject;
    CSubjectPublicKeyInfo m_subjectPublicKeyInfo;
    CDateTime m_notBefore;
    CDateTime m_notAfter;
    CCryptAttributes m_attributes;
    CKeysetInfo m_keysetInfo;
    CProvInfo m_provInfo;
    CERT_REQUEST_INFO m_certRequestInfo{};
};

// Appends "CertificationRequest" (CertificationRequestInfo, SignatureAlgorithm, Signature) for the
// DER of a signed request.
void CertificateRequestToXml(const CBlob& signedRequest, CXMLNode& parent);

} // namespace Tavi::Crypto
