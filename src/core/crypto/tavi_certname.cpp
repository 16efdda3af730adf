#include "core/crypto/tavi_certname.h"

#include "core/crypto/tavi_CertUtil.h"
#include "core/base/tavi_exception.h"

TAVI_SOURCE_FILE("src/crypto/tavi_certname")

namespace Tavi::Crypto {

namespace {
constexpr const char* kDirectoryNameElement = "DirectoryName";
constexpr const char* kSequenceElement = "RDNSequence";
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
} // namespace

CCertName::CCertName(const CERT_NAME_BLOB* name) : CRDNSequence(name) {}

CCertName::CCertName(const CBlob& der) : CRDNSequence(der) {}

CCertName::CCertName(const std::wstring& text, DWORD strType)
    : CRDNSequence(static_cast<const CERT_NAME_BLOB*>(nullptr))
{
    SetString(text, strType);
}

CCertName::CCertName(const CCertName& other) : CRDNSequence(other), m_valueCache(other.m_valueCache) {}

CCertName& CCertName::operator=(const CCertName& other)
{
    if (this != &other) {
        CRDNSequence::operator=(other);
        m_valueCache = other.m_valueCache;
    }
    return *this;
}

CCertName::~CCertName() = default;

void CCertName::ReadFromXML(const CXMLNode& element)
{
    TAVI_TRY
    {
        clear();
        if (const CXMLNode* sequence = element.FindByPath(kSequenceElement)) {
            CRDNSequence::ReadFromXML(*sequence);
        }
    }
    TAVI_CATCH(CCertName)
}

void CCertName::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node(kDirectoryNameElement, L"");
    CRDNSequence::WriteToXMLTree(node);
    parent.AddChild(node);
}

CCertName& CCertName::SetEncoded(const CBlob& der)
{
    CRDNSequence::SetEncoded(der);
    return *this;
}

CCertName& CCertName::Set(const CERT_NAME_BLOB* name)
{
    CRDNSequence::Set(name);
    return *this;
}

CCertName& CCertName::FromString(const std::wstring& text, DWORD strType)
{
    SetString(text, strType);
    return *this;
}

CCertName& CCertName::Assign(const CCertName& other)
{
    *this = other;
    return *this;
}

void CCertName::SetAttributeValue(const std::wstring& text, int id)
{
    const int type = RdnAttributeValueType(id);
    CRDNEntry entry;
    entry.SetOid(RdnAttributeOid(id));
    entry.SetType(type);
    if (type == RDN_VT_ANY) {
        // An id the table lacks: the text as UTF-8, the form of the any type's 8-bit text.
        CBlob value;
        value.Assign(ToAnsi(text), false);
        entry.SetValue(value);
    } else {
        entry.SetValue(RdnValueFromText(type, text));
    }
    for (CRDNEntry& existing : *this) {
        if (existing.GetOid() == entry.GetOid()) {
            // The entry keeps its place, also inside a multi-valued RDN.
            entry.SetInPreviousRdn(existing.IsInPreviousRdn());
            existing = entry;
            return;
        }
    }
    push_back(entry);
}

const std::wstring& CCertName::GetAttributeValue(int id)
{
    const std::string oid = RdnAttributeOid(id);
    std::wstring& cached = m_valueCache[oid];
    for (const CRDNEntry& entry : *this) {
        if (entry.GetOid() == oid) {
            // The entry's own value type says how its bytes are held. Bytes of the any type are
            // 8-bit text: UTF-8 when they are valid UTF-8 (as read from XML), else Latin-1.
            if (entry.GetType() == RDN_VT_ANY) {
                const CBlob& value = entry.GetValue();
                const std::string bytes(reinterpret_cast<const char*>(value.data()), value.size());
                cached = ToWide(bytes);
                if (cached.empty() && !bytes.empty()) {
                    cached.assign(value.begin(), value.end());
                }
            } else {
                cached = RdnValueToText(entry.GetType(), entry.GetValue());
            }
            return cached;
        }
    }
    cached.clear();
    return cached;
}

void CCertName::SetString(const std::wstring& text, DWORD strType)
{
    CBlob der;
    CCertUtil::StringToName(text, der, strType, kEncoding);
    SetEncoded(der);
}

std::wstring CCertName::ToString(DWORD strType)
{
    return CCertUtil::NameToString(GetEncoded(), strType, kEncoding);
}

} // namespace Tavi::Crypto
