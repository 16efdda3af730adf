// CExpandoObject: a script-style object whose properties are created by name, as a script
// engine's objects are. Every name gets a DISPID the first time it is set; DISPATCH_PROPERTYGET
// (alone or with DISPATCH_METHOD, as scripts call) reads a property, DISPATCH_PROPERTYPUT
// writes it. A script array is such an object with "length" and the properties "0", "1", ...
//
// The object belongs to one thread at a time (apartment rules); it holds no lock.
#pragma once

#include "platform/com/ccomvariant.h"
#include "platform/com/dispatch.h"
#include "platform/com/objectimpl.h"

#include <map>
#include <string>
#include <vector>

namespace velmora::com {

class CExpandoObject : public CComObjectImpl<IDispatch> {
public:
    CExpandoObject() = default;

    // Sets (creating when needed) a property to a copy of value.
    void SetProperty(const std::wstring& name, const VARIANT& value);
    // Removes a property; its DISPID is not given out again.
    void RemoveProperty(const std::wstring& name);
    bool HasProperty(const std::wstring& name) const;

    // A script array of strings / of values: "length" and one property per item.
    static CComPtr<CExpandoObject> CreateArray(const std::vector<std::wstring>& items);
    static CComPtr<CExpandoObject> CreateArray(const std::vector<CComVariant>& items);

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

private:
    struct Property {
        std::wstring name;
        CComVariant value;
    };

    DISPID m_nextId = 1;
    std::map<std::wstring, DISPID> m_ids;
    std::map<DISPID, Property> m_properties;
};

} // namespace velmora::com
