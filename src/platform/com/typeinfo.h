// ITypeInfo, reduced to what clients of our dual interfaces ask: the interface id and name, the
// members with their DISPIDs, kinds and argument counts, and names by id and ids by name. It is
// served from the interface's dispatch table (disptable.h); there are no type libraries.
#pragma once

#include "platform/com/disptable.h"

// {00020401-0000-0000-C000-000000000046}
inline constexpr IID IID_ITypeInfo{0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

enum TYPEKIND { TKIND_DISPATCH = 4 };
enum INVOKEKIND { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8 };

struct TYPEATTR {
    GUID guid;
    TYPEKIND typekind;
    WORD cFuncs;
};

struct FUNCDESC {
    MEMBERID memid;
    INVOKEKIND invkind;
    SHORT cParams;    // in-parameters, a put's value included
    SHORT cParamsOpt; // of them optional
    VARTYPE vtReturn; // the [out,retval] type, VT_EMPTY when none
};

struct ITypeInfo : IUnknown {
    VELMORA_COM_INTERFACE(ITypeInfo, IUnknown, IID_ITypeInfo)

    // Allocated for the caller; freed with ReleaseTypeAttr / ReleaseFuncDesc.
    virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
    // The member's name, then its argument names.
    virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
    virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
    // MEMBERID_NIL names the interface. Only the name is kept; the other outputs are cleared.
    virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                     BSTR* pBstrHelpFile) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
};

namespace velmora::com {
// Type information over a dispatch table (which outlives it: tables are static).
HRESULT CreateTypeInfo(const DispTable& table, ITypeInfo** out);
} // namespace velmora::com
