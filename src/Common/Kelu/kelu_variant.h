// Kelu::CVariant: checked VARIANT helpers for COM methods, and the conversions between string
// lists and VARIANT arrays (SAFEARRAYs of VARIANTs, or script arrays: objects with "length" and
// "0", "1", ...). The helpers raise Kelu::CExceptionImpl<Kelu::CVariant>; the list conversions
// raise the core exception Tavi::CExceptionImplEx<Kelu::CVariant> (no HRESULT of their own, so
// they reach COM callers as E_FAIL).
#pragma once

#include "Common/Kelu/kelu_exception.h"
#include "Common/Kelu/kelu_resstring.h"
#include "core/base/tavi_blob.h"
#include "platform/com/atlstr.h"
#include "platform/com/ccomvariant.h"

#include <list>
#include <string>

namespace Kelu {

class CVariant : public ATL::CComVariant {
public:
    CVariant() = default;
    CVariant(const VARIANT& source) : ATL::CComVariant(source) {}
    CVariant(const CVariant& source) : ATL::CComVariant(source) {}
    CVariant& operator=(const CVariant& source)
    {
        ATL::CComVariant::operator=(source);
        return *this;
    }
    ~CVariant() = default;

    // clearFirst: true clears the old content, false only initialises a VARIANT that holds
    // nothing yet. A null target raises E_INVALIDARG (32370).
    static void Clear(VARIANT* variant);
    static void SetEmpty(VARIANT* variant, bool clearFirst);
    static void SetNullDispatch(VARIANT* variant, bool clearFirst);
    static void SetBool(VARIANT* variant, bool value, bool clearFirst);
    static void ToVariantBool(VARIANT_BOOL* target, bool value);
    // A deep copy; a failed copy raises its HRESULT.
    static void Copy(VARIANT* target, const VARIANT* source, bool clearFirst);
    // type must be VT_BSTR (a copy of the string is stored) or VT_DISPATCH (the pointer with one
    // added reference); other types raise E_FAIL (554).
    static void SetBSTR(VARIANT* variant, BSTR string, VARTYPE type, bool clearFirst);
    static void SetDispatch(VARIANT* variant, IDispatch* dispatch, VARTYPE type, bool clearFirst);
    // A copy of the string of a VT_BSTR, VT_BSTR|VT_BYREF or VT_VARIANT|VT_BYREF (followed);
    // other types raise E_INVALIDARG (32370).
    static void GetString(const VARIANT& variant, ATL::CComBSTR& result);
    // True when the VARIANT holds an object (VT_DISPATCH or VT_UNKNOWN, directly or by
    // reference, also behind VT_VARIANT|VT_BYREF) that answers I; result then holds it. No
    // object gives false; an object that does not answer I gives false, or raises E_FAIL (553)
    // when raiseIfNotSupported is set.
    template <class I>
    static bool GetInterface(const VARIANT& variant, ATL::CComPtr<I>& result, bool raiseIfNotSupported);
    template <class I> static bool GetInterface(const VARIANT& variant, I** result, bool raiseIfNotSupported);
    // The bytes of a VT_ARRAY|VT_UI1 VARIANT (Tavi::CComUtils::VariantToBytes).
    static void GetBytes(const VARIANT& variant, Tavi::CBlob& blob);

private:
    // The object a VARIANT holds, or null.
    static IUnknown* ObjectOf(const VARIANT& variant);
};

// Fills list (replaced) from a VARIANT array of strings. VT_EMPTY / VT_NULL leave the list
// untouched when allowEmpty is set.
void VariantToStringList(const VARIANT& variant, std::list<std::wstring>& list, bool allowEmpty);
void VariantToBstrList(const VARIANT& variant, std::list<CString>& list, bool allowEmpty);
// Stores the strings as VT_ARRAY|VT_VARIANT (lower bound 0, one VT_BSTR per item) in variant,
// whose old content is cleared.
void StringListToVariant(const std::list<std::wstring>& list, VARIANT* variant);
void BstrListToVariant(const std::list<CString>& list, VARIANT* variant);

template <class I>
bool CVariant::GetInterface(const VARIANT& variant, ATL::CComPtr<I>& result, bool raiseIfNotSupported)
{
    result.Release();
    IUnknown* object = ObjectOf(variant);
    if (!object)
        return false;
    HRESULT hr = object->QueryInterface(velmora::com::IidOf<I>(), reinterpret_cast<void**>(&result.p));
    if (SUCCEEDED(hr) && result)
        return true;
    result.Release();
    if (raiseIfNotSupported)
        throw CExceptionImpl<CVariant>("Common/Kelu/kelu_variant", __LINE__, E_FAIL,
                                       CErrorIdSpec(IDS_KELU_INVALID_INTERFACE));
    return false;
}

template <class I> bool CVariant::GetInterface(const VARIANT& variant, I** result, bool raiseIfNotSupported)
{
    if (!result)
        throw CExceptionImpl<CVariant>("Common/Kelu/kelu_variant", __LINE__, E_INVALIDARG,
                                       CErrorIdSpec(IDS_KELU_INVALID_ARGUMENT));
    *result = nullptr;
    ATL::CComPtr<I> found;
    bool ok = GetInterface(variant, found, raiseIfNotSupported);
    *result = found.Detach();
    return ok;
}

} // namespace Kelu
