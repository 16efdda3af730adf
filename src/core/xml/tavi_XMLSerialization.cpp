#include "core/xml/tavi_XMLSerialization.h"

#include "core/base/tavi_exception.h"

TAVI_SOURCE_FILE("src/tavi_XML")

namespace Tavi {

CXMLSerialization::CXMLSerialization(const std::string& tagName) : m_strTagName(tagName) {}

CXMLSerialization::~CXMLSerialization() = default;

const std::string& CXMLSerialization::GetTagName() const { return m_strTagName; }

void CXMLSerialization::SetTagName(const std::string& tagName) { m_strTagName = tagName; }

void CXMLSerialization::ReadFromXML(const CXMLNode& /*element*/)
{
    TAVI_THROW(CXMLSerialization, CErrorIdSpec(504, 0));
}

void CXMLSerialization::WriteToXMLTree(CXMLNode& /*parent*/) const
{
    TAVI_THROW(CXMLSerialization, CErrorIdSpec(504, 0));
}

} // namespace Tavi
