// IDispatch: late-bound calls by DISPID, with names looked up by GetIDsOfNames, as script
// engines call objects. DISPIDs, flags and the argument block have the Windows values and
// layout. Dual interfaces implement it from their dispatch table (dispimpl.h); type information
// is the reduced ITypeInfo of typeinfo.h.
#pragma once

#include "platform/com/comptr.h"
#include "platform/com/variant.h"

struct ITypeInfo; // typeinfo.h

// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Fixed DISPIDs.
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;
constexpr DISPID DISPID_EVALUATE = -5;
constexpr DISPID DISPID_CONSTRUCTOR = -6;
constexpr DISPID DISPID_DESTRUCTOR = -7;
constexpr DISPID DISPID_COLLECT = -8;

// Invoke flags.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// Arguments of Invoke, in reverse order (the last argument first); named arguments come first.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

struct IDispatch : IUnknown {
    VELMORA_COM_INTERFACE(IDispatch, IUnknown, IID_IDispatch)

    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    // rgszNames[0] is the member name, the others the names of its arguments.
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};

namespace velmora::com {

// Calls on an IDispatch by name or by DISPID. result is cleared before it is written.
HRESULT GetIDOfName(IDispatch* dispatch, const wchar_t* name, DISPID* id);
HRESULT GetProperty(IDispatch* dispatch, DISPID id, VARIANT* result);
HRESULT GetPropertyByName(IDispatch* dispatch, const wchar_t* name, VARIANT* result);
HRESULT PutProperty(IDispatch* dispatch, DISPID id, const VARIANT& value);
HRESULT PutPropertyByName(IDispatch* dispatch, const wchar_t* name, const VARIANT& value);

} // namespace velmora::com
