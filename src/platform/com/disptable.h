// The dispatch description of a dual interface: one table per interface, written once beside the
// interface's C++ declaration, from which IDispatch (names, DISPIDs, argument conversion,
// optional arguments, [out,retval]) and the type information are served.
//
//     struct IThing : IDispatch {
//         VELMORA_COM_INTERFACE(IThing, IDispatch, IID_IThing)
//         VELMORA_DISPATCH_TABLE(IThing)
//         virtual HRESULT get_Name(BSTR* pVal) = 0;
//         virtual HRESULT Open(BSTR path, VARIANT flags) = 0;
//     };
//
//     // in one .cpp of the module that implements it (in the interface's namespace):
//     VELMORA_DISPATCH_TABLE_DEFINE(IThing, L"IThing",
//         DispGet<&IThing::get_Name>(1, L"Name"),
//         DispMethod<&IThing::Open>(2, L"Open", {Arg(L"path"), Optional(L"flags", CComVariant(0))}));
//
// Every entry names the C++ member by pointer, so the member's signature decides the argument
// conversions and a table cannot name a member the interface lacks. The parameter kinds:
//   in:  BSTR, VARIANT (passed as the caller gave it, references included), 8- to 64-bit
//        integers and enums (VT_I4 / VT_I8), short (VARIANT_BOOL), float/double, interface
//        pointers (from VT_DISPATCH / VT_UNKNOWN through QueryInterface);
//   out: only the last parameter, a pointer to one of those ([out,retval]).
// A missing optional argument takes its default; without one, a VARIANT parameter receives
// VT_ERROR with DISP_E_PARAMNOTFOUND (as script engines pass it), a BSTR null, a number 0 and an
// interface null.
#pragma once

#include "platform/com/ccomvariant.h"
#include "platform/com/dispatch.h"

#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::com {

enum class DispKind : WORD {
    Method = DISPATCH_METHOD,
    Get = DISPATCH_PROPERTYGET,
    Put = DISPATCH_PROPERTYPUT,
    PutRef = DISPATCH_PROPERTYPUTREF,
};

// One declared argument (the value of a property put is not declared).
struct DispArg {
    const wchar_t* name = L"";
    bool optional = false;
    bool hasDefault = false;
    CComVariant defaultValue;
};

inline DispArg Arg(const wchar_t* name)
{
    return DispArg{name, false, false, CComVariant()};
}
inline DispArg Optional(const wchar_t* name)
{
    return DispArg{name, true, false, CComVariant()};
}
inline DispArg Optional(const wchar_t* name, const CComVariant& defaultValue)
{
    return DispArg{name, true, true, defaultValue};
}

// Calls the member on the object (the interface pointer) with the positional arguments in
// declaration order; writes the retval into result (may be null) and, on a conversion failure,
// the index of the bad argument into badArg.
using DispInvoker = HRESULT (*)(void* object, VARIANT* args, UINT count, VARIANT* result, UINT* badArg);

struct DispMember {
    DISPID id = DISPID_UNKNOWN;
    const wchar_t* name = L"";
    DispKind kind = DispKind::Method;
    std::vector<DispArg> args;
    UINT inCount = 0;       // C++ in-parameters (a put's value included)
    VARTYPE result = VT_EMPTY; // VT_EMPTY: no [out,retval]
    DispInvoker invoke = nullptr;
};

// The dispatch table of one interface.
class DispTable {
public:
    // Checks every entry against its member (argument count) and refuses two entries of the same
    // DISPID and kind; a faulty table raises std::logic_error when it is built.
    DispTable(const IID& iid, const wchar_t* interfaceName, std::initializer_list<DispMember> members);

    const IID& Iid() const { return m_iid; }
    const std::wstring& InterfaceName() const { return m_name; }
    const std::vector<DispMember>& Members() const { return m_members; }

    // The member called by Invoke with these flags (scripts send METHOD|PROPERTYGET), or null.
    const DispMember* Find(DISPID id, WORD flags) const;
    // The first member of the name (case-insensitive), or null.
    const DispMember* FindByName(const wchar_t* name) const;

    // rgszNames[0] is a member name, the rest argument names (their DISPIDs are their positions).
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const;
    // IDispatch::Invoke over object (the interface pointer). A failing member gives its HRESULT,
    // or DISP_E_EXCEPTION with excepInfo filled from the thread's error information (which stays
    // in place) when the caller passed excepInfo.
    HRESULT Invoke(void* object, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                   UINT* argErr) const;

private:
    IID m_iid;
    std::wstring m_name;
    std::vector<DispMember> m_members;
};

// The table of interface I (declared with VELMORA_DISPATCH_TABLE).
template <class I> const DispTable& DispTableOf()
{
    return ComDispatchTableOf(std::type_identity<std::remove_cv_t<I>>{});
}

// ---------------------------------------------------------------------------------------------
// Binding of members: conversions between VARIANT and C++ parameter types.

