#include "Common/Kelu/kelu_variant.h"

#include "Common/Kelu/kelu_bstr.h"
#include "core/base/tavi_ComUtils.h"
#include "platform/com/dispatch.h"
#include "platform/com/safearray.h"

TAVI_SOURCE_FILE("Common/Kelu/kelu_variant")

namespace Kelu {

namespace {

// References to references are followed this deep at most (a VARIANT may refer to itself).
constexpr int kMaxReferenceDepth = 16;

// The list conversions fail with core exceptions whose literal text is a module string.
[[noreturn]] void ListFailure(int line, UINT id)
{
    throw Tavi::CExceptionImplEx<CVariant>(s_szTaviSourceFile, line, Tavi::CErrorIdSpec(CResString(id).str(), 3));
}
#define KELU_LIST_FAIL(id) ListFailure(__LINE__, (id))

// Follows VT_VARIANT|VT_BYREF; null when a reference is null or the chain is too long.
const VARIANT* Referenced(const VARIANT* v)
{
    for (int depth = 0; v && v->vt == (VT_VARIANT | VT_BYREF); ++depth) {
        if (depth == kMaxReferenceDepth)
            return nullptr;
        v = v->pvarVal;
    }
    return v;
}

void Prepare(VARIANT* variant, bool clearFirst)
{
    if (clearFirst)
        CVariant::Clear(variant);
    else if (variant)
        VariantInit(variant);
    else
        KELU_THROW(CVariant, E_INVALIDARG, IDS_KELU_INVALID_ARGUMENT);
}

// Holds a SAFEARRAY locked while its elements are read.
class CArrayLock {
public:
    explicit CArrayLock(SAFEARRAY* array) : m_array(array), m_locked(SUCCEEDED(SafeArrayLock(array))) {}
    ~CArrayLock()
    {
        if (m_locked)
            SafeArrayUnlock(m_array);
    }
    bool Locked() const { return m_locked; }

private:
    SAFEARRAY* m_array;
    bool m_locked;
};

// Owns a SAFEARRAY until it is handed over.
struct ArrayOwner {
    SAFEARRAY* array = nullptr;
    ~ArrayOwner() { SafeArrayDestroy(array); }
};

void ReadScriptArray(IDispatch* array, std::list<CString>& list)
{
    if (!array)
        KELU_LIST_FAIL(IDS_KELU_INVALID_ARGUMENT);
    CComVariant length;
    if (FAILED(velmora::com::GetPropertyByName(array, L"length", &length)) || FAILED(length.ChangeType(VT_I4)) ||
        length.lVal < 0)
        KELU_LIST_FAIL(IDS_KELU_INVALID_ARGUMENT);
    // The items are read one at a time into one slot: the length comes from the script, so it
    // does not size any allocation.
    list.clear();
    for (LONG i = 0; i < length.lVal; ++i) {
        CComVariant item;
        if (FAILED(velmora::com::GetPropertyByName(array, std::to_wstring(i).c_str(), &item)))
            KELU_LIST_FAIL(IDS_KELU_ARRAY_READ_ITEM);
        // Items must be strings, as in a SAFEARRAY.
        if (item.vt != VT_BSTR || !item.bstrVal)
            KELU_LIST_FAIL(IDS_KELU_INVALID_ARGUMENT);
        list.emplace_back(item.bstrVal, static_cast<int>(SysStringLen(item.bstrVal)));
    }
}

void ReadVariantArray(SAFEARRAY* array, std::list<CString>& list)
{
    VARTYPE type = VT_EMPTY;
    LONG lower = 0, upper = -1;
    if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_VARIANT ||
        FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        KELU_LIST_FAIL(IDS_KELU_INVALID_ARGUMENT);
    CArrayLock lock(array);
    if (!lock.Locked())
        KELU_LIST_FAIL(IDS_KELU_INVALID_ARGUMENT);
    list.clear();
    for (LONG i = lower; i <= upper; ++i) {
        void* slot = nullptr;
        if (FAILED(SafeArrayPtrOfIndex(array, &i, &slot)))
            KELU_LIST_FAIL(IDS_KELU_INVALID_ARGUMENT);
        const VARIANT* item = static_cast<const VARIANT*>(slot);
        if (item->vt != VT_BSTR || !item->bstrVal)
            KELU_LIST_FAIL(IDS_KELU_INVALID_ARGUMENT);
        list.emplace_back(item->bstrVal, static_cast<int>(SysStringLen(item->bstrVal)));
        if (i == upper)
            break;
    }
}

} // namespace

// =============================================================================================
// CVariant

void CVariant::Clear(VARIANT* variant)
{
    if (!variant)
        KELU_THROW(CVariant, E_INVALIDARG, IDS_KELU_INVALID_ARGUMENT);
    if (FAILED(VariantClear(variant)))
        KELU_THROW(CVariant, E_FAIL, IDS_KELU_INTERNAL_ERROR);
}

void CVariant::SetEmpty(VARIANT* variant, bool clearFirst)
{
    Prepare(variant, clearFirst);
}

void CVariant::SetNullDispatch(VARIANT* variant, bool clearFirst)
{
    Prepare(variant, clearFirst);
    variant->vt = VT_DISPATCH;
    variant->pdispVal = nullptr;
}

void CVariant::SetBool(VARIANT* variant, bool value, bool clearFirst)
{
    Prepare(variant, clearFirst);
    variant->vt = VT_BOOL;
    variant->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void CVariant::ToVariantBool(VARIANT_BOOL* target, bool value)
{
    if (!target)
        KELU_THROW(CVariant, E_INVALIDARG, IDS_KELU_INVALID_ARGUMENT);
    *target = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void CVariant::Copy(VARIANT* target, const VARIANT* source, bool clearFirst)
{
    if (!target || !source)
        KELU_THROW(CVariant, E_INVALIDARG, IDS_KELU_INVALID_ARGUMENT);
    if (!clearFirst)
        VariantInit(target);
    HRESULT hr = VariantCopy(target, source);
    if (FAILED(hr))
        KELU_THROW(CVariant, hr, 0);
}

void CVariant::SetBSTR(VARIANT* variant, BSTR string, VARTYPE type, bool clearFirst)
{
    Prepare(variant, clearFirst);
    switch (type) {
    case VT_BSTR:
        variant->vt = VT_BSTR;
        variant->bstrVal = nullptr;
        CBSTR::Copy(&variant->bstrVal, string, false);
        break;
    case VT_BSTR | VT_BYREF:
        // The VARIANT was just emptied: there is no string slot it could refer to.
        KELU_THROW(CVariant, E_INVALIDARG, IDS_KELU_INVALID_ARGUMENT);
    default:
        KELU_THROW(CVariant, E_FAIL, IDS_KELU_INTERNAL_ERROR);
    }
}

void CVariant::SetDispatch(VARIANT* variant, IDispatch* dispatch, VARTYPE type, bool clearFirst)
{
    Prepare(variant, clearFirst);
    if (type != VT_DISPATCH)
        KELU_THROW(CVariant, E_FAIL, IDS_KELU_INTERNAL_ERROR);
    variant->vt = VT_DISPATCH;
    variant->pdispVal = dispatch;
    if (dispatch)
        dispatch->AddRef();
}

void CVariant::GetString(const VARIANT& variant, ATL::CComBSTR& result)
{
    const VARIANT* v = Referenced(&variant);
    HRESULT hr = E_INVALIDARG;
    if (v && v->vt == VT_BSTR)
        hr = result.AssignBSTR(v->bstrVal);
    else if (v && v->vt == (VT_BSTR | VT_BYREF) && v->pbstrVal)
        hr = result.AssignBSTR(*v->pbstrVal);
    if (hr == E_OUTOFMEMORY)
        KELU_THROW(CVariant, E_OUTOFMEMORY, IDS_KELU_OUT_OF_MEMORY);
    if (FAILED(hr))
        KELU_THROW(CVariant, E_INVALIDARG, IDS_KELU_INVALID_ARGUMENT);
}

void CVariant::GetBytes(const VARIANT& variant, Tavi::CBlob& blob)
{
    Tavi::CComUtils::VariantToBytes(variant, blob);
}

IUnknown* CVariant::ObjectOf(const VARIANT& variant)
{
    const VARIANT* v = Referenced(&variant);
    if (!v)
        return nullptr;
    switch (v->vt) {
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return v->punkVal;
    case VT_DISPATCH | VT_BYREF:
    case VT_UNKNOWN | VT_BYREF:
        return v->ppunkVal ? *v->ppunkVal : nullptr;
    default:
        return nullptr;
    }
}

// =============================================================================================
// String lists

void VariantToBstrList(const VARIANT& variant, std::list<CString>& list, bool allowEmpty)
{
    const VARIANT* v = &variant;
    if (v->vt == (VT_VARIANT | VT_BYREF)) {
        v = v->pvarVal;
        if (!v)
            KELU_LIST_FAIL(IDS_KELU_INVALID_ARGUMENT);
    }
    switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL:
        if (allowEmpty)
            return;
        KELU_LIST_FAIL(IDS_KELU_INVALID_ARGUMENT);
    case VT_DISPATCH:
        ReadScriptArray(v->pdispVal, list);
        return;
    case VT_ARRAY | VT_VARIANT:
        ReadVariantArray(v->parray, list);
        return;
    default:
        KELU_LIST_FAIL(IDS_KELU_INVALID_ARGUMENT);
    }
}

void VariantToStringList(const VARIANT& variant, std::list<std::wstring>& list, bool allowEmpty)
{
    std::list<CString> strings;
    VariantToBstrList(variant, strings, allowEmpty);
    // A local loop (the same conversion as Tavi::CUtils::ToStdStringList).
    list.clear();
    for (const CString& s : strings)
        list.push_back(s.str());
}

void BstrListToVariant(const std::list<CString>& list, VARIANT* variant)
{
    if (!variant)
        KELU_LIST_FAIL(IDS_KELU_INVALID_ARGUMENT);
    ArrayOwner owner;
    owner.array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(list.size()));
    if (!owner.array)
        KELU_LIST_FAIL(IDS_KELU_INVALID_ARGUMENT);
    LONG index = 0;
    for (const CString& item : list) {
        CComVariant value(item.str());
        if (FAILED(SafeArrayPutElement(owner.array, &index, &value)))
            KELU_LIST_FAIL(IDS_KELU_ARRAY_ADD_ITEM);
        ++index;
    }
    HRESULT hr = VariantClear(variant);
    if (FAILED(hr))
        ATL::AtlThrow(hr);
    variant->vt = VT_ARRAY | VT_VARIANT;
    variant->parray = owner.array;
    owner.array = nullptr;
}

void StringListToVariant(const std::list<std::wstring>& list, VARIANT* variant)
{
    // A local loop (the same conversion as Tavi::CUtils::ToCStringList).
    std::list<CString> strings;
    for (const std::wstring& s : list)
        strings.emplace_back(s);
    BstrListToVariant(strings, variant);
}

} // namespace Kelu
