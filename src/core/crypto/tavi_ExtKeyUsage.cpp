#include "core/crypto/tavi_ExtKeyUsage.h"

#include "core/crypto/tavi_ObjCoDec.h"
#include "core/crypto/tavi_Asn1.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/utils/tavi_utils.h"
#include "platform/win/winerror.h"

#include <cstring>
#include <vector>

TAVI_SOURCE_FILE("src/crypto/tavi_PKITypes")

namespace Tavi::Crypto {

namespace {
constexpr char kEnhancedKeyUsageOid[] = "2.5.29.37";
constexpr char kSmimeCapabilitiesOid[] = "1.2.840.113549.1.9.15";
constexpr int kNotASequence = 528;
constexpr int kBadFlatTarget = 32000;

size_t Align16(size_t value) { return (value + 15) & ~size_t(15); }

} // namespace

// ---- CCertExtentedKeyUsage ----------------------------------------------------------------------------

CCertExtentedKeyUsage::CCertExtentedKeyUsage(const CERT_ENHKEY_USAGE* usage) : CXMLSerialization(std::string())
{
    Set(usage);
}

CCertExtentedKeyUsage::CCertExtentedKeyUsage(const CCertExtentedKeyUsage& other)
    : std::list<std::string>(other), CXMLSerialization(other)
{
}

CCertExtentedKeyUsage& CCertExtentedKeyUsage::operator=(const CCertExtentedKeyUsage& other)
{
    if (this != &other) {
        FreeView();
        std::list<std::string>::operator=(other);
        CXMLSerialization::operator=(other);
    }
    return *this;
}

CCertExtentedKeyUsage::~CCertExtentedKeyUsage() { FreeView(); }

void CCertExtentedKeyUsage::BuildView()
{
    m_view = CERT_ENHKEY_USAGE{};
    if (empty()) {
        return;
    }
    const size_t count = size();
    size_t total = count * sizeof(LPSTR);
    for (const std::string& oid : *this) {
        total += oid.size() + 1;
    }
    m_viewBuffer.Resize(total);
    auto* pointers = reinterpret_cast<LPSTR*>(m_viewBuffer.GetData());
    char* text = reinterpret_cast<char*>(m_viewBuffer.GetData() + count * sizeof(LPSTR));
    size_t i = 0;
    for (const std::string& oid : *this) {
        std::memcpy(text, oid.c_str(), oid.size() + 1);
        pointers[i++] = text;
        text += oid.size() + 1;
    }
    m_view.cUsageIdentifier = static_cast<DWORD>(count);
    m_view.rgpszUsageIdentifier = pointers;
}

const CERT_ENHKEY_USAGE* CCertExtentedKeyUsage::GetEnhKeyUsage() const { return &m_view; }
CERT_ENHKEY_USAGE* CCertExtentedKeyUsage::GetEnhKeyUsage() { return &m_view; }
const CERT_ENHKEY_USAGE& CCertExtentedKeyUsage::GetEnhKeyUsageRef() const { return m_view; }
CERT_ENHKEY_USAGE& CCertExtentedKeyUsage::GetEnhKeyUsageRef() { return m_view; }

void CCertExtentedKeyUsage::FreeView()
{
    m_view = CERT_ENHKEY_USAGE{};
    m_viewBuffer.Clear();
}

void CCertExtentedKeyUsage::Set(const CERT_ENHKEY_USAGE* usage)
{
    FreeView();
    if (usage == nullptr || usage->rgpszUsageIdentifier == nullptr) {
        return;
    }
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        if (usage->rgpszUsageIdentifier[i] != nullptr) {
            push_back(usage->rgpszUsageIdentifier[i]);
        }
    }
}

size_t CCertExtentedKeyUsage::GetUsages(std::list<std::string>& usages, bool append) const
{
    if (!append) {
        usages.clear();
    }
    usages.insert(usages.end(), begin(), end());
    return size();
}

