// CString: the stand-in for ATL's wide string class, as far as the suite uses it. It is a thin
// value wrapper over std::wstring; code that exchanges lists of CStrings converts them to and
// from standard strings at the boundary.
#pragma once

#include <string>
#include <string_view>

namespace ATL {

class CStringW {
public:
    CStringW() = default;
    CStringW(const wchar_t* text) : m_str(text ? text : L"") {}
    CStringW(const std::wstring& text) : m_str(text) {}
    CStringW(std::wstring_view text) : m_str(text) {}
    CStringW(const wchar_t* text, int length) : m_str(text ? std::wstring(text, static_cast<size_t>(length)) : L"") {}

    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    const wchar_t* GetString() const { return m_str.c_str(); }
    operator const wchar_t*() const { return m_str.c_str(); }
    const std::wstring& str() const { return m_str; }
    wchar_t GetAt(int i) const { return m_str.at(static_cast<size_t>(i)); }

    CStringW& operator=(const wchar_t* text)
    {
        m_str = text ? text : L"";
        return *this;
    }
    CStringW& operator=(const std::wstring& text)
    {
        m_str = text;
        return *this;
    }
    CStringW& operator+=(const CStringW& other)
    {
        m_str += other.m_str;
        return *this;
    }
    CStringW& operator+=(const wchar_t* text)
    {
        if (text)
            m_str += text;
        return *this;
    }
    CStringW& operator+=(wchar_t c)
    {
        m_str += c;
        return *this;
    }
    friend CStringW operator+(const CStringW& a, const CStringW& b) { return CStringW(a.m_str + b.m_str); }
    friend bool operator==(const CStringW& a, const CStringW& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CStringW& a, const wchar_t* b) { return a.m_str == (b ? b : L""); }
    friend bool operator<(const CStringW& a, const CStringW& b) { return a.m_str < b.m_str; }

private:
    std::wstring m_str;
};

} // namespace ATL

using CString = ATL::CStringW;
using CStringW = ATL::CStringW;
