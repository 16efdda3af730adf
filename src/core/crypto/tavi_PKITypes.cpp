// Octet and bit strings, algorithm identifiers, key-set settings and subject public key info.
#include "core/crypto/tavi_PKITypes.h"

#include "core/crypto/tavi_ObjCoDec.h"
#include "core/crypto/tavi_Asn1.h"
#include "core/base/tavi_exception.h"
#include "platform/capi/cert_pubkey.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <iterator>
#include <string_view>

TAVI_SOURCE_FILE("src/crypto/tavi_PKITypes")

namespace Tavi::Crypto {

namespace {
constexpr int kPublicKeyEmpty = 508;
constexpr int kMalformedElement = 527;
constexpr int kSequenceExpected = 528;
constexpr DWORD kEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr int kMaxBerDepth = 64;

// The full size of the BER element at data (header and content, end-of-contents included for
// the indefinite form), never looking past size bytes.
std::size_t ElementSize(const BYTE* data, std::size_t size, int depth)
{
    if (depth > kMaxBerDepth) {
        TAVI_THROW(CAlgId, CErrorIdSpec(kMalformedElement, 0));
    }
    const unsigned char* content = nullptr;
    std::uint64_t length = 0;
    const unsigned char tag = CAsnUtils::ParseHeader(data, size, &content, &length, nullptr);
    const std::size_t header = static_cast<std::size_t>(content - data);
    if ((tag & 0x1F) == 0x1F) {
        // High tag numbers do not occur in the identifiers we read.
        TAVI_THROW(CAlgId, CErrorIdSpec(kMalformedElement, 0));
    }
    if (length != CAsnUtils::kIndefiniteLength) {
        if (length > size - header) {
            TAVI_THROW(CAlgId, CErrorIdSpec(kMalformedElement, 0));
        }
        return header + static_cast<std::size_t>(length);
    }
    if ((tag & 0x20) == 0) { // the indefinite form needs a constructed element
        TAVI_THROW(CAlgId, CErrorIdSpec(kMalformedElement, 0));
    }
    std::size_t pos = header;
    for (;;) {
        if (size - pos < 2) {
            TAVI_THROW(CAlgId, CErrorIdSpec(kMalformedElement, 0));
        }
        if (data[pos] == 0 && data[pos + 1] == 0) {
            return pos + 2;
        }
        pos += ElementSize(data + pos, size - pos, depth + 1);
    }
}

// The algorithms whose AlgorithmIdentifier has no parameters field at all.
constexpr std::string_view kAbsentParameterOids[] = {
    // ECDSA signatures (RFC 5758, RFC 3279)
    "1.2.840.10045.4.1", "1.2.840.10045.4.3.1", "1.2.840.10045.4.3.2", "1.2.840.10045.4.3.3",
    "1.2.840.10045.4.3.4", "2.16.840.1.101.3.4.3.9", "2.16.840.1.101.3.4.3.10", "2.16.840.1.101.3.4.3.11",
    "2.16.840.1.101.3.4.3.12",
    // X25519, X448, Ed25519, Ed448 (RFC 8410)
    "1.3.101.110", "1.3.101.111", "1.3.101.112", "1.3.101.113",
    // DSA signatures (RFC 3279, RFC 5758)
    "1.2.840.10040.4.3", "2.16.840.1.101.3.4.3.1", "2.16.840.1.101.3.4.3.2",
    // GOST R 34.10-2001/94 signatures with GOST R 34.11-94 (RFC 4491)
    "1.2.643.2.2.3", "1.2.643.2.2.4",
    // GOST R 34.10-2012 signatures and GOST R 34.11-2012 digests
    "1.2.643.7.1.1.3.2", "1.2.643.7.1.1.3.3", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.3"};
} // namespace

// ---- CCryptBlob --------------------------------------------------------------------------------

CCryptBlob::CCryptBlob(const CRYPT_DATA_BLOB* blob) : CXMLSerialization(std::string()) { Set(blob); }

CCryptBlob::CCryptBlob(const CBlob& bytes) : CXMLSerialization(std::string()) { SetBlob(bytes); }

CCryptBlob::CCryptBlob(const CCryptBlob& other) : CXMLSerialization(std::string()) { Assign(other); }

CCryptBlob& CCryptBlob::operator=(const CCryptBlob& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CCryptBlob::~CCryptBlob() = default;

void CCryptBlob::WriteToXMLTree(CXMLNode& node) const { node.SetValue(m_blob); }

void CCryptBlob::Assign(const CCryptBlob& other)
{
    if (this != &other) {
        SetBlob(other.m_blob);
    }
}

bool CCryptBlob::operator==(const CCryptBlob& other) const { return m_blob == other.m_blob; }
bool CCryptBlob::operator!=(const CCryptBlob& other) const { return m_blob != other.m_blob; }

void CCryptBlob::Clear()
{
    m_blob.Clear();
    m_view = CRYPT_DATA_BLOB{};
}

bool CCryptBlob::IsEmpty() const { return m_blob.GetSize() == 0; }

void CCryptBlob::Set(const CRYPT_DATA_BLOB* blob)
{
    if (blob == nullptr || blob->cbData == 0 || blob->pbData == nullptr) {
        Clear();
        return;
    }
    // Through a copy: blob may describe our own bytes.
    const CBlob copy(blob->pbData, blob->cbData);
    m_blob = copy;
    RefreshView();
}

void CCryptBlob::SetBlob(const CBlob& bytes)
{
    m_blob = bytes;
    RefreshView();
}

const CBlob& CCryptBlob::GetBlob() const { return m_blob; }

CCryptBlob& CCryptBlob::operator=(const CBlob& bytes)
{
    SetBlob(bytes);
    return *this;
}

CBlob CCryptBlob::Encode() const
{
    CBlob encoded;
    CObjCoDec::EncodeObject(X509_OCTET_STRING, &m_view, encoded, 0, kEncodingType);
    return encoded;
}

void CCryptBlob::Decode(const CBlob& der)
{
    CBlob decoded;
    CObjCoDec::DecodeObject(X509_OCTET_STRING, der, decoded, 0, kEncodingType);
    Set(reinterpret_cast<const CRYPT_DATA_BLOB*>(decoded.GetData()));
}

void CCryptBlob::RefreshView()
{
    m_view.cbData = static_cast<DWORD>(m_blob.GetSize());
    m_view.pbData = m_blob.GetSize() == 0 ? nullptr : m_blob.GetData();
}

// ---- CBitBlob ------------------------------------------------------------------------------------

CBitBlob::CBitBlob(const CRYPT_BIT_BLOB* blob) : CXMLSerialization(std::string()) { Set(blob); }

CBitBlob::CBitBlob(const CCryptBlob& bytes, DWORD unusedBits) : CXMLSerialization(std::string())
{
    Set(bytes, unusedBits);
}

CBitBlob::CBitBlob(const CBitBlob& other) : CXMLSerialization(std::string()) { Assign(other); }

CBitBlob& CBitBlob::operator=(const CBitBlob& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CBitBlob::~CBitBlob() = default;

void CBitBlob::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("BitString", L"");
    node.AddChild(CXMLNode("UnusedBits", static_cast<unsigned long>(m_view.cUnusedBits)));
    CXMLNode* value = node.AddChild(CXMLNode("Value", L""));
    m_bytes.WriteToXMLTree(*value);
    parent.AddChild(node);
}

void CBitBlob::Assign(const CBitBlob& other)
{
    if (this != &other) {
        Set(&other.m_view);
    }
}

bool CBitBlob::operator==(const CBitBlob& other) const
{
    return m_view.cUnusedBits == other.m_view.cUnusedBits && m_bytes == other.m_bytes;
}

bool CBitBlob::operator!=(const CBitBlob& other) const { return !(*this == other); }

void CBitBlob::Clear()
{
    m_bytes.Clear();
    m_view = CRYPT_BIT_BLOB{};
}

bool CBitBlob::IsEmpty() const { return m_bytes.IsEmpty(); }

void CBitBlob::Set(const CRYPT_BIT_BLOB* blob)
{
    if (blob == nullptr) {
        Clear();
        return;
    }
    const CRYPT_DATA_BLOB bytes{blob->cbData, blob->pbData};
    const DWORD unusedBits = blob->cUnusedBits; // read before the bytes change: blob may be our own view
    m_bytes.Set(&bytes);
    m_view.cbData = m_bytes.GetCryptDataBlob()->cbData;
    m_view.pbData = m_bytes.GetCryptDataBlob()->pbData;
    m_view.cUnusedBits = unusedBits;
}

void CBitBlob::Set(const CCryptBlob& bytes, DWORD unusedBits)
{
    SetCryptBlob(bytes);
    SetUnusedBits(unusedBits);
}

const CCryptBlob& CBitBlob::GetCryptBlob() const { return m_bytes; }

void CBitBlob::SetCryptBlob(const CCryptBlob& bytes)
{
    m_bytes.Assign(bytes);
    m_view.cbData = m_bytes.GetCryptDataBlob()->cbData;
    m_view.pbData = m_bytes.GetCryptDataBlob()->pbData;
}

DWORD CBitBlob::GetUnusedBits() const { return m_view.cUnusedBits; }

void CBitBlob::SetUnusedBits(DWORD unusedBits) { m_view.cUnusedBits = unusedBits; }

CBlob CBitBlob::Encode() const
{
    CBlob encoded;
    CObjCoDec::EncodeObject(X509_BITS, &m_view, encoded, 0, kEncodingType);
    return encoded;
}

void CBitBlob::Decode(const CBlob& der)
{
    CBlob decoded;
    CObjCoDec::DecodeObject(X509_BITS, der, decoded, 0, kEncodingType);
    Set(reinterpret_cast<const CRYPT_BIT_BLOB*>(decoded.GetData()));
}

// ---- CAlgId ------------------------------------------------------------------------------------

CAlgId::CAlgId() : CXMLSerialization(std::string()) { RefreshView(); }

CAlgId::CAlgId(const char* oid) : CXMLSerialization(std::string()) { SetObjId(oid); }

CAlgId::CAlgId(const std::string& oid, const CCryptBlob& parameters) : CXMLSerialization(std::string())
{
    SetObjId(oid);
    SetParameters(parameters);
}

CAlgId::CAlgId(const CRYPT_ALGORITHM_IDENTIFIER* algId) : CXMLSerialization(std::string()) { Set(algId); }

CAlgId::CAlgId(const CAlgId& other) : CXMLSerialization(std::string()) { Assign(other); }

CAlgId& CAlgId::operator=(const CAlgId& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CAlgId::~CAlgId() = default;

void CAlgId::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("AlgorithmIdentifier", L"");
    node.AddChild(CXMLNode("Algorithm", m_strObjId.c_str()));
    CXMLNode* params = node.AddChild(CXMLNode("Parameters", L""));
    m_parameters.WriteToXMLTree(*params);
    parent.AddChild(node);
}

void CAlgId::Assign(const CAlgId& other)
{
    if (this != &other) {
        Set(&other.m_view);
        m_bParametersAbsent = other.m_bParametersAbsent;
    }
}

void CAlgId::Clear()
{
    m_strObjId.clear();
    m_parameters.Clear();
    m_bParametersAbsent = false;
    m_view = CRYPT_ALGORITHM_IDENTIFIER{};
    m_view.pszObjId = m_strObjId.data();
}

bool CAlgId::IsEmpty() const { return m_strObjId.empty() && m_parameters.IsEmpty(); }

void CAlgId::Set(const CRYPT_ALGORITHM_IDENTIFIER* algId)
{
    if (algId == nullptr) {
        Clear();
        return;
    }
    // Copy before changing anything: algId may be another object's view that points into us.
    const std::string oid = algId->pszObjId == nullptr ? std::string() : std::string(algId->pszObjId);
    const CCryptBlob parameters(&algId->Parameters);
    SetObjId(oid);
    SetParameters(parameters);
}

const std::string& CAlgId::GetObjId() const { return m_strObjId; }

void CAlgId::SetObjId(const char* oid) { SetObjId(std::string(oid == nullptr ? "" : oid)); }

void CAlgId::SetObjId(const std::string& oid)
{
    m_strObjId = oid;
    m_bParametersAbsent = false;
    RefreshView();
}

const CCryptBlob& CAlgId::GetParameters() const { return m_parameters; }

void CAlgId::SetParameters(const CCryptBlob& parameters)
{
    m_parameters.Assign(parameters);
    m_bParametersAbsent = false;
    RefreshView();
}

std::size_t CAlgId::DecodeDer(const BYTE* data, std::size_t length, bool inSequence)
{
    const BYTE* pos = data;
    std::size_t remaining = length;
    bool indefinite = false;
    if (inSequence) {
        const unsigned char* content = nullptr;
        std::uint64_t contentLength = 0;
        const unsigned char tag = CAsnUtils::ParseHeader(pos, remaining, &content, &contentLength, nullptr);
        if (tag != 0x30) {
            TAVI_THROW(CAlgId, CErrorIdSpec(kSequenceExpected, 0));
        }
        const std::size_t header = static_cast<std::size_t>(content - pos);
        if (contentLength == CAsnUtils::kIndefiniteLength) {
            indefinite = true;
            remaining -= header;
        } else {
            if (contentLength > remaining - header) {
                TAVI_THROW(CAlgId, CErrorIdSpec(kMalformedElement, 0));
            }
            remaining = static_cast<std::size_t>(contentLength);
        }
        pos = content;
    }
    std::string oid;
    CAsnUtils::DecodeOid(oid, pos, remaining, true);
    const std::size_t oidSize = ElementSize(pos, remaining, 0);
    pos += oidSize;
    remaining -= oidSize;

    CBlob parameters;
    // In the indefinite form the end-of-contents octets follow the OID when there are no parameters.
    const bool atEnd = remaining == 0 || (indefinite && remaining >= 2 && pos[0] == 0 && pos[1] == 0);
    if (!atEnd) {
        const std::size_t paramSize = ElementSize(pos, remaining, 0);
        parameters.Assign(pos, paramSize);
        pos += paramSize;
    }
    SetObjId(oid);
    SetParameters(CCryptBlob(parameters));
    m_bParametersAbsent = parameters.GetSize() == 0;
    return static_cast<std::size_t>(pos - data);
}

CBlob CAlgId::EncodeDer(bool inSequence) const
{
    CBlob der = CAsnUtils::EncodeOid(m_strObjId, true);
    if (!m_parameters.IsEmpty()) {
        der.Append(m_parameters.GetBlob());
    } else if (!m_bParametersAbsent && !HasAbsentParameters(m_strObjId)) {
        static const unsigned char kNull[2] = {0x05, 0x00};
        der.Append(kNull, sizeof kNull);
    }
    return inSequence ? CAsnUtils::WrapTag(0x30, der) : der;
}

bool CAlgId::operator==(const CAlgId& other) const
{
    return m_strObjId == other.m_strObjId && m_parameters == other.m_parameters;
}

bool CAlgId::HasAbsentParameters(const std::string& oid)
{
    if (oid.empty()) {
        return false;
    }
    return std::find(std::begin(kAbsentParameterOids), std::end(kAbsentParameterOids), std::string_view(oid)) !=
           std::end(kAbsentParameterOids);
}

void CAlgId::RefreshView()
{
    m_view.pszObjId = m_strObjId.data();
    m_view.Parameters = *m_parameters.GetCryptDataBlob();
}

// ---- CKeysetInfo ---------------------------------------------------------------------------------

CKeysetInfo::CKeysetInfo() : CXMLSerialization(std::string()) { Clear(); }

CKeysetInfo::~CKeysetInfo() = default;

void CKeysetInfo::ReadFromXML(const CXMLNode& element)
{
    Clear();
    if (element.GetName() != "Keyset") {
        TAVI_THROW(CKeysetInfo, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
    }
    if (const CXMLNode* node = element.FindByPath("ContainerName")) {
        m_strContainerName = node->GetValue();
    }
    unsigned long number = 0;
    if (const CXMLNode* node = element.FindByPath("Keyspec")) {
        m_dwKeySpec = static_cast<DWORD>(node->GetValue(number, 0, 0xFFFFFFFFul));
    }
    if (const CXMLNode* node = element.FindByPath("KeyLength")) {
        m_dwKeyLength = static_cast<DWORD>(node->GetValue(number, 0, 0xFFFFFFFFul));
    }
    bool flag = false;
    if (const CXMLNode* node = element.FindByPath("CreateNew")) {
        m_bNewKeyset = node->GetValue(flag);
    }
    if (const CXMLNode* node = element.FindByPath("MarkKeysExportable")) {
        m_bExportable = node->GetValue(flag);
    }
}

void CKeysetInfo::Clear()
{
    m_strContainerName.clear();
    m_dwKeySpec = 0;
    m_dwKeyLength = 0;
    m_bNewKeyset = false;
    m_bExportable = false;
}

void CKeysetInfo::SetContainerName(const std::wstring& name) { m_strContainerName = name; }
const std::wstring& CKeysetInfo::GetContainerName() const { return m_strContainerName; }
void CKeysetInfo::SetKeySpec(DWORD keySpec) { m_dwKeySpec = keySpec; }
DWORD CKeysetInfo::GetKeySpec() const { return m_dwKeySpec; }
void CKeysetInfo::SetKeyLength(DWORD bits) { m_dwKeyLength = bits; }
DWORD CKeysetInfo::GetKeyLength() const { return m_dwKeyLength; }
void CKeysetInfo::SetNewKeyset(bool newKeyset) { m_bNewKeyset = newKeyset; }
bool CKeysetInfo::GetNewKeyset() const { return m_bNewKeyset; }
void CKeysetInfo::SetExportable(bool exportable) { m_bExportable = exportable; }
bool CKeysetInfo::GetExportable() const { return m_bExportable; }

// ---- CSubjectPublicKeyInfo -----------------------------------------------------------------------

CSubjectPublicKeyInfo::CSubjectPublicKeyInfo(const CERT_PUBLIC_KEY_INFO* info) : CXMLSerialization(std::string())
{
    Set(info);
}

CSubjectPublicKeyInfo::CSubjectPublicKeyInfo(const CAlgId& algorithm, const CBitBlob& publicKey)
    : CXMLSerialization(std::string())
{
    Set(algorithm, publicKey);
}

CSubjectPublicKeyInfo::CSubjectPublicKeyInfo(const CSubjectPublicKeyInfo& other) : CXMLSerialization(std::string())
{
    Assign(other);
}

CSubjectPublicKeyInfo& CSubjectPublicKeyInfo::operator=(const CSubjectPublicKeyInfo& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CSubjectPublicKeyInfo::~CSubjectPublicKeyInfo() = default;

void CSubjectPublicKeyInfo::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("SubjectPublicKeyInfo", L"");
    m_algorithm.WriteToXMLTree(node);
    node.GetLastChild()->SetName("Algorithm");
    m_publicKey.WriteToXMLTree(node);
    node.GetLastChild()->SetName("SubjectPublicKey");
    parent.AddChild(node);
}

void CSubjectPublicKeyInfo::Assign(const CSubjectPublicKeyInfo& other)
{
    if (this != &other) {
        Set(other.m_algorithm, other.m_publicKey);
    }
}

const CERT_PUBLIC_KEY_INFO* CSubjectPublicKeyInfo::GetPublicKeyInfo() const { return &m_view; }

void CSubjectPublicKeyInfo::Clear()
{
    m_algorithm.Clear();
    m_publicKey.Clear();
    m_view.Algorithm = *m_algorithm.GetAlgorithmIdentifier();
    m_view.PublicKey = *m_publicKey.GetCryptBitBlob();
}

bool CSubjectPublicKeyInfo::IsEmpty() const { return m_algorithm.IsEmpty() && m_publicKey.IsEmpty(); }

bool CSubjectPublicKeyInfo::IsEqual(const CERT_PUBLIC_KEY_INFO* other, DWORD encodingType) const
{
    return CertComparePublicKeyInfo(encodingType, &m_view, other) != FALSE;
}

DWORD CSubjectPublicKeyInfo::GetPublicKeyLength() const
{
    if (m_view.PublicKey.cbData == 0) {
        TAVI_THROW(CSubjectPublicKeyInfo, CErrorIdSpec(kPublicKeyEmpty, 0));
    }
    return CertGetPublicKeyLength(kEncodingType, &m_view);
}

void CSubjectPublicKeyInfo::Set(const CERT_PUBLIC_KEY_INFO* info)
{
    if (info == nullptr) {
        Clear();
        return;
    }
    // Temporaries first: info may be this object's own view.
    const CAlgId algorithm(&info->Algorithm);
    const CBitBlob publicKey(&info->PublicKey);
    SetAlgorithm(algorithm);
    SetPublicKey(publicKey);
}

void CSubjectPublicKeyInfo::Set(const CAlgId& algorithm, const CBitBlob& publicKey)
{
    SetAlgorithm(algorithm);
    SetPublicKey(publicKey);
}

const CAlgId& CSubjectPublicKeyInfo::GetAlgorithm() const { return m_algorithm; }

void CSubjectPublicKeyInfo::SetAlgorithm(const CAlgId& algorithm)
{
    m_algorithm.Assign(algorithm);
    m_view.Algorithm = *m_algorithm.GetAlgorithmIdentifier();
}

const CBitBlob& CSubjectPublicKeyInfo::GetPublicKey() const { return m_publicKey; }

void CSubjectPublicKeyInfo::SetPublicKey(const CBitBlob& publicKey)
{
    m_publicKey.Assign(publicKey);
    m_view.PublicKey = *m_publicKey.GetCryptBitBlob();
}

CBlob CSubjectPublicKeyInfo::Encode() const
{
    TAVI_TRY
    {
        CBlob encoded;
        CObjCoDec::EncodeObject(X509_PUBLIC_KEY_INFO, &m_view, encoded, 0, kEncodingType);
        return encoded;
    }
    TAVI_CATCH(CSubjectPublicKeyInfo)
}

void CSubjectPublicKeyInfo::Decode(const CBlob& der)
{
    TAVI_TRY
    {
        Clear();
        CBlob decoded;
        CObjCoDec::DecodeObject(X509_PUBLIC_KEY_INFO, der, decoded, 0, kEncodingType);
        Set(reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(decoded.GetData()));
    }
    TAVI_CATCH(CSubjectPublicKeyInfo)
}

} // namespace Tavi::Crypto
