// CCertName: the distinguished name of the system (subjects and issuers, directory names). An
// RDN sequence with conversion from and to the name texts of CertStrToNameW/CertNameToStrW,
// reading and writing one attribute by its known-attribute id as text, and its own XML element
// "DirectoryName" around the sequence's "RDNSequence".
#pragma once

#include "core/crypto/tavi_RDNSequence.h"

#include <map>
#include <string>

namespace Tavi::Crypto {

class CCertName : public CRDNSequence {
public:
    explicit CCertName(const CERT_NAME_BLOB* name = nullptr);
    explicit CCertName(const CBlob& der);
    CCertName(const std::wstring& text, DWORD strType);
    CCertName(const CCertName& other);
    CCertName& operator=(const CCertName& other);
    ~CCertName() override;

    // Reads the entries from the "RDNSequence" child of element (whatever the element's name);
    // without that child the name is empty.
    void ReadFromXML(const CXMLNode& element) override;
    // Appends "DirectoryName" holding the "RDNSequence".
    void WriteToXMLTree(CXMLNode& parent) const override;

    CCertName& SetEncoded(const CBlob& der) override;
    using CRDNSequence::Set;
    CCertName& Set(const CERT_NAME_BLOB* name) override;

    // SetString, then the name.
    virtual CCertName& FromString(const std::wstring& text, DWORD strType);
    // Replaces the name by a copy of other.
    virtual CCertName& Assign(const CCertName& other);
    // Sets the attribute (known-attribute id) to text in its default value type; replaces the
    // first entry of that OID or appends a new one.
    virtual void SetAttributeValue(const std::wstring& text, int id);
    // The text of the first entry of the attribute, read in that entry's own value type; an
    // empty text when the name has none.
    virtual const std::wstring& GetAttributeValue(int id);
    // The entries become the name that CertStrToNameW makes of text (string type and flags as
    // CertStrToNameW takes them).
    virtual void SetString(const std::wstring& text, DWORD strType);
    // The name's text as CertNameToStrW writes it; the X.500 form is rebuilt as "key=value"
    // pairs joined with ", ", without "OID." prefixes.
    virtual std::wstring ToString(DWORD strType);

private:
    // Texts handed out by GetAttributeValue, by OID; refreshed on every call, so a reference
    // always shows the current value once asked again.
    std::map<std::string, std::wstring> m_valueCache;
};

} // namespace Tavi::Crypto