namespace detail {

template <class T> constexpr bool kIsInterface = std::is_class_v<T> && std::is_base_of_v<IUnknown, T>;

template <class T> struct IsOutParam : std::false_type {};
template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, OLECHAR> && !kIsInterface<T>)
struct IsOutParam<T*> : std::true_type {};

bool IsMissing(const VARIANT& v);
HRESULT ToBstr(const VARIANT& v, CComVariant& holder);
HRESULT ToInteger(const VARIANT& v, LONGLONG& out);
HRESULT ToDouble(const VARIANT& v, double& out);
HRESULT ToBool(const VARIANT& v, VARIANT_BOOL& out);
HRESULT ToUnknown(const VARIANT& v, IUnknown*& out); // no reference added; null allowed

template <class T> struct InArg;

template <> struct InArg<BSTR> {
    CComVariant holder;
    BSTR value = nullptr;
    HRESULT From(const VARIANT& v)
    {
        if (IsMissing(v))
            return S_OK;
        HRESULT hr = ToBstr(v, holder);
        if (SUCCEEDED(hr))
            value = holder.bstrVal;
        return hr;
    }
};

template <> struct InArg<VARIANT> {
    VARIANT value{};
    HRESULT From(const VARIANT& v)
    {
        value = v; // the caller's VARIANT as given; the callee copies what it keeps
        return S_OK;
    }
};

// A number read through the widest type of its kind (a missing one stays 0).
template <class T, class Wide, HRESULT (*Read)(const VARIANT&, Wide&)> struct NumberArg {
    T value{};
    HRESULT From(const VARIANT& v)
    {
        if (IsMissing(v))
            return S_OK;
        Wide wide{};
        HRESULT hr = Read(v, wide);
        if (SUCCEEDED(hr))
            value = static_cast<T>(wide);
        return hr;
    }
};

template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>) && (!std::is_same_v<T, short>) && (!std::is_same_v<T, bool>)
struct InArg<T> : NumberArg<T, LONGLONG, &ToInteger> {};

// short parameters are VARIANT_BOOL.
template <> struct InArg<short> : NumberArg<VARIANT_BOOL, VARIANT_BOOL, &ToBool> {};

template <class T>
    requires std::is_floating_point_v<T>
struct InArg<T> : NumberArg<T, double, &ToDouble> {};

template <class I>
    requires kIsInterface<I>
struct InArg<I*> {
    CComPtr<I> holder;
    I* value = nullptr;
    HRESULT From(const VARIANT& v)
    {
        if (IsMissing(v))
            return S_OK;
        IUnknown* unknown = nullptr;
        HRESULT hr = ToUnknown(v, unknown);
        if (FAILED(hr) || !unknown)
            return hr;
        if constexpr (std::is_same_v<I, IUnknown>) {
            holder = unknown;
        } else {
            hr = unknown->QueryInterface(IidOf<I>(), reinterpret_cast<void**>(&holder));
            if (FAILED(hr))
                return DISP_E_TYPEMISMATCH;
        }
        value = holder;
        return S_OK;
    }
};

template <class T> struct OutArg;

template <> struct OutArg<BSTR> {
    static constexpr VARTYPE kType = VT_BSTR;
    BSTR value = nullptr;
    void Store(VARIANT* r)
    {
        r->vt = VT_BSTR;
        r->bstrVal = value;
    }
    void Discard() { SysFreeString(value); }
};

template <> struct OutArg<VARIANT> {
    static constexpr VARTYPE kType = VT_VARIANT;
    VARIANT value{};
    OutArg() { VariantInit(&value); }
    void Store(VARIANT* r) { *r = value; }
    void Discard() { VariantClear(&value); }
};

template <> struct OutArg<short> {
    static constexpr VARTYPE kType = VT_BOOL;
    VARIANT_BOOL value = VARIANT_FALSE;
    void Store(VARIANT* r)
    {
        r->vt = VT_BOOL;
        r->boolVal = value;
    }
    void Discard() {}
};

template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>) && (!std::is_same_v<T, short>) && (!std::is_same_v<T, bool>)
struct OutArg<T> {
    using Underlying = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
    static constexpr bool kWide = sizeof(Underlying) > 4;
    static constexpr VARTYPE kType =
        kWide ? (std::is_signed_v<Underlying> ? VT_I8 : VT_UI8) : (std::is_signed_v<Underlying> ? VT_I4 : VT_UI4);
    T value{};
    void Store(VARIANT* r)
    {
        r->vt = kType;
        if constexpr (kWide)
            r->llVal = static_cast<LONGLONG>(value);
        else
            r->lVal = static_cast<LONG>(value);
    }
    void Discard() {}
};

template <class T>
    requires std::is_floating_point_v<T>
struct OutArg<T> {
    static constexpr VARTYPE kType = VT_R8;
    T value{};
    void Store(VARIANT* r)
    {
        r->vt = VT_R8;
        r->dblVal = static_cast<double>(value);
    }
    void Discard() {}
};

