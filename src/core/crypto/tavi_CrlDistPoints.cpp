#include "core/crypto/tavi_CrlDistPoints.h"

#include "core/crypto/tavi_ObjCoDec.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"

TAVI_SOURCE_FILE("src/crypto/tavi_certname")

namespace Tavi::Crypto {

namespace {
constexpr int kBadChoice = 507;
constexpr int kWrongKind = 508;
constexpr char kInfoAccessOid[] = "1.3.6.1.5.5.7.1.1";
} // namespace

// ---- CCrlDistPointName --------------------------------------------------------------------------------------

CCrlDistPointName::CCrlDistPointName(const CCertAltNameInfo& fullName) : CXMLSerialization(std::string())
{
    SetFullName(fullName);
}

CCrlDistPointName::CCrlDistPointName(const CRL_DIST_POINT_NAME* name) : CXMLSerialization(std::string())
{
    Set(name);
}

CCrlDistPointName::CCrlDistPointName(const CCrlDistPointName& other) : CXMLSerialization(std::string())
{
    Assign(other);
}

CCrlDistPointName& CCrlDistPointName::operator=(const CCrlDistPointName& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CCrlDistPointName::~CCrlDistPointName() = default;

void CCrlDistPointName::Assign(const CCrlDistPointName& other)
{
    if (this != &other) {
        Set(&other.m_info);
    }
}

void CCrlDistPointName::Clear()
{
    m_fullName.Clear();
    m_issuerRDN.Clear();
    m_info = CRL_DIST_POINT_NAME{};
}

bool CCrlDistPointName::IsEmpty() const { return m_info.dwDistPointNameChoice == CRL_DIST_POINT_NO_NAME; }

void CCrlDistPointName::Set(const CRL_DIST_POINT_NAME* name)
{
    if (name == nullptr) {
        Clear();
        return;
    }
    switch (name->dwDistPointNameChoice) {
    case CRL_DIST_POINT_NO_NAME:
        Clear();
        break;
    case CRL_DIST_POINT_FULL_NAME:
        SetFullName(CCertAltNameInfo(&name->FullName));
        break;
    case CRL_DIST_POINT_ISSUER_RDN_NAME: {
        const CRYPTOAPI_BLOB& rdn = name->IssuerRDN;
        SetIssuerRDN((rdn.cbData != 0 && rdn.pbData != nullptr) ? CBlob(rdn.pbData, rdn.cbData) : CBlob());
        break;
    }
    default:
        TAVI_THROW(CCrlDistPointName, CErrorIdSpec(kBadChoice, 0));
    }
}

DWORD CCrlDistPointName::GetDistPointNameChoice() const { return m_info.dwDistPointNameChoice; }

const CCertAltNameInfo& CCrlDistPointName::GetFullName() const
{
    if (m_info.dwDistPointNameChoice != CRL_DIST_POINT_FULL_NAME) {
        TAVI_THROW(CCrlDistPointName, CErrorIdSpec(kWrongKind, 0));
    }
    return m_fullName;
}

void CCrlDistPointName::SetFullName(const CCertAltNameInfo& fullName)
{
    m_fullName.Assign(fullName);
    m_fullName.BuildView();
    m_issuerRDN.Clear();
    m_info = CRL_DIST_POINT_NAME{};
    m_info.dwDistPointNameChoice = CRL_DIST_POINT_FULL_NAME;
    m_info.FullName = *m_fullName.GetCertAltNameInfo();
}

const CBlob& CCrlDistPointName::GetIssuerRDN() const
{
    if (m_info.dwDistPointNameChoice != CRL_DIST_POINT_ISSUER_RDN_NAME) {
        TAVI_THROW(CCrlDistPointName, CErrorIdSpec(kWrongKind, 0));
    }
    return m_issuerRDN;
}

void CCrlDistPointName::SetIssuerRDN(const CBlob& rdnDer)
{
    m_issuerRDN = rdnDer;
    m_fullName.Clear();
    m_info = CRL_DIST_POINT_NAME{};
    m_info.dwDistPointNameChoice = CRL_DIST_POINT_ISSUER_RDN_NAME;
    m_info.IssuerRDN.cbData = static_cast<DWORD>(m_issuerRDN.GetSize());
    m_info.IssuerRDN.pbData = m_issuerRDN.empty() ? nullptr : m_issuerRDN.GetData();
}

void CCrlDistPointName::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("DistributionPointName", L"");
    switch (m_info.dwDistPointNameChoice) {
    case CRL_DIST_POINT_FULL_NAME:
        m_fullName.WriteToXMLTree(node);
        break;
    case CRL_DIST_POINT_ISSUER_RDN_NAME:
        node.AddChild(CXMLNode("NameRelativeToCRLIssuer", m_issuerRDN));
        break;
    default:
        TAVI_THROW(CCrlDistPointName, CErrorIdSpec(kWrongKind, 0));
    }
    parent.AddChild(node);
}

// ---- CCrlDistPoint -----------------------------------------------------------------------------------------------

CCrlDistPoint::CCrlDistPoint(const CCrlDistPointName& name, const CBitBlob& reasonFlags,
                             const CCertAltNameInfo& crlIssuer)
    : CXMLSerialization(std::string())
{
    SetParts(name, reasonFlags, crlIssuer);
}

CCrlDistPoint::CCrlDistPoint(const CRL_DIST_POINT* point) : CXMLSerialization(std::string()) { Set(point); }

CCrlDistPoint::CCrlDistPoint(const CCrlDistPoint& other) : CXMLSerialization(std::string()) { Assign(other); }

CCrlDistPoint& CCrlDistPoint::operator=(const CCrlDistPoint& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CCrlDistPoint::~CCrlDistPoint() = default;

void CCrlDistPoint::Assign(const CCrlDistPoint& other)
{
    if (this != &other) {
        Set(&other.m_info);
    }
}

void CCrlDistPoint::Clear()
{
    m_distPointName.Clear();
    m_reasonFlags.Clear();
    m_crlIssuer.Clear();
    m_info = CRL_DIST_POINT{};
}

void CCrlDistPoint::RefreshView()
{
    m_info.DistPointName = *m_distPointName.GetDistPointName();
    m_info.ReasonFlags = *m_reasonFlags.GetCryptBitBlob();
    m_crlIssuer.BuildView();
    m_info.CRLIssuer = *m_crlIssuer.GetCertAltNameInfo();
}

void CCrlDistPoint::Set(const CRL_DIST_POINT* point)
{
    if (point == nullptr) {
        Clear();
        return;
    }
    // Build the parts aside: point may be this object's own view.
    const CCrlDistPointName name(&point->DistPointName);
    const CBitBlob reasonFlags(&point->ReasonFlags);
    const CCertAltNameInfo crlIssuer(&point->CRLIssuer);
    SetParts(name, reasonFlags, crlIssuer);
}

void CCrlDistPoint::SetParts(const CCrlDistPointName& name, const CBitBlob& reasonFlags,
                             const CCertAltNameInfo& crlIssuer)
{
    m_distPointName.Assign(name);
    m_reasonFlags.Assign(reasonFlags);
    m_crlIssuer.Assign(crlIssuer);
    RefreshView();
}

const CCrlDistPointName& CCrlDistPoint::GetDistPointName() const { return m_distPointName; }

CCrlDistPoint& CCrlDistPoint::SetDistPointName(const CCrlDistPointName& name)
{
    m_distPointName.Assign(name);
    m_info.DistPointName = *m_distPointName.GetDistPointName();
    return *this;
}

const CBitBlob& CCrlDistPoint::GetReasonFlags() const { return m_reasonFlags; }

CCrlDistPoint& CCrlDistPoint::SetReasonFlags(const CBitBlob& reasonFlags)
{
    m_reasonFlags.Assign(reasonFlags);
    m_info.ReasonFlags = *m_reasonFlags.GetCryptBitBlob();
    return *this;
}

const CCertAltNameInfo& CCrlDistPoint::GetCRLIssuer() const { return m_crlIssuer; }

CCrlDistPoint& CCrlDistPoint::SetCRLIssuer(const CCertAltNameInfo& crlIssuer)
{
    m_crlIssuer.Assign(crlIssuer);
    m_crlIssuer.BuildView();
    m_info.CRLIssuer = *m_crlIssuer.GetCertAltNameInfo();
    return *this;
}

void CCrlDistPoint::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("DistributionPointItem", L"");
    if (!m_distPointName.IsEmpty()) {
        CXMLNode child("DistributionPoint", L"");
        m_distPointName.WriteToXMLTree(child);
        node.AddChild(child);
    }
    if (!m_reasonFlags.IsEmpty()) {
        CXMLNode child("Reasons", L"");
        m_reasonFlags.WriteToXMLTree(child);
        node.AddChild(child);
    }
    if (!m_crlIssuer.empty()) {
        CXMLNode child("CRLIssuer", L"");
        m_crlIssuer.WriteToXMLTree(child);
        node.AddChild(child);
    }
    parent.AddChild(node);
}

// ---- CCrlDistPoints -----------------------------------------------------------------------------------------------

CCrlDistPoints::CCrlDistPoints(DWORD count, const CRL_DIST_POINT* points) : CXMLSerialization(std::string())
{
    SetArray(count, points);
}

CCrlDistPoints::CCrlDistPoints(const CRL_DIST_POINTS_INFO* info) : CXMLSerialization(std::string()) { Set(info); }

CCrlDistPoints::~CCrlDistPoints() = default;

void CCrlDistPoints::Set(const CRL_DIST_POINTS_INFO* info)
{
    if (info == nullptr) {
        clear();
        return;
    }
    SetArray(info->cDistPoint, info->rgDistPoint);
}

void CCrlDistPoints::SetArray(DWORD count, const CRL_DIST_POINT* points)
{
    clear();
    for (DWORD i = 0; points != nullptr && i < count; ++i) {
        emplace_back(&points[i]);
    }
}

void CCrlDistPoints::Decode(const CBlob& der)
{
    CBlob decoded;
    CObjCoDec::DecodeObject(X509_CRL_DIST_POINTS, der, decoded);
    Set(reinterpret_cast<const CRL_DIST_POINTS_INFO*>(decoded.GetData()));
}

void CCrlDistPoints::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("CRLDistributionPoints", L"");
    for (const CCrlDistPoint& point : *this) {
        point.WriteToXMLTree(node);
    }
    parent.AddChild(node);
}

