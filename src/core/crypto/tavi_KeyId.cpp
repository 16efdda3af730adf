#include "core/crypto/tavi_KeyId.h"

#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_ObjCoDec.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"

TAVI_SOURCE_FILE("src/crypto/tavi_certname")

namespace Tavi::Crypto {

namespace {
constexpr char kSubjectKeyIdOid[] = "2.5.29.14";
constexpr char kAuthorityKeyId2Oid[] = "2.5.29.35";

CRYPTOAPI_BLOB BlobView(const CBlob& blob)
{
    CRYPTOAPI_BLOB view{};
    view.cbData = static_cast<DWORD>(blob.GetSize());
    view.pbData = blob.empty() ? nullptr : const_cast<BYTE*>(blob.GetData());
    return view;
}

void AddKeyIdentifier(CXMLNode& node, const CCryptBlob& keyId)
{
    if (!keyId.IsEmpty()) {
        CXMLNode child("KeyIdentifier", L"");
        keyId.WriteToXMLTree(child);
        node.AddChild(child);
    }
}

void AddSerialNumber(CXMLNode& node, const char* name, const CCryptBlob& serialNumber)
{
    if (!serialNumber.IsEmpty()) {
        node.AddChild(CXMLNode(name, IntegerBlobToHexString(serialNumber.GetCryptDataBlob(), L"%02X")));
    }
}
} // namespace

// ---- CCertSubjectKeyId ------------------------------------------------------------------------------------

CCertSubjectKeyId::CCertSubjectKeyId() : CXMLSerialization(std::string()) {}

CCertSubjectKeyId::CCertSubjectKeyId(const CCryptBlob& keyId) : CXMLSerialization(std::string())
{
    SetKeyId(keyId);
}

CCertSubjectKeyId::~CCertSubjectKeyId() = default;

void CCertSubjectKeyId::Clear() { m_keyId.Clear(); }

CBlob CCertSubjectKeyId::Encode() const
{
    CBlob encoded;
    CObjCoDec::EncodeObject(kSubjectKeyIdOid, m_keyId.GetCryptDataBlob(), encoded);
    return encoded;
}

void CCertSubjectKeyId::Decode(const CBlob& der)
{
    CBlob decoded;
    CObjCoDec::DecodeObject(kSubjectKeyIdOid, der, decoded);
    m_keyId.Set(reinterpret_cast<const CRYPT_DATA_BLOB*>(decoded.GetData()));
}

CCertExtension CCertSubjectKeyId::ToExtension() const { return CCertExtension(kSubjectKeyIdOid, Encode(), false); }

const CCryptBlob& CCertSubjectKeyId::GetKeyId() const { return m_keyId; }

CCertSubjectKeyId& CCertSubjectKeyId::SetKeyId(const CCryptBlob& keyId)
{
    m_keyId.Assign(keyId);
    return *this;
}

void CCertSubjectKeyId::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("SubjectKeyIdentifier", L"");
    m_keyId.WriteToXMLTree(node);
    parent.AddChild(node);
}

// ---- CCertAuthorityKeyId1 ---------------------------------------------------------------------------------

CCertAuthorityKeyId1::CCertAuthorityKeyId1(const CERT_AUTHORITY_KEY_ID_INFO* info) : CXMLSerialization(std::string())
{
    Set(info);
}

CCertAuthorityKeyId1::CCertAuthorityKeyId1(const CCertAuthorityKeyId1& other) : CXMLSerialization(std::string())
{
    Assign(other);
}

