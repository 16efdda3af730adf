#include "core/xml/tavi_XMLNode.h"

#include "core/xml/tavi_XMLText.h"
#include "core/base/tavi_exception.h"

#include <algorithm>
#include <memory>

TAVI_SOURCE_FILE("src/tavi_XML")

namespace Tavi {

// ---- Construction and copies -----------------------------------------------------------------

CXMLNode::CXMLNode(const CXMLNode& other) { *this = other; }

CXMLNode::CXMLNode(const std::string& name, const std::wstring& value)
{
    SetName(name);
    SetValue(value);
}

CXMLNode::CXMLNode(const std::string& name, const char* value)
{
    SetName(name);
    SetValue(value);
}

CXMLNode::CXMLNode(const std::string& name, const wchar_t* value)
{
    SetName(name);
    SetValue(value);
}

CXMLNode::CXMLNode(const std::string& name, const CBlob& value)
{
    SetName(name);
    SetValue(value);
}

CXMLNode::CXMLNode(const std::string& name, unsigned long value)
{
    SetName(name);
    SetValue(value);
}

CXMLNode::CXMLNode(const std::string& name, unsigned int value) : CXMLNode(name, static_cast<unsigned long>(value)) {}

CXMLNode::CXMLNode(const std::string& name, int value)
{
    SetName(name);
    SetValue(value);
}

CXMLNode::CXMLNode(const std::string& name, bool value)
{
    SetName(name);
    SetValue(value);
}

CXMLNode::~CXMLNode() { DeleteChildren(); }

void CXMLNode::DeleteChildren()
{
    for (CXMLNode* child : m_children)
        delete child;
    m_children.clear();
}

CXMLNode* CXMLNode::Clone() const { return new CXMLNode(*this); }

CXMLNode& CXMLNode::operator=(const CXMLNode& other)
{
    if (this == &other)
        return *this;
    // Clone the other node's children before deleting our own: the other node may lie inside
    // this tree. A failed clone leaves this node unchanged.
    std::vector<std::unique_ptr<CXMLNode>> clones;
    clones.reserve(other.m_children.size());
    for (const CXMLNode* child : other.m_children)
        clones.emplace_back(child->Clone());
    std::vector<CXMLNode*> children;
    children.reserve(clones.size());
    std::vector<CXMLAttribute> attributes(other.m_attributes);
    std::string name(other.m_strName);
    std::string ansiName(other.m_strAnsiName);
    std::wstring value(other.m_strValue);
    const std::int32_t tag = other.m_nTag;
    const bool cdata = other.m_bCData;

    for (auto& clone : clones)
        children.push_back(clone.release());
    DeleteChildren();
    m_children.swap(children);
    m_strName.swap(name);
    m_strAnsiName.swap(ansiName);
    m_strValue.swap(value);
    m_attributes.swap(attributes);
    m_nTag = tag;
    m_bCData = cdata;
    return *this;
}

bool CXMLNode::operator==(const CXMLNode& other) const
{
    if (m_strName != other.m_strName || m_strValue != other.m_strValue)
        return false;
    if (m_nTag != other.m_nTag)
        return false;
    return m_bCData == other.m_bCData && m_children == other.m_children && m_attributes == other.m_attributes;
}

bool CXMLNode::operator!=(const CXMLNode& other) const { return !(*this == other); }

bool CXMLNode::IsEmpty() const { return *this == CXMLNode(); }

bool CXMLNode::IsLeaf() const { return m_children.empty(); }

// ---- Name and value --------------------------------------------------------------------------

void CXMLNode::SetName(const std::string& name)
{
    if (name.empty())
        TAVI_THROW(CXMLNode, CErrorIdSpec(32000, 0));
    std::string ansi = XmlText::AnsiName(name);
    m_strName = name;
    m_strAnsiName.swap(ansi);
}

const std::string& CXMLNode::GetName() const { return m_strName; }
const std::string& CXMLNode::GetAnsiName() const { return m_strAnsiName; }

void CXMLNode::SetValue(bool value) { m_strValue = XmlText::FromBool(value); }
void CXMLNode::SetValue(unsigned long value) { m_strValue = XmlText::FromULong(value); }
void CXMLNode::SetValue(long value) { m_strValue = XmlText::FromLong(value); }
void CXMLNode::SetValue(int value) { m_strValue = XmlText::FromInt(value); }
void CXMLNode::SetValue(const CBlob& value) { m_strValue = XmlText::FromBlob(value); }
void CXMLNode::SetValue(const wchar_t* value) { m_strValue = XmlText::FromWide(value); }
void CXMLNode::SetValue(const char* value) { m_strValue = XmlText::FromNarrow(value); }
void CXMLNode::SetValue(const std::wstring& value) { m_strValue = value; }

bool& CXMLNode::GetValue(bool& out) const { return XmlText::ToBool(m_strValue, out); }

unsigned long& CXMLNode::GetValue(unsigned long& out, unsigned long minimum, unsigned long maximum) const
{
    return XmlText::ToULong(m_strValue, out, minimum, maximum);
}

unsigned int& CXMLNode::GetValue(unsigned int& out, unsigned int minimum, unsigned int maximum) const
{
    return XmlText::ToUInt(m_strValue, out, minimum, maximum);
}

long& CXMLNode::GetValue(long& out, long minimum, long maximum) const
{
    return XmlText::ToLong(m_strValue, out, minimum, maximum);
}

int& CXMLNode::GetValue(int& out, int minimum, int maximum) const
{
    return XmlText::ToInt(m_strValue, out, minimum, maximum);
}

CBlob& CXMLNode::GetValue(CBlob& out, bool allowEmpty) const { return XmlText::ToBlob(m_strValue, out, allowEmpty); }

std::wstring& CXMLNode::GetValue(std::wstring& out) const
{
    out = m_strValue;
    return out;
}

const std::wstring& CXMLNode::GetValue() const { return m_strValue; }

bool CXMLNode::IsCData() const { return m_bCData; }
void CXMLNode::SetCData(bool cdata) { m_bCData = cdata; }

// ---- Paths -----------------------------------------------------------------------------------

CXMLNode* CXMLNode::FindPath(const std::vector<std::string>& names, size_t index)
{
    if (index > names.size())
        return nullptr;
    if (index == names.size())
        return this;
    const std::string& name = names[index];
    for (CXMLNode* child : m_children) {
        if (child->m_strName == name)
            return child->FindPath(names, index + 1); // only the first match is followed
    }
    return nullptr;
}

CXMLNode* CXMLNode::FindByPath(const std::string& path)
{
    // Every run up to the next '/' is a name, empty runs included; a trailing '/' adds nothing.
    std::vector<std::string> names;
    size_t start = 0;
    while (start < path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        names.emplace_back(path, start, slash - start);
        start = slash + 1;
    }
    if (names.empty())
        return nullptr;
    return FindPath(names, 0);
}

const CXMLNode* CXMLNode::FindByPath(const std::string& path) const
{
    return const_cast<CXMLNode*>(this)->FindByPath(path);
}

// ---- Children --------------------------------------------------------------------------------

int CXMLNode::GetChildCount() const { return static_cast<int>(m_children.size()); }

const CXMLNode* CXMLNode::GetChild(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_children.size())
        TAVI_THROW(CXMLNode, CErrorIdSpec(444, 0));
    return m_children[static_cast<size_t>(index)];
}