// ---- CCertAccessDescription -----------------------------------------------------------------------------------------

CCertAccessDescription::CCertAccessDescription(const std::string& accessMethod,
                                               const CCertAltNameEntry& accessLocation)
    : CXMLSerialization(std::string())
{
    SetParts(accessMethod, accessLocation);
}

CCertAccessDescription::CCertAccessDescription(const CERT_ACCESS_DESCRIPTION* description)
    : CXMLSerialization(std::string())
{
    Set(description);
}

CCertAccessDescription::CCertAccessDescription(const CCertAccessDescription& other)
    : CXMLSerialization(std::string())
{
    Assign(other);
}

CCertAccessDescription& CCertAccessDescription::operator=(const CCertAccessDescription& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CCertAccessDescription::~CCertAccessDescription() = default;

void CCertAccessDescription::Assign(const CCertAccessDescription& other)
{
    if (this != &other) {
        SetParts(other.m_accessMethod, other.m_accessLocation);
    }
}

void CCertAccessDescription::Clear()
{
    m_accessMethod.clear();
    m_accessLocation.Clear();
    m_info = CERT_ACCESS_DESCRIPTION{};
}

void CCertAccessDescription::Set(const CERT_ACCESS_DESCRIPTION* description)
{
    if (description == nullptr) {
        Clear();
        return;
    }
    const std::string method(description->pszAccessMethod != nullptr ? description->pszAccessMethod : "");
    const CCertAltNameEntry location(&description->AccessLocation);
    SetAccessMethod(method);
    SetAccessLocation(location);
}

void CCertAccessDescription::SetParts(const std::string& accessMethod, const CCertAltNameEntry& accessLocation)
{
    SetAccessMethod(accessMethod);
    SetAccessLocation(accessLocation);
}

const std::string& CCertAccessDescription::GetAccessMethod() const { return m_accessMethod; }

CCertAccessDescription& CCertAccessDescription::SetAccessMethod(const std::string& accessMethod)
{
    m_accessMethod = accessMethod;
    m_info.pszAccessMethod = m_accessMethod.data();
    return *this;
}

const CCertAltNameEntry& CCertAccessDescription::GetAccessLocation() const { return m_accessLocation; }

CCertAccessDescription& CCertAccessDescription::SetAccessLocation(const CCertAltNameEntry& accessLocation)
{
    m_accessLocation.Assign(accessLocation);
    m_info.AccessLocation = *m_accessLocation.GetCertAltNameEntry();
    return *this;
}

void CCertAccessDescription::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("AccessDescription", L"");
    node.AddChild(CXMLNode("AccessMethod", ToWide(m_accessMethod)));
    CXMLNode location("AccessLocation", L"");
    m_accessLocation.WriteToXMLTree(location);
    node.AddChild(location);
    parent.AddChild(node);
}

