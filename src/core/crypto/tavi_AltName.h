// Alternative names: CCertAltNameEntry is one GeneralName (CERT_ALT_NAME_ENTRY), CCertAltNameInfo
// the list of them (CERT_ALT_NAME_INFO, X509_ALTERNATE_NAME): the subject and issuer alternative
// names, and the names inside key identifiers, distribution points and access descriptions.
//
// Every kind of GeneralName is held. Other names keep their type OID and the DER of their value;
// X.400 addresses and EDI party names keep the content octets of their element; a directory name
// keeps its DER as it came, so that a decoded name encodes to the same bytes again.
#pragma once

#include "core/crypto/tavi_PKITypes.h"
#include "core/crypto/tavi_certname.h"
#include "core/xml/tavi_XMLSerialization.h"
#include "core/base/tavi_blob.h"
#include "platform/capi/wincrypt.h"

#include <list>
#include <string>
#include <vector>

namespace Tavi::Crypto {

// One GeneralName. The view is kept in step: its choice is the current kind (0 for the empty
// entry) and the union member of that kind points into this object's members.
class CCertAltNameEntry : public CXMLSerialization {
public:
    explicit CCertAltNameEntry(const CERT_ALT_NAME_ENTRY* entry = nullptr);
    CCertAltNameEntry(const std::wstring& text, DWORD choice);
    CCertAltNameEntry(const CCertName& name, DWORD choice);
    // Copies any entry, the empty one included.
    CCertAltNameEntry(const CCertAltNameEntry& other);
    CCertAltNameEntry& operator=(const CCertAltNameEntry& other);
    ~CCertAltNameEntry() override;

    // Appends the element of the current kind; the empty entry raises 507.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Assign(const CCertAltNameEntry& other);
    // Nothing to do: the view is kept in step.
    virtual void BuildView();
    virtual const CERT_ALT_NAME_ENTRY* GetCertAltNameEntry() const;
    virtual void Clear();
    // The display text of the current kind.
    virtual const std::wstring& GetText() const;
    // Choice 8 (IP address), 4 (X.400 address) or 6 (EDI party name); others raise 507.
    virtual void SetBlob(const CCryptBlob& bytes, DWORD choice);
    // Choice 5; others raise 507.
    virtual void SetName(const CCertName& name, DWORD choice);
    // Choices 2, 3, 7 and 9; others raise 507.
    virtual void SetText(const std::wstring& text, DWORD choice);
    // Null clears; choice 0 gives the empty entry; a choice above 9 raises 507.
    virtual void Set(const CERT_ALT_NAME_ENTRY* entry);
    virtual DWORD GetAltNameChoice() const;

    // The getters of a kind raise 508 when the entry is of another kind.
    virtual const std::wstring& GetRfc822Name() const;
    virtual void SetRfc822Name(const std::wstring& text);
    virtual const std::wstring& GetDNSName() const;
    virtual void SetDNSName(const std::wstring& text);
    virtual const CCertName& GetDirectoryName() const;
    virtual void SetDirectoryName(const CCertName& name);
    virtual const std::wstring& GetURL() const;
    virtual void SetURL(const std::wstring& text);
    virtual const CCryptBlob& GetIPAddress() const;
    virtual void SetIPAddress(const CCryptBlob& bytes);
    virtual const std::wstring& GetRegisteredID() const;
    virtual void SetRegisteredID(const std::wstring& text);
    // otherName: the type OID and the DER of the value.
    virtual const std::string& GetOtherNameId() const;
    virtual const CBlob& GetOtherNameValue() const;
    virtual void SetOtherName(const std::string& typeId, const CBlob& value);
    // x400Address and ediPartyName: the content octets of the element.
    virtual const CBlob& GetX400Address() const;
    virtual void SetX400Address(const CBlob& content);
    virtual const CBlob& GetEdiPartyName() const;
    virtual void SetEdiPartyName(const CBlob& content);

    // The DER of the directory name as the view holds it (choice 5).
    const CBlob& GetDirectoryNameDer() const;

private:
    void SetWideName(const std::wstring& text, DWORD choice);
    void SetDirectoryNameDer(const CBlob& der);
    void SetRawValue(const CBlob& content, DWORD choice);
    void CheckChoice(DWORD choice) const;

    std::string m_registeredId;
    std::wstring m_wideName;
    CCertName m_directoryName;
    CBlob m_directoryNameDer;
    CCryptBlob m_ipAddress;
    std::string m_otherNameId;
    CBlob m_rawValue; // otherName value DER, X.400 or EDI content
    CERT_OTHER_NAME m_otherName{};
    std::wstring m_text;
    CERT_ALT_NAME_ENTRY m_entry{};
};

// GeneralNames. The CERT_ALT_NAME_INFO view is built on demand (BuildView) into an array that the
// object owns, holding a copy of each entry's view.
class CCertAltNameInfo : public std::list<CCertAltNameEntry>, public CXMLSerialization {
public:
    explicit CCertAltNameInfo(const CERT_ALT_NAME_INFO* info = nullptr);
    CCertAltNameInfo(const CCertAltNameInfo& other);
    CCertAltNameInfo& operator=(const CCertAltNameInfo& other);
    ~CCertAltNameInfo() override;

    // "GeneralNames" holding each entry's element.
    void WriteToXMLTree(CXMLNode& parent) const override;

    // Copies the entries; the view is not rebuilt.
    virtual void Assign(const CCertAltNameInfo& other);
    virtual void BuildView();
    // The view as last built.
    virtual const CERT_ALT_NAME_INFO* GetCertAltNameInfo() const;
    virtual void Clear();
    // Clears, then appends one entry per structure entry; the view is not built.
    virtual void Set(const CERT_ALT_NAME_INFO* info);
    virtual void Decode(const CBlob& der);
    // DER (X509_ALTERNATE_NAME) of the entries as they are now.
    virtual CBlob Encode() const;

private:
    void ReleaseView();

    std::vector<CERT_ALT_NAME_ENTRY> m_array;
    CERT_ALT_NAME_INFO m_info{};
};

} // namespace Tavi::Crypto
