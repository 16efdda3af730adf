// ctest-labels: unit
#include "Common/Kelu/kelu_bstr.h"
#include "Common/Kelu/kelu_variant.h"
#include "core/base/tavi_ComUtils.h"
#include "kelu_test_objects.h"
#include "platform/com/expando.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kelu_test;
using Kelu::CBSTR;
using Kelu::CVariant;
using velmora::com::CExpandoObject;

namespace {

std::wstring Text(BSTR b)
{
    return b ? std::wstring(b, SysStringLen(b)) : std::wstring();
}

// Runs f and returns the Kelu exception it raised (fails the test when it raises none).
template <class F> Kelu::CException KeluFailure(F f)
{
    try {
        f();
    } catch (const Kelu::CException& e) {
        return e;
    } catch (...) {
        ADD_FAILURE() << "another exception";
    }
    ADD_FAILURE() << "no exception";
    return Kelu::CException("", 0, S_OK, "", 0, L"");
}

// The same for the core exceptions of the list conversions.
template <class F> Tavi::CException CoreFailure(F f)
{
    try {
        f();
    } catch (const Kelu::CException&) {
        ADD_FAILURE() << "a Kelu exception";
    } catch (const Tavi::CException& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return Tavi::CException(std::runtime_error(""));
}

CComVariant VariantArray(const std::vector<CComVariant>& items)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i)
        SafeArrayPutElement(array, &i, const_cast<CComVariant*>(&items[static_cast<size_t>(i)]));
    CComVariant v;
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = array;
    return v;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Kelu::CBSTR

TEST(KeluBstr, CopyAndAllocByteLen)
{
    BSTR target = reinterpret_cast<BSTR>(0x1); // garbage: not set, so not freed
    CBSTR::Copy(&target, nullptr, false);
    ASSERT_NE(target, nullptr); // an empty BSTR, not a null one
    EXPECT_EQ(SysStringLen(target), 0u);

    CComBSTR der;
    der.Attach(SysAllocStringByteLen("\x30\x03\x02\x01\x07", 5));
    CBSTR::Copy(&target, der, true); // the old (empty) string is freed
    EXPECT_EQ(SysStringByteLen(target), 5u);
    EXPECT_EQ(std::memcmp(target, der.m_str, 5), 0);

    CBSTR::Copy(&target, target, true); // copying a string onto itself
    EXPECT_EQ(SysStringByteLen(target), 5u);
    EXPECT_EQ(std::memcmp(target, "\x30\x03\x02\x01\x07", 5), 0);

    CBSTR::AllocByteLen(&target, "abc", 3);
    EXPECT_EQ(SysStringByteLen(target), 3u);
    SysFreeString(target);

    Kelu::CException e = KeluFailure([] { CBSTR::Copy(nullptr, nullptr, false); });
    EXPECT_EQ(e.GetHResult(), E_INVALIDARG);
    EXPECT_EQ(e.GetInfo().m_strTypeName, L"Kelu::CBSTR");
    EXPECT_EQ(e.GetInfo().m_strFile, L"Common/Kelu/kelu_bstr");
}

// ---------------------------------------------------------------------------------------------
// Kelu::CVariant setters

TEST(KeluVariant, SettersValidateTheirTargets)
{
    CVariant v;
    CVariant::SetBool(&v, true, true);
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, -1);
    CVariant::SetBSTR(&v, CComBSTR(L"text"), VT_BSTR, true);
    EXPECT_EQ(Text(v.bstrVal), L"text");
    CVariant::SetNullDispatch(&v, true);
    EXPECT_EQ(v.vt, VT_DISPATCH);
    EXPECT_EQ(v.pdispVal, nullptr);
    CVariant::SetEmpty(&v, true);
    EXPECT_EQ(v.vt, VT_EMPTY);

    VARIANT_BOOL flag = 1;
    CVariant::ToVariantBool(&flag, false);
    EXPECT_EQ(flag, VARIANT_FALSE);

    Kelu::CException nullSlot = KeluFailure([] { CVariant::ToVariantBool(nullptr, true); });
    EXPECT_EQ(nullSlot.GetHResult(), E_INVALIDARG);
    EXPECT_EQ(nullSlot.GetInfo().m_strMessage, L"Invalid argument (0x80070057)");
    EXPECT_EQ(nullSlot.GetInfo().m_strTypeName, L"Kelu::CVariant");

