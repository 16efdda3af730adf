// CXMLNode: the in-memory XML tree of the core library. An element with a UTF-8 name (and its
// code page 1251 copy), a wide text value, attributes held by value and owned child elements.
// Every XML file of the system is built as such a tree and written by the XML engine
// (tavi_XMLEngine.h), or comes back from it after parsing.
//
// CXMLNodeComment (a comment, its text in the value) and CXMLNodeEmptyLine (an empty line
// between elements) stand for layout; the writer tells the kinds apart by their class.
//
// Failures are CExceptionImplEx<CXMLNode>; the typed getters let CStrFn's 602 pass. A failed
// operation leaves the node unchanged.
#pragma once

#include "core/xml/tavi_XMLAttribute.h"
#include "core/base/tavi_blob.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tavi {

class CXMLNode {
public:
    CXMLNode() = default;
    // Deep copy (through operator=).
    CXMLNode(const CXMLNode& other);
    // Set the name, then the value through the matching setter. An empty name raises 32000.
    CXMLNode(const std::string& name, const std::wstring& value);
    CXMLNode(const std::string& name, const char* value);
    CXMLNode(const std::string& name, const wchar_t* value);
    CXMLNode(const std::string& name, const CBlob& value);
    CXMLNode(const std::string& name, unsigned long value);
    CXMLNode(const std::string& name, unsigned int value); // DWORD, ULONG, UINT
    CXMLNode(const std::string& name, int value);
    CXMLNode(const std::string& name, bool value);

    // Deletes every child.
    virtual ~CXMLNode();

    // A new node of the same class, a deep copy; the caller owns it.
    virtual CXMLNode* Clone() const;

    // Sets the name and its code page 1251 copy (empty when the name has no CP1251 form). An
    // empty name raises 32000.
    virtual void SetName(const std::string& name);
    virtual const std::string& GetName() const;
    virtual const std::string& GetAnsiName() const;

    virtual void SetValue(bool value);          // "True" / "False"
    virtual void SetValue(unsigned long value); // decimal
    virtual void SetValue(long value);          // decimal
    virtual void SetValue(int value);           // decimal
    virtual void SetValue(const CBlob& value);  // hex pairs, 16 to a line
    virtual void SetValue(const wchar_t* value);
    virtual void SetValue(const char* value); // from the ANSI code page (UTF-8)
    virtual void SetValue(const std::wstring& value);

    // Typed getters: each writes into out and returns it. Numbers are 32-bit values; a minimum
    // above the maximum means no range. A malformed value raises 602.
    virtual bool& GetValue(bool& out) const;
    virtual unsigned long& GetValue(unsigned long& out, unsigned long minimum = 1, unsigned long maximum = 0) const;
    virtual long& GetValue(long& out, long minimum = 1, long maximum = 0) const;
    virtual int& GetValue(int& out, int minimum = 1, int maximum = 0) const;
    virtual CBlob& GetValue(CBlob& out, bool allowEmpty) const;
    virtual std::wstring& GetValue(std::wstring& out) const;
    virtual const std::wstring& GetValue() const;

    // The value is written as a CDATA section.
    virtual bool IsCData() const;
    virtual void SetCData(bool cdata);

    // The node that the names lead to from this node, starting at names[index]: this node
    // when index is the list's length, null past it. Only the first child of each name is
    // followed (exact, case-sensitive comparison).
    virtual CXMLNode* FindPath(const std::vector<std::string>& names, size_t index);
    // The path "A/B" finds the first grandchild B under the first child A; an empty path, or
    // an empty name in it ("/A", "A//B"), gives null.
    virtual CXMLNode* FindByPath(const std::string& path);
    virtual const CXMLNode* FindByPath(const std::string& path) const;

    virtual int GetChildCount() const;
    // The stored child itself; an index at or past the count (or negative) raises 444.
    virtual const CXMLNode* GetChild(int index) const;
    virtual CXMLNode* GetChild(int index);
    // The last child; none raises 444.
    virtual const CXMLNode* GetLastChild() const;
    virtual CXMLNode* GetLastChild();
    // Appends a clone of node (of the same class) and returns the stored clone; the argument
    // stays the caller's.
    virtual CXMLNode* AddChild(const CXMLNode& node);
    // Deletes the child at index and closes the gap; a bad index raises 32000.
    virtual void RemoveChild(int index);
    // Deletes the child that is this very object; a node that is not a child raises 32000.
    virtual void RemoveChild(const CXMLNode* node);

    // Equal to a default-built node.
    virtual bool IsEmpty() const;
    // No children.
    virtual bool IsLeaf() const;

    // Deep assignment: name, value, tag and CDATA flag; the children are replaced by clones of
    // the other node's children; the attributes are copied.
    virtual CXMLNode& operator=(const CXMLNode& other);
    // Names, values, tags and CDATA flags equal, the same child objects (by identity, not
    // content) in the same order, and equal attributes.
    virtual bool operator==(const CXMLNode& other) const;
    virtual bool operator!=(const CXMLNode& other) const;

    // Direct access to the owning vector: a node added to it belongs to this node.
    virtual const std::vector<CXMLNode*>& GetChildren() const;
    virtual std::vector<CXMLNode*>& GetChildren();

    virtual void SetAttributes(const std::vector<CXMLAttribute>& attributes);
    // The node's own vector, read and changed in place.
    virtual std::vector<CXMLAttribute>& GetAttributes();

    const std::vector<CXMLAttribute>& GetAttributes() const { return m_attributes; }
    // 32-bit unsigned values (DWORD, ULONG, UINT) go through the unsigned long forms.
    void SetValue(unsigned int value) { SetValue(static_cast<unsigned long>(value)); }
    unsigned int& GetValue(unsigned int& out, unsigned int minimum = 1, unsigned int maximum = 0) const;
    // Exchanges the value with the given text (no copy: the XML reader hands large text over).
    void SwapValue(std::wstring& value) { m_strValue.swap(value); }
    // A free number for callers; no operation of the node reads it.
    std::int32_t GetTag() const { return m_nTag; }
    void SetTag(std::int32_t tag) { m_nTag = tag; }

private:
    void DeleteChildren();

    std::string m_strName;     // UTF-8
    std::string m_strAnsiName; // code page 1251
    std::wstring m_strValue;
    std::vector<CXMLNode*> m_children; // owned
    std::int32_t m_nTag = 0;
    std::vector<CXMLAttribute> m_attributes;
    bool m_bCData = false;
};

// A comment: its text is the value; the name stays empty. Comments are written, never read.
class CXMLNodeComment : public CXMLNode {
public:
    explicit CXMLNodeComment(const std::wstring& text = std::wstring());
    CXMLNodeComment(const CXMLNodeComment& other) = default;
    ~CXMLNodeComment() override;
    CXMLNode* Clone() const override;
};

// An empty line between elements.
class CXMLNodeEmptyLine : public CXMLNode {
public:
    CXMLNodeEmptyLine() = default;
    CXMLNodeEmptyLine(const CXMLNodeEmptyLine& other) = default;
    ~CXMLNodeEmptyLine() override;
    CXMLNode* Clone() const override;
};

} // namespace Tavi