CXMLNode* CXMLNode::GetChild(int index)
{
    return const_cast<CXMLNode*>(static_cast<const CXMLNode*>(this)->GetChild(index));
}

const CXMLNode* CXMLNode::GetLastChild() const
{
    if (m_children.empty())
        TAVI_THROW(CXMLNode, CErrorIdSpec(444, 0));
    return m_children.back();
}

CXMLNode* CXMLNode::GetLastChild()
{
    return const_cast<CXMLNode*>(static_cast<const CXMLNode*>(this)->GetLastChild());
}

CXMLNode* CXMLNode::AddChild(const CXMLNode& node)
{
    std::unique_ptr<CXMLNode> clone(node.Clone());
    m_children.push_back(clone.get());
    return clone.release(); // now owned by m_children
}

void CXMLNode::RemoveChild(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_children.size())
        TAVI_THROW(CXMLNode, CErrorIdSpec(32000, 0));
    CXMLNode* child = m_children[static_cast<size_t>(index)];
    m_children.erase(m_children.begin() + index);
    delete child;
}

void CXMLNode::RemoveChild(const CXMLNode* node)
{
    auto it = std::find(m_children.begin(), m_children.end(), node);
    if (!node || it == m_children.end())
        TAVI_THROW(CXMLNode, CErrorIdSpec(32000, 0));
    CXMLNode* child = *it;
    m_children.erase(it);
    delete child;
}

const std::vector<CXMLNode*>& CXMLNode::GetChildren() const { return m_children; }
std::vector<CXMLNode*>& CXMLNode::GetChildren() { return m_children; }

void CXMLNode::SetAttributes(const std::vector<CXMLAttribute>& attributes) { m_attributes = attributes; }
std::vector<CXMLAttribute>& CXMLNode::GetAttributes() { return m_attributes; }

// ---- Layout nodes ----------------------------------------------------------------------------

CXMLNodeComment::CXMLNodeComment(const std::wstring& text) { SetValue(text); }
CXMLNodeComment::~CXMLNodeComment() = default;
CXMLNode* CXMLNodeComment::Clone() const { return new CXMLNodeComment(*this); }

CXMLNodeEmptyLine::~CXMLNodeEmptyLine() = default;
CXMLNode* CXMLNodeEmptyLine::Clone() const { return new CXMLNodeEmptyLine(*this); }

} // namespace Tavi
