#include "platform/com/variant.h"

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/safearray.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace velmora::com {

bool IsKnownVarType(VARTYPE vt)
{
    VARTYPE base = vt & VT_TYPEMASK;
    if (vt & ~(VT_ARRAY | VT_BYREF | VT_TYPEMASK))
        return false;
    if (vt & VT_ARRAY) // VT_ARRAY [| VT_BYREF] | element type
        return IsSafeArrayElementType(base);
    switch (base) {
    case VT_EMPTY:
    case VT_NULL:
        return (vt & VT_BYREF) == 0;
    case VT_VARIANT:
        return (vt & VT_BYREF) != 0;
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
        return true;
    default:
        return false;
    }
}

} // namespace velmora::com

using velmora::com::IsKnownVarType;

namespace {

// A non-owning view of the value a VT_BYREF VARIANT refers to (not for VT_VARIANT|VT_BYREF).
HRESULT ReferencedValue(const VARIANT* src, VARIANT* view)
{
    if (!src->byref)
        return E_INVALIDARG;
    VariantInit(view);
    VARTYPE vt = src->vt & ~VT_BYREF;
    if (vt & VT_ARRAY) {
        view->parray = *src->pparray;
    } else {
        switch (vt) {
        case VT_I1:
        case VT_UI1:
            view->bVal = *src->pbVal;
            break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            view->iVal = *src->piVal;
            break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
            view->lVal = *src->plVal;
            break;
        case VT_R4:
            view->fltVal = *src->pfltVal;
            break;
        case VT_R8:
        case VT_DATE:
            view->dblVal = *src->pdblVal;
            break;
        case VT_I8:
        case VT_UI8:
            view->llVal = *src->pllVal;
            break;
        case VT_BSTR:
            view->bstrVal = *src->pbstrVal;
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            view->punkVal = *src->ppunkVal;
            break;
        default:
            return DISP_E_BADVARTYPE;
        }
    }
    view->vt = vt;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Conversions

struct Number {
    enum Kind { Signed, Unsigned, Real } kind = Signed;
    std::int64_t s = 0;
    std::uint64_t u = 0;
    double d = 0;
};

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

std::wstring Trimmed(BSTR text)
{
    std::wstring s(text ? text : L"", SysStringLen(text));
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Decimal text: [sign] digits [. digits] [e [sign] digits], blanks around it allowed.
HRESULT ParseNumber(BSTR text, Number& out)
{
    std::wstring t = Trimmed(text);
    std::string ascii;
    for (wchar_t c : t) {
        if (c > 0x7f)
            return DISP_E_TYPEMISMATCH;
        ascii += static_cast<char>(c);
    }
    size_t pos = 0;
    bool negative = false;
    if (pos < ascii.size() && (ascii[pos] == '+' || ascii[pos] == '-'))
        negative = ascii[pos++] == '-';
    std::string body = ascii.substr(pos);
    if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.'))
        return DISP_E_TYPEMISMATCH;
    const char* first = body.data();
    const char* last = body.data() + body.size();
    std::uint64_t whole = 0;
    auto [end, ec] = std::from_chars(first, last, whole);
    if (end == last && ec == std::errc()) {
        if (!negative) {
            out.kind = Number::Unsigned;
            out.u = whole;
            return S_OK;
        }
        if (whole <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1) {
            out.kind = Number::Signed;
            out.s = static_cast<std::int64_t>(0 - whole);
            return S_OK;
        }
    }
    double value = 0;
    auto [dend, dec] = std::from_chars(first, last, value, std::chars_format::general);
    if (dend != last)
        return DISP_E_TYPEMISMATCH;
    if (dec == std::errc::result_out_of_range)
        return DISP_E_OVERFLOW;
    if (dec != std::errc())
        return DISP_E_TYPEMISMATCH;
    out.kind = Number::Real;
    out.d = negative ? -value : value;
    return S_OK;
}

HRESULT ToNumber(const VARIANT& v, Number& out)
{
    out = Number{};
    switch (v.vt) {
    case VT_EMPTY:
        out.s = 0;
        return S_OK;
    case VT_I1:
        out.s = static_cast<signed char>(v.cVal);
        return S_OK;
    case VT_I2:
        out.s = v.iVal;
        return S_OK;
    case VT_BOOL:
        out.s = v.boolVal ? -1 : 0;
        return S_OK;
    case VT_I4:
        out.s = v.lVal;
        return S_OK;
    case VT_INT:
        out.s = v.intVal;
        return S_OK;
    case VT_I8:
        out.s = v.llVal;
        return S_OK;
    case VT_UI1:
        out.s = v.bVal;
        return S_OK;
    case VT_UI2:
        out.s = v.uiVal;
        return S_OK;
    case VT_UI4:
        out.s = v.ulVal;
        return S_OK;
    case VT_UINT:
        out.s = v.uintVal;
        return S_OK;
    case VT_UI8:
        out.kind = Number::Unsigned;
        out.u = v.ullVal;
        return S_OK;
    case VT_R4:
        out.kind = Number::Real;
        out.d = v.fltVal;
        return S_OK;
    case VT_R8:
    case VT_DATE:
        out.kind = Number::Real;
        out.d = v.dblVal;
        return S_OK;
    case VT_BSTR:
        return ParseNumber(v.bstrVal, out);
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Round half to even, as the Windows conversions do.
double RoundEven(double d)
{
    double r = std::floor(d);
    double diff = d - r;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0))
        r += 1;
    return r;
}

HRESULT ToInteger(const Number& n, std::int64_t lo, std::int64_t hi, std::int64_t& out)
{
    switch (n.kind) {
    case Number::Signed:
        if (n.s < lo || n.s > hi)
            return DISP_E_OVERFLOW;
        out = n.s;
        return S_OK;
    case Number::Unsigned:
        if (n.u > std::uint64_t(hi))
            return DISP_E_OVERFLOW;
        out = static_cast<std::int64_t>(n.u);
        return S_OK;
    case Number::Real: {
        if (!std::isfinite(n.d))
            return DISP_E_OVERFLOW;
        double r = RoundEven(n.d);
        // 2^63 is the first double beyond the int64 range.
        if (r < static_cast<double>(lo) || r >= 9223372036854775808.0 || r > static_cast<double>(hi))
            return DISP_E_OVERFLOW;
        out = static_cast<std::int64_t>(r);
        return S_OK;
    }
    }
    return DISP_E_TYPEMISMATCH;
}

double ToDouble(const Number& n)
{
    switch (n.kind) {
    case Number::Signed:
        return static_cast<double>(n.s);
    case Number::Unsigned:
        return static_cast<double>(n.u);
    case Number::Real:
        return n.d;
    }
    return 0;
}

bool IsZero(const Number& n)
{
    switch (n.kind) {
    case Number::Signed:
        return n.s == 0;
    case Number::Unsigned:
        return n.u == 0;
    case Number::Real:
        return n.d == 0;
    }
    return true;
}

std::wstring NumberText(const Number& n)
{
    char buf[64];
    std::to_chars_result r{};
    switch (n.kind) {
    case Number::Signed:
        r = std::to_chars(buf, buf + sizeof buf, n.s);
        break;
    case Number::Unsigned:
        r = std::to_chars(buf, buf + sizeof buf, n.u);
        break;
    case Number::Real:
        r = std::to_chars(buf, buf + sizeof buf, n.d, std::chars_format::general, 15);
        break;
    }
    std::wstring text;
    for (const char* p = buf; p < r.ptr; ++p)
        text += *p == 'e' ? L'E' : static_cast<wchar_t>(*p);
    return text;
}

bool EqualsNoCase(const std::wstring& a, const wchar_t* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'A' && x <= L'Z')
            x += 32;
        if (y >= L'A' && y <= L'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return i == a.size() && !b[i];
}

HRESULT SetText(VARIANT& out, const std::wstring& text)
{
    out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!out.bstrVal)
        return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    return S_OK;
}

// Reads the value property (DISPID_VALUE) of an object into value (an object value is refused,
// so a conversion never loops).
HRESULT ValueProperty(const VARIANT& in, VARIANT& value)
{
    CComPtr<IDispatch> dispatch;
    if (in.vt == VT_DISPATCH)
        dispatch = in.pdispVal;
    else if (in.punkVal)
        in.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (!dispatch)
        return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{};
    VariantInit(&value);
    HRESULT hr = dispatch->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (FAILED(hr))
        return DISP_E_TYPEMISMATCH;
    if ((value.vt & VT_TYPEMASK) == VT_DISPATCH || (value.vt & VT_TYPEMASK) == VT_UNKNOWN || (value.vt & VT_BYREF)) {
        VariantClear(&value);
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// Converts an owned, dereferenced value into out (initialised by the caller).
HRESULT Convert(const VARIANT& in, VARIANT& out, USHORT flags, VARTYPE vt)
{
    if (in.vt == VT_NULL)
        return vt == VT_NULL ? (out.vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;
    if (vt == VT_EMPTY)
        return S_OK;
    if (vt == VT_NULL || (in.vt & VT_ARRAY))
        return DISP_E_TYPEMISMATCH;
    bool object = in.vt == VT_DISPATCH || in.vt == VT_UNKNOWN;
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        if (!object || !in.punkVal)
            return DISP_E_TYPEMISMATCH;
        HRESULT hr = in.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                                reinterpret_cast<void**>(&out.punkVal));
        if (FAILED(hr))
            return DISP_E_TYPEMISMATCH;
        out.vt = vt;
        return S_OK;
    }
    if (object) {
        if (flags & VARIANT_NOVALUEPROP)
            return DISP_E_TYPEMISMATCH;
        VARIANT value;
        HRESULT hr = ValueProperty(in, value);
        if (FAILED(hr))
            return hr;
        hr = value.vt == vt ? VariantCopy(&out, &value) : Convert(value, out, flags, vt);
        VariantClear(&value);
        return hr;
    }
    if (vt == VT_BSTR) {
        if (in.vt == VT_BOOL && (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)))
            return SetText(out, in.boolVal ? L"True" : L"False");
        if (in.vt == VT_EMPTY)
            return SetText(out, std::wstring());
        // Text forms of dates and error codes are not provided.
        if (in.vt == VT_DATE || in.vt == VT_ERROR)
            return DISP_E_TYPEMISMATCH;
        Number n;
        HRESULT hr = ToNumber(in, n);
        return FAILED(hr) ? hr : SetText(out, NumberText(n));
    }
    if (vt == VT_BOOL && in.vt == VT_BSTR) {
        std::wstring t = Trimmed(in.bstrVal);
        if (EqualsNoCase(t, L"true") || EqualsNoCase(t, L"false")) {
            out.boolVal = EqualsNoCase(t, L"true") ? VARIANT_TRUE : VARIANT_FALSE;
            out.vt = VT_BOOL;
            return S_OK;
        }
    }
    Number n;
    HRESULT hr = ToNumber(in, n);
    if (FAILED(hr))
        return hr;
    std::int64_t i = 0;
    switch (vt) {
    case VT_I4:
        hr = ToInteger(n, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), i);
        if (SUCCEEDED(hr)) {
            out.lVal = static_cast<LONG>(i);
            out.vt = VT_I4;
        }
        return hr;
    case VT_I8:
        hr = ToInteger(n, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), i);
        if (SUCCEEDED(hr)) {
            out.llVal = i;
            out.vt = VT_I8;
        }
        return hr;
    case VT_R8:
        out.dblVal = ToDouble(n);
        out.vt = VT_R8;
        return S_OK;
    case VT_BOOL:
        out.boolVal = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
        out.vt = VT_BOOL;
        return S_OK;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

} // namespace

void VariantInit(VARIANT* v)
{
    if (v) {
        v->vt = VT_EMPTY;
        v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
        v->llVal = 0;
    }
}

HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    if (!IsKnownVarType(v->vt))
        return DISP_E_BADVARTYPE;
    if ((v->vt & VT_BYREF) == 0) {
        if (v->vt & VT_ARRAY) {
            if (v->parray) {
                HRESULT hr = SafeArrayDestroy(v->parray);
                if (FAILED(hr))
                    return hr;
            }
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) {
            v->punkVal->Release();
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    if (!IsKnownVarType(src->vt))
        return DISP_E_BADVARTYPE;
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr))
        return hr;
    VARIANT copy = *src;
    if ((src->vt & VT_BYREF) == 0) {
        if (src->vt & VT_ARRAY) {
            if (src->parray) {
                hr = SafeArrayCopy(src->parray, &copy.parray);
                if (FAILED(hr))
                    return hr;
            }
        } else if (src->vt == VT_BSTR && src->bstrVal) {
            copy.bstrVal =
                velmora::com::CopyBstr(src->bstrVal);
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
            src->punkVal->AddRef();
        }
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (!IsKnownVarType(src->vt))
        return DISP_E_BADVARTYPE;
    if ((src->vt & VT_BYREF) == 0)
        return VariantCopy(dest, src);
    const VARIANT* from = src;
    if (from->vt == (VT_VARIANT | VT_BYREF)) {
        from = from->pvarVal;
        if (!from || from->vt == (VT_VARIANT | VT_BYREF))
            return E_INVALIDARG;
        if (!IsKnownVarType(from->vt))
            return DISP_E_BADVARTYPE;
    }
    VARIANT view;
    if (from->vt & VT_BYREF) {
        HRESULT hr = ReferencedValue(from, &view);
        if (FAILED(hr))
            return hr;
    } else {
        view = *from;
    }
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = VariantCopy(&copy, &view);
    if (FAILED(hr))
        return hr;
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (!IsKnownVarType(vt) && vt != VT_EMPTY)
        return DISP_E_BADVARTYPE;
    VARIANT in;
    VariantInit(&in);
    HRESULT hr = VariantCopyInd(&in, src);
    if (FAILED(hr))
        return hr;
    VARIANT out;
    VariantInit(&out);
    if (in.vt == vt) {
        out = in;
        VariantInit(&in);
    } else {
        hr = Convert(in, out, flags, vt);
        VariantClear(&in);
        if (FAILED(hr)) {
            VariantClear(&out);
            return hr;
        }
    }
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        VariantClear(&out);
        return hr;
    }
    *dest = out;
    return S_OK;
}
