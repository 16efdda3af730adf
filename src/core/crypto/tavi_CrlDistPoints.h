// Where a certificate's revocation list and its issuer's data can be fetched: the CRL
// distribution points extension (X509_CRL_DIST_POINTS) and the authority information access
// extension (1.3.6.1.5.5.7.1.1). Read and shown; not encoded.
//
// A distribution point may have no name (only a CRL issuer), a full name, or a name relative to
// the CRL issuer (kept as the DER of the RDN); every such point decodes and copies.
#pragma once

#include "core/crypto/tavi_AltName.h"
#include "core/crypto/tavi_PKITypes.h"

#include <list>
#include <string>

namespace Tavi::Crypto {

// CRL_DIST_POINT_NAME, kept in step.
class CCrlDistPointName : public CXMLSerialization {
public:
    explicit CCrlDistPointName(const CCertAltNameInfo& fullName);
    explicit CCrlDistPointName(const CRL_DIST_POINT_NAME* name = nullptr);
    CCrlDistPointName(const CCrlDistPointName& other);
    CCrlDistPointName& operator=(const CCrlDistPointName& other);
    ~CCrlDistPointName() override;

    // "DistributionPointName" holding the full name's "GeneralNames", or the relative name as
    // "NameRelativeToCRLIssuer" in hexadecimal; an empty name raises 508.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Assign(const CCrlDistPointName& other);
    virtual void Clear();
    // True when the choice is 0 (no name).
    virtual bool IsEmpty() const;
    // Null or choice 0 clears; choice 1 full name; choice 2 relative name; others raise 507.
    virtual void Set(const CRL_DIST_POINT_NAME* name);
    virtual DWORD GetDistPointNameChoice() const;
    // Choice 1 only, else 508.
    virtual const CCertAltNameInfo& GetFullName() const;
    virtual void SetFullName(const CCertAltNameInfo& fullName);
    // Choice 2 only, else 508: the DER of the RelativeDistinguishedName (a SET).
    virtual const CBlob& GetIssuerRDN() const;
    virtual void SetIssuerRDN(const CBlob& rdnDer);

    const CRL_DIST_POINT_NAME* GetDistPointName() const { return &m_info; }

private:
    CCertAltNameInfo m_fullName;
    CBlob m_issuerRDN;
    CRL_DIST_POINT_NAME m_info{};
};

// CRL_DIST_POINT, kept in step.
class CCrlDistPoint : public CXMLSerialization {
public:
    CCrlDistPoint(const CCrlDistPointName& name, const CBitBlob& reasonFlags, const CCertAltNameInfo& crlIssuer);
    explicit CCrlDistPoint(const CRL_DIST_POINT* point = nullptr);
    CCrlDistPoint(const CCrlDistPoint& other);
    CCrlDistPoint& operator=(const CCrlDistPoint& other);
    ~CCrlDistPoint() override;

    // "DistributionPointItem": "DistributionPoint", "Reasons", "CRLIssuer", each when set.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Assign(const CCrlDistPoint& other);
    virtual void Clear();
    virtual void Set(const CRL_DIST_POINT* point);
    virtual void SetParts(const CCrlDistPointName& name, const CBitBlob& reasonFlags, const CCertAltNameInfo& crlIssuer);
    virtual const CCrlDistPointName& GetDistPointName() const;
    virtual CCrlDistPoint& SetDistPointName(const CCrlDistPointName& name);
    virtual const CBitBlob& GetReasonFlags() const;
    virtual CCrlDistPoint& SetReasonFlags(const CBitBlob& reasonFlags);
    virtual const CCertAltNameInfo& GetCRLIssuer() const;
    virtual CCrlDistPoint& SetCRLIssuer(const CCertAltNameInfo& crlIssuer);

    const CRL_DIST_POINT* GetCrlDistPoint() const { return &m_info; }

private:
    void RefreshView();

    CCrlDistPointName m_distPointName;
    CBitBlob m_reasonFlags;
    CCertAltNameInfo m_crlIssuer;
    CRL_DIST_POINT m_info{};
};

class CCrlDistPoints : public std::list<CCrlDistPoint>, public CXMLSerialization {
public:
    CCrlDistPoints(DWORD count = 0, const CRL_DIST_POINT* points = nullptr);
    explicit CCrlDistPoints(const CRL_DIST_POINTS_INFO* info);
    CCrlDistPoints(const CCrlDistPoints& other) = default;
    CCrlDistPoints& operator=(const CCrlDistPoints& other) = default;
    ~CCrlDistPoints() override;

    // "CRLDistributionPoints" holding one "DistributionPointItem" per point.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Set(const CRL_DIST_POINTS_INFO* info);
    virtual void SetArray(DWORD count, const CRL_DIST_POINT* points);
    virtual void Decode(const CBlob& der);
};

// CERT_ACCESS_DESCRIPTION, kept in step.
class CCertAccessDescription : public CXMLSerialization {
public:
    CCertAccessDescription(const std::string& accessMethod, const CCertAltNameEntry& accessLocation);
    explicit CCertAccessDescription(const CERT_ACCESS_DESCRIPTION* description = nullptr);
    CCertAccessDescription(const CCertAccessDescription& other);
    CCertAccessDescription& operator=(const CCertAccessDescription& other);
    ~CCertAccessDescription() override;

    // "AccessDescription": "AccessMethod" and "AccessLocation"; an empty location raises 507.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Assign(const CCertAccessDescription& other);
    virtual void Clear();
    virtual void Set(const CERT_ACCESS_DESCRIPTION* description);
    virtual void SetParts(const std::string& accessMethod, const CCertAltNameEntry& accessLocation);
    virtual const std::string& GetAccessMethod() const;
    virtual CCertAccessDescription& SetAccessMethod(const std::string& accessMethod);
    virtual const CCertAltNameEntry& GetAccessLocation() const;
    virtual CCertAccessDescription& SetAccessLocation(const CCertAltNameEntry& accessLocation);

    const CERT_ACCESS_DESCRIPTION* GetAccessDescription() const { return &m_info; }

private:
    std::string m_accessMethod;
    CCertAltNameEntry m_accessLocation;
    CERT_ACCESS_DESCRIPTION m_info{};
};

class CCertAuthorityInfoAccess : public std::list<CCertAccessDescription>, public CXMLSerialization {
public:
    CCertAuthorityInfoAccess(DWORD count = 0, const CERT_ACCESS_DESCRIPTION* descriptions = nullptr);
    explicit CCertAuthorityInfoAccess(const CERT_AUTHORITY_INFO_ACCESS* info);
    CCertAuthorityInfoAccess(const CCertAuthorityInfoAccess& other) = default;
    CCertAuthorityInfoAccess& operator=(const CCertAuthorityInfoAccess& other) = default;
    ~CCertAuthorityInfoAccess() override;

    // "AuthorityInfoAccessSyntax" holding one "AccessDescription" per description.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Set(const CERT_AUTHORITY_INFO_ACCESS* info);
    virtual void SetArray(DWORD count, const CERT_ACCESS_DESCRIPTION* descriptions);
    virtual void Decode(const CBlob& der);
};

} // namespace Tavi::Crypto
