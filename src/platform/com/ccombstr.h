// CComBSTR: an owning BSTR. Copies keep the exact byte length of the source. Allocation
// failures raise CAtlException(E_OUTOFMEMORY), as ATL does.
#pragma once

#include "platform/com/atlexcept.h"
#include "platform/com/bstr.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>

namespace ATL {

class CComBSTR {
public:
    CComBSTR() noexcept = default;
    // nSize characters, all zero.
    explicit CComBSTR(int nSize) : m_str(Checked(SysAllocStringLen(nullptr, static_cast<UINT>(nSize)))) {}
    CComBSTR(int nSize, LPCOLESTR text) : m_str(Checked(SysAllocStringLen(text, static_cast<UINT>(nSize)))) {}
    CComBSTR(LPCOLESTR text) : m_str(text ? Checked(SysAllocString(text)) : nullptr) {}
    CComBSTR(const std::wstring& text) : m_str(Checked(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))))
    {
    }
    CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
    CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
    ~CComBSTR() { SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& other)
    {
        if (this != std::addressof(other))
            Attach(other.Copy());
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& other) noexcept
    {
        if (this != std::addressof(other))
            Attach(std::exchange(other.m_str, nullptr));
        return *this;
    }
    CComBSTR& operator=(LPCOLESTR text)
    {
        if (text != m_str)
            Attach(text ? Checked(SysAllocString(text)) : nullptr);
        return *this;
    }

    operator BSTR() const noexcept { return m_str; }
    // The slot, for out-parameters; an old string is freed first so that nothing leaks.
    BSTR* operator&() noexcept
    {
        Empty();
        return &m_str;
    }
    bool operator!() const noexcept { return m_str == nullptr; }

    unsigned int Length() const noexcept { return SysStringLen(m_str); }
    unsigned int ByteLength() const noexcept { return SysStringByteLen(m_str); }
    // A new copy (null for null), with the same byte length.
    BSTR Copy() const
    {
        if (!m_str)
            return nullptr;
        return Checked(velmora::com::CopyBstr(m_str));
    }
    HRESULT CopyTo(BSTR* out) const
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!m_str)
            return S_OK;
        *out = velmora::com::CopyBstr(m_str);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    void Attach(BSTR other) noexcept
    {
        if (other != m_str) {
            SysFreeString(m_str);
            m_str = other;
        }
    }
    BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
    void Empty() noexcept
    {
        SysFreeString(m_str);
        m_str = nullptr;
    }
    // Replaces the content with a copy of a BSTR (exact byte length).
    HRESULT AssignBSTR(const BSTR source)
    {
        BSTR copy = nullptr;
        if (source) {
            copy = velmora::com::CopyBstr(source);
            if (!copy)
                return E_OUTOFMEMORY;
        }
        Attach(copy);
        return S_OK;
    }
    HRESULT Append(LPCOLESTR text, int length)
    {
        if (!text || length <= 0)
            return S_OK;
        return Join(reinterpret_cast<const char*>(text), length * static_cast<int>(sizeof(OLECHAR)),
                    m_str ? velmora::com::IsByteString(m_str) : false);
    }
    HRESULT Append(LPCOLESTR text) { return text ? Append(text, static_cast<int>(std::wcslen(text))) : S_OK; }
    HRESULT Append(const CComBSTR& other)
    {
        return Join(reinterpret_cast<const char*>(other.m_str), static_cast<int>(other.ByteLength()),
                    velmora::com::IsByteString(m_str) || velmora::com::IsByteString(other.m_str));
    }
    // Appended bytes make a byte string.
    HRESULT AppendBytes(const char* bytes, int length) { return Join(bytes, length, true); }

private:
    HRESULT Join(const char* bytes, int length, bool byteString)
    {
        if (!bytes || length <= 0)
            return S_OK;
        UINT old = ByteLength();
        BSTR joined = velmora::com::AllocBstr(nullptr, old + static_cast<size_t>(length), byteString);
        if (!joined)
            return E_OUTOFMEMORY;
        if (old)
            std::memcpy(joined, m_str, old);
        std::memcpy(reinterpret_cast<char*>(joined) + old, bytes, static_cast<size_t>(length));
        Attach(joined);
        return S_OK;
    }

public:
    CComBSTR& operator+=(const CComBSTR& other)
    {
        HRESULT hr = Append(other);
        if (FAILED(hr))
            AtlThrow(hr);
        return *this;
    }
    CComBSTR& operator+=(LPCOLESTR text)
    {
        HRESULT hr = Append(text);
        if (FAILED(hr))
            AtlThrow(hr);
        return *this;
    }

    // The characters as a standard string (embedded zeros kept).
    std::wstring str() const { return m_str ? std::wstring(m_str, Length()) : std::wstring(); }

    friend bool operator==(const CComBSTR& a, const CComBSTR& b) noexcept
    {
        return a.ByteLength() == b.ByteLength() &&
               (a.ByteLength() == 0 || std::memcmp(a.m_str, b.m_str, a.ByteLength()) == 0);
    }
    friend bool operator==(const CComBSTR& a, LPCOLESTR b) { return a.str() == std::wstring(b ? b : L""); }

    BSTR m_str = nullptr;

private:
    static BSTR Checked(BSTR fresh)
    {
        if (!fresh)
            AtlThrow(E_OUTOFMEMORY);
        return fresh;
    }
};

} // namespace ATL

using ATL::CComBSTR;
