// ctest-labels: unit
#include "platform/com/com.h"
#include "platform/com/expando.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using velmora::com::CComObjectImpl;
using velmora::com::CExpandoObject;
using velmora::com::IidOf;
using velmora::com::MakeComObject;

namespace {

// {6F1C53A2-2D0B-4C3E-9A51-1B7E0C9D4F10}
inline constexpr IID IID_ITestWidget{0x6F1C53A2, 0x2D0B, 0x4C3E, {0x9A, 0x51, 0x1B, 0x7E, 0x0C, 0x9D, 0x4F, 0x10}};
struct ITestWidget : IDispatch {
    VELMORA_COM_INTERFACE(ITestWidget, IDispatch, IID_ITestWidget)
    virtual HRESULT Poke(int value) = 0;
};

// {0B8E6D55-7A0E-4F4B-8E0B-5C2D7A1E3B22}
inline constexpr IID IID_ITestOther{0x0B8E6D55, 0x7A0E, 0x4F4B, {0x8E, 0x0B, 0x5C, 0x2D, 0x7A, 0x1E, 0x3B, 0x22}};
struct ITestOther : IUnknown {
    VELMORA_COM_INTERFACE(ITestOther, IUnknown, IID_ITestOther)
    virtual int Value() = 0;
};

std::atomic<int> g_liveWidgets{0};

class CWidget : public CComObjectImpl<ITestWidget, ITestOther, ISupportErrorInfo> {
public:
    CWidget() { ++g_liveWidgets; }
    ~CWidget() override { --g_liveWidgets; }

