#include "core/crypto/tavi_RDNSequence.h"

#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_ObjCoDec.h"
#include "core/base/tavi_exception.h"
#include "platform/win/winerror.h"

#include <vector>

TAVI_SOURCE_FILE("src/crypto/tavi_certname")

namespace Tavi::Crypto {

namespace {

constexpr const char* kSequenceElement = "RDNSequence";
constexpr const char* kEntryElement = "RDNEntry";
constexpr const char* kOidChild = "OID";
constexpr const char* kTypeChild = "Type";
constexpr const char* kValueChild = "Value";
constexpr const char* kInPreviousRdnChild = "InPreviousRDN";

// The text of the value for XML: the text in the type's own representation; should the bytes not
// convert (bytes the charset lacks), the text that CertRDNValueToStrW shows.
std::wstring ValueTextForXml(int code, const CBlob& value)
{
    try {
        return RdnValueToText(code, value);
    } catch (const std::exception&) {
        CERT_RDN_VALUE_BLOB blob{static_cast<DWORD>(value.size()),
                                 const_cast<BYTE*>(value.empty() ? nullptr : value.data())};
        return CCertUtil::RdnValueToString(RdnValueTypeToCertRdnType(code), &blob);
    }
}

} // namespace

// ---- CRDNEntry --------------------------------------------------------------------------------

CRDNEntry::CRDNEntry(const CERT_RDN* rdn) : CXMLSerialization(std::string())
{
    Set(rdn);
}

CRDNEntry::CRDNEntry(const CRDNEntry& other)
    : CXMLSerialization(other), m_oid(other.m_oid), m_type(other.m_type), m_value(other.m_value),
      m_inPreviousRdn(other.m_inPreviousRdn)
{
}

CRDNEntry& CRDNEntry::operator=(const CRDNEntry& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        m_oid = other.m_oid;
        m_type = other.m_type;
        m_value = other.m_value;
        m_inPreviousRdn = other.m_inPreviousRdn;
    }
    return *this;
}

CRDNEntry::~CRDNEntry() = default;

bool CRDNEntry::operator==(const CRDNEntry& other) const
{
    return m_oid == other.m_oid && m_type == other.m_type && m_inPreviousRdn == other.m_inPreviousRdn &&
           static_cast<const std::vector<unsigned char>&>(m_value) ==
               static_cast<const std::vector<unsigned char>&>(other.m_value);
}

void CRDNEntry::ReadFromXML(const CXMLNode& element)
{
    TAVI_TRY
    {
        Clear();
        if (element.GetName() != kEntryElement) {
            TAVI_THROW(CRDNEntry, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
        }
        // Children are taken by name, so their order does not matter; the type is read first
        // because the value's bytes depend on it.
        if (const CXMLNode* oid = element.FindByPath(kOidChild)) {
            m_oid = ToAnsi(oid->GetValue());
        }
        const CXMLNode* type = element.FindByPath(kTypeChild);
        if (type != nullptr) {
            m_type = RdnValueTypeFromName(type->GetValue());
        }
        if (const CXMLNode* inPrevious = element.FindByPath(kInPreviousRdnChild)) {
            inPrevious->GetValue(m_inPreviousRdn);
        }
        if (const CXMLNode* value = element.FindByPath(kValueChild)) {
            if (type != nullptr) {
                m_value = RdnValueFromText(m_type, value->GetValue());
            } else {
                // Written without a type (older files): the text as UTF-8 in the any type, which
                // the encoder writes in the type it chooses for the attribute.
                m_value.Assign(ToAnsi(value->GetValue()), false);
            }
        }
    }
    TAVI_CATCH(CRDNEntry)
}

void CRDNEntry::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node(kEntryElement, L"");
    node.AddChild(CXMLNode(kOidChild, ToWide(m_oid)));
    node.AddChild(CXMLNode(kTypeChild, RdnValueTypeName(m_type)));
    node.AddChild(CXMLNode(kValueChild, ValueTextForXml(m_type, m_value)));
    if (m_inPreviousRdn) {
        node.AddChild(CXMLNode(kInPreviousRdnChild, true));
    }
    parent.AddChild(node);
}

void CRDNEntry::Clear()
{
    m_oid.clear();
    m_type = 0;
    m_value.clear();
    m_inPreviousRdn = false;
}

void CRDNEntry::Set(const CERT_RDN* rdn)
{
    Clear();
    if (rdn == nullptr || rdn->cRDNAttr == 0 || rdn->rgRDNAttr == nullptr) {
        return;
    }
    const CERT_RDN_ATTR& attr = rdn->rgRDNAttr[0];
    m_oid = attr.pszObjId != nullptr ? std::string(attr.pszObjId) : std::string();
    m_type = CertRdnTypeToRdnValueType(attr.dwValueType & CERT_RDN_TYPE_MASK);
    if (attr.Value.pbData != nullptr && attr.Value.cbData != 0) {
        m_value.Assign(attr.Value.pbData, attr.Value.cbData);
    }
}

void CRDNEntry::SetOid(const std::string& oid)
{
    m_oid = oid;
}

const std::string& CRDNEntry::GetOid() const
{
    return m_oid;
}

void CRDNEntry::SetType(int code)
{
    m_type = code;
}

int CRDNEntry::GetType() const
{
    return m_type;
}

void CRDNEntry::SetValue(const CBlob& value)
{
    m_value = value;
}

const CBlob& CRDNEntry::GetValue() const
{
    return m_value;
}

