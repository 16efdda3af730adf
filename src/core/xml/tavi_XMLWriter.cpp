// The XML writer of CXMLEngineLibXML2: the declaration line, then the tree, element by element.
//
// The layout is fixed: one element per line, each level indented by the indent string, a line
// feed after every line (no line feeds at all with an empty indent). Text is UTF-8. In element
// text '&', '<', '>' (and CR, which a parser would turn into LF) are written as references; in
// attribute values also '"' and tab, LF and CR, which a parser would turn into blanks. What XML
// 1.0 cannot carry at all is refused with 87 rather than written into a file nobody can read.
#include "core/xml/tavi_XMLEngineLibXML2.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <libxml/tree.h>

#include <cstdarg>
#include <cstdio>
#include <set>
#include <vector>

TAVI_SOURCE_FILE("src/tavi_XML")

namespace Tavi {

std::string FormatStringA(const char* format, ...)
{
    std::vector<char> buffer(100);
    for (;;) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n < 0) {
            if (buffer.size() > (size_t(1) << 30))
                return std::string(); // the format itself is broken
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (static_cast<size_t>(n) >= buffer.size()) {
            buffer.resize(static_cast<size_t>(n) + 1);
            continue;
        }
        return std::string(buffer.data(), static_cast<size_t>(n));
    }
}

namespace {


// Char ::= #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF]
bool IsXmlChar(wchar_t c)
{
    const auto u = static_cast<std::uint32_t>(c);
    return u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) || (u >= 0xE000 && u <= 0xFFFD) ||
           (u >= 0x10000 && u <= 0x10FFFF);
}

[[noreturn]] void Refuse(const std::string& what)
{
    TAVI_THROW(CXMLEngineLibXML2, CErrorIdSpec(ERROR_INVALID_PARAMETER, 2), ToWide(what));
}

// The UTF-8 form of text that XML can carry; anything else is refused, naming where it stood.
std::string CheckedUtf8(const std::wstring& text, const char* where, const std::string& element)
{
    for (wchar_t c : text) {
        if (!IsXmlChar(c))
            Refuse(FormatStringA("The %s of the XML element '%s' holds the character U+%04X, which XML 1.0 cannot carry",
                                 where, element.c_str(), static_cast<unsigned>(c)));
    }
    return velmora::win::WideToUtf8(text);
}

void CheckName(const std::string& name, const char* what)
{
    std::wstring wide;
    if (name.empty() || !velmora::win::TryUtf8ToWide(name, wide) ||
        xmlValidateNameValue(reinterpret_cast<const xmlChar*>(name.c_str())) != 1)
        Refuse(FormatStringA("'%s' is not a valid XML %s name", name.c_str(), what));
}

// Element text: & < > as entity references, CR as a character reference.
std::string EscapeText(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

// Attribute values: as element text, plus '"' and the blanks that a parser would normalise.
std::string EscapeAttribute(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

// CDATA content: a "]]>" would end the section, so the section is closed after "]]" and a new
// one opened for ">".
std::string EscapeCData(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    size_t start = 0;
    for (size_t pos; (pos = utf8.find("]]>", start)) != std::string::npos; start = pos + 2) {
        out.append(utf8, start, pos + 2 - start);
        out += "]]><![CDATA[";
    }
    out.append(utf8, start, std::string::npos);
    return out;
}

// Comment text: "--" may not occur in a comment, so a blank goes between two hyphens.
std::string EscapeComment(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '-' && !out.empty() && out.back() == '-')
            out += ' ';
        out += c;
    }
    return out;
}

class CNodeWriter {
public:
    CNodeWriter(std::string& output, const std::string& indent)
        : m_out(output), m_indent(indent), m_nl(indent.empty() ? "" : "\n")
    {
    }

    void Write(const CXMLNode& node, int depth)
    {
        std::string pad;
        for (int i = 0; i < depth; ++i)
            pad += m_indent;

        if (dynamic_cast<const CXMLNodeEmptyLine*>(&node)) {
            m_out += m_nl;
            return;
        }
        if (dynamic_cast<const CXMLNodeComment*>(&node)) {
            const std::string text = EscapeComment(CheckedUtf8(node.GetValue(), "comment", node.GetName()));
            m_out += FormatStringA("%s<!-- %s -->%s", pad.c_str(), text.c_str(), m_nl);
            return;
        }

        const std::string& name = node.GetName();
        CheckName(name, "element");
        m_out += FormatStringA("%s<%s", pad.c_str(), name.c_str());
        std::set<std::string> seen;
        for (const CXMLAttribute& attribute : node.GetAttributes()) {
            CheckName(attribute.GetName(), "attribute");
            if (!seen.insert(attribute.GetName()).second)
                Refuse(FormatStringA("The XML element '%s' has the attribute '%s' twice", name.c_str(),
                                     attribute.GetName().c_str()));
            const std::string value = EscapeAttribute(CheckedUtf8(attribute.GetValue(), "attribute", name));
            m_out += FormatStringA(" %s=\"%s\"", attribute.GetName().c_str(), value.c_str());
        }

        const std::wstring& value = node.GetValue();
        std::string text;
        if (!value.empty()) {
            const std::string utf8 = CheckedUtf8(value, "text", name);
            text = node.IsCData() ? "<![CDATA[" + EscapeCData(utf8) + "]]>" : EscapeText(utf8);
        }
        // The texts go in through "%s" so that a '%' in them is written as it stands.
        if (node.IsLeaf()) {
            if (value.empty())
                m_out += FormatStringA(" />%s", m_nl);
            else
                m_out += FormatStringA(">%s</%s>%s", text.c_str(), name.c_str(), m_nl);
            return;
        }
        m_out += FormatStringA(">%s", m_nl);
        if (!value.empty())
            m_out += FormatStringA("%s%s%s", pad.c_str(), text.c_str(), m_nl);
        for (const CXMLNode* child : node.GetChildren())
            Write(*child, depth + 1);
        m_out += FormatStringA("%s</%s>%s", pad.c_str(), name.c_str(), m_nl);
    }

private:
    std::string& m_out;
    const std::string& m_indent;
    const char* m_nl;
};

} // namespace

void CXMLEngineLibXML2::Serialize(std::string& output, const std::string& indent)
{
    TAVI_TRACE(L"CXMLEngineLibXML2::Serialize()");
    // Written aside, so that a refused tree leaves the caller's output as it was.
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
    CNodeWriter(text, indent).Write(*this, 0);
    output.swap(text);
}

} // namespace Tavi