size_t CCertExtentedKeyUsage::AddUsage(const std::wstring& text, const std::wstring& separators)
{
    std::list<std::wstring> items;
    CUtils::SplitQuoted(text, items, separators);
    for (const std::wstring& item : items) {
        push_back(ToAnsi(item));
    }
    return items.size();
}

size_t CCertExtentedKeyUsage::AddUsage(const std::string& text, const std::string& separators)
{
    return AddUsage(ToWide(text), ToWide(separators));
}

size_t CCertExtentedKeyUsage::AddUsages(const std::list<std::string>& usages)
{
    insert(end(), usages.begin(), usages.end());
    return usages.size();
}

CBlob CCertExtentedKeyUsage::Encode() const
{
    TAVI_TRACE(L"CCertExtentedKeyUsage::Encode()");
    TAVI_TRY
    {
        // A structure of its own for the call; the view is left alone.
        std::vector<LPSTR> pointers;
        for (const std::string& oid : *this) {
            pointers.push_back(const_cast<LPSTR>(oid.c_str()));
        }
        CERT_ENHKEY_USAGE usage{};
        usage.cUsageIdentifier = static_cast<DWORD>(pointers.size());
        usage.rgpszUsageIdentifier = pointers.empty() ? nullptr : pointers.data();
        CBlob encoded;
        CObjCoDec::EncodeObject(X509_ENHANCED_KEY_USAGE, &usage, encoded);
        return encoded;
    }
    TAVI_CATCH(CCertExtentedKeyUsage)
}

void CCertExtentedKeyUsage::Decode(const CBlob& der)
{
    TAVI_TRACE(L"CCertExtentedKeyUsage::Decode()");
    TAVI_TRY
    {
        FreeView();
        CBlob decoded;
        CObjCoDec::DecodeObject(X509_ENHANCED_KEY_USAGE, der, decoded);
        Set(reinterpret_cast<const CERT_ENHKEY_USAGE*>(decoded.GetData()));
    }
    TAVI_CATCH(CCertExtentedKeyUsage)
}

CCertExtension CCertExtentedKeyUsage::ToExtension(bool critical) const
{
    return CCertExtension(kEnhancedKeyUsageOid, Encode(), critical);
}

void CCertExtentedKeyUsage::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("ExtendedKeyUsage", L"");
    for (const std::string& oid : *this) {
        node.AddChild(CXMLNode("KeyPurposeId", ToWide(oid)));
    }
    parent.AddChild(node);
}

void CCertExtentedKeyUsage::ReadFromXML(const CXMLNode& element)
{
    TAVI_TRY
    {
        FreeView();
        for (const CXMLNode* child : element.GetChildren()) {
            if (child->GetName() == "KeyPurposeId" && !child->GetValue().empty()) {
                push_back(ToAnsi(child->GetValue()));
            }
        }
    }
    TAVI_CATCH(CCertExtentedKeyUsage)
}

size_t CCertExtentedKeyUsage::GetFlatSize() const
{
    size_t total = Align16(sizeof(CERT_ENHKEY_USAGE));
    if (!empty()) {
        total += size() * sizeof(LPSTR);
        for (const std::string& oid : *this) {
            total += oid.size() + 1;
        }
    }
    return Align16(total);
}

size_t CCertExtentedKeyUsage::FlattenTo(CERT_ENHKEY_USAGE* target, size_t size) const
{
    TAVI_TRY
    {
        if (size < GetFlatSize()) {
            TAVI_THROW(CCertExtentedKeyUsage, CErrorIdSpec(static_cast<int>(ERROR_NOT_ENOUGH_MEMORY), 2));
        }
        if (target == nullptr || target->cUsageIdentifier != 0) {
            TAVI_THROW(CCertExtentedKeyUsage, CErrorIdSpec(kBadFlatTarget, 0));
        }
        const size_t header = Align16(sizeof(CERT_ENHKEY_USAGE));
        if (empty()) {
            return header;
        }
        auto* base = reinterpret_cast<unsigned char*>(target);
        auto* pointers = reinterpret_cast<LPSTR*>(base + header);
        char* text = reinterpret_cast<char*>(base + header + this->size() * sizeof(LPSTR));
        size_t i = 0;
        for (const std::string& oid : *this) {
            std::memcpy(text, oid.c_str(), oid.size() + 1);
            pointers[i++] = text;
            text += oid.size() + 1;
        }
        target->cUsageIdentifier = static_cast<DWORD>(i);
        target->rgpszUsageIdentifier = pointers;
        return Align16(static_cast<size_t>(reinterpret_cast<unsigned char*>(text) - base));
    }
    TAVI_CATCH(CCertExtentedKeyUsage)
}

