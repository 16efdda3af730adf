// CX509Name: the holder of an OpenSSL X509_NAME built from an ordered list of name entries
// (OID, text value, and the set field of X509_NAME_add_entry: 0 for a new RDN, -1 to join the
// previous one). The personal identifiers of qualified certificates (INN, OGRN, OGRNIP, SNILS)
// get NumericString, the country PrintableString, every other value UTF8String.
#pragma once

#include "core/base/tavi_blob.h"

#include <string>
#include <vector>

struct X509_name_st;

namespace Tavi::Crypto {

struct CX509NameEntry {
    std::string m_oid;
    std::wstring m_value;
    int m_set = 0;
};

class CX509Name {
public:
    CX509Name();
    // Failures are CExceptionImplEx<CX509Name> with the OpenSSL error text (kind 4).
    explicit CX509Name(const std::vector<CX509NameEntry>& entries);
    CX509Name(const CX509Name& other);
    CX509Name& operator=(const CX509Name& other);
    virtual ~CX509Name();

    X509_name_st* Get() const { return m_name; }
    int GetEntryCount() const;
    void Encode(CBlob& out) const;

private:
    X509_name_st* m_name = nullptr;
};

} // namespace Tavi::Crypto
