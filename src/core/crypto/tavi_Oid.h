// COid: one object identifier with the friendly name users see for it. COids: a dictionary of
// such pairs keyed by the dotted OID (byte-wise order, so 1.2.10 sorts before 1.2.9); it is the
// in-memory and XML form of the OID lists the system keeps (typed dictionaries, the default
// dictionary of the settings helpers).
//
// XML: <OIDs><OID><Value>1.2.3</Value><FriendlyName>name</FriendlyName></OID>...</OIDs>. A list
// is read from "OIDs", "OIDsDictionary" or "EKU" and always written as "OIDs".
//
// Failures: CExceptionImplEx<COid> 459 (element not "OID"), CExceptionImplEx<COids> 458 (OID
// already present and not allowed), 597 (list element of another name).
#pragma once

#include "core/xml/tavi_XMLSerialization.h"

#include <map>
#include <string>

namespace Tavi::Crypto {

class COid : public CXMLSerialization {
public:
    explicit COid(const std::string& oid = std::string(), const std::wstring& friendlyName = std::wstring());
    COid(const COid&) = default;
    COid& operator=(const COid&) = default;
    ~COid() override;

    // Reads "OID" with its "Value" and "FriendlyName" children (the last of each name counts).
    void ReadFromXML(const CXMLNode& element) override;
    // Appends "OID" with both children, also when they are empty.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Clear();
    virtual const std::string& GetOid() const;
    virtual const std::wstring& GetName() const;
    virtual void SetOid(const std::string& oid);
    virtual void SetName(const std::wstring& friendlyName);

private:
    std::string m_oid;
    std::wstring m_friendlyName;
};

class COids : public std::map<std::string, std::wstring>, public CXMLSerialization {
public:
    COids();
    COids(const COids&) = default;
    COids& operator=(const COids&) = default;
    ~COids() override;

    // Clears, then adds every "OID" child in document order; the first occurrence of an OID wins.
    void ReadFromXML(const CXMLNode& element) override;
    // Appends "OIDs" with one "OID" child per entry, in key order.
    void WriteToXMLTree(CXMLNode& parent) const override;

    virtual void Clear();
    // Adds (OID, friendly name). Without allowExisting a present OID raises 458; with it the
    // entry already there keeps its name.
    virtual void Add(const COid& oid, bool allowExisting);
};

} // namespace Tavi::Crypto
