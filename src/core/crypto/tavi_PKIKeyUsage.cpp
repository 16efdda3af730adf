// Basic constraints, key usage and the certificate template extensions.
#include "core/crypto/tavi_PKIKeyUsage.h"

#include "core/crypto/tavi_ObjCoDec.h"
#include "core/base/tavi_exception.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <cwchar>
#include <iterator>
#include <vector>

TAVI_SOURCE_FILE("src/crypto/tavi_PKITypes")

namespace Tavi::Crypto {

namespace {
constexpr DWORD kEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* kBasicConstraintsOid = "2.5.29.19";
constexpr const char* kKeyUsageOid = "2.5.29.15";
constexpr const char* kCertTypeOid = "1.3.6.1.4.1.311.20.2";
constexpr const char* kCertTemplateOid = "1.3.6.1.4.1.311.21.7";

struct KeyUsageName {
    DWORD bit;
    const char* name;
};
constexpr KeyUsageName kKeyUsageNames[] = {
    {0x80, "DigitalSignature"}, {0x40, "NonRepudiation"}, {0x20, "KeyEncipherment"},
    {0x10, "DataEncipherment"}, {0x08, "KeyAgreement"},   {0x04, "KeyCertSign"},
    {0x02, "CRLSign"},          {0x01, "EncipherOnly"},   {0x8000, "DecipherOnly"},
};

template <class T>
[[noreturn]] void ThrowLastError()
{
    TAVI_THROW(T, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
}
} // namespace

// ---- CBasicConstraints2 ----------------------------------------------------------------------------

CBasicConstraints2::CBasicConstraints2(const CERT_BASIC_CONSTRAINTS2_INFO* info) : CXMLSerialization(std::string())
{
    Set(info);
}

CBasicConstraints2::CBasicConstraints2(BOOL fCA, BOOL fPathLenConstraint, DWORD dwPathLenConstraint)
    : CXMLSerialization(std::string())
{
    Set(fCA, fPathLenConstraint, dwPathLenConstraint);
}

CBasicConstraints2::CBasicConstraints2(const CBasicConstraints2& other) : CXMLSerialization(std::string())
{
    Assign(other);
}

CBasicConstraints2& CBasicConstraints2::operator=(const CBasicConstraints2& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CBasicConstraints2::~CBasicConstraints2() = default;

void CBasicConstraints2::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("BasicConstraints", L"");
    node.AddChild(CXMLNode("CA", m_info.fCA != FALSE));
    if (const DWORD* pathLen = GetPathLenConstraint()) {
        node.AddChild(CXMLNode("PathLenConstraint", static_cast<unsigned long>(*pathLen)));
    }
    parent.AddChild(node);
}

void CBasicConstraints2::Assign(const CBasicConstraints2& other) { m_info = other.m_info; }

const CERT_BASIC_CONSTRAINTS2_INFO* CBasicConstraints2::GetBasicConstraintsInfo() const { return &m_info; }

void CBasicConstraints2::Clear() { m_info = CERT_BASIC_CONSTRAINTS2_INFO{}; }

void CBasicConstraints2::Set(BOOL fCA, BOOL fPathLenConstraint, DWORD dwPathLenConstraint)
{
    m_info.fCA = fCA;
    m_info.fPathLenConstraint = fPathLenConstraint;
    m_info.dwPathLenConstraint = dwPathLenConstraint;
}

void CBasicConstraints2::Set(const CERT_BASIC_CONSTRAINTS2_INFO* info)
{
    if (info == nullptr) {
        Clear();
        return;
    }
    m_info = *info;
}

CBlob CBasicConstraints2::Encode() const
{
    CBlob encoded;
    CObjCoDec::EncodeObject(X509_BASIC_CONSTRAINTS2, &m_info, encoded, 0, kEncodingType);
    return encoded;
}

void CBasicConstraints2::Decode(const CBlob& der)
{
    TAVI_TRY
    {
        Clear();
        CBlob decoded;
        CObjCoDec::DecodeObject(kBasicConstraintsOid, der, decoded, 0, kEncodingType);
        Set(reinterpret_cast<const CERT_BASIC_CONSTRAINTS2_INFO*>(decoded.GetData()));
    }
    TAVI_CATCH(CBasicConstraints2)
}

CCertExtension CBasicConstraints2::ToExtension(bool critical) const
{
    return CCertExtension(kBasicConstraintsOid, Encode(), critical);
}

bool CBasicConstraints2::IsCA() const { return m_info.fCA != FALSE; }

void CBasicConstraints2::SetCA(bool ca) { m_info.fCA = ca ? TRUE : FALSE; }

const DWORD* CBasicConstraints2::GetPathLenConstraint() const
{
    return m_info.fPathLenConstraint ? &m_info.dwPathLenConstraint : nullptr;
}

void CBasicConstraints2::SetPathLenConstraint(const DWORD* pathLen)
{
    if (pathLen == nullptr) {
        m_info.fPathLenConstraint = FALSE;
        m_info.dwPathLenConstraint = 0;
    } else {
        m_info.fPathLenConstraint = TRUE;
        m_info.dwPathLenConstraint = *pathLen;
    }
}

// ---- CCertKeyUsage ---------------------------------------------------------------------------------

CCertKeyUsage::CCertKeyUsage(DWORD keyUsage) : CXMLSerialization(std::string()), m_dwKeyUsage(keyUsage) {}

CCertKeyUsage::~CCertKeyUsage() = default;

void CCertKeyUsage::ReadFromXML(const CXMLNode& element)
{
    TAVI_TRY
    {
        Clear();
        if (element.GetName() != "KeyUsage") {
            TAVI_THROW(CCertKeyUsage, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
        }
        if (const CXMLNode* value = element.FindByPath("Value")) {
            unsigned int number = 0;
            if (std::swscanf(value->GetValue().c_str(), L"%x", &number) == 1) {
                SetKeyUsage(number);
                return;
            }
        }
        if (const CXMLNode* bits = element.FindByPath("Bits")) {
            for (const CXMLNode* child : bits->GetChildren()) {
                for (const KeyUsageName& entry : kKeyUsageNames) {
                    if (child->GetName() == entry.name) {
                        AddKeyUsage(entry.bit);
                    }
                }
            }
        }
    }
    TAVI_CATCH(CCertKeyUsage)
}

void CCertKeyUsage::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("KeyUsage", L"");
    CXMLNode* bits = node.AddChild(CXMLNode("Bits", L""));
    for (const KeyUsageName& entry : kKeyUsageNames) {
        if (m_dwKeyUsage & entry.bit) {
            bits->AddChild(CXMLNode(entry.name, L""));
        }
    }
    node.AddChild(CXMLNode("Value", FormatString(L"%x", static_cast<unsigned int>(m_dwKeyUsage))));
    parent.AddChild(node);
}

void CCertKeyUsage::Clear() { SetKeyUsage(0); }

void CCertKeyUsage::SetKeyUsage(DWORD keyUsage) { m_dwKeyUsage = keyUsage; }

DWORD CCertKeyUsage::GetKeyUsage() const { return m_dwKeyUsage; }

CCertKeyUsage& CCertKeyUsage::AddKeyUsage(DWORD keyUsage)
{
    m_dwKeyUsage |= keyUsage;
    return *this;
}

DWORD CCertKeyUsage::TestKeyUsage(DWORD keyUsage) const { return m_dwKeyUsage & keyUsage; }

CBlob CCertKeyUsage::Encode() const
{
    TAVI_TRY
    {
        const DWORD bits = m_dwKeyUsage & kKnownBits;
        BYTE bytes[2] = {static_cast<BYTE>(bits & 0xFF), static_cast<BYTE>((bits >> 8) & 0xFF)};
        CRYPT_BIT_BLOB blob{};
        blob.cbData = bits < 0x100 ? 1 : 2;
        blob.pbData = bytes;
        DWORD size = 0;
        if (!CryptEncodeObject(kEncodingType, X509_KEY_USAGE, &blob, nullptr, &size)) {
            ThrowLastError<CCertKeyUsage>();
        }
        CBlob encoded(size);
        if (!CryptEncodeObject(kEncodingType, X509_KEY_USAGE, &blob, encoded.GetData(), &size)) {
            ThrowLastError<CCertKeyUsage>();
        }
        encoded.Resize(size);
        return encoded;
    }
    TAVI_CATCH(CCertKeyUsage)
}

void CCertKeyUsage::Decode(const CBlob& der)
{
    TAVI_TRY
    {
        Clear();
        DWORD size = 0;
        const DWORD derSize = static_cast<DWORD>(der.GetSize());
        if (!CryptDecodeObject(kEncodingType, X509_KEY_USAGE, der.GetData(), derSize, 0, nullptr, &size)) {
            ThrowLastError<CCertKeyUsage>();
        }
        CBlob decoded(size);
        if (!CryptDecodeObject(kEncodingType, X509_KEY_USAGE, der.GetData(), derSize, 0, decoded.GetData(), &size)) {
            ThrowLastError<CCertKeyUsage>();
        }
        const auto* blob = reinterpret_cast<const CRYPT_BIT_BLOB*>(decoded.GetData());
        DWORD bits = 0;
        if (blob->cbData >= 1) {
            bits = blob->pbData[0];
        }
        if (blob->cbData >= 2 && (blob->pbData[1] & 0x80) != 0) {
            bits |= kDecipherOnly;
        }
        SetKeyUsage(bits);
    }
    TAVI_CATCH(CCertKeyUsage)
}

CCertExtension CCertKeyUsage::ToExtension() const
{
    TAVI_TRY { return CCertExtension(kKeyUsageOid, Encode(), true); }
    TAVI_CATCH(CCertKeyUsage)
}

// ---- CCertTemplate ---------------------------------------------------------------------------------

CCertTemplate::CCertTemplate() : CXMLSerialization(std::string()) {}

CCertTemplate::CCertTemplate(const std::wstring& name) : CXMLSerialization(std::string()), m_strName(name) {}

CCertTemplate::~CCertTemplate() = default;

void CCertTemplate::ReadFromXML(const CXMLNode& node)
{
    TAVI_TRY { SetTemplateName(node.GetChild(0)->GetValue()); }
    TAVI_CATCH(CCertTemplate)
}

void CCertTemplate::WriteToXMLTree(CXMLNode& parent) const { parent.AddChild(CXMLNode("CertTemplate", m_strName)); }

CCertExtension CCertTemplate::ToExtension(bool critical) const
{
    return CCertExtension(kCertTypeOid, Encode(), critical);
}

void CCertTemplate::SetTemplateName(const std::wstring& name)
{
    TAVI_TRY { m_strName = name; }
    TAVI_CATCH(CCertTemplate)
}

std::wstring CCertTemplate::GetTemplateName() const
{
    TAVI_TRY { return m_strName; }
    TAVI_CATCH(CCertTemplate)
}

CBlob CCertTemplate::Encode() const
{
    TAVI_TRY
    {
        // The encoder takes UTF-16LE text up to its terminating zero when cbData is 0.
        std::vector<std::uint8_t> text = velmora::win::WideToUtf16LeBytes(m_strName, true);
        CERT_NAME_VALUE value{};
        value.dwValueType = CERT_RDN_UNICODE_STRING;
        value.Value.cbData = 0;
        value.Value.pbData = text.data();
        CBlob encoded;
        CObjCoDec::EncodeObject(X509_UNICODE_ANY_STRING, &value, encoded, 0, kEncodingType);
        return encoded;
    }
    TAVI_CATCH(CCertTemplate)
}

void CCertTemplate::Decode(const CBlob& der)
{
    TAVI_TRY
    {
        CBlob decoded;
        CObjCoDec::DecodeObject(X509_UNICODE_ANY_STRING, der, decoded, 0, kEncodingType);
        const auto* value = reinterpret_cast<const CERT_NAME_VALUE*>(decoded.GetData());
        // A value that is not a character string (raw DER, an octet string) is no name.
        const DWORD type = value->dwValueType & CERT_RDN_TYPE_MASK;
        if (type == CERT_RDN_ENCODED_BLOB || type == CERT_RDN_OCTET_STRING || type == CERT_RDN_ANY_TYPE) {
            TAVI_THROW(CCertTemplate, CErrorIdSpec(static_cast<int>(CRYPT_E_NOT_CHAR_STRING), 2));
        }
        const std::size_t bytes = value->Value.pbData == nullptr ? 0 : (value->Value.cbData / 2) * 2;
        m_strName = velmora::win::Utf16LeBytesToWide(value->Value.pbData, bytes);
    }
    TAVI_CATCH(CCertTemplate)
}

// ---- CCertTemplate_v2 ------------------------------------------------------------------------------

CCertTemplate_v2::CCertTemplate_v2(const CERT_TEMPLATE_EXT* ext) { Set(ext); }

CCertTemplate_v2::CCertTemplate_v2(const CCertTemplate_v2& other) { Assign(other); }

CCertTemplate_v2& CCertTemplate_v2::operator=(const CCertTemplate_v2& other)
{
    Assign(other);
    return *this;
}

CCertTemplate_v2::~CCertTemplate_v2() = default;

void CCertTemplate_v2::Assign(const CCertTemplate_v2& other)
{
    if (this != &other) {
        Set(&other.m_view);
    }
}

void CCertTemplate_v2::Clear()
{
    m_strObjId.clear();
    m_view = CERT_TEMPLATE_EXT{};
}

void CCertTemplate_v2::Set(const CERT_TEMPLATE_EXT* ext)
{
    if (ext == nullptr) {
        Clear();
        return;
    }
    const CERT_TEMPLATE_EXT copy = *ext;
    SetObjId(copy.pszObjId == nullptr ? std::string() : std::string(copy.pszObjId));
    m_view.dwMajorVersion = copy.dwMajorVersion;
    m_view.fMinorVersion = copy.fMinorVersion;
    m_view.dwMinorVersion = copy.dwMinorVersion;
}

const std::string& CCertTemplate_v2::GetObjId() const { return m_strObjId; }

void CCertTemplate_v2::SetObjId(const std::string& oid)
{
    m_strObjId = oid;
    m_view.pszObjId = m_strObjId.data();
}

DWORD CCertTemplate_v2::GetMajorVersion() const { return m_view.dwMajorVersion; }

void CCertTemplate_v2::SetMajorVersion(DWORD version) { m_view.dwMajorVersion = version; }

const DWORD* CCertTemplate_v2::GetMinorVersion() const
{
    return m_view.fMinorVersion ? &m_view.dwMinorVersion : nullptr;
}

void CCertTemplate_v2::SetMinorVersion(const DWORD* version)
{
    if (version == nullptr) {
        m_view.fMinorVersion = FALSE;
        m_view.dwMinorVersion = 0;
    } else {
        m_view.fMinorVersion = TRUE;
        m_view.dwMinorVersion = *version;
    }
}

void CCertTemplate_v2::Decode(const CBlob& der)
{
    CBlob decoded;
    CObjCoDec::DecodeObject(kCertTemplateOid, der, decoded, 0, kEncodingType);
    Set(reinterpret_cast<const CERT_TEMPLATE_EXT*>(decoded.GetData()));
}

} // namespace Tavi::Crypto