    HRESULT Poke(int value) override
    {
        m_value = value;
        return S_OK;
    }
    int Value() override { return m_value; }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_ITestWidget ? S_OK : S_FALSE; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

private:
    int m_value = 0;
};

ULONG RefCount(IUnknown* p)
{
    p->AddRef();
    return p->Release();
}

std::wstring Text(BSTR b)
{
    return b ? std::wstring(b, SysStringLen(b)) : std::wstring();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Interface ids, IUnknown, smart pointers

TEST(ComIds, StandardInterfaceIdsHaveTheirWindowsValues)
{
    using velmora::win::GuidToString;
    EXPECT_EQ(GuidToString(IID_IUnknown), L"{00000000-0000-0000-C000-000000000046}");
    EXPECT_EQ(GuidToString(IID_IDispatch), L"{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(GuidToString(IID_IErrorInfo), L"{1CF2B120-547D-101B-8E65-08002B2BD119}");
    EXPECT_EQ(GuidToString(IID_ISupportErrorInfo), L"{DF0B3D60-548F-101B-8E65-08002B2BD119}");
    EXPECT_EQ(GuidToString(IID_ICreateErrorInfo), L"{22F03340-547D-101B-8E65-08002B2BD119}");
    static_assert(IidOf<IDispatch>() == IID_IDispatch);
    static_assert(IidOf<ITestWidget>() == IID_ITestWidget);
}

TEST(ComObject, QueryInterfaceFollowsTheInterfaceMapAndKeepsIdentity)
{
    {
        CComPtr<CWidget> widget = MakeComObject<CWidget>();
        EXPECT_EQ(RefCount(static_cast<ITestWidget*>(widget)), 1u);

        CComPtr<IUnknown> viaWidget, viaOther;
        CComPtr<ITestOther> other;
        CComPtr<IDispatch> dispatch;
        ASSERT_EQ(widget.QueryInterface(&other), S_OK);
        ASSERT_EQ(static_cast<ITestWidget*>(widget)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaWidget)),
                  S_OK);
        ASSERT_EQ(other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaOther)), S_OK);
        EXPECT_EQ(viaWidget.p, viaOther.p); // one identity whichever interface is asked
        // A base interface of a listed interface is answered too.
        ASSERT_EQ(other->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
        EXPECT_TRUE(dispatch.IsEqualObject(other));

        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ(widget->QueryInterface(IID_IErrorInfo, &none), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(widget->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        EXPECT_EQ(RefCount(static_cast<ITestWidget*>(widget)), 5u);
    }
    EXPECT_EQ(g_liveWidgets.load(), 0);
}

TEST(ComObject, SmartPointersCountReferences)
{
    CComPtr<CWidget> widget = MakeComObject<CWidget>();
    ITestWidget* raw = widget;
    {
        CComPtr<ITestWidget> a(raw);
        CComPtr<ITestWidget> b = a;
        EXPECT_EQ(RefCount(raw), 3u);
        CComPtr<ITestWidget> c = std::move(b);
        EXPECT_EQ(b.p, nullptr);
        EXPECT_EQ(RefCount(raw), 3u);
        CComQIPtr<ITestOther> other(static_cast<IUnknown*>(static_cast<ITestOther*>(widget)));
        ASSERT_TRUE(other);
        EXPECT_EQ(RefCount(raw), 4u);
        CComQIPtr<IErrorInfo> notThere(c);
        EXPECT_FALSE(notThere);
        ITestWidget* detached = c.Detach();
        EXPECT_EQ(RefCount(raw), 4u);
        c.Attach(detached);
    }
    EXPECT_EQ(RefCount(raw), 1u);
    widget.Release();
    EXPECT_EQ(g_liveWidgets.load(), 0);
}

TEST(ComObject, ReferenceCountIsAtomicAcrossThreads)
{
    CComPtr<CWidget> widget = MakeComObject<CWidget>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([p = static_cast<ITestWidget*>(widget)] {
            for (int i = 0; i < 20000; ++i) {
                p->AddRef();
                p->Release();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(RefCount(static_cast<ITestWidget*>(widget)), 1u);
}

// ---------------------------------------------------------------------------------------------
// BSTR

TEST(Bstr, ByteLengthsAreExactAndDataStaysTerminated)
{
    const char bytes[] = "\x30\x82\x01\x0a\x02\x01\x00\xff\x7f";
    for (UINT n = 0; n <= 9; ++n) {
        SCOPED_TRACE(n);
        BSTR b = SysAllocStringByteLen(bytes, n);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(SysStringByteLen(b), n);
        EXPECT_EQ(SysStringLen(b), n / sizeof(OLECHAR));
        EXPECT_EQ(std::memcmp(b, bytes, n), 0);
        // The character after the last (partly) used one is zero, so the text ends there.
        EXPECT_EQ(b[(n + sizeof(OLECHAR) - 1) / sizeof(OLECHAR)], L'\0');
        SysFreeString(b);
    }
}

TEST(Bstr, AllocationForms)
{
    BSTR a = SysAllocString(L"abc");
    EXPECT_EQ(SysStringLen(a), 3u);
    EXPECT_EQ(SysStringByteLen(a), 3u * sizeof(OLECHAR));
    EXPECT_EQ(a[3], L'\0');

    BSTR b = SysAllocStringLen(L"a\0bcdef", 3); // embedded zero kept
    EXPECT_EQ(Text(b), std::wstring(L"a\0b", 3));

    BSTR zeros = SysAllocStringByteLen(nullptr, 6);
    EXPECT_EQ(SysStringByteLen(zeros), 6u);
    EXPECT_EQ(std::memcmp(zeros, "\0\0\0\0\0\0", 6), 0);

    // Reallocating from a pointer into the string itself.
    ASSERT_TRUE(SysReAllocString(&a, a + 1));
    EXPECT_EQ(Text(a), L"bc");
    ASSERT_TRUE(SysReAllocStringLen(&a, L"xyz", 2));
    EXPECT_EQ(Text(a), L"xy");

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr); // too large: null, no crash
    SysFreeString(nullptr);
    SysFreeString(a);
    SysFreeString(b);
    SysFreeString(zeros);
}

TEST(Bstr, CComBstrCopiesKeepTheByteLength)
{
    CComBSTR der;
    der.Attach(SysAllocStringByteLen("\x30\x03\x02\x01\x05", 5));
    CComBSTR copy = der;
    EXPECT_NE(copy.m_str, der.m_str);
    EXPECT_EQ(copy.ByteLength(), 5u);
    EXPECT_TRUE(copy == der);
    CComBSTR text(L"ab");
    text += L"cd";
    EXPECT_EQ(text.str(), L"abcd");
    BSTR out = nullptr;
    ASSERT_EQ(der.CopyTo(&out), S_OK);
    EXPECT_EQ(SysStringByteLen(out), 5u);
    SysFreeString(out);
    CComBSTR empty;
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_TRUE(empty == L"");
}

// ---------------------------------------------------------------------------------------------
// VARIANT

TEST(Variant, DeepCopyAndClearOfStringsObjectsAndArrays)
{
    CComPtr<CWidget> widget = MakeComObject<CWidget>();
    ITestWidget* raw = widget;

    // An array of VARIANTs holding a string, an object and a nested array of BSTRs.
    SAFEARRAY* inner = SafeArrayCreateVector(VT_BSTR, 0, 1);
    LONG i0 = 0, i1 = 1, i2 = 2;
    ASSERT_EQ(SafeArrayPutElement(inner, &i0, CComBSTR(L"deep")), S_OK);
    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    CComVariant s(L"text"), object(static_cast<IDispatch*>(raw)), nested(inner);
    SafeArrayDestroy(inner); // the VARIANT holds its own copy
    ASSERT_EQ(SafeArrayPutElement(outer, &i0, &s), S_OK);
    ASSERT_EQ(SafeArrayPutElement(outer, &i1, &object), S_OK);
    ASSERT_EQ(SafeArrayPutElement(outer, &i2, &nested), S_OK);
    EXPECT_EQ(RefCount(raw), 3u); // widget, object, the array element

    VARIANT original;
    VariantInit(&original);
    original.vt = VT_ARRAY | VT_VARIANT;
    original.parray = outer;
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &original), S_OK);
    EXPECT_NE(copy.parray, original.parray);
    EXPECT_EQ(RefCount(raw), 4u);
    ASSERT_EQ(VariantClear(&original), S_OK);
    EXPECT_EQ(original.vt, VT_EMPTY);
    EXPECT_EQ(RefCount(raw), 3u);

    // The copy stands alone.
    VARIANT element;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &i2, &element), S_OK);
    ASSERT_EQ(element.vt, VT_ARRAY | VT_BSTR);
    BSTR deep = nullptr;
    ASSERT_EQ(SafeArrayGetElement(element.parray, &i0, &deep), S_OK);
    EXPECT_EQ(Text(deep), L"deep");
    SysFreeString(deep);
    VariantClear(&element);
    ASSERT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(RefCount(raw), 2u);
}

