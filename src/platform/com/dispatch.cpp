#include "platform/com/dispatch.h"

namespace velmora::com {

HRESULT GetIDOfName(IDispatch* dispatch, const wchar_t* name, DISPID* id)
{
    if (!dispatch || !name || !id)
        return E_POINTER;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    return dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

HRESULT GetProperty(IDispatch* dispatch, DISPID id, VARIANT* result)
{
    if (!dispatch || !result)
        return E_POINTER;
    HRESULT hr = VariantClear(result);
    if (FAILED(hr))
        return hr;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, result, nullptr, nullptr);
}

HRESULT GetPropertyByName(IDispatch* dispatch, const wchar_t* name, VARIANT* result)
{
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = GetIDOfName(dispatch, name, &id);
    return FAILED(hr) ? hr : GetProperty(dispatch, id, result);
}

HRESULT PutProperty(IDispatch* dispatch, DISPID id, const VARIANT& value)
{
    if (!dispatch)
        return E_POINTER;
    VARIANT arg = value; // Invoke does not take ownership of its arguments
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                            nullptr);
}

HRESULT PutPropertyByName(IDispatch* dispatch, const wchar_t* name, const VARIANT& value)
{
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = GetIDOfName(dispatch, name, &id);
    return FAILED(hr) ? hr : PutProperty(dispatch, id, value);
}

} // namespace velmora::com
