// CXMLSerialization: the base of every object that reads itself from an XML element and writes
// itself as an element appended to a parent (the PKI value types, certificates, requests,
// profiles). The base operations raise 504: a class that does not override one of them cannot
// be read, or written.
#pragma once

#include "core/xml/tavi_XMLNode.h"

#include <string>

namespace Tavi {

class CXMLSerialization {
public:
    explicit CXMLSerialization(const std::string& tagName = std::string());
    CXMLSerialization(const CXMLSerialization&) = default;
    CXMLSerialization& operator=(const CXMLSerialization&) = default;
    virtual ~CXMLSerialization();

    virtual const std::string& GetTagName() const;
    virtual void SetTagName(const std::string& tagName);
    // Reads the object from the element.
    virtual void ReadFromXML(const CXMLNode& element);
    // Appends the object's element to parent.
    virtual void WriteToXMLTree(CXMLNode& parent) const;

private:
    std::string m_strTagName;
};

} // namespace Tavi
