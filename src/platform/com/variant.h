// VARIANT: a tagged value (vt + union), with the VARTYPE values of Windows and the functions
// that clear, copy and convert it. The types in use are the integers, R4/R8, DATE, BOOL, BSTR,
// ERROR, IUnknown/IDispatch pointers, one-dimensional SAFEARRAYs (VT_ARRAY | element type) and
// references to any of those (VT_BYREF | type).
#pragma once

#include "platform/com/unknown.h"

struct IDispatch;
struct SAFEARRAY;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
    };
};

using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

#define V_VT(v) ((v)->vt)
#define V_ISBYREF(v) (((v)->vt & VT_BYREF) != 0)
#define V_ISARRAY(v) (((v)->vt & VT_ARRAY) != 0)
#define V_I4(v) ((v)->lVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_ARRAY(v) ((v)->parray)
#define V_VARIANTREF(v) ((v)->pvarVal)

// Flags of VariantChangeType.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01; // do not read the value property of an object
constexpr USHORT VARIANT_ALPHABOOL = 0x02;   // BOOL to text gives "True"/"False" (else "-1"/"0")
constexpr USHORT VARIANT_LOCALBOOL = 0x10;   // as ALPHABOOL here

// Sets vt to VT_EMPTY without looking at the old content.
void VariantInit(VARIANT* v);
// Frees what the VARIANT owns (string, reference, array) and leaves VT_EMPTY. References
// (VT_BYREF) own nothing. Fails with DISP_E_ARRAYISLOCKED for a locked array (the VARIANT is
// then unchanged) and with DISP_E_BADVARTYPE for a type it does not know.
HRESULT VariantClear(VARIANT* v);
// Clears dest, then makes a deep copy of src: strings with their exact byte length, references
// counted, arrays copied element by element. VT_BYREF values are copied as references.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// As VariantCopy, but a VT_BYREF source gives a copy of the referenced value; a
// VT_VARIANT|VT_BYREF source is followed once (a reference to a further VT_VARIANT|VT_BYREF is
// E_INVALIDARG). dest may be src.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts src to type vt into dest (dest may be src). Targets: VT_I4, VT_BOOL, VT_BSTR, VT_R8,
// VT_I8 and the source's own type. Sources: the number types, BOOL, EMPTY, BSTR holding decimal
// text ("True"/"False" too for BOOL), objects through their value property, and references to
// those. DISP_E_TYPEMISMATCH when a value cannot be expressed, DISP_E_OVERFLOW when it is out of
// range; dest is unchanged on failure.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

namespace velmora::com {
// True when vt (without VT_BYREF/VT_ARRAY) is a type the runtime can hold.
bool IsKnownVarType(VARTYPE vt);
} // namespace velmora::com
