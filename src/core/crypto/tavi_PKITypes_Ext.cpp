// Attributes and certificate extensions, and the sequences of them.
#include "core/crypto/tavi_PKITypes.h"

#include "core/crypto/tavi_ExtensionValueXml.h"
#include "core/crypto/tavi_ObjCoDec.h"
#include "core/base/tavi_exception.h"
#include "platform/win/winerror.h"

#include <cstring>
#include <mutex>
#include <vector>

TAVI_SOURCE_FILE("src/crypto/tavi_PKITypes")

namespace Tavi::Crypto {

namespace {
constexpr DWORD kEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* kExtensionRequestOid = "1.3.6.1.4.1.311.2.1.14"; // szOID_CERT_EXTENSIONS

std::mutex g_handlersLock;
// The readable values of the known extensions, unless a caller installs others.
constinit CExtensionValueXmlHandlers g_handlers{&WriteExtensionValueXml, &ReadExtensionValueXml};

CExtensionValueXmlHandlers CurrentHandlers()
{
    std::lock_guard<std::mutex> lock(g_handlersLock);
    return g_handlers;
}

// An OID member as the LPSTR of a view: null when empty.
LPSTR ViewOid(const std::string& oid) { return oid.empty() ? nullptr : const_cast<LPSTR>(oid.c_str()); }

// Sizes the view buffer for count structures of type T and returns the array.
template <class T>
T* SizeViewBuffer(CBlob& buffer, std::size_t count)
{
    buffer.Clear();
    // The blob's storage comes from operator new, so it is aligned for any structure.
    return reinterpret_cast<T*>(buffer.GetBuffer(count * sizeof(T)));
}
} // namespace

CExtensionValueXmlHandlers SetExtensionValueXmlHandlers(const CExtensionValueXmlHandlers& handlers)
{
    std::lock_guard<std::mutex> lock(g_handlersLock);
    const CExtensionValueXmlHandlers previous = g_handlers;
    g_handlers = handlers;
    return previous;
}

CExtensionValueXmlHandlers GetExtensionValueXmlHandlers() { return CurrentHandlers(); }

// ---- CCryptAttribute -------------------------------------------------------------------------------

CCryptAttribute::CCryptAttribute(const CRYPT_ATTRIBUTE* attribute) : CXMLSerialization(std::string()) { Set(attribute); }

CCryptAttribute::CCryptAttribute(const CCryptAttribute& other)
    : std::list<CCryptBlob>(other), CXMLSerialization(std::string()), m_strObjId(other.m_strObjId)
{
}

CCryptAttribute& CCryptAttribute::operator=(const CCryptAttribute& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CCryptAttribute::~CCryptAttribute() = default;

void CCryptAttribute::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("Attribute", L"");
    node.AddChild(CXMLNode("OID", m_strObjId.c_str()));
    CXMLNode* values = node.AddChild(CXMLNode("Values", L""));
    for (const CCryptBlob& value : *this) {
        CXMLNode* readable = values->AddChild(CXMLNode("Value", L""));
        if (m_strObjId == kExtensionRequestOid) {
            CCertExtensions extensions;
            extensions.Decode(value.GetBlob());
            extensions.WriteToXMLTree(*readable);
        }
        values->AddChild(CXMLNode("DerValue", value.GetBlob()));
    }
    parent.AddChild(node);
}

void CCryptAttribute::Assign(const CCryptAttribute& other)
{
    if (this != &other) {
        std::list<CCryptBlob>::operator=(other);
        m_strObjId = other.m_strObjId;
    }
}

void CCryptAttribute::BuildView()
{
    m_view = CRYPT_ATTRIBUTE{};
    m_viewBuffer.Clear();
    m_view.pszObjId = ViewOid(m_strObjId);
    if (empty()) {
        return;
    }
    CRYPT_ATTR_BLOB* array = SizeViewBuffer<CRYPT_ATTR_BLOB>(m_viewBuffer, size());
    m_view.rgValue = array;
    for (const CCryptBlob& value : *this) {
        array[m_view.cValue++] = *value.GetCryptDataBlob();
    }
}

void CCryptAttribute::Clear()
{
    clear();
    m_strObjId.clear();
}

void CCryptAttribute::Set(const CRYPT_ATTRIBUTE* attribute)
{
    Clear();
    if (attribute == nullptr) {
        return;
    }
    m_strObjId = attribute->pszObjId == nullptr ? std::string() : std::string(attribute->pszObjId);
    if (attribute->rgValue == nullptr) {
        return;
    }
    for (DWORD i = 0; i < attribute->cValue; ++i) {
        emplace_back(&attribute->rgValue[i]);
    }
}

void CCryptAttribute::SetObjId(const std::string& oid) { m_strObjId = oid; }

const std::string& CCryptAttribute::GetObjId() const { return m_strObjId; }

CBlob CCryptAttribute::Encode() const
{
    // Encodes the members as they are now through a structure of its own: a view built before
    // the last change could point at values that no longer exist.
    std::vector<CRYPT_ATTR_BLOB> values;
    values.reserve(size());
    for (const CCryptBlob& value : *this) {
        values.push_back(*value.GetCryptDataBlob());
    }
    CRYPT_ATTRIBUTE attribute{};
    attribute.pszObjId = ViewOid(m_strObjId);
    attribute.cValue = static_cast<DWORD>(values.size());
    attribute.rgValue = values.empty() ? nullptr : values.data();
    CBlob encoded;
    CObjCoDec::EncodeObject(PKCS_ATTRIBUTE, &attribute, encoded, 0, kEncodingType);
    return encoded;
}

void CCryptAttribute::Decode(const CBlob& der)
{
    CBlob decoded;
    CObjCoDec::DecodeObject(PKCS_ATTRIBUTE, der, decoded, 0, kEncodingType);
    Set(reinterpret_cast<const CRYPT_ATTRIBUTE*>(decoded.GetData()));
}

// ---- CCryptAttributes ------------------------------------------------------------------------------

CCryptAttributes::CCryptAttributes(DWORD count, const CRYPT_ATTRIBUTE* attributes, const char* filter, bool buildView)
    : CXMLSerialization(std::string())
{
    Set(count, attributes, filter);
    if (buildView) {
        BuildView();
    }
}

CCryptAttributes::CCryptAttributes(const CCryptAttributes& other)
    : std::list<CCryptAttribute>(other), CXMLSerialization(std::string())
{
}

CCryptAttributes& CCryptAttributes::operator=(const CCryptAttributes& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CCryptAttributes::~CCryptAttributes() = default;

void CCryptAttributes::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("Attributes", L"");
    for (const CCryptAttribute& attribute : *this) {
        attribute.WriteToXMLTree(node);
    }
    parent.AddChild(node);
}

void CCryptAttributes::Assign(const CCryptAttributes& other)
{
    if (this != &other) {
        std::list<CCryptAttribute>::operator=(other);
    }
}

void CCryptAttributes::BuildView()
{
    m_view = CRYPT_ATTRIBUTES{};
    m_viewBuffer.Clear();
    if (empty()) {
        return;
    }
    CRYPT_ATTRIBUTE* array = SizeViewBuffer<CRYPT_ATTRIBUTE>(m_viewBuffer, size());
    m_view.rgAttr = array;
    for (CCryptAttribute& attribute : *this) {
        attribute.BuildView();
        array[m_view.cAttr++] = *attribute.GetCryptAttribute();
    }
}

void CCryptAttributes::Set(DWORD count, const CRYPT_ATTRIBUTE* attributes, const char* filter)
{
    clear();
    if (attributes == nullptr) {
        return;
    }
    const bool takeAll = filter == nullptr || *filter == '\0';
    for (DWORD i = 0; i < count; ++i) {
        const CRYPT_ATTRIBUTE& entry = attributes[i];
        if (takeAll || (entry.pszObjId != nullptr && std::strcmp(entry.pszObjId, filter) == 0)) {
            emplace_back(&entry);
        }
    }
}

// ---- CCertExtension --------------------------------------------------------------------------------

CCertExtension::CCertExtension(const CERT_EXTENSION* extension) : CXMLSerialization(std::string()) { Set(extension); }

CCertExtension::CCertExtension(const std::string& oid, const CBlob& value, bool critical)
    : CXMLSerialization(std::string()), m_strObjId(oid), m_value(value), m_bCritical(critical)
{
}

CCertExtension::CCertExtension(const CCertExtension& other)
    : CXMLSerialization(std::string()), m_strObjId(other.m_strObjId), m_value(other.m_value),
      m_bCritical(other.m_bCritical)
{
}

CCertExtension& CCertExtension::operator=(const CCertExtension& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        m_strObjId = other.m_strObjId;
        m_value = other.m_value;
        m_bCritical = other.m_bCritical;
    }
    return *this;
}

