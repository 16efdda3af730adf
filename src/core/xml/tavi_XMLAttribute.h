// CXMLAttribute: one attribute of an XML element (CXMLNode), a value type copied whole.
//
// The name is UTF-8 and is kept together with a copy in code page 1251 (the ANSI name). The value
// is a wide string; the typed setters write the fixed text forms of the XML files ("True" and
// "False", decimal numbers, bytes as lower-case hex pairs) and the typed getters parse them back.
// Failures are CExceptionImplEx<CXMLAttribute>; the typed getters let CStrFn's 602 pass.
#pragma once

#include "core/base/tavi_blob.h"

#include <string>

namespace Tavi {

class CXMLAttribute {
public:
    CXMLAttribute() = default;
    // Set the name, then the value through the matching setter. An empty name raises 32000.
    CXMLAttribute(const std::string& name, const std::wstring& value);
    CXMLAttribute(const std::string& name, const char* value);
    CXMLAttribute(const std::string& name, const wchar_t* value);
    CXMLAttribute(const std::string& name, const CBlob& value);
    CXMLAttribute(const std::string& name, unsigned long value);
    CXMLAttribute(const std::string& name, unsigned int value); // DWORD, ULONG, UINT
    CXMLAttribute(const std::string& name, int value);
    CXMLAttribute(const std::string& name, bool value);
    CXMLAttribute(const CXMLAttribute&) = default;
    CXMLAttribute& operator=(const CXMLAttribute&) = default;

    virtual ~CXMLAttribute();

    // Equal when the names and the values are equal.
    virtual bool operator==(const CXMLAttribute& other) const;
    virtual bool operator!=(const CXMLAttribute& other) const;

    virtual const std::string& GetName() const;
    // Sets the name and its code page 1251 copy (empty when the name has no CP1251 form).
    virtual void SetName(const std::string& name);

    // Typed getters: each writes into out and returns it. A minimum above the maximum means no
    // range. A malformed value raises 602.
    virtual bool& GetValue(bool& out) const;
    virtual unsigned long& GetValue(unsigned long& out, unsigned long minimum = 1, unsigned long maximum = 0) const;
    virtual int& GetValue(int& out, int minimum = 1, int maximum = 0) const;
    virtual CBlob& GetValue(CBlob& out, bool allowEmpty) const;
    virtual std::wstring& GetValue(std::wstring& out) const;
    virtual const std::wstring& GetValue() const;

    virtual void SetValue(bool value);          // "True" / "False"
    virtual void SetValue(unsigned long value); // decimal
    virtual void SetValue(int value);           // decimal
    virtual void SetValue(const CBlob& value);  // hex pairs, 16 to a line
    virtual void SetValue(const wchar_t* value);
    virtual void SetValue(const char* value); // from the ANSI code page (UTF-8)
    virtual void SetValue(const std::wstring& value);

    // 32-bit unsigned values (DWORD, ULONG, UINT) go through the unsigned long forms.
    unsigned int& GetValue(unsigned int& out, unsigned int minimum = 1, unsigned int maximum = 0) const;
    void SetValue(unsigned int value) { SetValue(static_cast<unsigned long>(value)); }

    const std::string& GetAnsiName() const { return m_strAnsiName; }

private:
    std::string m_strName;     // UTF-8
    std::string m_strAnsiName; // code page 1251
    std::wstring m_strValue;
};

} // namespace Tavi