TEST(Variant, CopyKeepsOddByteLengthsAndRefusesUnknownTypes)
{
    VARIANT src;
    VariantInit(&src);
    src.vt = VT_BSTR;
    src.bstrVal = SysAllocStringByteLen("\x01\x02\x03", 3);
    CComVariant copy(src);
    EXPECT_EQ(SysStringByteLen(copy.bstrVal), 3u);
    EXPECT_EQ(std::memcmp(copy.bstrVal, "\x01\x02\x03", 3), 0);
    VariantClear(&src);

    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 0x0FFF;
    VARIANT dest;
    VariantInit(&dest);
    EXPECT_EQ(VariantCopy(&dest, &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    bad.vt = VT_VARIANT; // only valid by reference
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

TEST(Variant, ReferencesAreCopiedAsReferencesAndResolvedByCopyInd)
{
    BSTR owned = SysAllocString(L"referenced");
    VARIANT byref;
    VariantInit(&byref);
    byref.vt = VT_BSTR | VT_BYREF;
    byref.pbstrVal = &owned;

    VARIANT shallow;
    VariantInit(&shallow);
    ASSERT_EQ(VariantCopy(&shallow, &byref), S_OK);
    EXPECT_EQ(shallow.pbstrVal, &owned);
    ASSERT_EQ(VariantClear(&shallow), S_OK); // a reference owns nothing

    // VT_VARIANT|VT_BYREF -> VT_BSTR|VT_BYREF -> the string.
    VARIANT outer;
    VariantInit(&outer);
    outer.vt = VT_VARIANT | VT_BYREF;
    outer.pvarVal = &byref;
    CComVariant resolved;
    ASSERT_EQ(VariantCopyInd(&resolved, &outer), S_OK);
    ASSERT_EQ(resolved.vt, VT_BSTR);
    EXPECT_NE(resolved.bstrVal, owned);
    EXPECT_EQ(Text(resolved.bstrVal), L"referenced");

    // A reference to a reference to a VARIANT is refused.
    VARIANT outermost;
    VariantInit(&outermost);
    outermost.vt = VT_VARIANT | VT_BYREF;
    outermost.pvarVal = &outer;
    EXPECT_EQ(VariantCopyInd(&resolved, &outermost), E_INVALIDARG);
    EXPECT_EQ(Text(resolved.bstrVal), L"referenced"); // unchanged on failure

    // In place.
    VARIANT inPlace = byref;
    ASSERT_EQ(VariantCopyInd(&inPlace, &inPlace), S_OK);
    EXPECT_EQ(inPlace.vt, VT_BSTR);
    EXPECT_NE(inPlace.bstrVal, owned);
    VariantClear(&inPlace);
    SysFreeString(owned);
}

namespace {

struct Conversion {
    const char* name;
    CComVariant from;
    VARTYPE to;
    HRESULT hr;
    CComVariant expected;
};

} // namespace

TEST(Variant, ChangeTypeToI4BoolAndBstr)
{
    const Conversion cases[] = {
        {"I2 to I4", CComVariant(short(-5)), VT_I4, S_OK, CComVariant(-5)},
        {"R8 half rounds to even (down)", CComVariant(2.5), VT_I4, S_OK, CComVariant(2)},
        {"R8 half rounds to even (up)", CComVariant(3.5), VT_I4, S_OK, CComVariant(4)},
        {"R8 negative half", CComVariant(-2.5), VT_I4, S_OK, CComVariant(-2)},
        {"R8 too large", CComVariant(3e9), VT_I4, DISP_E_OVERFLOW, {}},
        {"UI4 too large", CComVariant(0xFFFFFFFFu), VT_I4, DISP_E_OVERFLOW, {}},
        {"I8 just too large", CComVariant(2147483648LL), VT_I4, DISP_E_OVERFLOW, {}},
        {"I8 smallest", CComVariant(-2147483648LL), VT_I4, S_OK, CComVariant(int(-2147483647 - 1))},
        {"BOOL true", CComVariant(true), VT_I4, S_OK, CComVariant(-1)},
        {"decimal text with blanks", CComVariant(L" 42 "), VT_I4, S_OK, CComVariant(42)},
        {"negative text", CComVariant(L"-17"), VT_I4, S_OK, CComVariant(-17)},
        {"fraction text", CComVariant(L"2.5"), VT_I4, S_OK, CComVariant(2)},
        {"text too large", CComVariant(L"99999999999"), VT_I4, DISP_E_OVERFLOW, {}},
        {"not a number", CComVariant(L"4x"), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"empty text", CComVariant(L""), VT_I4, DISP_E_TYPEMISMATCH, {}},
        {"empty", CComVariant(), VT_I4, S_OK, CComVariant(0)},
        {"null",
         [] {
             CComVariant v;
             v.vt = VT_NULL;
             return v;
         }(),
         VT_I4,
         DISP_E_TYPEMISMATCH,
         {}},
        {"zero to bool", CComVariant(0), VT_BOOL, S_OK, CComVariant(false)},
        {"seven to bool", CComVariant(7), VT_BOOL, S_OK, CComVariant(true)},
        {"True text", CComVariant(L"True"), VT_BOOL, S_OK, CComVariant(true)},
        {"false text", CComVariant(L"false"), VT_BOOL, S_OK, CComVariant(false)},
        {"zero text", CComVariant(L"0"), VT_BOOL, S_OK, CComVariant(false)},
        {"yes text", CComVariant(L"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, {}},
        {"I4 to text", CComVariant(-12), VT_BSTR, S_OK, CComVariant(L"-12")},
        {"BOOL to text", CComVariant(true), VT_BSTR, S_OK, CComVariant(L"-1")},
        {"R8 to text", CComVariant(2.5), VT_BSTR, S_OK, CComVariant(L"2.5")},
        {"UI8 to text", CComVariant(18446744073709551615ULL), VT_BSTR, S_OK, CComVariant(L"18446744073709551615")},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.name);
        CComVariant out(L"untouched");
        HRESULT hr = VariantChangeType(&out, &c.from, 0, c.to);
        EXPECT_EQ(hr, c.hr);
        if (FAILED(c.hr)) {
            EXPECT_EQ(out.vt, VT_BSTR);
            EXPECT_EQ(Text(out.bstrVal), L"untouched");
            continue;
        }
        ASSERT_EQ(out.vt, c.expected.vt);
        if (out.vt == VT_BSTR)
            EXPECT_EQ(Text(out.bstrVal), Text(c.expected.bstrVal));
        else
            EXPECT_EQ(out.llVal & 0xFFFFFFFF, c.expected.llVal & 0xFFFFFFFF);
    }
}

TEST(Variant, ChangeTypeFollowsReferencesWorksInPlaceAndKnowsAlphaBool)
{
    LONG number = 1234;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &number;
    CComVariant text;
    ASSERT_EQ(VariantChangeType(&text, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(text.bstrVal), L"1234");

    ASSERT_EQ(text.ChangeType(VT_I4), S_OK); // in place: the string is freed
    EXPECT_EQ(text.vt, VT_I4);
    EXPECT_EQ(text.lVal, 1234);

    CComVariant flag(true);
    ASSERT_EQ(VariantChangeType(&flag, &flag, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(Text(flag.bstrVal), L"True");
}

// ---------------------------------------------------------------------------------------------
// SAFEARRAY

TEST(SafeArray, BoundsElementsAndCopyingSemantics)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 1, 3);
    ASSERT_NE(array, nullptr);
    LONG lower = 0, upper = 0;
    ASSERT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 3);
    EXPECT_EQ(SafeArrayGetDim(array), 1u);
    EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), DISP_E_BADINDEX);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);

    BSTR put = SysAllocString(L"two");
    LONG i = 2;
    ASSERT_EQ(SafeArrayPutElement(array, &i, put), S_OK);
    SysFreeString(put); // the array stored its own copy
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(array, &i, &got), S_OK);
    EXPECT_EQ(Text(got), L"two");
    SysFreeString(got);

    for (LONG bad : {0, 4}) {
        EXPECT_EQ(SafeArrayGetElement(array, &bad, &got), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(array, &bad, put), DISP_E_BADINDEX);
    }
    ASSERT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, LockedArraysCannotBeDestroyed)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    std::memcpy(data, "\x01\x02\x03\x04", 4);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = array;
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1); // unchanged
    ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
    EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(SafeArray, EdgeShapes)
{
    SAFEARRAY* empty = SafeArrayCreateVector(VT_VARIANT, 0, 0);
    ASSERT_NE(empty, nullptr);
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
    EXPECT_EQ(upper, -1);
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(empty, &copy), S_OK);
    SafeArrayDestroy(copy);
    SafeArrayDestroy(empty);

    SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_I4, 2, two), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0x7FFFFFFF, 2), nullptr); // upper bound beyond LONG
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, InterfaceElementsHoldReferences)
{
    CComPtr<CWidget> widget = MakeComObject<CWidget>();
    IUnknown* unknown = static_cast<ITestOther*>(widget);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    LONG i = 1;
    ASSERT_EQ(SafeArrayPutElement(array, &i, unknown), S_OK);
    EXPECT_EQ(RefCount(unknown), 2u);
    IUnknown* got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(array, &i, &got), S_OK);
    EXPECT_EQ(RefCount(unknown), 3u);
    got->Release();
    ASSERT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(RefCount(unknown), 1u);
}