template <class I>
    requires kIsInterface<I>
struct OutArg<I*> {
    static constexpr bool kDispatch = std::is_base_of_v<IDispatch, I>;
    static constexpr VARTYPE kType = kDispatch ? VT_DISPATCH : VT_UNKNOWN;
    I* value = nullptr;
    void Store(VARIANT* r)
    {
        r->vt = kType;
        if constexpr (kDispatch)
            r->pdispVal = value; // the reference moves into the VARIANT
        else
            r->punkVal = value;
    }
    void Discard()
    {
        if (value)
            value->Release();
    }
};

template <class M> struct MethodTraits;
template <class C, class... A> struct MethodTraits<HRESULT (C::*)(A...)> {
    using Class = C;
    using Args = std::tuple<A...>;
    static constexpr size_t kCount = sizeof...(A);
    static constexpr bool kHasOut = [] {
        if constexpr (sizeof...(A) == 0)
            return false;
        else
            return IsOutParam<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>::value;
    }();
    static constexpr size_t kIn = kCount - (kHasOut ? 1 : 0);
};

template <auto M, size_t... N>
HRESULT CallMember(void* object, VARIANT* args, VARIANT* result, UINT* badArg, std::index_sequence<N...>)
{
    using T = MethodTraits<decltype(M)>;
    auto* self = static_cast<typename T::Class*>(object);
    std::tuple<InArg<std::tuple_element_t<N, typename T::Args>>...> ins;
    HRESULT hr = S_OK;
    UINT index = 0;
    [[maybe_unused]] auto convert = [&](auto& in, UINT i) {
        if (SUCCEEDED(hr)) {
            hr = in.From(args[i]);
            index = i;
        }
    };
    (convert(std::get<N>(ins), static_cast<UINT>(N)), ...);
    if (FAILED(hr)) {
        if (badArg)
            *badArg = index;
        return DISP_E_TYPEMISMATCH;
    }
    if constexpr (T::kHasOut) {
        using Out = std::remove_pointer_t<std::tuple_element_t<T::kCount - 1, typename T::Args>>;
        OutArg<Out> out;
        hr = (self->*M)(std::get<N>(ins).value..., &out.value);
        if (SUCCEEDED(hr) && result)
            out.Store(result);
        else
            out.Discard();
    } else {
        hr = (self->*M)(std::get<N>(ins).value...);
    }
    return hr;
}

template <auto M> HRESULT Invoker(void* object, VARIANT* args, UINT, VARIANT* result, UINT* badArg)
{
    using T = MethodTraits<decltype(M)>;
    return CallMember<M>(object, args, result, badArg, std::make_index_sequence<T::kIn>{});
}

template <auto M> DispMember MakeMember(DISPID id, const wchar_t* name, DispKind kind, std::initializer_list<DispArg> args)
{
    using T = MethodTraits<decltype(M)>;
    DispMember m;
    m.id = id;
    m.name = name;
    m.kind = kind;
    m.args.assign(args.begin(), args.end());
    m.inCount = static_cast<UINT>(T::kIn);
    if constexpr (T::kHasOut) {
        using Out = std::remove_pointer_t<std::tuple_element_t<T::kCount - 1, typename T::Args>>;
        m.result = OutArg<Out>::kType;
    }
    m.invoke = &Invoker<M>;
    return m;
}

} // namespace detail

template <auto M> DispMember DispMethod(DISPID id, const wchar_t* name, std::initializer_list<DispArg> args = {})
{
    return detail::MakeMember<M>(id, name, DispKind::Method, args);
}
template <auto M> DispMember DispGet(DISPID id, const wchar_t* name, std::initializer_list<DispArg> args = {})
{
    return detail::MakeMember<M>(id, name, DispKind::Get, args);
}
template <auto M> DispMember DispPut(DISPID id, const wchar_t* name, std::initializer_list<DispArg> args = {})
{
    return detail::MakeMember<M>(id, name, DispKind::Put, args);
}
template <auto M> DispMember DispPutRef(DISPID id, const wchar_t* name, std::initializer_list<DispArg> args = {})
{
    return detail::MakeMember<M>(id, name, DispKind::PutRef, args);
}

} // namespace velmora::com

// Inside the body of a dual interface: declares that it has a dispatch table.
#define VELMORA_DISPATCH_TABLE(Interface)                                                                              \
    friend const ::velmora::com::DispTable& ComDispatchTableOf(std::type_identity<Interface>);

// In one .cpp, in the interface's namespace: the dispatch table of the interface.
#define VELMORA_DISPATCH_TABLE_DEFINE(Interface, name, ...)                                                            \
    const ::velmora::com::DispTable& ComDispatchTableOf(std::type_identity<Interface>)                                 \
    {                                                                                                                  \
        using namespace ::velmora::com;                                                                                \
        static const DispTable table(::velmora::com::IidOf<Interface>(), name, {__VA_ARGS__});                         \
        return table;                                                                                                  \
    }