    Kelu::CException wrongType = KeluFailure([&] { CVariant::SetBSTR(&v, nullptr, VT_I4, true); });
    EXPECT_EQ(wrongType.GetHResult(), E_FAIL);
    EXPECT_EQ(wrongType.GetInfo().m_strCode, L"554 (0x0000022A)");
    EXPECT_EQ(KeluFailure([&] { CVariant::SetBSTR(&v, nullptr, VT_BSTR | VT_BYREF, true); }).GetHResult(),
              E_INVALIDARG);
    EXPECT_EQ(KeluFailure([&] { CVariant::SetDispatch(&v, nullptr, VT_UNKNOWN, true); }).GetHResult(), E_FAIL);
    for (auto f : {+[] { CVariant::SetEmpty(nullptr, false); }, +[] { CVariant::SetBool(nullptr, true, true); },
                   +[] { CVariant::Copy(nullptr, nullptr, true); }, +[] { CVariant::Clear(nullptr); }})
        EXPECT_EQ(KeluFailure(f).GetHResult(), E_INVALIDARG);
}

TEST(KeluVariant, SetDispatchAndCopyCountReferences)
{
    CComPtr<CThing> thing = velmora::com::MakeComObject<CThing>();
    IDispatch* dispatch = static_cast<ITestThing*>(thing);
    VARIANT v;
    CVariant::SetDispatch(&v, dispatch, VT_DISPATCH, false); // v held nothing
    EXPECT_EQ(RefCount(dispatch), 2u);
    VARIANT copy;
    CVariant::Copy(&copy, &v, false);
    EXPECT_EQ(RefCount(dispatch), 3u);
    CVariant::Clear(&copy);
    CVariant::Clear(&v);
    EXPECT_EQ(RefCount(dispatch), 1u);

    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 0x0FFF;
    VARIANT target;
    Kelu::CException e = KeluFailure([&] { CVariant::Copy(&target, &bad, false); });
    EXPECT_EQ(e.GetHResult(), DISP_E_BADVARTYPE); // VariantCopy's own HRESULT
}

TEST(KeluVariant, GetStringFollowsReferences)
{
    CComVariant text(L"inner");
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_VARIANT | VT_BYREF;
    ref.pvarVal = &text;
    CComBSTR result;
    CVariant::GetString(ref, result);
    EXPECT_EQ(result.str(), L"inner");

    BSTR owned = SysAllocString(L"by reference");
    VARIANT bstrRef;
    VariantInit(&bstrRef);
    bstrRef.vt = VT_BSTR | VT_BYREF;
    bstrRef.pbstrVal = &owned;
    CVariant::GetString(bstrRef, result);
    EXPECT_EQ(result.str(), L"by reference");
    SysFreeString(owned);

    EXPECT_EQ(KeluFailure([&] { CVariant::GetString(CComVariant(5), result); }).GetHResult(), E_INVALIDARG);
    // A VARIANT that refers to itself is refused, not followed for ever.
    VARIANT loop;
    loop.vt = VT_VARIANT | VT_BYREF;
    loop.pvarVal = &loop;
    EXPECT_EQ(KeluFailure([&] { CVariant::GetString(loop, result); }).GetHResult(), E_INVALIDARG);
}

