#include "core/openssl/tavi_X509Name.h"

#include "core/base/tavi_charset.h"
#include "core/openssl/tavi_OpenSSLThrow.h"
#include "core/utils/tavi_utils.h"

#include <openssl/asn1.h>

TAVI_SOURCE_FILE("src/crypto/tavi_OpenSSLTypes")

namespace Tavi::Crypto {

namespace {
constexpr int kInvalidHandleState = 1609;

bool IsNumericAttribute(const std::string& oid)
{
    return oid == "1.2.643.3.131.1.1" || oid == "1.2.643.100.1" || oid == "1.2.643.100.5" || oid == "1.2.643.100.3";
}
} // namespace

CX509NameEntry& CX509NameEntry::operator=(const CX509NameEntry& other)
{
    m_strOid = other.m_strOid;
    m_strValue = other.m_strValue;
    m_nSet = other.m_nSet;
    return *this;
}

void CX509NameEntry::Reset(bool create)
{
    X509_NAME_ENTRY_free(m_pEntry);
    m_pEntry = nullptr;
    if (create) {
        m_pEntry = X509_NAME_ENTRY_new();
        if (m_pEntry == nullptr)
            TAVI_THROW_OPENSSL(CX509NameEntry);
    }
}

CX509NameEntry& CX509NameEntry::Build()
{
    Reset(true);
    const std::string utf8 = CIconv::ConvertFromWString(CIconv::m_strWCHAR, CIconv::m_strUTF8, m_strValue);
    const int type = IsNumericAttribute(m_strOid) ? V_ASN1_NUMERICSTRING : MBSTRING_UTF8;
    if (X509_NAME_ENTRY_create_by_txt(&m_pEntry, m_strOid.c_str(), type,
                                      reinterpret_cast<const unsigned char*>(utf8.data()),
                                      static_cast<int>(utf8.size())) == nullptr)
        TAVI_THROW_OPENSSL(CX509NameEntry);
    return *this;
}

CX509Name::CX509Name(const std::wstring& text)
{
    CUtils::StringList parts;
    CUtils::SplitQuoted(text, parts, L",;");
    CUtils::NameValuePairs pairs;
    CUtils::ParseNameValuePairs(parts, pairs, false, false, false);
    for (const auto& [name, value] : pairs)
        m_entries.emplace_back(ToAnsi(name), value);
}

CX509Name::CX509Name(const std::vector<CX509NameEntry>& entries) : m_entries(entries.begin(), entries.end())
{
    Build();
}

CX509Name::CX509Name(const CX509Name& other)
{
    *this = other;
}

CX509Name& CX509Name::operator=(const CX509Name& other)
{
    if (this != &other) {
        m_entries = other.m_entries;
        SetName(other.m_pName, true);
    }
    return *this;
}

int CX509Name::GetEntryCount() const
{
    return m_pName != nullptr ? X509_NAME_entry_count(m_pName) : 0;
}

CX509Name& CX509Name::Build()
{
    Reset(true);
    for (CX509NameEntry& entry : m_entries) {
        entry.Build();
        if (X509_NAME_add_entry(m_pName, entry.Get(), X509_NAME_entry_count(m_pName), entry.GetSet()) == 0)
            TAVI_THROW_OPENSSL(CX509Name);
    }
    return *this;
}

void CX509Name::SetName(X509_NAME* name, bool duplicate)
{
    Reset(false);
    if (name != nullptr && duplicate) {
        m_pName = X509_NAME_dup(name);
        if (m_pName == nullptr)
            TAVI_THROW_OPENSSL(CX509Name);
    } else {
        m_pName = name;
    }
}

CBlob CX509Name::Encode() const
{
    if (m_pName == nullptr)
        TAVI_THROW(CX509Name, CErrorIdSpec(kInvalidHandleState, 2));
    CBlob der;
    if (!detail::EncodeDer(i2d_X509_NAME, static_cast<const X509_NAME*>(m_pName), der))
        TAVI_THROW_OPENSSL(CX509Name);
    return der;
}

void CX509Name::Decode(const CBlob& der)
{
    Reset(false);
    const unsigned char* p = der.GetData();
    m_pName = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.GetSize()));
    if (m_pName == nullptr)
        TAVI_THROW_OPENSSL(CX509Name);
}

void CX509Name::Reset(bool create)
{
    X509_NAME_free(m_pName);
    m_pName = nullptr;
    if (create) {
        m_pName = X509_NAME_new();
        if (m_pName == nullptr)
            TAVI_THROW_OPENSSL(CX509Name);
    }
}

} // namespace Tavi::Crypto