CCertAuthorityKeyId1& CCertAuthorityKeyId1::operator=(const CCertAuthorityKeyId1& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CCertAuthorityKeyId1::~CCertAuthorityKeyId1() = default;

void CCertAuthorityKeyId1::Assign(const CCertAuthorityKeyId1& other)
{
    if (this != &other) {
        Set(&other.m_info);
    }
}

const CERT_AUTHORITY_KEY_ID_INFO* CCertAuthorityKeyId1::GetAuthorityKeyIdInfo() const { return &m_info; }

void CCertAuthorityKeyId1::Clear()
{
    m_keyId.Clear();
    m_certIssuer.clear();
    m_certIssuerDer.Clear();
    m_certSerialNumber.Clear();
    m_info = CERT_AUTHORITY_KEY_ID_INFO{};
}

void CCertAuthorityKeyId1::Set(const CERT_AUTHORITY_KEY_ID_INFO* info)
{
    if (info == nullptr) {
        Clear();
        return;
    }
    // Copy the parts first: info may be this object's own view.
    const CCryptBlob keyId(&info->KeyId);
    const CCryptBlob serialNumber(&info->CertSerialNumber);
    const bool hasIssuer = info->CertIssuer.cbData != 0;
    CCertName issuer;
    CBlob issuerDer;
    if (hasIssuer) {
        issuer = CCertName(&info->CertIssuer);
        issuerDer.Assign(info->CertIssuer.pbData, info->CertIssuer.cbData);
    }
    SetKeyId(keyId);
    if (hasIssuer) {
        m_certIssuer = issuer;
        m_certIssuerDer = issuerDer;
        m_info.CertIssuer = BlobView(m_certIssuerDer);
    } else {
        m_certIssuer.clear();
        m_certIssuerDer.Clear();
        m_info.CertIssuer = CERT_NAME_BLOB{};
    }
    SetCertSerialNumber(serialNumber);
}

void CCertAuthorityKeyId1::Decode(const CBlob& der)
{
    TAVI_TRACE(L"CCertAuthorityKeyId1::Decode()");
    TAVI_TRY
    {
        Clear();
        CBlob decoded;
        CObjCoDec::DecodeObject(X509_AUTHORITY_KEY_ID, der, decoded);
        Set(reinterpret_cast<const CERT_AUTHORITY_KEY_ID_INFO*>(decoded.GetData()));
    }
    TAVI_CATCH(CCertAuthorityKeyId1)
}

const CCryptBlob& CCertAuthorityKeyId1::GetKeyId() const { return m_keyId; }

CCertAuthorityKeyId1& CCertAuthorityKeyId1::SetKeyId(const CCryptBlob& keyId)
{
    m_keyId.Assign(keyId);
    m_info.KeyId = *m_keyId.GetCryptDataBlob();
    return *this;
}

const CCertName& CCertAuthorityKeyId1::GetCertIssuer() const { return m_certIssuer; }

CCertAuthorityKeyId1& CCertAuthorityKeyId1::SetCertIssuer(const CCertName& issuer)
{
    CCertName copy(issuer);
    const CERT_NAME_BLOB* encoded = copy.GetEncoded();
    CBlob der;
    if (encoded != nullptr && encoded->cbData != 0) {
        der.Assign(encoded->pbData, encoded->cbData);
    }
    m_certIssuer = copy;
    m_certIssuerDer = der;
    m_info.CertIssuer = BlobView(m_certIssuerDer);
    return *this;
}

const CCryptBlob& CCertAuthorityKeyId1::GetCertSerialNumber() const { return m_certSerialNumber; }

CCertAuthorityKeyId1& CCertAuthorityKeyId1::SetCertSerialNumber(const CCryptBlob& serialNumber)
{
    m_certSerialNumber.Assign(serialNumber);
    m_info.CertSerialNumber = *m_certSerialNumber.GetCryptDataBlob();
    return *this;
}

void CCertAuthorityKeyId1::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("AuthorityKeyIdentifier", L"");
    AddKeyIdentifier(node, m_keyId);
    if (!m_certIssuer.empty()) {
        CXMLNode issuer("CertIssuer", L"");
        m_certIssuer.WriteToXMLTree(issuer);
        node.AddChild(issuer);
    }
    AddSerialNumber(node, "CertSerialNumber", m_certSerialNumber);
    parent.AddChild(node);
}

// ---- CCertAuthorityKeyId2 ---------------------------------------------------------------------------------

CCertAuthorityKeyId2::CCertAuthorityKeyId2(const CERT_AUTHORITY_KEY_ID2_INFO* info) { Set2(info); }

CCertAuthorityKeyId2::CCertAuthorityKeyId2(const CCryptBlob* keyId, const CCertAltNameInfo* issuer,
                                           const CCryptBlob* serialNumber)
{
    SetParts(keyId, issuer, serialNumber);
}

CCertAuthorityKeyId2::CCertAuthorityKeyId2(const CCertAuthorityKeyId2& other) : CCertAuthorityKeyId1()
{
    AssignKeyId2(other);
}

CCertAuthorityKeyId2& CCertAuthorityKeyId2::operator=(const CCertAuthorityKeyId2& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        AssignKeyId2(other);
    }
    return *this;
}

CCertAuthorityKeyId2::~CCertAuthorityKeyId2() = default;

void CCertAuthorityKeyId2::Clear()
{
    CCertAuthorityKeyId1::Clear();
    m_authorityCertIssuer.Clear();
    m_info2 = CERT_AUTHORITY_KEY_ID2_INFO{};
}