// ---- CSmimeCapability ------------------------------------------------------------------------------------

CSmimeCapability::CSmimeCapability(const CRYPT_SMIME_CAPABILITY* capability) : CXMLSerialization(std::string())
{
    Set(capability);
}

CSmimeCapability::CSmimeCapability(const CSmimeCapability& other) : CXMLSerialization(std::string())
{
    Assign(other);
}

CSmimeCapability& CSmimeCapability::operator=(const CSmimeCapability& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CSmimeCapability::~CSmimeCapability() = default;

void CSmimeCapability::Assign(const CSmimeCapability& other)
{
    if (this != &other) {
        Set(&other.m_capability);
    }
}

void CSmimeCapability::Clear()
{
    m_objId.clear();
    m_parameters.Clear();
    m_capability = CRYPT_SMIME_CAPABILITY{};
}

void CSmimeCapability::Set(const CRYPT_SMIME_CAPABILITY* capability)
{
    if (capability == nullptr) {
        Clear();
        return;
    }
    SetObjId(capability->pszObjId != nullptr ? capability->pszObjId : "");
    SetParameters(CCryptBlob(&capability->Parameters));
}

const std::string& CSmimeCapability::GetObjId() const { return m_objId; }

void CSmimeCapability::SetObjId(const std::string& oid)
{
    m_objId = oid;
    m_capability.pszObjId = m_objId.data();
}

const CCryptBlob& CSmimeCapability::GetParameters() const { return m_parameters; }

void CSmimeCapability::SetParameters(const CCryptBlob& parameters)
{
    m_parameters.Assign(parameters);
    m_capability.Parameters = *m_parameters.GetCryptDataBlob();
}

void CSmimeCapability::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("SMIMECapability", L"");
    node.AddChild(CXMLNode("OID", ToWide(m_objId)));
    if (!m_parameters.IsEmpty()) {
        CXMLNode parameters("Parameters", L"");
        m_parameters.WriteToXMLTree(parameters);
        node.AddChild(parameters);
    }
    parent.AddChild(node);
}

// ---- CSmimeCapabilities -----------------------------------------------------------------------------------

CSmimeCapabilities::CSmimeCapabilities(DWORD count, const CRYPT_SMIME_CAPABILITY* capabilities)
    : CXMLSerialization(std::string())
{
    if (count != 0 && capabilities != nullptr) {
        Set(count, capabilities);
    }
}

CSmimeCapabilities::~CSmimeCapabilities() = default;

void CSmimeCapabilities::Set(DWORD count, const CRYPT_SMIME_CAPABILITY* capabilities)
{
    clear();
    for (DWORD i = 0; capabilities != nullptr && i < count; ++i) {
        emplace_back(&capabilities[i]);
    }
}

void CSmimeCapabilities::Set(const CRYPT_SMIME_CAPABILITIES* capabilities)
{
    if (capabilities == nullptr) {
        clear();
        return;
    }
    Set(capabilities->cCapability, capabilities->rgCapability);
}

void CSmimeCapabilities::Decode(const CBlob& der)
{
    CBlob decoded;
    CObjCoDec::DecodeObject(kSmimeCapabilitiesOid, der, decoded);
    Set(reinterpret_cast<const CRYPT_SMIME_CAPABILITIES*>(decoded.GetData()));
}

