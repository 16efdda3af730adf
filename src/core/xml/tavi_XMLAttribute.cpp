#include "core/xml/tavi_XMLAttribute.h"

#include "core/xml/tavi_XMLText.h"
#include "core/base/tavi_exception.h"

TAVI_SOURCE_FILE("src/tavi_XML")

namespace Tavi {

namespace {

// Constructors take a name that is not empty.
const std::string& CheckedName(const std::string& name)
{
    if (name.empty())
        TAVI_THROW(CXMLAttribute, CErrorIdSpec(32000, 0));
    return name;
}

} // namespace

CXMLAttribute::CXMLAttribute(const std::string& name, const std::wstring& value)
{
    SetName(CheckedName(name));
    SetValue(value);
}

CXMLAttribute::CXMLAttribute(const std::string& name, const char* value)
{
    SetName(CheckedName(name));
    SetValue(value);
}

CXMLAttribute::CXMLAttribute(const std::string& name, const wchar_t* value)
{
    SetName(CheckedName(name));
    SetValue(value);
}

CXMLAttribute::CXMLAttribute(const std::string& name, const CBlob& value)
{
    SetName(CheckedName(name));
    SetValue(value);
}

CXMLAttribute::CXMLAttribute(const std::string& name, unsigned long value)
{
    SetName(CheckedName(name));
    SetValue(value);
}

CXMLAttribute::CXMLAttribute(const std::string& name, unsigned int value)
    : CXMLAttribute(name, static_cast<unsigned long>(value))
{
}

CXMLAttribute::CXMLAttribute(const std::string& name, int value)
{
    SetName(CheckedName(name));
    SetValue(value);
}

CXMLAttribute::CXMLAttribute(const std::string& name, bool value)
{
    SetName(CheckedName(name));
    SetValue(value);
}

CXMLAttribute::~CXMLAttribute() = default;

bool CXMLAttribute::operator==(const CXMLAttribute& other) const
{
    return m_strName == other.m_strName && m_strValue == other.m_strValue;
}

bool CXMLAttribute::operator!=(const CXMLAttribute& other) const { return !(*this == other); }

const std::string& CXMLAttribute::GetName() const { return m_strName; }

void CXMLAttribute::SetName(const std::string& name)
{
    std::string ansi = XmlText::AnsiName(name);
    m_strName = name;
    m_strAnsiName.swap(ansi);
}

bool& CXMLAttribute::GetValue(bool& out) const { return XmlText::ToBool(m_strValue, out); }

unsigned long& CXMLAttribute::GetValue(unsigned long& out, unsigned long minimum, unsigned long maximum) const
{
    return XmlText::ToULong(m_strValue, out, minimum, maximum);
}

unsigned int& CXMLAttribute::GetValue(unsigned int& out, unsigned int minimum, unsigned int maximum) const
{
    return XmlText::ToUInt(m_strValue, out, minimum, maximum);
}

int& CXMLAttribute::GetValue(int& out, int minimum, int maximum) const
{
    return XmlText::ToInt(m_strValue, out, minimum, maximum);
}

CBlob& CXMLAttribute::GetValue(CBlob& out, bool allowEmpty) const
{
    return XmlText::ToBlob(m_strValue, out, allowEmpty);
}

std::wstring& CXMLAttribute::GetValue(std::wstring& out) const
{
    out = m_strValue;
    return out;
}

const std::wstring& CXMLAttribute::GetValue() const { return m_strValue; }

void CXMLAttribute::SetValue(bool value) { m_strValue = XmlText::FromBool(value); }
void CXMLAttribute::SetValue(unsigned long value) { m_strValue = XmlText::FromULong(value); }
void CXMLAttribute::SetValue(int value) { m_strValue = XmlText::FromInt(value); }
void CXMLAttribute::SetValue(const CBlob& value) { m_strValue = XmlText::FromBlob(value); }
void CXMLAttribute::SetValue(const wchar_t* value) { m_strValue = XmlText::FromWide(value); }
void CXMLAttribute::SetValue(const char* value) { m_strValue = XmlText::FromNarrow(value); }
void CXMLAttribute::SetValue(const std::wstring& value) { m_strValue = value; }

} // namespace Tavi