void CCertAuthorityKeyId2::Decode(const CBlob& der)
{
    TAVI_TRACE(L"CCertAuthorityKeyId2::Decode()");
    TAVI_TRY
    {
        Clear();
        CBlob decoded;
        CObjCoDec::DecodeObject(X509_AUTHORITY_KEY_ID2, der, decoded);
        Set2(reinterpret_cast<const CERT_AUTHORITY_KEY_ID2_INFO*>(decoded.GetData()));
    }
    TAVI_CATCH(CCertAuthorityKeyId2)
}

CCertAuthorityKeyId1& CCertAuthorityKeyId2::SetKeyId(const CCryptBlob& keyId)
{
    CCertAuthorityKeyId1::SetKeyId(keyId);
    m_info2.KeyId = *m_keyId.GetCryptDataBlob();
    return *this;
}

CCertAuthorityKeyId1& CCertAuthorityKeyId2::SetCertSerialNumber(const CCryptBlob& serialNumber)
{
    CCertAuthorityKeyId1::SetCertSerialNumber(serialNumber);
    m_info2.AuthorityCertSerialNumber = *m_certSerialNumber.GetCryptDataBlob();
    return *this;
}

void CCertAuthorityKeyId2::AssignKeyId2(const CCertAuthorityKeyId2& other)
{
    if (this != &other) {
        Set2(&other.m_info2);
    }
}

const CERT_AUTHORITY_KEY_ID2_INFO* CCertAuthorityKeyId2::GetAuthorityKeyId2Info() const { return &m_info2; }

void CCertAuthorityKeyId2::SetParts(const CCryptBlob* keyId, const CCertAltNameInfo* issuer,
                                    const CCryptBlob* serialNumber)
{
    const CCryptBlob none;
    SetKeyId(keyId != nullptr ? *keyId : none);
    SetAuthorityCertIssuer(issuer != nullptr ? *issuer : CCertAltNameInfo());
    SetAuthorityCertSerialNumber(serialNumber != nullptr ? *serialNumber : none);
}

void CCertAuthorityKeyId2::SetParts(const CCryptBlob& keyId, const CCertAltNameInfo& issuer,
                                    const CCryptBlob& serialNumber)
{
    SetParts(&keyId, &issuer, &serialNumber);
}

void CCertAuthorityKeyId2::Set2(const CERT_AUTHORITY_KEY_ID2_INFO* info)
{
    if (info == nullptr) {
        Clear();
        return;
    }
    // Copy the parts first: info may be this object's own view.
    const CCryptBlob keyId(&info->KeyId);
    const CCertAltNameInfo issuer(info->AuthorityCertIssuer.cAltEntry != 0 ? &info->AuthorityCertIssuer : nullptr);
    const CCryptBlob serialNumber(&info->AuthorityCertSerialNumber);
    SetKeyId(keyId);
    SetAuthorityCertIssuer(issuer);
    SetAuthorityCertSerialNumber(serialNumber);
}

CBlob CCertAuthorityKeyId2::Encode() const
{
    CBlob encoded;
    CObjCoDec::EncodeObject(X509_AUTHORITY_KEY_ID2, &m_info2, encoded);
    return encoded;
}

CCertExtension CCertAuthorityKeyId2::ToExtension() const
{
    return CCertExtension(kAuthorityKeyId2Oid, Encode(), false);
}

const CCertAltNameInfo& CCertAuthorityKeyId2::GetAuthorityCertIssuer() const { return m_authorityCertIssuer; }

CCertAuthorityKeyId2& CCertAuthorityKeyId2::SetAuthorityCertIssuer(const CCertAltNameInfo& issuer)
{
    m_authorityCertIssuer.Assign(issuer);
    m_authorityCertIssuer.BuildView();
    m_info2.AuthorityCertIssuer = *m_authorityCertIssuer.GetCertAltNameInfo();
    return *this;
}

const CCryptBlob& CCertAuthorityKeyId2::GetAuthorityCertSerialNumber() const { return m_certSerialNumber; }

CCertAuthorityKeyId2& CCertAuthorityKeyId2::SetAuthorityCertSerialNumber(const CCryptBlob& serialNumber)
{
    SetCertSerialNumber(serialNumber);
    return *this;
}

void CCertAuthorityKeyId2::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("AuthorityKeyIdentifier", L"");
    AddKeyIdentifier(node, m_keyId);
    if (!m_authorityCertIssuer.empty()) {
        CXMLNode issuer("AuthorityCertIssuer", L"");
        m_authorityCertIssuer.WriteToXMLTree(issuer);
        node.AddChild(issuer);
    }
    AddSerialNumber(node, "AuthorityCertSerialNumber", m_certSerialNumber);
    parent.AddChild(node);
}

} // namespace Tavi::Crypto
