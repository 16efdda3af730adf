// Key identifiers of certificates and revocation lists: the subject key identifier (2.5.29.14),
// the authority key identifier in its old form (X509_AUTHORITY_KEY_ID: key identifier, issuer as a
// directory name, serial number) and in the form of extension 2.5.29.35 (X509_AUTHORITY_KEY_ID2:
// issuer as alternative names). Views are kept in step with the members.
//
// Every part of an authority key identifier is optional: an identifier without issuer decodes,
// copies and encodes again without one.
#pragma once

#include "core/crypto/tavi_AltName.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/crypto/tavi_certname.h"

namespace Tavi::Crypto {

class CCertSubjectKeyId : public CXMLSerialization {
public:
    CCertSubjectKeyId();
    explicit CCertSubjectKeyId(const CCryptBlob& keyId);
    CCertSubjectKeyId(const CCertSubjectKeyId& other) = default;
    CCertSubjectKeyId& operator=(const CCertSubjectKeyId& other) = default;
    ~CCertSubjectKeyId() override;

    // "SubjectKeyIdentifier" holding the identifier in hexadecimal.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Clear();
    // DER: an OCTET STRING.
    virtual CBlob Encode() const;
    virtual void Decode(const CBlob& der);
    // OID 2.5.29.14, not critical.
    virtual CCertExtension ToExtension() const;
    virtual const CCryptBlob& GetKeyId() const;
    virtual CCertSubjectKeyId& SetKeyId(const CCryptBlob& keyId);

private:
    CCryptBlob m_keyId;
};

class CCertAuthorityKeyId1 : public CXMLSerialization {
public:
    explicit CCertAuthorityKeyId1(const CERT_AUTHORITY_KEY_ID_INFO* info = nullptr);
    CCertAuthorityKeyId1(const CCertAuthorityKeyId1& other);
    CCertAuthorityKeyId1& operator=(const CCertAuthorityKeyId1& other);
    ~CCertAuthorityKeyId1() override;

    // "AuthorityKeyIdentifier": "KeyIdentifier", "CertIssuer", "CertSerialNumber", each when set.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Assign(const CCertAuthorityKeyId1& other);
    virtual const CERT_AUTHORITY_KEY_ID_INFO* GetAuthorityKeyIdInfo() const;
    virtual void Clear();
    // Null clears. An absent issuer (no bytes) leaves the issuer absent.
    virtual void Set(const CERT_AUTHORITY_KEY_ID_INFO* info);
    // Clears, then decodes (X509_AUTHORITY_KEY_ID).
    virtual void Decode(const CBlob& der);
    virtual const CCryptBlob& GetKeyId() const;
    virtual CCertAuthorityKeyId1& SetKeyId(const CCryptBlob& keyId);
    virtual const CCertName& GetCertIssuer() const;
    // The issuer becomes present, with the name's DER (an empty name: 30 00).
    virtual CCertAuthorityKeyId1& SetCertIssuer(const CCertName& issuer);
    // Little-endian, as CryptoAPI keeps INTEGER blobs.
    virtual const CCryptBlob& GetCertSerialNumber() const;
    virtual CCertAuthorityKeyId1& SetCertSerialNumber(const CCryptBlob& serialNumber);

protected:
    CCryptBlob m_keyId;
    CCertName m_certIssuer;
    CBlob m_certIssuerDer;
    CCryptBlob m_certSerialNumber;
    CERT_AUTHORITY_KEY_ID_INFO m_info{};
};

class CCertAuthorityKeyId2 : public CCertAuthorityKeyId1 {
public:
    explicit CCertAuthorityKeyId2(const CERT_AUTHORITY_KEY_ID2_INFO* info = nullptr);
    // Each part may be null (absent).
    CCertAuthorityKeyId2(const CCryptBlob* keyId, const CCertAltNameInfo* issuer, const CCryptBlob* serialNumber);
    CCertAuthorityKeyId2(const CCertAuthorityKeyId2& other);
    CCertAuthorityKeyId2& operator=(const CCertAuthorityKeyId2& other);
    ~CCertAuthorityKeyId2() override;

    // "AuthorityKeyIdentifier": "KeyIdentifier", "AuthorityCertIssuer", "AuthorityCertSerialNumber".
    void WriteToXMLTree(CXMLNode& parent) const override;

    void Clear() override;
    // Clears, then decodes (X509_AUTHORITY_KEY_ID2).
    void Decode(const CBlob& der) override;
    CCertAuthorityKeyId1& SetKeyId(const CCryptBlob& keyId) override;
    // Keeps the serial number of both views in step.
    CCertAuthorityKeyId1& SetCertSerialNumber(const CCryptBlob& serialNumber) override;

    virtual void AssignKeyId2(const CCertAuthorityKeyId2& other);
    virtual const CERT_AUTHORITY_KEY_ID2_INFO* GetAuthorityKeyId2Info() const;
    // A null part is cleared, in the member and in the view alike.
    virtual void SetParts(const CCryptBlob* keyId, const CCertAltNameInfo* issuer, const CCryptBlob* serialNumber);
    virtual void SetParts(const CCryptBlob& keyId, const CCertAltNameInfo& issuer, const CCryptBlob& serialNumber);
    virtual void Set2(const CERT_AUTHORITY_KEY_ID2_INFO* info);
    // DER (X509_AUTHORITY_KEY_ID2) of the view.
    virtual CBlob Encode() const;
    // OID 2.5.29.35, not critical.
    virtual CCertExtension ToExtension() const;
    virtual const CCertAltNameInfo& GetAuthorityCertIssuer() const;
    virtual CCertAuthorityKeyId2& SetAuthorityCertIssuer(const CCertAltNameInfo& issuer);
    virtual const CCryptBlob& GetAuthorityCertSerialNumber() const;
    virtual CCertAuthorityKeyId2& SetAuthorityCertSerialNumber(const CCryptBlob& serialNumber);

private:
    CCertAltNameInfo m_authorityCertIssuer;
    CERT_AUTHORITY_KEY_ID2_INFO m_info2{};
};

} // namespace Tavi::Crypto