CCertExtension::~CCertExtension() = default;

void CCertExtension::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("Extension", L"");
    node.AddChild(CXMLNode("OID", m_strObjId.c_str()));
    if (m_bCritical) {
        node.AddChild(CXMLNode("Critical", true));
    }
    CXMLNode* readable = node.AddChild(CXMLNode("Value", L""));
    const CExtensionValueXmlHandlers handlers = CurrentHandlers();
    if (handlers.write != nullptr) {
        handlers.write(m_strObjId, m_value, *readable);
    }
    node.AddChild(CXMLNode("DerValue", m_value));
    parent.AddChild(node);
}

void CCertExtension::BuildView()
{
    m_view = CERT_EXTENSION{};
    m_view.pszObjId = ViewOid(m_strObjId);
    m_view.fCritical = m_bCritical ? TRUE : FALSE;
    m_view.Value.cbData = static_cast<DWORD>(m_value.GetSize());
    m_view.Value.pbData = m_value.GetSize() == 0 ? nullptr : m_value.GetData();
}

void CCertExtension::Set(const CERT_EXTENSION& extension) { Set(&extension); }

void CCertExtension::Set(const CERT_EXTENSION* extension)
{
    if (extension == nullptr) {
        Clear();
        return;
    }
    // Copies first: extension may be this object's own view.
    std::string oid = extension->pszObjId == nullptr ? std::string() : std::string(extension->pszObjId);
    CBlob value;
    if (extension->Value.cbData != 0 && extension->Value.pbData != nullptr) {
        value.Assign(extension->Value.pbData, extension->Value.cbData);
    }
    const bool critical = extension->fCritical != FALSE;
    Clear();
    m_strObjId = std::move(oid);
    m_value = value;
    m_bCritical = critical;
}

