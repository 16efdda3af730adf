#include "core/crypto/tavi_Oid.h"

#include "core/base/tavi_exception.h"

TAVI_SOURCE_FILE("src/crypto/tavi_Oid")

namespace Tavi::Crypto {

namespace {
constexpr const char* kOidElement = "OID";
constexpr const char* kOidsElement = "OIDs";
constexpr const char* kValueChild = "Value";
constexpr const char* kFriendlyNameChild = "FriendlyName";

constexpr int kNotOidElement = 459;
constexpr int kOidExists = 458;
constexpr int kNotOidsElement = 597;
} // namespace

// ---- COid -------------------------------------------------------------------------------------

COid::COid(const std::string& oid, const std::wstring& friendlyName)
    : CXMLSerialization(std::string()), m_oid(oid), m_friendlyName(friendlyName)
{
}

COid::~COid() = default;

void COid::ReadFromXML(const CXMLNode& element)
{
    if (element.GetName() != kOidElement) {
        TAVI_THROW(COid, CErrorIdSpec(kNotOidElement, 0));
    }
    Clear();
    const int count = element.GetChildCount();
    for (int i = 0; i < count; ++i) {
        const CXMLNode* child = element.GetChild(i);
        if (child->GetName() == kValueChild) {
            SetOid(ToAnsi(child->GetValue()));
        } else if (child->GetName() == kFriendlyNameChild) {
            SetName(child->GetValue());
        }
    }
}

void COid::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node(kOidElement, L"");
    node.AddChild(CXMLNode(kValueChild, ToWide(m_oid)));
    node.AddChild(CXMLNode(kFriendlyNameChild, m_friendlyName));
    parent.AddChild(node);
}

void COid::Clear()
{
    m_oid.clear();
    m_friendlyName.clear();
}

const std::string& COid::GetOid() const
{
    return m_oid;
}

const std::wstring& COid::GetName() const
{
    return m_friendlyName;
}

void COid::SetOid(const std::string& oid)
{
    m_oid = oid;
}

void COid::SetName(const std::wstring& friendlyName)
{
    m_friendlyName = friendlyName;
}

// ---- COids ------------------------------------------------------------------------------------

COids::COids() : CXMLSerialization(std::string()) {}

COids::~COids() = default;

void COids::ReadFromXML(const CXMLNode& element)
{
    const std::string& name = element.GetName();
    if (name != "OIDs" && name != "OIDsDictionary" && name != "EKU") {
        TAVI_THROW(COids, CErrorIdSpec(kNotOidsElement, 0));
    }
    Clear();
    const int count = element.GetChildCount();
    for (int i = 0; i < count; ++i) {
        const CXMLNode* child = element.GetChild(i);
        if (child->GetName() != kOidElement) {
            continue;
        }
        COid oid;
        oid.ReadFromXML(*child);
        Add(oid, true);
    }
}

void COids::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node(kOidsElement, L"");
    for (const auto& [oid, friendlyName] : *this) {
        COid(oid, friendlyName).WriteToXMLTree(node);
    }
    parent.AddChild(node);
}

void COids::Clear()
{
    clear();
}

void COids::Add(const COid& oid, bool allowExisting)
{
    if (!allowExisting && find(oid.GetOid()) != end()) {
        TAVI_THROW(COids, CErrorIdSpec(kOidExists, 0));
    }
    emplace(oid.GetOid(), oid.GetName());
}

} // namespace Tavi::Crypto