// ---- CCertAuthorityInfoAccess -----------------------------------------------------------------------------------

CCertAuthorityInfoAccess::CCertAuthorityInfoAccess(DWORD count, const CERT_ACCESS_DESCRIPTION* descriptions)
    : CXMLSerialization(std::string())
{
    SetArray(count, descriptions);
}

CCertAuthorityInfoAccess::CCertAuthorityInfoAccess(const CERT_AUTHORITY_INFO_ACCESS* info)
    : CXMLSerialization(std::string())
{
    Set(info);
}

CCertAuthorityInfoAccess::~CCertAuthorityInfoAccess() = default;

void CCertAuthorityInfoAccess::Set(const CERT_AUTHORITY_INFO_ACCESS* info)
{
    if (info == nullptr) {
        clear();
        return;
    }
    SetArray(info->cAccDescr, info->rgAccDescr);
}

void CCertAuthorityInfoAccess::SetArray(DWORD count, const CERT_ACCESS_DESCRIPTION* descriptions)
{
    clear();
    for (DWORD i = 0; descriptions != nullptr && i < count; ++i) {
        emplace_back(&descriptions[i]);
    }
}

void CCertAuthorityInfoAccess::Decode(const CBlob& der)
{
    CBlob decoded;
    CObjCoDec::DecodeObject(kInfoAccessOid, der, decoded);
    Set(reinterpret_cast<const CERT_AUTHORITY_INFO_ACCESS*>(decoded.GetData()));
}

void CCertAuthorityInfoAccess::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("AuthorityInfoAccessSyntax", L"");
    for (const CCertAccessDescription& description : *this) {
        description.WriteToXMLTree(node);
    }
    parent.AddChild(node);
}

} // namespace Tavi::Crypto
