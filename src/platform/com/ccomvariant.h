// CComVariant: a VARIANT that owns its content. Copies are deep (VariantCopy); a copy that
// fails leaves VT_ERROR with the failure and raises CAtlException, as ATL does.
#pragma once

#include "platform/com/atlexcept.h"
#include "platform/com/ccombstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/safearray.h"

#include <memory>
#include <string>

namespace ATL {

class CComVariant : public VARIANT {
public:
    CComVariant() noexcept { VariantInit(this); }
    CComVariant(const VARIANT& src)
    {
        VariantInit(this);
        InternalCopy(&src);
    }
    CComVariant(const CComVariant& src) : CComVariant(static_cast<const VARIANT&>(src)) {}
    CComVariant(LPCOLESTR text)
    {
        VariantInit(this);
        *this = text;
    }
    CComVariant(const std::wstring& text)
    {
        VariantInit(this);
        SetString(text.data(), text.size());
    }
    CComVariant(const CComBSTR& text)
    {
        VariantInit(this);
        vt = VT_BSTR;
        bstrVal = text.Copy();
    }
    CComVariant(bool value) noexcept
    {
        VariantInit(this);
        vt = VT_BOOL;
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    // VT_I4 (or VT_INT, VT_ERROR when asked).
    CComVariant(int value, VARTYPE type = VT_I4) noexcept
    {
        VariantInit(this);
        vt = (type == VT_INT || type == VT_ERROR) ? type : VARTYPE(VT_I4);
        lVal = value;
    }
    CComVariant(unsigned int value, VARTYPE type = VT_UI4) noexcept
    {
        VariantInit(this);
        vt = type == VT_UINT ? type : VARTYPE(VT_UI4);
        ulVal = value;
    }
    CComVariant(BYTE value) noexcept
    {
        VariantInit(this);
        vt = VT_UI1;
        bVal = value;
    }
    CComVariant(short value) noexcept
    {
        VariantInit(this);
        vt = VT_I2;
        iVal = value;
    }
    CComVariant(long long value) noexcept
    {
        VariantInit(this);
        vt = VT_I8;
        llVal = value;
    }
    CComVariant(unsigned long long value) noexcept
    {
        VariantInit(this);
        vt = VT_UI8;
        ullVal = value;
    }
    CComVariant(float value) noexcept
    {
        VariantInit(this);
        vt = VT_R4;
        fltVal = value;
    }
    // VT_R8, or VT_DATE when asked.
    CComVariant(double value, VARTYPE type = VT_R8) noexcept
    {
        VariantInit(this);
        vt = type == VT_DATE ? type : VARTYPE(VT_R8);
        dblVal = value;
    }
    CComVariant(IDispatch* object) noexcept
    {
        VariantInit(this);
        vt = VT_DISPATCH;
        pdispVal = object;
        if (object)
            object->AddRef();
    }
    CComVariant(IUnknown* object) noexcept
    {
        VariantInit(this);
        vt = VT_UNKNOWN;
        punkVal = object;
        if (object)
            object->AddRef();
    }
    // A copy of the array, typed VT_ARRAY | its element type.
    CComVariant(const SAFEARRAY* array)
    {
        VariantInit(this);
        *this = array;
    }
    ~CComVariant() { VariantClear(this); }

    CComVariant& operator=(const CComVariant& src)
    {
        if (this != std::addressof(src))
            InternalCopy(&src);
        return *this;
    }
    CComVariant& operator=(const VARIANT& src)
    {
        if (static_cast<const VARIANT*>(this) != &src)
            InternalCopy(&src);
        return *this;
    }
    CComVariant& operator=(LPCOLESTR text)
    {
        ClearOrThrow();
        if (text) {
            SetString(text, std::wcslen(text));
        } else {
            vt = VT_BSTR;
            bstrVal = nullptr;
        }
        return *this;
    }
    CComVariant& operator=(const SAFEARRAY* array)
    {
        ClearOrThrow();
        if (!array)
            return *this;
        SAFEARRAY* copy = nullptr;
        HRESULT hr = SafeArrayCopy(const_cast<SAFEARRAY*>(array), &copy);
        if (FAILED(hr))
            Fail(hr);
        vt = static_cast<VARTYPE>(VT_ARRAY | array->vt);
        parray = copy;
        return *this;
    }

    HRESULT Clear() noexcept { return VariantClear(this); }
    HRESULT Copy(const VARIANT* src) noexcept { return VariantCopy(this, src); }
    // Takes over the content of src, which is left VT_EMPTY.
    HRESULT Attach(VARIANT* src) noexcept
    {
        if (!src)
            return E_INVALIDARG;
        HRESULT hr = Clear();
        if (SUCCEEDED(hr)) {
            *static_cast<VARIANT*>(this) = *src;
            src->vt = VT_EMPTY;
        }
        return hr;
    }
    // Hands the content over to dest (cleared first); this is left VT_EMPTY.
    HRESULT Detach(VARIANT* dest) noexcept
    {
        if (!dest)
            return E_POINTER;
        HRESULT hr = VariantClear(dest);
        if (SUCCEEDED(hr)) {
            *dest = *static_cast<VARIANT*>(this);
            vt = VT_EMPTY;
        }
        return hr;
    }
    // Converts this (or src into this) to type; this is unchanged on failure.
    HRESULT ChangeType(VARTYPE type, const VARIANT* src = nullptr) noexcept
    {
        return VariantChangeType(this, src ? src : this, 0, type);
    }

private:
    void InternalCopy(const VARIANT* src)
    {
        HRESULT hr = VariantCopy(this, src);
        if (FAILED(hr))
            Fail(hr);
    }
    void SetString(const wchar_t* text, size_t length)
    {
        BSTR copy = SysAllocStringLen(text, static_cast<UINT>(length));
        if (!copy)
            Fail(E_OUTOFMEMORY);
        vt = VT_BSTR;
        bstrVal = copy;
    }
    void ClearOrThrow()
    {
        HRESULT hr = Clear();
        if (FAILED(hr))
            AtlThrow(hr);
    }
    [[noreturn]] void Fail(HRESULT hr)
    {
        VariantClear(this);
        vt = VT_ERROR;
        scode = hr;
        AtlThrow(hr);
    }
};

} // namespace ATL

using ATL::CComVariant;