// ---------------------------------------------------------------------------------------------
// Error information

TEST(ErrorInfo, GetErrorInfoHandsTheObjectOverAndEmptiesTheSlot)
{
    CComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetGUID(IID_ITestWidget);
    create->SetDescription(const_cast<LPOLESTR>(L"It failed"));
    CComQIPtr<IErrorInfo> info(create);
    ASSERT_TRUE(info);
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);

    // Another thread has its own slot.
    HRESULT otherThread = E_FAIL;
    std::thread([&] {
        CComPtr<IErrorInfo> none;
        otherThread = GetErrorInfo(0, &none);
    }).join();
    EXPECT_EQ(otherThread, S_FALSE);

    CComPtr<IErrorInfo> taken;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
    EXPECT_EQ(taken.p, info.p);
    GUID guid{};
    taken->GetGUID(&guid);
    EXPECT_EQ(guid, IID_ITestWidget);
    CComBSTR description, source;
    taken->GetDescription(&description);
    taken->GetSource(&source);
    EXPECT_EQ(description.str(), L"It failed");
    EXPECT_EQ(source.m_str, nullptr); // never set
    CComPtr<IErrorInfo> again;
    EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
    EXPECT_EQ(again.p, nullptr);
}

TEST(ErrorInfo, ComErrorCarriesTheInformationAndItsTexts)
{
    _com_error bare(E_FAIL);
    EXPECT_EQ(bare.Description().m_str, nullptr);
    EXPECT_EQ(bare.Source().m_str, nullptr);
    EXPECT_STREQ(bare.ErrorMessage(), L"Unspecified error.");
    EXPECT_STREQ(_com_error(static_cast<HRESULT>(0x80040250u)).ErrorMessage(), L"IDispatch error #80");
    EXPECT_STREQ(_com_error(static_cast<HRESULT>(0x8FFF0001u)).ErrorMessage(), L"Unknown error 0x8FFF0001");

    // _com_issue_errorex takes the thread's information when the object provides it.
    CComPtr<CWidget> widget = MakeComObject<CWidget>();
    CComPtr<ICreateErrorInfo> create;
    CreateErrorInfo(&create);
    create->SetDescription(const_cast<LPOLESTR>(L"widget says no"));
    create->SetSource(const_cast<LPOLESTR>(L"Widget.1"));
    SetErrorInfo(0, CComQIPtr<IErrorInfo>(create));
    try {
        _com_issue_errorex(E_ACCESSDENIED, static_cast<ITestOther*>(widget), IID_ITestWidget);
        FAIL() << "no exception";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_ACCESSDENIED);
        EXPECT_EQ(e.Description().str(), L"widget says no");
        _com_error copy = e;
        EXPECT_EQ(copy.Source().str(), L"Widget.1");
    }
    CComPtr<IErrorInfo> left;
    EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
}

