// Names on the OpenSSL side: CX509NameEntry (attribute type text and UTF-16 value, built into an
// X509_NAME_ENTRY) and CX509Name (entries in RDN order, built into an X509_NAME, or a name taken
// over, duplicated or decoded). The Russian registration numbers (INN, OGRN, OGRNIP, SNILS) are
// written as NumericString; other values as UTF-8 text, OpenSSL choosing the string type. An
// entry's set field joins it to the previous RDN (-1) instead of starting a new one (0).
#pragma once

#include "core/base/tavi_blob.h"

#include <list>
#include <string>
#include <vector>

#include <openssl/x509.h>

namespace Tavi::Crypto {

class CX509NameEntry {
public:
    CX509NameEntry() = default;
    CX509NameEntry(const std::string& oid, const std::wstring& value, int set = 0)
        : m_strOid(oid), m_strValue(value), m_nSet(set)
    {
    }
    // Copies the texts and the set field only: the copy has no OpenSSL entry until its own Build.
    CX509NameEntry(const CX509NameEntry& other)
        : m_strOid(other.m_strOid), m_strValue(other.m_strValue), m_nSet(other.m_nSet)
    {
    }
    CX509NameEntry& operator=(const CX509NameEntry& other);
    ~CX509NameEntry() { Reset(false); }

    const std::string& GetOid() const { return m_strOid; }
    void SetOid(const std::string& oid) { m_strOid = oid; }
    const std::wstring& GetValue() const { return m_strValue; }
    void SetValue(const std::wstring& value) { m_strValue = value; }
    int GetSet() const { return m_nSet; }
    void Reset(bool create);
    CX509NameEntry& Build();
    X509_NAME_ENTRY* Get() const { return m_pEntry; }

private:
    std::string m_strOid;
    std::wstring m_strValue;
    int m_nSet = 0;
    X509_NAME_ENTRY* m_pEntry = nullptr;
};

class CX509Name {
public:
    CX509Name() = default;
    CX509Name(X509_NAME* name, bool duplicate) { SetName(name, duplicate); }
    // Entries from "type=value" parts separated by ',' or ';' (quoted values kept as written).
    explicit CX509Name(const std::wstring& text);
    explicit CX509Name(const std::list<CX509NameEntry>& entries) : m_entries(entries) {}
    // The entries, built at once.
    explicit CX509Name(const std::vector<CX509NameEntry>& entries);
    // Copies the entries and a duplicate of the built name.
    CX509Name(const CX509Name& other);
    CX509Name& operator=(const CX509Name& other);
    ~CX509Name() { Reset(false); }

    void SetEntries(const std::list<CX509NameEntry>& entries) { m_entries = entries; }
    const std::list<CX509NameEntry>& GetEntries() const { return m_entries; }
    // One RDN per entry, in list order.
    CX509Name& Build();
    X509_NAME* Get() const { return m_pName; }
    void SetName(X509_NAME* name, bool duplicate);
    CBlob Encode() const;
    void Encode(CBlob& out) const { out = Encode(); }
    void Decode(const CBlob& der);
    // Entries of the built name (0 without one).
    int GetEntryCount() const;
    void Reset(bool create);

private:
    std::list<CX509NameEntry> m_entries;
    X509_NAME* m_pName = nullptr;
};

} // namespace Tavi::Crypto
