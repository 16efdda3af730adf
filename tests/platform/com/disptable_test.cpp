// ctest-labels: unit
// Dual interfaces served from their dispatch table: names, DISPIDs, argument conversion,
// optional arguments, [out,retval], failures with exception information, type information.
#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velmora::com::CComObjectImpl;
using velmora::com::IDispatchImpl;

namespace {

// {3D8B7E11-2C4A-4F6B-9E0D-71A2B3C4D5E6}
inline constexpr IID IID_IGadget{0x3D8B7E11, 0x2C4A, 0x4F6B, {0x9E, 0x0D, 0x71, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6}};

struct IGadget : IDispatch {
    VELMORA_COM_INTERFACE(IGadget, IDispatch, IID_IGadget)
    VELMORA_DISPATCH_TABLE(IGadget)

    virtual HRESULT get_Label(BSTR* pVal) = 0;
    virtual HRESULT put_Label(BSTR newVal) = 0;
    virtual HRESULT get_Size(LONG* pVal) = 0;
    virtual HRESULT put_Size(LONG newVal) = 0;
    virtual HRESULT Join(BSTR first, BSTR second, LONG times, BSTR* pVal) = 0;
    virtual HRESULT Describe(VARIANT what, VARIANT* pVal) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT get_Self(IGadget** pVal) = 0;
    virtual HRESULT Adopt(IGadget* other, LONG* pVal) = 0;
    virtual HRESULT Fail() = 0;
    virtual HRESULT get_Handle(ULONGLONG* pVal) = 0;
};

VELMORA_DISPATCH_TABLE_DEFINE(IGadget, L"IGadget",
                              DispGet<&IGadget::get_Label>(1, L"Label"),
                              DispPut<&IGadget::put_Label>(1, L"Label"),
                              DispGet<&IGadget::get_Size>(2, L"Size"),
                              DispPut<&IGadget::put_Size>(2, L"Size"),
                              DispMethod<&IGadget::Join>(3, L"Join",
                                                         {Arg(L"first"), Optional(L"second"),
                                                          Optional(L"times", CComVariant(2))}),
                              DispMethod<&IGadget::Describe>(4, L"Describe", {Optional(L"what")}),
                              DispGet<&IGadget::get_Enabled>(5, L"Enabled"),
                              DispGet<&IGadget::get_Self>(6, L"Self"),
                              DispMethod<&IGadget::Adopt>(7, L"Adopt", {Arg(L"other")}),
                              DispMethod<&IGadget::Fail>(9, L"Fail"), // 8 is a gap
                              DispGet<&IGadget::get_Handle>(10, L"Handle"))

class CGadget : public CComObjectImpl<IDispatchImpl<IGadget>, ISupportErrorInfo> {
public:
    HRESULT get_Label(BSTR* pVal) override { return m_label.CopyTo(pVal); }
    HRESULT put_Label(BSTR newVal) override { return m_label.AssignBSTR(newVal); }
    HRESULT get_Size(LONG* pVal) override
    {
        *pVal = m_size;
        return S_OK;
    }
    HRESULT put_Size(LONG newVal) override
    {
        m_size = newVal;
        return S_OK;
    }
    HRESULT Join(BSTR first, BSTR second, LONG times, BSTR* pVal) override
    {
        std::wstring out;
        for (LONG i = 0; i < times; ++i)
            out += std::wstring(first) + L"|" + (second ? std::wstring(second) : std::wstring(L"<null>")) + L";";
        *pVal = SysAllocString(out.c_str());
        return S_OK;
    }
    HRESULT Describe(VARIANT what, VARIANT* pVal) override
    {
        std::wstring text = what.vt == VT_ERROR && what.scode == DISP_E_PARAMNOTFOUND
                                ? L"missing"
                                : L"vt=" + std::to_wstring(what.vt);
        CComVariant(text.c_str()).Detach(pVal);
        return S_OK;
    }
    HRESULT get_Enabled(VARIANT_BOOL* pVal) override
    {
        *pVal = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT get_Self(IGadget** pVal) override
    {
        *pVal = this;
        AddRef();
        return S_OK;
    }
    HRESULT Adopt(IGadget* other, LONG* pVal) override
    {
        LONG size = 0;
        other->get_Size(&size);
        *pVal = size;
        return S_OK;
    }
    HRESULT Fail() override
    {
        CComPtr<ICreateErrorInfo> create;
        CreateErrorInfo(&create);
        create->SetGUID(IID_IGadget);
        create->SetDescription(const_cast<LPOLESTR>(L"the gadget broke"));
        create->SetSource(const_cast<LPOLESTR>(L"Gadget"));
        CComQIPtr<IErrorInfo> info(create);
        SetErrorInfo(0, info);
        return E_ACCESSDENIED;
    }
    HRESULT get_Handle(ULONGLONG* pVal) override
    {
        *pVal = 0x1234567890ABCDEFull;
        return S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IGadget ? S_OK : S_FALSE; }

private:
    CComBSTR m_label;
    LONG m_size = 0;
};

// Calls by name, as a script engine does; positional arguments in source order.
class DispatchClient {
public:
    explicit DispatchClient(IDispatch* target) : m_target(target) {}

