#include "platform/com/safearray.h"

#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace velmora::com {

bool IsSafeArrayElementType(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
    case VT_R8:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_VARIANT:
        return true;
    default:
        return false;
    }
}

} // namespace velmora::com

namespace {

ULONG ElementSize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_R8:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
        return 8;
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return sizeof(IUnknown*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

USHORT FeaturesOf(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR:
        return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_DISPATCH:
        return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_UNKNOWN:
        return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_VARIANT:
        return FADF_HAVEVARTYPE | FADF_VARIANT;
    default:
        return FADF_HAVEVARTYPE;
    }
}

size_t Count(const SAFEARRAY* psa)
{
    return psa->rgsabound[0].cElements;
}

char* ElementAt(SAFEARRAY* psa, size_t i)
{
    return static_cast<char*>(psa->pvData) + i * psa->cbElements;
}

// The zero-based position of an index, or DISP_E_BADINDEX.
HRESULT Position(SAFEARRAY* psa, const LONG* rgIndices, size_t& pos)
{
    if (!psa || !rgIndices)
        return E_INVALIDARG;
    long long offset = static_cast<long long>(rgIndices[0]) - psa->rgsabound[0].lLbound;
    if (offset < 0 || static_cast<unsigned long long>(offset) >= Count(psa))
        return DISP_E_BADINDEX;
    pos = static_cast<size_t>(offset);
    return S_OK;
}

void ReleaseElement(SAFEARRAY* psa, char* element)
{
    switch (psa->vt) {
    case VT_BSTR: {
        BSTR* slot = reinterpret_cast<BSTR*>(element);
        SysFreeString(*slot);
        *slot = nullptr;
        break;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        IUnknown** slot = reinterpret_cast<IUnknown**>(element);
        if (*slot)
            (*slot)->Release();
        *slot = nullptr;
        break;
    }
    case VT_VARIANT:
        VariantClear(reinterpret_cast<VARIANT*>(element));
        break;
    default:
        break;
    }
}

// Copies one element's value into an uninitialised destination of the same element type.
HRESULT CopyElement(SAFEARRAY* psa, const char* from, void* to)
{
    switch (psa->vt) {
    case VT_BSTR: {
        BSTR source = *reinterpret_cast<const BSTR*>(from);
        BSTR copy = nullptr;
        if (source) {
            copy = velmora::com::CopyBstr(source);
            if (!copy)
                return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(to) = copy;
        return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        IUnknown* p = *reinterpret_cast<IUnknown* const*>(from);
        if (p)
            p->AddRef();
        *static_cast<IUnknown**>(to) = p;
        return S_OK;
    }
    case VT_VARIANT: {
        VARIANT* dest = static_cast<VARIANT*>(to);
        VariantInit(dest);
        return VariantCopy(dest, reinterpret_cast<const VARIANT*>(from));
    }
    default:
        std::memcpy(to, from, psa->cbElements);
        return S_OK;
    }
}

} // namespace

using velmora::com::IsSafeArrayElementType;

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    if (cDims != 1 || !rgsabound || !IsSafeArrayElementType(vt))
        return nullptr;
    const SAFEARRAYBOUND bound = rgsabound[0];
    // The upper bound must stay a LONG.
    if (bound.cElements > 0 &&
        static_cast<long long>(bound.lLbound) + bound.cElements - 1 > std::numeric_limits<LONG>::max())
        return nullptr;
    auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (!psa)
        return nullptr;
    psa->cDims = 1;
    psa->fFeatures = FeaturesOf(vt);
    psa->cbElements = ElementSize(vt);
    psa->rgsabound[0] = bound;
    psa->vt = vt;
    // At least one byte, so that the data pointer of an empty array is not null either.
    psa->pvData = std::calloc(bound.cElements ? bound.cElements : 1, psa->cbElements);
    if (!psa->pvData) {
        std::free(psa);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa)
        return S_OK;
    if (psa->cLocks > 0)
        return DISP_E_ARRAYISLOCKED;
    for (size_t i = 0; i < Count(psa); ++i)
        ReleaseElement(psa, ElementAt(psa, i));
    std::free(psa->pvData);
    std::free(psa);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (!psa || !plLbound)
        return E_INVALIDARG;
    if (nDim != 1)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (!psa || !plUbound)
        return E_INVALIDARG;
    if (nDim != 1)
        return DISP_E_BADINDEX;
    // An empty array with lower bound 0 has the upper bound -1.
    *plUbound = static_cast<LONG>(static_cast<long long>(psa->rgsabound[0].lLbound) + Count(psa) - 1);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa)
{
    return psa ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa)
{
    return psa ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (!psa || !pvt)
        return E_INVALIDARG;
    *pvt = psa->vt;
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    size_t pos = 0;
    HRESULT hr = Position(psa, rgIndices, pos);
    if (FAILED(hr))
        return hr;
    if (!pv)
        return E_INVALIDARG;
    ++psa->cLocks;
    hr = CopyElement(psa, ElementAt(psa, pos), pv);
    --psa->cLocks;
    return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    size_t pos = 0;
    HRESULT hr = Position(psa, rgIndices, pos);
    if (FAILED(hr))
        return hr;
    char* element = ElementAt(psa, pos);
    ++psa->cLocks;
    switch (psa->vt) {
    case VT_BSTR: {
        BSTR source = static_cast<BSTR>(pv);
        BSTR copy = nullptr;
        if (source) {
            copy = velmora::com::CopyBstr(source);
            if (!copy) {
                hr = E_OUTOFMEMORY;
                break;
            }
        }
        ReleaseElement(psa, element);
        *reinterpret_cast<BSTR*>(element) = copy;
        break;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        IUnknown* p = static_cast<IUnknown*>(pv);
        if (p)
            p->AddRef();
        ReleaseElement(psa, element);
        *reinterpret_cast<IUnknown**>(element) = p;
        break;
    }
    case VT_VARIANT:
        hr = pv ? VariantCopy(reinterpret_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv)) : E_INVALIDARG;
        break;
    default:
        if (pv)
            std::memcpy(element, pv, psa->cbElements);
        else
            hr = E_INVALIDARG;
        break;
    }
    --psa->cLocks;
    return hr;
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == std::numeric_limits<ULONG>::max())
        return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (!psa)
        return E_INVALIDARG;
    if (psa->cLocks == 0)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData)
        return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    return SafeArrayUnlock(psa);
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData)
{
    if (!ppvData)
        return E_INVALIDARG;
    size_t pos = 0;
    HRESULT hr = Position(psa, rgIndices, pos);
    *ppvData = SUCCEEDED(hr) ? ElementAt(psa, pos) : nullptr;
    return hr;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa)
        return S_OK;
    SAFEARRAY* copy = SafeArrayCreate(psa->vt, psa->cDims, psa->rgsabound);
    if (!copy)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < Count(psa); ++i) {
        HRESULT hr = CopyElement(psa, ElementAt(psa, i), ElementAt(copy, i));
        if (FAILED(hr)) {
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}