TEST(KeluVariant, GetInterface)
{
    CComPtr<CThing> thing = velmora::com::MakeComObject<CThing>();
    CComPtr<ITestThing> found;

    EXPECT_FALSE(CVariant::GetInterface(CComVariant(), found, true)); // no object: false, even when raising
    VARIANT nullDispatch;
    VariantInit(&nullDispatch);
    nullDispatch.vt = VT_DISPATCH;
    EXPECT_FALSE(CVariant::GetInterface(nullDispatch, found, true));

    // By reference, as VT_UNKNOWN, behind a VARIANT reference.
    IUnknown* unknown = static_cast<ISupportErrorInfo*>(thing);
    VARIANT byref;
    VariantInit(&byref);
    byref.vt = VT_UNKNOWN | VT_BYREF;
    byref.ppunkVal = &unknown;
    VARIANT outer;
    VariantInit(&outer);
    outer.vt = VT_VARIANT | VT_BYREF;
    outer.pvarVal = &byref;
    ASSERT_TRUE(CVariant::GetInterface(outer, found, false));
    EXPECT_EQ(found.p, static_cast<ITestThing*>(thing));
    EXPECT_EQ(RefCount(unknown), 2u);

    // An object that is not a thing.
    CComPtr<CExpandoObject> other = CExpandoObject::CreateArray(std::vector<std::wstring>{});
    CComVariant notThing(static_cast<IDispatch*>(other));
    EXPECT_FALSE(CVariant::GetInterface(notThing, found, false));
    EXPECT_EQ(found.p, nullptr);
    Kelu::CException e = KeluFailure([&] { CVariant::GetInterface(notThing, found, true); });
    EXPECT_EQ(e.GetHResult(), E_FAIL);
    EXPECT_EQ(e.GetInfo().m_strMessage, L"Invalid interface (0x80004005)");
    EXPECT_EQ(e.GetInfo().m_strFile, L"Common/Kelu/kelu_variant");

    ITestThing* raw = nullptr;
    ASSERT_TRUE(CVariant::GetInterface(outer, &raw, false));
    raw->Release();
    EXPECT_EQ(RefCount(unknown), 1u);
}

// ---------------------------------------------------------------------------------------------
// String lists

TEST(KeluStringList, ScriptArrayOfStrings)
{
    CComPtr<CExpandoObject> array = CExpandoObject::CreateArray(std::vector<std::wstring>{L"one", L"two", L"three"});
    std::list<std::wstring> list{L"old"};
    Kelu::VariantToStringList(CComVariant(static_cast<IDispatch*>(array)), list, false);
    EXPECT_EQ(list, (std::list<std::wstring>{L"one", L"two", L"three"}));

    // A "length" given as a double, as script engines may.
    array->SetProperty(L"length", CComVariant(2.0));
    Kelu::VariantToStringList(CComVariant(static_cast<IDispatch*>(array)), list, false);
    EXPECT_EQ(list, (std::list<std::wstring>{L"one", L"two"}));
}

TEST(KeluStringList, BadScriptArrays)
{
    struct Case {
        const char* name;
        std::function<void(CExpandoObject&)> shape;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"no length", [](CExpandoObject& o) { o.RemoveProperty(L"length"); }, L"Invalid argument"},
        {"length is no number", [](CExpandoObject& o) { o.SetProperty(L"length", CComVariant(L"many")); },
         L"Invalid argument"},
        {"negative length", [](CExpandoObject& o) { o.SetProperty(L"length", CComVariant(-1)); }, L"Invalid argument"},
        {"missing item", [](CExpandoObject& o) { o.RemoveProperty(L"1"); },
         L"Error reading item from file names array."},
        {"item is no string", [](CExpandoObject& o) { o.SetProperty(L"1", CComVariant(7)); }, L"Invalid argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CComPtr<CExpandoObject> array = CExpandoObject::CreateArray(std::vector<std::wstring>{L"a", L"b"});
        c.shape(*array);
        std::list<CString> list;
        Tavi::CException e =
            CoreFailure([&] { Kelu::VariantToBstrList(CComVariant(static_cast<IDispatch*>(array)), list, false); });
        EXPECT_EQ(e.GetInfo().m_strMessage, c.text);
        EXPECT_EQ(e.GetInfo().m_strTypeName, L"Kelu::CVariant");
        EXPECT_EQ(Kelu::GetHResult(e), E_FAIL); // no HRESULT of its own
    }
}

TEST(KeluStringList, SafeArrayOfVariants)
{
    std::list<std::wstring> list{L"old"};
    Kelu::VariantToStringList(VariantArray({CComVariant(L"x"), CComVariant(L"y")}), list, false);
    EXPECT_EQ(list, (std::list<std::wstring>{L"x", L"y"}));

    // The second element is no string: the list was already cleared and the failure is 32370.
    std::list<CString> cstrings{CString(L"old")};
    Tavi::CException e = CoreFailure([&] {
        Kelu::VariantToBstrList(VariantArray({CComVariant(L"first"), CComVariant(5)}), cstrings, false);
    });
    EXPECT_EQ(e.GetInfo().m_strMessage, L"Invalid argument");
    EXPECT_EQ(cstrings, (std::list<CString>{CString(L"first")}));

    // A null string element is refused too.
    CComVariant nullString;
    nullString.vt = VT_BSTR;
    nullString.bstrVal = nullptr;
    CoreFailure([&] { Kelu::VariantToBstrList(VariantArray({nullString}), cstrings, false); });

    // VT_ARRAY|VT_VARIANT whose array is not of VARIANTs.
    CComVariant mislabelled;
    mislabelled.vt = VT_ARRAY | VT_VARIANT;
    mislabelled.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    CoreFailure([&] { Kelu::VariantToBstrList(mislabelled, cstrings, false); });
}