// ---------------------------------------------------------------------------------------------
// Script objects

TEST(Expando, ScriptArrayReadsByName)
{
    CComPtr<CExpandoObject> array = CExpandoObject::CreateArray(std::vector<std::wstring>{L"a", L"b", L"c"});
    IDispatch* dispatch = array;
    CComVariant value;
    ASSERT_EQ(velmora::com::GetPropertyByName(dispatch, L"length", &value), S_OK);
    EXPECT_EQ(value.vt, VT_I4);
    EXPECT_EQ(value.lVal, 3);
    ASSERT_EQ(velmora::com::GetPropertyByName(dispatch, L"1", &value), S_OK);
    EXPECT_EQ(Text(value.bstrVal), L"b");
    EXPECT_EQ(velmora::com::GetPropertyByName(dispatch, L"3", &value), DISP_E_UNKNOWNNAME);

    ASSERT_EQ(velmora::com::PutPropertyByName(dispatch, L"1", CComVariant(L"B")), S_OK);
    ASSERT_EQ(velmora::com::GetPropertyByName(dispatch, L"1", &value), S_OK);
    EXPECT_EQ(Text(value.bstrVal), L"B");

    DISPPARAMS none{};
    EXPECT_EQ(dispatch->Invoke(999, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    ITypeInfo* typeInfo = nullptr;
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &typeInfo), E_NOTIMPL);
    UINT count = 1;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}