    DISPID Id(const wchar_t* name)
    {
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(velmora::com::GetIDOfName(m_target, name, &id), S_OK) << name;
        return id;
    }

    HRESULT Call(const wchar_t* name, WORD flags, std::vector<CComVariant> args, CComVariant* result = nullptr)
    {
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        m_excep = EXCEPINFO{};
        m_argErr = 0;
        CComVariant scratch;
        HRESULT hr = m_target->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                      result ? static_cast<VARIANT*>(result) : &scratch, &m_excep, &m_argErr);
        return hr;
    }

    HRESULT Put(const wchar_t* name, const CComVariant& value)
    {
        VARIANT arg = value;
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{&arg, &named, 1, 1};
        return m_target->Invoke(Id(name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                                nullptr, nullptr);
    }

    EXCEPINFO m_excep{};
    UINT m_argErr = 0;

private:
    IDispatch* m_target;
};

std::wstring Text(const VARIANT& v)
{
    return v.vt == VT_BSTR && v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : L"<not text>";
}

class DispTableTest : public ::testing::Test {
protected:
    CComPtr<CGadget> gadget = velmora::com::MakeComObject<CGadget>();
    CComQIPtr<IDispatch> dispatch{static_cast<IGadget*>(gadget)};
    DispatchClient client{dispatch};
};

} // namespace

TEST_F(DispTableTest, NamesResolveToTheirDeclaredIdsWhateverTheirCase)
{
    EXPECT_EQ(client.Id(L"Label"), 1);
    EXPECT_EQ(client.Id(L"fail"), 9);
    EXPECT_EQ(client.Id(L"HANDLE"), 10);

    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Join"), const_cast<LPOLESTR>(L"TIMES"),
                        const_cast<LPOLESTR>(L"nothing")};
    DISPID ids[3] = {};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);

    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"Missing")};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, ids), DISP_E_UNKNOWNNAME);
    // The gap between 7 and 9 is no member.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(dispatch->Invoke(8, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispTableTest, PropertiesAreReadAndWrittenWithConversion)
{
    ASSERT_EQ(client.Put(L"Label", CComVariant(L"red")), S_OK);
    ASSERT_EQ(client.Put(L"Size", CComVariant(L"42")), S_OK); // text converted to the LONG parameter
    CComVariant label, size, enabled;
    // Scripts read properties with METHOD|PROPERTYGET.
    EXPECT_EQ(client.Call(L"Label", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &label), S_OK);
    EXPECT_EQ(Text(label), L"red");
    EXPECT_EQ(client.Call(L"Size", DISPATCH_PROPERTYGET, {}, &size), S_OK);
    EXPECT_EQ(size.vt, VT_I4);
    EXPECT_EQ(size.lVal, 42);
    EXPECT_EQ(client.Call(L"Enabled", DISPATCH_PROPERTYGET, {}, &enabled), S_OK);
    EXPECT_EQ(enabled.vt, VT_BOOL);
    EXPECT_EQ(enabled.boolVal, VARIANT_TRUE);
    // A put without the DISPID_PROPERTYPUT named argument is refused.
    CComVariant value(5);
    DISPPARAMS positional{&value, nullptr, 1, 0};
    EXPECT_EQ(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYPUT, &positional, nullptr, nullptr, nullptr),
              DISP_E_PARAMNOTOPTIONAL);
    // A read-only property has no put.
    EXPECT_EQ(client.Put(L"Enabled", CComVariant(true)), DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispTableTest, OptionalArgumentsTakeTheirDefaultsOrTheMissingMarker)
{
    struct Case {
        std::vector<CComVariant> args;
        std::wstring expected;
    };
    CComVariant missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    const std::vector<Case> cases = {
        {{CComVariant(L"a")}, L"a|<null>;a|<null>;"},                              // both defaults
        {{CComVariant(L"a"), CComVariant(L"b")}, L"a|b;a|b;"},                     // times defaults to 2
        {{CComVariant(L"a"), CComVariant(L"b"), CComVariant(1)}, L"a|b;"},         // all given
        {{CComVariant(L"a"), missing, CComVariant(3)}, L"a|<null>;a|<null>;a|<null>;"}, // skipped middle
        {{CComVariant(7), CComVariant(true), CComVariant(1)}, L"7|-1;"},           // converted to text
    };
    for (const Case& c : cases) {
        CComVariant result;
        ASSERT_EQ(client.Call(L"Join", DISPATCH_METHOD, c.args, &result), S_OK);
        EXPECT_EQ(Text(result), c.expected);
    }

    CComVariant described;
    ASSERT_EQ(client.Call(L"Describe", DISPATCH_METHOD, {}, &described), S_OK);
    EXPECT_EQ(Text(described), L"missing");
    CComVariant given; // Invoke writes into an empty VARIANT
    ASSERT_EQ(client.Call(L"Describe", DISPATCH_METHOD, {CComVariant(1.5)}, &given), S_OK);
    EXPECT_EQ(Text(given), L"vt=5");
}

