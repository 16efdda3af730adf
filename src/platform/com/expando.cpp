#include "platform/com/expando.h"

namespace velmora::com {

void CExpandoObject::SetProperty(const std::wstring& name, const VARIANT& value)
{
    auto found = m_ids.find(name);
    DISPID id = found != m_ids.end() ? found->second : m_nextId++;
    if (found == m_ids.end())
        m_ids.emplace(name, id);
    Property& property = m_properties[id];
    property.name = name;
    property.value = value;
}

void CExpandoObject::RemoveProperty(const std::wstring& name)
{
    auto found = m_ids.find(name);
    if (found == m_ids.end())
        return;
    m_properties.erase(found->second);
    m_ids.erase(found);
}

bool CExpandoObject::HasProperty(const std::wstring& name) const
{
    return m_ids.count(name) != 0;
}

CComPtr<CExpandoObject> CExpandoObject::CreateArray(const std::vector<std::wstring>& items)
{
    std::vector<CComVariant> values(items.begin(), items.end());
    return CreateArray(values);
}

CComPtr<CExpandoObject> CExpandoObject::CreateArray(const std::vector<CComVariant>& items)
{
    CComPtr<CExpandoObject> array = MakeComObject<CExpandoObject>();
    array->SetProperty(L"length", CComVariant(static_cast<int>(items.size())));
    for (size_t i = 0; i < items.size(); ++i)
        array->SetProperty(std::to_wstring(i), items[i]);
    return array;
}

HRESULT CExpandoObject::GetTypeInfoCount(UINT* pctinfo)
{
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT CExpandoObject::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo)
        *ppTInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT CExpandoObject::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId)
{
    if (!rgszNames || !rgDispId || cNames == 0)
        return E_INVALIDARG;
    // Properties take no named arguments: every name after the first is unknown.
    HRESULT hr = S_OK;
    for (UINT i = 0; i < cNames; ++i)
        rgDispId[i] = DISPID_UNKNOWN;
    auto found = rgszNames[0] ? m_ids.find(rgszNames[0]) : m_ids.end();
    if (found == m_ids.end())
        hr = DISP_E_UNKNOWNNAME;
    else
        rgDispId[0] = found->second;
    return cNames > 1 ? DISP_E_UNKNOWNNAME : hr;
}

HRESULT CExpandoObject::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                               VARIANT* pVarResult, EXCEPINFO*, UINT* puArgErr)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    auto found = m_properties.find(dispIdMember);
    if (found == m_properties.end())
        return DISP_E_MEMBERNOTFOUND;
    if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if (!pDispParams || pDispParams->cArgs != 1 || !pDispParams->rgvarg)
            return DISP_E_BADPARAMCOUNT;
        if (pDispParams->cNamedArgs != 1 || !pDispParams->rgdispidNamedArgs ||
            pDispParams->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTOPTIONAL;
        CComVariant value;
        HRESULT hr = VariantCopyInd(&value, &pDispParams->rgvarg[0]);
        if (FAILED(hr)) {
            if (puArgErr)
                *puArgErr = 0;
            return hr;
        }
        found->second.value = value;
        return S_OK;
    }
    if (wFlags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) {
        if (pDispParams && pDispParams->cArgs != 0)
            return DISP_E_BADPARAMCOUNT;
        if (!pVarResult)
            return S_OK;
        // The result slot is an out-parameter: whatever it held is not ours to free.
        VariantInit(pVarResult);
        return VariantCopy(pVarResult, &found->second.value);
    }
    return DISP_E_MEMBERNOTFOUND;
}

} // namespace velmora::com