// ---- CRDNSequence -----------------------------------------------------------------------------

CRDNSequence::CRDNSequence(const CERT_NAME_BLOB* name) : CXMLSerialization(std::string())
{
    Set(name);
}

CRDNSequence::CRDNSequence(const CERT_NAME_INFO* info) : CXMLSerialization(std::string())
{
    Set(info);
}

CRDNSequence::CRDNSequence(const CBlob& der) : CXMLSerialization(std::string())
{
    SetEncoded(der);
}

CRDNSequence::CRDNSequence(const CRDNSequence& other)
    : std::vector<CRDNEntry>(other), CXMLSerialization(other), m_encoded(other.m_encoded)
{
    m_encodedView = {static_cast<DWORD>(m_encoded.size()), m_encoded.empty() ? nullptr : m_encoded.data()};
}

CRDNSequence& CRDNSequence::operator=(const CRDNSequence& other)
{
    if (this != &other) {
        std::vector<CRDNEntry>::operator=(other);
        CXMLSerialization::operator=(other);
        m_encoded = other.m_encoded;
        m_encodedView = {static_cast<DWORD>(m_encoded.size()), m_encoded.empty() ? nullptr : m_encoded.data()};
    }
    return *this;
}

CRDNSequence::~CRDNSequence() = default;

void CRDNSequence::ReadFromXML(const CXMLNode& element)
{
    TAVI_TRY
    {
        clear();
        if (element.GetName() != kSequenceElement) {
            TAVI_THROW(CRDNSequence, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
        }
        const int count = element.GetChildCount();
        for (int i = 0; i < count; ++i) {
            const CXMLNode* child = element.GetChild(i);
            if (child->GetName() != kEntryElement) {
                continue;
            }
            CRDNEntry entry;
            entry.ReadFromXML(*child);
            push_back(entry);
        }
    }
    TAVI_CATCH(CRDNSequence)
}

void CRDNSequence::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node(kSequenceElement, L"");
    for (const CRDNEntry& entry : *this) {
        entry.WriteToXMLTree(node);
    }
    parent.AddChild(node);
}

const CERT_NAME_BLOB* CRDNSequence::GetEncoded()
{
    m_encoded = Encode();
    m_encodedView = {static_cast<DWORD>(m_encoded.size()), m_encoded.empty() ? nullptr : m_encoded.data()};
    return &m_encodedView;
}

CRDNSequence& CRDNSequence::SetEncoded(const CBlob& der)
{
    Decode(der);
    return *this;
}

void CRDNSequence::Set(const CERT_NAME_INFO* info)
{
    clear();
    if (info == nullptr) {
        return;
    }
    for (DWORD r = 0; r < info->cRDN; ++r) {
        const CERT_RDN& rdn = info->rgRDN[r];
        for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
            CERT_RDN single{1, &rdn.rgRDNAttr[a]};
            emplace_back(&single);
            back().SetInPreviousRdn(a > 0);
        }
    }
}

CRDNSequence& CRDNSequence::Set(const CERT_NAME_BLOB* name)
{
    if (name == nullptr) {
        clear();
        return *this;
    }
    CBlob der(name->pbData, name->pbData != nullptr ? name->cbData : 0);
    return SetEncoded(der);
}

CBlob CRDNSequence::Encode() const
{
    TAVI_TRY
    {
        // One RDN per entry, an entry marked as in the previous RDN joining it. The attributes
        // of one RDN lie next to each other in attrs; the OIDs and values point into copies
        // and entries that stay unchanged for the call.
        std::vector<std::string> oids;
        oids.reserve(size());
        std::vector<CERT_RDN_ATTR> attrs(size());
        std::vector<CERT_RDN> rdns;
        rdns.reserve(size());
        for (size_t i = 0; i < size(); ++i) {
            const CRDNEntry& entry = (*this)[i];
            oids.push_back(entry.GetOid());
            attrs[i].pszObjId = oids.back().data();
            attrs[i].dwValueType = RdnValueTypeToCertRdnType(entry.GetType());
            attrs[i].Value.cbData = static_cast<DWORD>(entry.GetValue().size());
            attrs[i].Value.pbData = entry.GetValue().empty() ? nullptr : const_cast<BYTE*>(entry.GetValue().data());
            if (entry.IsInPreviousRdn() && !rdns.empty()) {
                ++rdns.back().cRDNAttr;
            } else {
                rdns.push_back(CERT_RDN{1, &attrs[i]});
            }
        }
        CERT_NAME_INFO info{static_cast<DWORD>(rdns.size()), rdns.empty() ? nullptr : rdns.data()};
        CBlob der;
        CObjCoDec::EncodeObject(capi::X509_NAME, &info, der);
        return der;
    }
    TAVI_CATCH(CRDNSequence)
}

void CRDNSequence::Decode(const CBlob& der)
{
    CBlob decoded;
    CObjCoDec::DecodeObject(capi::X509_NAME, der, decoded);
    Set(reinterpret_cast<const CERT_NAME_INFO*>(decoded.data()));
}

void CRDNSequence::EnforceNumericTypes()
{
    for (CRDNEntry& entry : *this) {
        const int defaultType = RdnAttributeValueType(RdnAttributeFromOid(entry.GetOid()));
        if (entry.GetType() != 0 && defaultType == RDN_VT_NUMERIC && entry.GetType() != defaultType) {
            entry.SetType(RDN_VT_NUMERIC);
        }
    }
}

} // namespace Tavi::Crypto
