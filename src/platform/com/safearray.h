// SAFEARRAY: a one-dimensional array with bounds, a lock count and elements of one VARTYPE.
// Arrays of BSTR, VARIANT and interface pointers own their elements: GetElement hands out
// copies, PutElement stores copies, Destroy frees them. Multi-dimensional arrays are not
// supported (SafeArrayCreate refuses them).
#pragma once

#include "platform/com/variant.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

// Feature flags (fFeatures).
constexpr USHORT FADF_AUTO = 0x0001;
constexpr USHORT FADF_STATIC = 0x0002;
constexpr USHORT FADF_EMBEDDED = 0x0004;
constexpr USHORT FADF_FIXEDSIZE = 0x0010;
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_DISPATCH = 0x0400;
constexpr USHORT FADF_VARIANT = 0x0800;

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
    VARTYPE vt; // the element type (Windows keeps it in front of the descriptor)
};

using LPSAFEARRAY = SAFEARRAY*;

// An array of cDims (must be 1) dimensions with zeroed elements; null on bad arguments or when
// memory runs out.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the array and its elements; DISP_E_ARRAYISLOCKED while it is locked. Null is S_OK.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
// pv receives a copy: a new BSTR, an AddRef'ed pointer, a deep-copied VARIANT (pv is taken as
// uninitialised), or the element's bytes. DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
// Stores a copy of pv: for BSTR arrays pv is the BSTR itself, for interface arrays the pointer
// itself, for VARIANT arrays a VARIANT*, otherwise a pointer to the value. The old element is
// freed.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Locks the array and gives its data; UnaccessData unlocks it (E_UNEXPECTED when not locked).
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);
// A deep copy (null for a null source).
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

namespace velmora::com {
// True for the element types an array can hold.
bool IsSafeArrayElementType(VARTYPE vt);
} // namespace velmora::com
