// Distinguished names as flat, ordered attribute lists.
//
// - The RDN alias tables: CRDNAlias2OID (short names such as "CN", "INN" or "ИНН" to OIDs, letter
//   case ignored) and CRDNOID2Alias (OID to the alias CertNameToStr-style texts use), with
//   RdnAliasToOid and OidToRdnAlias.
// - The table of RDN value types (code, CryptoAPI CERT_RDN_* type, charset, type name) and the
//   table of known attributes (id, OID, default value-type code).
// - CRDNEntry: one attribute (OID, value-type code, value bytes).
// - CRDNSequence: the entries in the order of the encoding, the first entry being the first
//   attribute of the first RDN. The list is flat: an RDN of several attributes (a multi-valued
//   RDN) becomes that many entries, the second and later of them marked as belonging to the RDN
//   of the entry before them, so that Encode writes the RDN back as it was (a certificate's
//   issuer name must keep its bytes to match its issuer).
//
// Value bytes are held as the X509_NAME codec of the capi layer gives them: the 8-bit string
// types (Printable, IA5, Numeric, T61) hold the raw octets, BMPString and UTF8String hold
// UTF-16LE, UniversalString 32-bit little-endian code points, EncodedBlob the DER of the value.
// The charset of each type (RdnValueTypeCharset) names exactly that representation. Codes 9 to
// 13 (OctetString, VideotexString, GraphicString, VisibleString, GeneralString) keep those
// types of decoded names, so that they encode back to the same bytes.
//
// XML: <RDNSequence><RDNEntry><OID>2.5.4.3</OID><Type>PrintableString</Type><Value>text</Value>
// </RDNEntry>...</RDNSequence>, children taken by name; "InPreviousRDN" ("True") marks a further
// attribute of a multi-valued RDN. The value is text for the string types and hexadecimal for
// EncodedBlob, OctetString and the any type. An entry without "Type" (older files) is read as the
// any type with its text as UTF-8, which the encoder writes in the type it chooses for the
// attribute.
#pragma once

#include "core/xml/tavi_XMLSerialization.h"
#include "core/base/tavi_blob.h"
#include "platform/capi/wincrypt.h"

#include <map>
#include <string>
#include <vector>

namespace Tavi::Crypto {

// Letter-case-insensitive comparison of wide keys (fixed C.UTF-8 rules).
struct CRDNAliasLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// Alias -> dotted OID; filled once at load, read-only afterwards.
class CRDNAlias2OID : public std::map<std::wstring, std::string, CRDNAliasLess> {
public:
    CRDNAlias2OID();
};
// Dotted OID (exact) -> alias; filled once at load, read-only afterwards.
class CRDNOID2Alias : public std::map<std::wstring, std::wstring> {
public:
    CRDNOID2Alias();
};

// The module-wide tables.
const CRDNAlias2OID& RdnAlias2OidTable();
const CRDNOID2Alias& RdnOid2AliasTable();

// Value-type codes (indices into the value-type table).
enum RdnValueTypeCode : int {
    RDN_VT_ANY = 0,
    RDN_VT_PRINTABLE = 1,
    RDN_VT_IA5 = 2,
    RDN_VT_BMP = 3,
    RDN_VT_UTF8 = 4,
    RDN_VT_NUMERIC = 5,
    RDN_VT_T61 = 6,
    RDN_VT_UNIVERSAL = 7,
    RDN_VT_ENCODED_BLOB = 8,
    RDN_VT_OCTET = 9,
    RDN_VT_VIDEOTEX = 10,
    RDN_VT_GRAPHIC = 11,
    RDN_VT_VISIBLE = 12,
    RDN_VT_GENERAL = 13,
};

// Known-attribute ids.
enum RdnAttributeId : int {
    RDN_ATTR_CN = 1,
    RDN_ATTR_L = 2,
    RDN_ATTR_O = 3,
    RDN_ATTR_OU = 4,
    RDN_ATTR_E = 5,
    RDN_ATTR_C = 6,
    RDN_ATTR_S = 7,
    RDN_ATTR_SA = 8,
    RDN_ATTR_T = 9,
    RDN_ATTR_G = 10,
    RDN_ATTR_I = 11,
    RDN_ATTR_SN = 12,
    RDN_ATTR_DC = 13,
    RDN_ATTR_INN = 14,
    RDN_ATTR_OGRN = 15,
    RDN_ATTR_OGRNIP = 16,
    RDN_ATTR_SNILS = 17,
};

// The alias's OID; an unknown alias gives the alias itself (as narrow text) when allowUnknown,
// else raises 1168 (kind 2) as CExceptionImplEx<CRDNAlias2OID>.
std::string RdnAliasToOid(const std::wstring& alias, bool allowUnknown);
// The OID's alias; an unknown OID gives the OID itself when allowUnknown, else raises 1168
// (kind 2) as CExceptionImplEx<CRDNOID2Alias>.
std::wstring OidToRdnAlias(const std::wstring& oid, bool allowUnknown);
std::wstring OidToRdnAlias(const std::string& oid, bool allowUnknown);

DWORD RdnValueTypeToCertRdnType(int code);          // 0 for an unknown code
int CertRdnTypeToRdnValueType(DWORD certRdnType);   // 0 for a type not in the table
std::wstring RdnValueTypeCharset(int code);         // empty for an unknown code
std::wstring RdnValueTypeName(int code);            // empty for an unknown code
int RdnValueTypeFromName(const std::wstring& name); // exact, case-sensitive; 0 when none
int RdnAttributeValueType(int id);                  // 0 for an unknown id
std::string RdnAttributeOid(int id);                // empty for an unknown id
int RdnAttributeFromOid(const std::string& oid);    // 0 when the OID is not in the table

// The value bytes of text in the representation of a value-type code, and back. For the any
// type and EncodedBlob the text is the bytes in hexadecimal ("%02x " per byte, 16 to a line).
// Charset failures raise CIconv's errors.
CBlob RdnValueFromText(int code, const std::wstring& text);
std::wstring RdnValueToText(int code, const CBlob& value);

class CRDNEntry : public CXMLSerialization {
public:
    explicit CRDNEntry(const CERT_RDN* rdn = nullptr);
    CRDNEntry(const CRDNEntry& other);
    CRDNEntry& operator=(const CRDNEntry& other);
    ~CRDNEntry() override;