TEST(KeluStringList, EmptyInputAndOtherTypes)
{
    CComVariant null;
    null.vt = VT_NULL;
    std::list<CString> kept{CString(L"kept")};
    Kelu::VariantToBstrList(null, kept, true);
    EXPECT_EQ(kept.size(), 1u);
    std::list<std::wstring> replaced{L"old"};
    Kelu::VariantToStringList(null, replaced, true);
    EXPECT_TRUE(replaced.empty());

    EXPECT_EQ(CoreFailure([&] { Kelu::VariantToBstrList(null, kept, false); }).GetInfo().m_strMessage,
              L"Invalid argument");
    EXPECT_EQ(
        CoreFailure([&] { Kelu::VariantToBstrList(CComVariant(L"a string"), kept, false); }).GetInfo().m_strMessage,
        L"Invalid argument");
    VARIANT nullDispatch;
    VariantInit(&nullDispatch);
    nullDispatch.vt = VT_DISPATCH;
    CoreFailure([&] { Kelu::VariantToBstrList(nullDispatch, kept, false); });
}

TEST(KeluStringList, ListsToVariantArrays)
{
    CComVariant v(L"old content");
    Kelu::StringListToVariant({}, &v);
    ASSERT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
    LONG lower = -1, upper = 0;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, -1);

    std::list<std::wstring> items{L"a", L"\u0416", L""};
    Kelu::StringListToVariant(items, &v);
    LONG one = 1;
    CComVariant element;
    ASSERT_EQ(SafeArrayGetElement(v.parray, &one, &element), S_OK);
    EXPECT_EQ(element.vt, VT_BSTR);
    std::list<std::wstring> back;
    Kelu::VariantToStringList(v, back, false);
    EXPECT_EQ(back, items);

    EXPECT_NE(CoreFailure([] { Kelu::StringListToVariant({L"x"}, nullptr); }).GetInfo().m_strMessage, L"");
}

// ---------------------------------------------------------------------------------------------
// Byte arrays

TEST(KeluBytes, VariantToBytes)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 5, 3); // bounds 5..7
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    std::memcpy(data, "\x01\x00\xff", 3);
    SafeArrayUnaccessData(array);
    CComVariant bytes;
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = array;

    Tavi::CBlob blob;
    blob.Assign("junk", 4);
    CVariant::GetBytes(bytes, blob);
    ASSERT_EQ(blob.GetSize(), 3u);
    EXPECT_EQ(std::memcmp(blob.GetData(), "\x01\x00\xff", 3), 0);
    LONG lower = 0;
    SafeArrayGetLBound(array, 1, &lower);
    EXPECT_EQ(array->cLocks, 0u); // the caller's array is left as it was

    CComVariant empty;
    empty.vt = VT_ARRAY | VT_UI1;
    empty.parray = SafeArrayCreateVector(VT_UI1, 0, 0);
    Tavi::CComUtils::VariantToBytes(empty, blob);
    EXPECT_EQ(blob.GetSize(), 0u);

    Tavi::CException e = CoreFailure([&] { Tavi::CComUtils::VariantToBytes(CComVariant(L"text"), blob); });
    EXPECT_EQ(e.GetInfo().m_strMessage, L"The value is not an array of bytes");
    EXPECT_EQ(e.GetInfo().m_strTypeName, L"Tavi::CComUtils");
    EXPECT_EQ(e.GetInfo().m_strFile, L"src/tavi_ComUtils");

    // A byte-array VARIANT that holds an array of another type.
    CComVariant mislabelled;
    mislabelled.vt = VT_ARRAY | VT_UI1;
    mislabelled.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    EXPECT_THROW(Tavi::CComUtils::VariantToBytes(mislabelled, blob), ATL::CAtlException);
}
