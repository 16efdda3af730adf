#include "platform/com/handle.h"

namespace velmora::com {

HRESULT HandleToVariant(std::uintptr_t handle, VARIANT* out)
{
    if (!out)
        return E_POINTER;
    HRESULT hr = VariantClear(out);
    if (FAILED(hr))
        return hr;
    out->vt = VT_UI8;
    out->ullVal = static_cast<ULONGLONG>(handle);
    return S_OK;
}

HRESULT VariantToHandle(const VARIANT& value, std::uintptr_t* handle)
{
    if (!handle)
        return E_POINTER;
    const VARIANT* v = &value;
    if (v->vt == (VT_VARIANT | VT_BYREF)) {
        if (!v->pvarVal)
            return E_INVALIDARG;
        v = v->pvarVal;
    }
    switch (v->vt) {
    case VT_EMPTY:
        *handle = 0;
        return S_OK;
    case VT_UI8:
    case VT_I8:
        *handle = static_cast<std::uintptr_t>(v->ullVal);
        return S_OK;
    case VT_UI8 | VT_BYREF:
    case VT_I8 | VT_BYREF:
        if (!v->pullVal)
            return E_INVALIDARG;
        *handle = static_cast<std::uintptr_t>(*v->pullVal);
        return S_OK;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

} // namespace velmora::com