    // Reads "RDNEntry": "OID", "Type" and "Value" are taken by name, in any order.
    void ReadFromXML(const CXMLNode& element) override;
    // Appends "RDNEntry" with "OID", "Type" and "Value".
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Clear();
    // The first attribute of the RDN (null or an RDN without attributes gives the empty entry).
    virtual void Set(const CERT_RDN* rdn);
    virtual void SetOid(const std::string& oid);
    virtual const std::string& GetOid() const;
    virtual void SetType(int code);
    virtual int GetType() const;
    virtual void SetValue(const CBlob& value);
    virtual const CBlob& GetValue() const;
    // True when the entry is a further attribute of the RDN of the entry before it.
    void SetInPreviousRdn(bool inPrevious) { m_inPreviousRdn = inPrevious; }
    bool IsInPreviousRdn() const { return m_inPreviousRdn; }

    bool operator==(const CRDNEntry& other) const;
    bool operator!=(const CRDNEntry& other) const { return !(*this == other); }

private:
    std::string m_oid;
    int m_type = 0;
    CBlob m_value;
    bool m_inPreviousRdn = false;
};

class CRDNSequence : public std::vector<CRDNEntry>, public CXMLSerialization {
public:
    explicit CRDNSequence(const CERT_NAME_BLOB* name = nullptr);
    explicit CRDNSequence(const CERT_NAME_INFO* info);
    explicit CRDNSequence(const CBlob& der);
    CRDNSequence(const CRDNSequence& other);
    CRDNSequence& operator=(const CRDNSequence& other);
    ~CRDNSequence() override;

    // Reads "RDNSequence": every "RDNEntry" child in document order.
    void ReadFromXML(const CXMLNode& element) override;
    // Appends "RDNSequence" with one "RDNEntry" per entry.
    void WriteToXMLTree(CXMLNode& parent) const override;

    // Encodes the entries and keeps the DER; the blob points into this object and stays valid
    // until the next GetEncoded, an assignment to the object or its destruction.
    virtual const CERT_NAME_BLOB* GetEncoded();
    virtual CRDNSequence& SetEncoded(const CBlob& der);
    virtual void Set(const CERT_NAME_INFO* info);
    virtual CRDNSequence& Set(const CERT_NAME_BLOB* name);
    // X509_NAME DER of the entries: one RDN per entry, the entries marked as in the previous RDN
    // joined to it.
    virtual CBlob Encode() const;
    // Replaces the entries with the decoded name; bad DER raises the decoder's error and leaves
    // the entries as they were.
    virtual void Decode(const CBlob& der);

    // Moves entries of the known NumericString attributes (INN, OGRN, OGRNIP, SNILS) with a
    // non-zero type to NumericString.
    void EnforceNumericTypes();

private:
    CBlob m_encoded;
    CERT_NAME_BLOB m_encodedView{0, nullptr};
};

} // namespace Tavi::Crypto
