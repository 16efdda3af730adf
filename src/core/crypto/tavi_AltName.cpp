#include "core/crypto/tavi_AltName.h"

#include "core/crypto/tavi_ObjCoDec.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"

TAVI_SOURCE_FILE("src/crypto/tavi_certname")

namespace Tavi::Crypto {

namespace {
constexpr int kBadChoice = 507;
constexpr int kWrongKind = 508;

CRYPTOAPI_BLOB BlobView(const CBlob& blob)
{
    CRYPTOAPI_BLOB view{};
    view.cbData = static_cast<DWORD>(blob.GetSize());
    view.pbData = blob.empty() ? nullptr : const_cast<BYTE*>(blob.GetData());
    return view;
}

std::wstring HexLine(const CBlob& bytes) { return ToWide(bytes.ToHex(-1, "%02x ", " ")); }

CBlob BlobOf(const CRYPTOAPI_BLOB& blob)
{
    return (blob.cbData != 0 && blob.pbData != nullptr) ? CBlob(blob.pbData, blob.cbData) : CBlob();
}
} // namespace

// ---- CCertAltNameEntry ---------------------------------------------------------------------------------

CCertAltNameEntry::CCertAltNameEntry(const CERT_ALT_NAME_ENTRY* entry) : CXMLSerialization(std::string())
{
    Set(entry);
}

CCertAltNameEntry::CCertAltNameEntry(const std::wstring& text, DWORD choice) : CXMLSerialization(std::string())
{
    SetText(text, choice);
}

CCertAltNameEntry::CCertAltNameEntry(const CCertName& name, DWORD choice) : CXMLSerialization(std::string())
{
    SetName(name, choice);
}

CCertAltNameEntry::CCertAltNameEntry(const CCertAltNameEntry& other) : CXMLSerialization(std::string())
{
    Assign(other);
}

CCertAltNameEntry& CCertAltNameEntry::operator=(const CCertAltNameEntry& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CCertAltNameEntry::~CCertAltNameEntry() = default;

void CCertAltNameEntry::Assign(const CCertAltNameEntry& other)
{
    if (this == &other) {
        return;
    }
    if (other.m_entry.dwAltNameChoice == 0) {
        Clear();
        return;
    }
    if (other.m_entry.dwAltNameChoice == CERT_ALT_NAME_DIRECTORY_NAME) {
        // Take the parsed name as it is and the DER as the other entry holds it.
        m_text = other.m_text;
        m_directoryName = other.m_directoryName;
        SetDirectoryNameDer(other.m_directoryNameDer);
        return;
    }
    Set(&other.m_entry);
}

void CCertAltNameEntry::BuildView() {}

const CERT_ALT_NAME_ENTRY* CCertAltNameEntry::GetCertAltNameEntry() const { return &m_entry; }

void CCertAltNameEntry::Clear()
{
    m_registeredId.clear();
    m_wideName.clear();
    m_directoryName.clear();
    m_directoryNameDer.Clear();
    m_ipAddress.Clear();
    m_otherNameId.clear();
    m_rawValue.Clear();
    m_otherName = CERT_OTHER_NAME{};
    m_text.clear();
    m_entry = CERT_ALT_NAME_ENTRY{};
}

const std::wstring& CCertAltNameEntry::GetText() const { return m_text; }

void CCertAltNameEntry::SetBlob(const CCryptBlob& bytes, DWORD choice)
{
    switch (choice) {
    case CERT_ALT_NAME_IP_ADDRESS:
        SetIPAddress(bytes);
        break;
    case CERT_ALT_NAME_X400_ADDRESS:
        SetX400Address(bytes.GetBlob());
        break;
    case CERT_ALT_NAME_EDI_PARTY_NAME:
        SetEdiPartyName(bytes.GetBlob());
        break;
    default:
        TAVI_THROW(CCertAltNameEntry, CErrorIdSpec(kBadChoice, 0));
    }
}

void CCertAltNameEntry::SetName(const CCertName& name, DWORD choice)
{
    if (choice != CERT_ALT_NAME_DIRECTORY_NAME) {
        TAVI_THROW(CCertAltNameEntry, CErrorIdSpec(kBadChoice, 0));
    }
    SetDirectoryName(name);
}

void CCertAltNameEntry::SetText(const std::wstring& text, DWORD choice)
{
    switch (choice) {
    case CERT_ALT_NAME_RFC822_NAME:
        SetRfc822Name(text);
        break;
    case CERT_ALT_NAME_DNS_NAME:
        SetDNSName(text);
        break;
    case CERT_ALT_NAME_URL:
        SetURL(text);
        break;
    case CERT_ALT_NAME_REGISTERED_ID:
        SetRegisteredID(text);
        break;
    default:
        TAVI_THROW(CCertAltNameEntry, CErrorIdSpec(kBadChoice, 0));
    }
}

void CCertAltNameEntry::Set(const CERT_ALT_NAME_ENTRY* entry)
{
    if (entry == nullptr) {
        Clear();
        return;
    }
    switch (entry->dwAltNameChoice) {
    case 0:
        Clear();
        break;
    case CERT_ALT_NAME_OTHER_NAME:
        if (entry->pOtherName == nullptr) {
            TAVI_THROW(CCertAltNameEntry, CErrorIdSpec(kBadChoice, 0));
        }
        SetOtherName(entry->pOtherName->pszObjId != nullptr ? entry->pOtherName->pszObjId : "",
                     BlobOf(entry->pOtherName->Value));
        break;
    case CERT_ALT_NAME_RFC822_NAME:
    case CERT_ALT_NAME_DNS_NAME:
    case CERT_ALT_NAME_URL:
        // pwszRfc822Name, pwszDNSName and pwszURL share their place in the union.
        SetText(entry->pwszURL != nullptr ? std::wstring(entry->pwszURL) : std::wstring(), entry->dwAltNameChoice);
        break;
    case CERT_ALT_NAME_X400_ADDRESS:
        SetX400Address(BlobOf(entry->X400Address));
        break;
    case CERT_ALT_NAME_DIRECTORY_NAME: {
        const CBlob der = BlobOf(entry->DirectoryName);
        CCertName name(&entry->DirectoryName);
        m_text = name.ToString(CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG);
        m_directoryName = name;
        SetDirectoryNameDer(der);
        break;
    }
    case CERT_ALT_NAME_EDI_PARTY_NAME:
        SetEdiPartyName(BlobOf(entry->EdiPartyName));
        break;
    case CERT_ALT_NAME_IP_ADDRESS:
        SetIPAddress(CCryptBlob(&entry->IPAddress));
        break;
    case CERT_ALT_NAME_REGISTERED_ID:
        SetRegisteredID(ToWide(std::string(entry->pszRegisteredID != nullptr ? entry->pszRegisteredID : "")));
        break;
    default:
        TAVI_THROW(CCertAltNameEntry, CErrorIdSpec(kBadChoice, 0));
    }
}

DWORD CCertAltNameEntry::GetAltNameChoice() const { return m_entry.dwAltNameChoice; }

void CCertAltNameEntry::CheckChoice(DWORD choice) const
{
    if (m_entry.dwAltNameChoice != choice) {
        TAVI_THROW(CCertAltNameEntry, CErrorIdSpec(kWrongKind, 0));
    }
}

void CCertAltNameEntry::SetWideName(const std::wstring& text, DWORD choice)
{
    m_text = text;
    m_wideName = text;
    m_entry = CERT_ALT_NAME_ENTRY{};
    m_entry.dwAltNameChoice = choice;
    m_entry.pwszURL = m_wideName.data();
}

const std::wstring& CCertAltNameEntry::GetRfc822Name() const
{
    CheckChoice(CERT_ALT_NAME_RFC822_NAME);
    return m_text;
}

void CCertAltNameEntry::SetRfc822Name(const std::wstring& text) { SetWideName(text, CERT_ALT_NAME_RFC822_NAME); }

const std::wstring& CCertAltNameEntry::GetDNSName() const
{
    CheckChoice(CERT_ALT_NAME_DNS_NAME);
    return m_text;
}

void CCertAltNameEntry::SetDNSName(const std::wstring& text) { SetWideName(text, CERT_ALT_NAME_DNS_NAME); }

const std::wstring& CCertAltNameEntry::GetURL() const
{
    CheckChoice(CERT_ALT_NAME_URL);
    return m_text;
}

void CCertAltNameEntry::SetURL(const std::wstring& text) { SetWideName(text, CERT_ALT_NAME_URL); }

const CCertName& CCertAltNameEntry::GetDirectoryName() const
{
    CheckChoice(CERT_ALT_NAME_DIRECTORY_NAME);
    return m_directoryName;
}

void CCertAltNameEntry::SetDirectoryName(const CCertName& name)
{
    CCertName copy(name);
    m_text = copy.ToString(CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG);
    m_directoryName = copy;
    SetDirectoryNameDer(BlobOf(*m_directoryName.GetEncoded()));
}

void CCertAltNameEntry::SetDirectoryNameDer(const CBlob& der)
{
    m_directoryNameDer = der;
    m_entry = CERT_ALT_NAME_ENTRY{};
    m_entry.dwAltNameChoice = CERT_ALT_NAME_DIRECTORY_NAME;
    m_entry.DirectoryName = BlobView(m_directoryNameDer);
}

const CBlob& CCertAltNameEntry::GetDirectoryNameDer() const { return m_directoryNameDer; }

const CCryptBlob& CCertAltNameEntry::GetIPAddress() const
{
    CheckChoice(CERT_ALT_NAME_IP_ADDRESS);
    return m_ipAddress;
}

void CCertAltNameEntry::SetIPAddress(const CCryptBlob& bytes)
{
    m_text = HexLine(bytes.GetBlob());
    m_ipAddress.Assign(bytes);
    m_entry = CERT_ALT_NAME_ENTRY{};
    m_entry.dwAltNameChoice = CERT_ALT_NAME_IP_ADDRESS;
    m_entry.IPAddress = *m_ipAddress.GetCryptDataBlob();
}

const std::wstring& CCertAltNameEntry::GetRegisteredID() const
{
    CheckChoice(CERT_ALT_NAME_REGISTERED_ID);
    return m_text;
}

void CCertAltNameEntry::SetRegisteredID(const std::wstring& text)
{
    m_text = text;
    m_registeredId = ToAnsi(text);
    m_entry = CERT_ALT_NAME_ENTRY{};
    m_entry.dwAltNameChoice = CERT_ALT_NAME_REGISTERED_ID;
    m_entry.pszRegisteredID = m_registeredId.data();
}

const std::string& CCertAltNameEntry::GetOtherNameId() const
{
    CheckChoice(CERT_ALT_NAME_OTHER_NAME);
    return m_otherNameId;
}

const CBlob& CCertAltNameEntry::GetOtherNameValue() const
{
    CheckChoice(CERT_ALT_NAME_OTHER_NAME);
    return m_rawValue;
}

void CCertAltNameEntry::SetOtherName(const std::string& typeId, const CBlob& value)
{
    m_text = ToWide(typeId) + L"=" + HexLine(value);
    m_otherNameId = typeId;
    m_rawValue = value;
    m_otherName.pszObjId = m_otherNameId.data();
    m_otherName.Value = BlobView(m_rawValue);
    m_entry = CERT_ALT_NAME_ENTRY{};
    m_entry.dwAltNameChoice = CERT_ALT_NAME_OTHER_NAME;
    m_entry.pOtherName = &m_otherName;
}

void CCertAltNameEntry::SetRawValue(const CBlob& content, DWORD choice)
{
    m_text = HexLine(content);
    m_rawValue = content;
    m_entry = CERT_ALT_NAME_ENTRY{};
    m_entry.dwAltNameChoice = choice;
    // X400Address and EdiPartyName share their place in the union.
    m_entry.X400Address = BlobView(m_rawValue);
}

const CBlob& CCertAltNameEntry::GetX400Address() const
{
    CheckChoice(CERT_ALT_NAME_X400_ADDRESS);
    return m_rawValue;
}

void CCertAltNameEntry::SetX400Address(const CBlob& content) { SetRawValue(content, CERT_ALT_NAME_X400_ADDRESS); }

const CBlob& CCertAltNameEntry::GetEdiPartyName() const
{
    CheckChoice(CERT_ALT_NAME_EDI_PARTY_NAME);
    return m_rawValue;
}

void CCertAltNameEntry::SetEdiPartyName(const CBlob& content)
{
    SetRawValue(content, CERT_ALT_NAME_EDI_PARTY_NAME);
}

void CCertAltNameEntry::WriteToXMLTree(CXMLNode& parent) const
{
    switch (m_entry.dwAltNameChoice) {
    case CERT_ALT_NAME_RFC822_NAME:
        parent.AddChild(CXMLNode("Rfc822Name", m_text));
        break;
    case CERT_ALT_NAME_DNS_NAME:
        parent.AddChild(CXMLNode("DNSName", m_text));
        break;
    case CERT_ALT_NAME_URL:
        parent.AddChild(CXMLNode("UniformResourceIdentifier", m_text));
        break;
    case CERT_ALT_NAME_IP_ADDRESS:
        parent.AddChild(CXMLNode("IPAddress", m_text));
        break;
    case CERT_ALT_NAME_REGISTERED_ID:
        parent.AddChild(CXMLNode("RegisteredID", m_text));
        break;
    case CERT_ALT_NAME_DIRECTORY_NAME:
        m_directoryName.WriteToXMLTree(parent);
        break;
    case CERT_ALT_NAME_OTHER_NAME: {
        CXMLNode node("OtherName", L"");
        node.AddChild(CXMLNode("TypeId", ToWide(m_otherNameId)));
        node.AddChild(CXMLNode("Value", m_rawValue));
        parent.AddChild(node);
        break;
    }
    case CERT_ALT_NAME_X400_ADDRESS:
        parent.AddChild(CXMLNode("X400Address", m_rawValue));
        break;
    case CERT_ALT_NAME_EDI_PARTY_NAME:
        parent.AddChild(CXMLNode("EDIPartyName", m_rawValue));
        break;
    default:
        TAVI_THROW(CCertAltNameEntry, CErrorIdSpec(kBadChoice, 0));
    }
}

// ---- CCertAltNameInfo ------------------------------------------------------------------------------------

CCertAltNameInfo::CCertAltNameInfo(const CERT_ALT_NAME_INFO* info) : CXMLSerialization(std::string())
{
    Set(info);
}

CCertAltNameInfo::CCertAltNameInfo(const CCertAltNameInfo& other)
    : std::list<CCertAltNameEntry>(), CXMLSerialization(std::string())
{
    Assign(other);
}

CCertAltNameInfo& CCertAltNameInfo::operator=(const CCertAltNameInfo& other)
{
    if (this != &other) {
        CXMLSerialization::operator=(other);
        Assign(other);
    }
    return *this;
}

CCertAltNameInfo::~CCertAltNameInfo() = default;

void CCertAltNameInfo::Assign(const CCertAltNameInfo& other)
{
    if (this != &other) {
        // The old view would point at entries that change now: it is released, not rebuilt.
        ReleaseView();
        std::list<CCertAltNameEntry>::operator=(other);
    }
}

void CCertAltNameInfo::ReleaseView()
{
    m_array.clear();
    m_array.shrink_to_fit();
    m_info = CERT_ALT_NAME_INFO{};
}

void CCertAltNameInfo::BuildView()
{
    ReleaseView();
    if (empty()) {
        return;
    }
    m_array.reserve(size());
    for (const CCertAltNameEntry& entry : *this) {
        m_array.push_back(*entry.GetCertAltNameEntry());
    }
    m_info.cAltEntry = static_cast<DWORD>(m_array.size());
    m_info.rgAltEntry = m_array.data();
}

const CERT_ALT_NAME_INFO* CCertAltNameInfo::GetCertAltNameInfo() const { return &m_info; }

void CCertAltNameInfo::Clear()
{
    clear();
    ReleaseView();
}

void CCertAltNameInfo::Set(const CERT_ALT_NAME_INFO* info)
{
    Clear();
    if (info == nullptr || info->rgAltEntry == nullptr) {
        return;
    }
    for (DWORD i = 0; i < info->cAltEntry; ++i) {
        emplace_back(&info->rgAltEntry[i]);
    }
}

void CCertAltNameInfo::Decode(const CBlob& der)
{
    CBlob decoded;
    CObjCoDec::DecodeObject(X509_ALTERNATE_NAME, der, decoded);
    Set(reinterpret_cast<const CERT_ALT_NAME_INFO*>(decoded.GetData()));
}

CBlob CCertAltNameInfo::Encode() const
{
    std::vector<CERT_ALT_NAME_ENTRY> entries;
    for (const CCertAltNameEntry& entry : *this) {
        entries.push_back(*entry.GetCertAltNameEntry());
    }
    CERT_ALT_NAME_INFO info{};
    info.cAltEntry = static_cast<DWORD>(entries.size());
    info.rgAltEntry = entries.empty() ? nullptr : entries.data();
    CBlob encoded;
    CObjCoDec::EncodeObject(X509_ALTERNATE_NAME, &info, encoded);
    return encoded;
}

void CCertAltNameInfo::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode node("GeneralNames", L"");
    for (const CCertAltNameEntry& entry : *this) {
        entry.WriteToXMLTree(node);
    }
    parent.AddChild(node);
}

} // namespace Tavi::Crypto