void CSmimeCapabilities::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("SMIMECapabilities", L"");
    for (const CSmimeCapability& capability : *this) {
        capability.WriteToXMLTree(node);
    }
    parent.AddChild(node);
}

// ---- CRevocationValues --------------------------------------------------------------------------------------

CRevocationValues::~CRevocationValues() = default;

void CRevocationValues::Clear()
{
    m_crls.clear();
    m_ocspValues.clear();
}

const std::list<CBlob>* CRevocationValues::GetCrls() const { return m_crls.empty() ? nullptr : &m_crls; }

void CRevocationValues::SetCrls(const std::list<CBlob>& crls) { m_crls = crls; }

const std::list<CBlob>* CRevocationValues::GetOcspValues() const
{
    return m_ocspValues.empty() ? nullptr : &m_ocspValues;
}

void CRevocationValues::SetOcspValues(const std::list<CBlob>& values) { m_ocspValues = values; }

CBlob CRevocationValues::Encode() const { return CBlob(); }

void CRevocationValues::Decode(const CBlob& der) { DecodeDer(der.GetData(), der.GetSize(), true); }

namespace {
// The header of the element at data, checked to lie within size: returns the identifier and sets
// the content start, the content length and the whole element's length.
unsigned char ReadElement(const unsigned char* data, size_t size, const unsigned char*& content, size_t& length,
                          size_t& total, bool allowIndefinite)
{
    std::uint64_t declared = 0;
    const unsigned char id = CAsnUtils::ParseHeader(data, size, &content, &declared, nullptr);
    const size_t header = static_cast<size_t>(content - data);
    if (declared == CAsnUtils::kIndefiniteLength && allowIndefinite) {
        length = size - header;
    } else if (declared == CAsnUtils::kIndefiniteLength || declared > size - header) {
        TAVI_THROW(CRevocationValues, CErrorIdSpec(kNotASequence, 0));
    } else {
        length = static_cast<size_t>(declared);
    }
    total = header + length;
    return id;
}

// The values of a [n] element whose content is a SEQUENCE OF CertificateList or BasicOCSPResponse.
std::list<CBlob> DecodeValues(const unsigned char* content, size_t length)
{
    CBlob decoded;
    CObjCoDec::DecodeObject(X509_SEQUENCE_OF_ANY, content, static_cast<DWORD>(length), decoded);
    const auto* sequence = reinterpret_cast<const CRYPT_SEQUENCE_OF_ANY*>(decoded.GetData());
    std::list<CBlob> values;
    for (DWORD i = 0; i < sequence->cValue; ++i) {
        values.emplace_back(sequence->rgValue[i].pbData, sequence->rgValue[i].cbData);
    }
    return values;
}
} // namespace

size_t CRevocationValues::DecodeDer(const unsigned char* data, size_t size, bool outer)
{
    const unsigned char* start = data;
    const unsigned char* end = data + size;
    const unsigned char* content = nullptr;
    size_t length = 0;
    size_t total = 0;
    if (outer) {
        if (ReadElement(data, size, content, length, total, true) != 0x30) {
            TAVI_THROW(CRevocationValues, CErrorIdSpec(kNotASequence, 0));
        }
        data = content;
        end = content + length;
    }
    std::list<CBlob> crls;
    std::list<CBlob> ocspValues;
    const unsigned char* last = data;
    if (data < end && *data == 0xA0) {
        ReadElement(data, static_cast<size_t>(end - data), content, length, total, false);
        crls = DecodeValues(content, length);
        data += total;
        last = data;
    }
    if (data < end && *data == 0xA1) {
        ReadElement(data, static_cast<size_t>(end - data), content, length, total, false);
        ocspValues = DecodeValues(content, length);
        data += total;
        last = data;
    }
    SetCrls(crls);
    SetOcspValues(ocspValues);
    return static_cast<size_t>(last - start);
}

} // namespace Tavi::Crypto