TEST_F(DispTableTest, ArgumentErrorsNameTheirPosition)
{
    CComVariant result;
    EXPECT_EQ(client.Call(L"Join", DISPATCH_METHOD, {}, &result), DISP_E_PARAMNOTOPTIONAL);
    EXPECT_EQ(client.Call(L"Join", DISPATCH_METHOD,
                          {CComVariant(L"a"), CComVariant(L"b"), CComVariant(1), CComVariant(1)}, &result),
              DISP_E_BADPARAMCOUNT);
    // "x" is no number: the third argument, which is rgvarg[0].
    EXPECT_EQ(client.Call(L"Join", DISPATCH_METHOD, {CComVariant(L"a"), CComVariant(L"b"), CComVariant(L"x")}, &result),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(client.m_argErr, 0u);
    EXPECT_EQ(client.Call(L"Adopt", DISPATCH_METHOD, {CComVariant(L"not an object")}, &result), DISP_E_TYPEMISMATCH);
}

TEST_F(DispTableTest, NamedArgumentsGoToTheirParameters)
{
    CComVariant args[2] = {CComVariant(1), CComVariant(L"z")}; // times=1, first="z"
    DISPID named[2] = {2, 0};
    DISPPARAMS params{args, named, 2, 2};
    CComVariant result;
    ASSERT_EQ(dispatch->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(result), L"z|<null>;");
}

TEST_F(DispTableTest, InterfaceResultsAndArgumentsCrossAsObjects)
{
    ASSERT_EQ(client.Put(L"Size", CComVariant(9)), S_OK);
    CComVariant self;
    ASSERT_EQ(client.Call(L"Self", DISPATCH_PROPERTYGET, {}, &self), S_OK);
    ASSERT_EQ(self.vt, VT_DISPATCH);
    CComVariant adopted;
    ASSERT_EQ(client.Call(L"Adopt", DISPATCH_METHOD, {self}, &adopted), S_OK);
    EXPECT_EQ(adopted.lVal, 9);

    CComVariant handle;
    ASSERT_EQ(client.Call(L"Handle", DISPATCH_PROPERTYGET, {}, &handle), S_OK);
    EXPECT_EQ(handle.vt, VT_UI8);
    EXPECT_EQ(handle.ullVal, 0x1234567890ABCDEFull);
}

TEST_F(DispTableTest, AFailingMemberGivesItsErrorThroughExcepInfoAndKeepsTheErrorInformation)
{
    EXPECT_EQ(client.Call(L"Fail", DISPATCH_METHOD, {}), DISP_E_EXCEPTION);
    EXPECT_EQ(client.m_excep.scode, E_ACCESSDENIED);
    EXPECT_STREQ(client.m_excep.bstrDescription, L"the gadget broke");
    EXPECT_STREQ(client.m_excep.bstrSource, L"Gadget");
    SysFreeString(client.m_excep.bstrDescription);
    SysFreeString(client.m_excep.bstrSource);
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    GUID guid{};
    info->GetGUID(&guid);
    EXPECT_EQ(guid, IID_IGadget);

    // Without EXCEPINFO the member's own HRESULT comes back.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(dispatch->Invoke(9, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), E_ACCESSDENIED);
}

TEST_F(DispTableTest, TypeInformationListsTheMembers)
{
    UINT count = 0;
    ASSERT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    CComPtr<ITypeInfo> info;
    ASSERT_EQ(dispatch->GetTypeInfo(0, 0, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_IGadget);
    EXPECT_EQ(attr->cFuncs, 11);
    info->ReleaseTypeAttr(attr);

    FUNCDESC* join = nullptr;
    ASSERT_EQ(info->GetFuncDesc(4, &join), S_OK);
    EXPECT_EQ(join->memid, 3);
    EXPECT_EQ(join->invkind, INVOKE_FUNC);
    EXPECT_EQ(join->cParams, 3);
    EXPECT_EQ(join->cParamsOpt, 2);
    EXPECT_EQ(join->vtReturn, VT_BSTR);
    info->ReleaseFuncDesc(join);

    BSTR names[4] = {};
    UINT got = 0;
    ASSERT_EQ(info->GetNames(3, names, 4, &got), S_OK);
    ASSERT_EQ(got, 4u);
    EXPECT_STREQ(names[0], L"Join");
    EXPECT_STREQ(names[3], L"times");
    for (BSTR n : names)
        SysFreeString(n);
    CComBSTR name;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"IGadget");
}

namespace {
// {5B1E2F3A-4C5D-4E6F-8A9B-0C1D2E3F4A5B}
inline constexpr IID IID_IBroken{0x5B1E2F3A, 0x4C5D, 0x4E6F, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};
struct IBroken : IDispatch {
    VELMORA_COM_INTERFACE(IBroken, IDispatch, IID_IBroken)
    virtual HRESULT Take(BSTR a, BSTR b) = 0;
    virtual HRESULT get_Value(LONG* pVal) = 0;
};
} // namespace

TEST(DispTableCheck, ATableThatDisagreesWithItsInterfaceIsRefused)
{
    using namespace velmora::com;
    // One argument declared for a two-parameter member.
    EXPECT_THROW(DispTable(IidOf<IBroken>(), L"IBroken", {DispMethod<&IBroken::Take>(1, L"Take", {Arg(L"a")})}),
                 std::logic_error);
    // Two members of one name with different ids.
    EXPECT_THROW(DispTable(IidOf<IBroken>(), L"IBroken",
                           {DispMethod<&IBroken::Take>(1, L"Take", {Arg(L"a"), Arg(L"b")}),
                            DispGet<&IBroken::get_Value>(2, L"take")}),
                 std::logic_error);
    EXPECT_NO_THROW(DispTable(IidOf<IBroken>(), L"IBroken",
                              {DispMethod<&IBroken::Take>(1, L"Take", {Arg(L"a"), Arg(L"b")}),
                               DispGet<&IBroken::get_Value>(2, L"Value")}));
}