void CCertExtension::SetObjId(const std::string& oid) { m_strObjId = oid; }
const std::string& CCertExtension::GetObjId() const { return m_strObjId; }
void CCertExtension::SetValue(const CBlob& value) { m_value = value; }
const CBlob& CCertExtension::GetValue() const { return m_value; }
void CCertExtension::SetCritical(bool critical) { m_bCritical = critical; }
bool CCertExtension::GetCritical() const { return m_bCritical; }

void CCertExtension::Clear()
{
    m_strObjId.clear();
    m_value.Clear();
    m_bCritical = false;
}

// ---- CCertExtensions -------------------------------------------------------------------------------

CCertExtensions::CCertExtensions(DWORD count, const CERT_EXTENSION* extensions) : CXMLSerialization(std::string())
{
    Set(count, extensions);
}

CCertExtensions::CCertExtensions(const CCertExtensions& other)
    : std::list<CCertExtension>(other), CXMLSerialization(std::string())
{
}

CCertExtensions& CCertExtensions::operator=(const CCertExtensions& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CCertExtensions::~CCertExtensions() = default;

void CCertExtensions::ReadFromXML(const CXMLNode& element)
{
    TAVI_TRY
    {
        clear();
        if (element.GetName() != "Extensions") {
            TAVI_THROW(CCertExtensions, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
        }
        for (const CXMLNode* child : element.GetChildren()) {
            if (child->GetName() != "Extension") {
                continue;
            }
            std::string oid;
            const CXMLNode* derValue = nullptr;
            const CXMLNode* readable = nullptr;
            bool critical = false;
            bool criticalGiven = false;
            for (const CXMLNode* part : child->GetChildren()) {
                const std::string& name = part->GetName();
                if (name == "OID") {
                    oid = ToAnsi(part->GetValue());
                } else if (name == "DerValue") {
                    derValue = part;
                } else if (name == "Value") {
                    readable = part;
                } else if (name == "Critical") {
                    part->GetValue(critical);
                    criticalGiven = true;
                }
            }
            if (derValue != nullptr) {
                CBlob value;
                derValue->GetValue(value, true);
                // "Critical" applies here too: an extension read back keeps its criticality.
                push_back(CCertExtension(oid, value, criticalGiven && critical));
            } else if (readable != nullptr) {
                const CExtensionValueXmlHandlers handlers = CurrentHandlers();
                if (handlers.read != nullptr) {
                    handlers.read(oid, *readable, criticalGiven, critical, *this);
                }
            }
        }
    }
    TAVI_CATCH(CCertExtensions)
}

void CCertExtensions::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("Extensions", L"");
    for (const CCertExtension& extension : *this) {
        extension.WriteToXMLTree(node);
    }
    parent.AddChild(node);
}

void CCertExtensions::Assign(const CCertExtensions& other)
{
    if (this != &other) {
        std::list<CCertExtension>::operator=(other);
    }
}

void CCertExtensions::BuildView()
{
    m_view = CERT_EXTENSIONS{};
    m_viewBuffer.Clear();
    if (empty()) {
        return;
    }
    CERT_EXTENSION* array = SizeViewBuffer<CERT_EXTENSION>(m_viewBuffer, size());
    m_view.rgExtension = array;
    for (CCertExtension& extension : *this) {
        extension.BuildView();
        array[m_view.cExtension++] = *extension.GetCertExtension();
    }
}

void CCertExtensions::Set(DWORD count, const CERT_EXTENSION* extensions)
{
    clear();
    if (count != 0 && extensions != nullptr) {
        Append(count, extensions);
    }
}

CBlob CCertExtensions::Encode() const
{
    TAVI_TRY
    {
        // A structure of the call's own over the members as they are now; no view is needed.
        std::vector<CERT_EXTENSION> entries;
        entries.reserve(size());
        for (const CCertExtension& extension : *this) {
            CERT_EXTENSION entry{};
            entry.pszObjId = const_cast<LPSTR>(extension.GetObjId().c_str());
            entry.fCritical = extension.GetCritical() ? TRUE : FALSE;
            entry.Value.cbData = static_cast<DWORD>(extension.GetValue().GetSize());
            entry.Value.pbData = const_cast<BYTE*>(extension.GetValue().GetData());
            entries.push_back(entry);
        }
        CERT_EXTENSIONS list{};
        list.cExtension = static_cast<DWORD>(entries.size());
        list.rgExtension = entries.empty() ? nullptr : entries.data();
        CBlob encoded;
        CObjCoDec::EncodeObject(capi::X509_EXTENSIONS, &list, encoded, 0, kEncodingType);
        return encoded;
    }
    TAVI_CATCH(CCertExtensions)
}

DWORD CCertExtensions::Append(DWORD count, const CERT_EXTENSION* extensions)
{
    if (extensions == nullptr) {
        return 0;
    }
    for (DWORD i = 0; i < count; ++i) {
        emplace_back(&extensions[i]);
    }
    return count;
}

void CCertExtensions::Decode(const CBlob& der)
{
    TAVI_TRY
    {
        CBlob decoded;
        CObjCoDec::DecodeObject(capi::X509_EXTENSIONS, der, decoded, 0, kEncodingType);
        const auto* list = reinterpret_cast<const CERT_EXTENSIONS*>(decoded.GetData());
        Set(list->cExtension, list->rgExtension);
    }
    TAVI_CATCH(CCertExtensions)
}

CCryptAttribute CCertExtensions::ToCryptAttribute() const
{
    TAVI_TRY
    {
        CCryptAttribute attribute;
        attribute.SetObjId(kExtensionRequestOid);
        attribute.emplace_back(Encode());
        return attribute;
    }
    TAVI_CATCH(CCertExtensions)
}

const CCertExtension* CCertExtensions::FindExtension(const std::string& oid) const
{
    for (const CCertExtension& extension : *this) {
        if (extension.GetObjId() == oid) {
            return &extension;
        }
    }
    return nullptr;
}

CCertExtension* CCertExtensions::FindExtension(const std::string& oid)
{
    return const_cast<CCertExtension*>(static_cast<const CCertExtensions*>(this)->FindExtension(oid));
}

} // namespace Tavi::Crypto
