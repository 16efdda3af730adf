// IDispatchImpl<I>: the IDispatch half of a dual interface I, served from I's dispatch table
// (disptable.h). A class lists it in place of I:
//
//     class CThing : public CComObjectImpl<IDispatchImpl<IThing>, ISupportErrorInfo> { ... };
//
// It answers the interface id of I (and IDispatch, IUnknown) like I itself.
#pragma once

#include "platform/com/disptable.h"
#include "platform/com/typeinfo.h"

namespace velmora::com {

template <class I> class IDispatchImpl : public I {
public:
    using ComInterfaceBase = I;
    friend constexpr const IID& ComInterfaceIdOf(std::type_identity<IDispatchImpl>) noexcept { return IidOf<I>(); }

    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }

    HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo)
            return E_POINTER;
        *ppTInfo = nullptr;
        if (iTInfo != 0)
            return DISP_E_BADINDEX;
        return CreateTypeInfo(DispTableOf<I>(), ppTInfo);
    }

    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        return DispTableOf<I>().GetIDsOfNames(rgszNames, cNames, rgDispId);
    }

    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        return DispTableOf<I>().Invoke(static_cast<I*>(this), dispIdMember, wFlags, pDispParams, pVarResult,
                                       pExcepInfo, puArgErr);
    }
};

} // namespace velmora::com
