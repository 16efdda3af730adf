#include "platform/com/disptable.h"

#include "platform/com/errorinfo.h"
#include "platform/win/guid.h"

#include <cwctype>
#include <stdexcept>

namespace velmora::com {

namespace {

bool SameName(const wchar_t* a, const wchar_t* b)
{
    if (!a || !b)
        return false;
    for (; *a && *b; ++a, ++b) {
        wchar_t x = *a, y = *b;
        if (x < 128 && y < 128) {
            if (std::towlower(static_cast<wint_t>(x)) != std::towlower(static_cast<wint_t>(y)))
                return false;
        } else if (x != y) {
            return false;
        }
    }
    return *a == *b;
}

bool IsPut(DispKind kind)
{
    return kind == DispKind::Put || kind == DispKind::PutRef;
}

// Moves the thread's error information into excepInfo and leaves it in place for the caller.
void FillExcepInfo(EXCEPINFO* info, HRESULT hr)
{
    *info = EXCEPINFO{};
    info->scode = hr;
    CComPtr<IErrorInfo> error;
    if (GetErrorInfo(0, &error) == S_OK && error) {
        error->GetDescription(&info->bstrDescription);
        error->GetSource(&info->bstrSource);
        error->GetHelpFile(&info->bstrHelpFile);
        error->GetHelpContext(&info->dwHelpContext);
        SetErrorInfo(0, error);
    }
}

} // namespace

namespace detail {

bool IsMissing(const VARIANT& v)
{
    return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

HRESULT ToBstr(const VARIANT& v, CComVariant& holder)
{
    return VariantChangeType(&holder, &v, 0, VT_BSTR);
}

namespace {
// Converts v to type vt and hands the converted value to read.
template <class Read> HRESULT ConvertTo(const VARIANT& v, VARTYPE vt, Read read)
{
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = VariantChangeType(&converted, &v, 0, vt);
    if (SUCCEEDED(hr))
        read(converted);
    VariantClear(&converted);
    return hr;
}
} // namespace

HRESULT ToInteger(const VARIANT& v, LONGLONG& out)
{
    return ConvertTo(v, VT_I8, [&](const VARIANT& c) { out = c.llVal; });
}

HRESULT ToDouble(const VARIANT& v, double& out)
{
    return ConvertTo(v, VT_R8, [&](const VARIANT& c) { out = c.dblVal; });
}

HRESULT ToBool(const VARIANT& v, VARIANT_BOOL& out)
{
    return ConvertTo(v, VT_BOOL, [&](const VARIANT& c) { out = c.boolVal; });
}

HRESULT ToUnknown(const VARIANT& v, IUnknown*& out)
{
    const VARIANT* p = &v;
    if (p->vt == (VT_VARIANT | VT_BYREF) && p->pvarVal)
        p = p->pvarVal;
    switch (p->vt) {
    case VT_EMPTY:
    case VT_NULL:
        out = nullptr;
        return S_OK;
    case VT_DISPATCH:
        out = p->pdispVal;
        return S_OK;
    case VT_UNKNOWN:
        out = p->punkVal;
        return S_OK;
    case VT_DISPATCH | VT_BYREF:
        out = p->ppdispVal ? *p->ppdispVal : nullptr;
        return S_OK;
    case VT_UNKNOWN | VT_BYREF:
        out = p->ppunkVal ? *p->ppunkVal : nullptr;
        return S_OK;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

} // namespace detail

DispTable::DispTable(const IID& iid, const wchar_t* interfaceName, std::initializer_list<DispMember> members)
    : m_iid(iid), m_name(interfaceName ? interfaceName : L""), m_members(members)
{
    for (size_t i = 0; i < m_members.size(); ++i) {
        const DispMember& m = m_members[i];
        size_t declared = m.args.size() + (IsPut(m.kind) ? 1 : 0);
        if (declared != m.inCount)
            throw std::logic_error("dispatch table: the arguments of a member do not match its C++ parameters");
        if (IsPut(m.kind) && m.result != VT_EMPTY)
            throw std::logic_error("dispatch table: a property put has no result");
        for (size_t j = 0; j < i; ++j) {
            if (m_members[j].id == m.id && m_members[j].kind == m.kind)
                throw std::logic_error("dispatch table: two members share a DISPID and kind");
            if (m_members[j].id != m.id && SameName(m_members[j].name, m.name))
                throw std::logic_error("dispatch table: one name has two DISPIDs");
        }
    }
}

const DispMember* DispTable::Find(DISPID id, WORD flags) const
{
    auto find = [&](DispKind kind) -> const DispMember* {
        for (const DispMember& m : m_members)
            if (m.id == id && m.kind == kind)
                return &m;
        return nullptr;
    };
    if (flags & DISPATCH_PROPERTYPUTREF) {
        if (const DispMember* m = find(DispKind::PutRef))
            return m;
    }
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
        return find(DispKind::Put);
    if (flags & DISPATCH_METHOD) {
        if (const DispMember* m = find(DispKind::Method))
            return m;
    }
    if (flags & DISPATCH_PROPERTYGET)
        return find(DispKind::Get);
    return nullptr;
}

const DispMember* DispTable::FindByName(const wchar_t* name) const
{
    for (const DispMember& m : m_members)
        if (SameName(m.name, name))
            return &m;
    return nullptr;
}

HRESULT DispTable::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) const
{
    if (!names || !ids)
        return E_POINTER;
    if (count == 0)
        return S_OK;
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    const DispMember* member = FindByName(names[0]);
    if (!member)
        return DISP_E_UNKNOWNNAME;
    ids[0] = member->id;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        for (size_t a = 0; a < member->args.size(); ++a) {
            if (SameName(member->args[a].name, names[i])) {
                ids[i] = static_cast<DISPID>(a);
                break;
            }
        }
        if (ids[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DispTable::Invoke(void* object, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* excepInfo, UINT* argErr) const
{
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params)
        params = &none;
    if (params->cNamedArgs > params->cArgs || (params->cArgs && !params->rgvarg) ||
        (params->cNamedArgs && !params->rgdispidNamedArgs))
        return E_INVALIDARG;
    const DispMember* member = Find(id, flags);
    if (!member)
        return DISP_E_MEMBERNOTFOUND;

    const UINT declared = static_cast<UINT>(member->args.size());
    const bool put = IsPut(member->kind);
    // slots[i] points at the caller's argument i (declaration order); the put value comes last.
    std::vector<VARIANT*> slots(member->inCount, nullptr);
    std::vector<UINT> origin(member->inCount, 0);
    UINT named = params->cNamedArgs;
    UINT firstNamed = 0;
    if (put) {
        if (named == 0 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTOPTIONAL;
        slots[declared] = &params->rgvarg[0];
        firstNamed = 1;
    }
    const UINT positional = params->cArgs - named;
    if (positional > declared)
        return DISP_E_BADPARAMCOUNT;
    for (UINT j = 0; j < positional; ++j) {
        UINT index = params->cArgs - 1 - j;
        slots[j] = &params->rgvarg[index];
        origin[j] = index;
    }
    for (UINT k = firstNamed; k < named; ++k) {
        DISPID position = params->rgdispidNamedArgs[k];
        if (position < 0 || static_cast<UINT>(position) >= declared || slots[position]) {
            if (argErr)
                *argErr = k;
            return DISP_E_PARAMNOTFOUND;
        }
        slots[position] = &params->rgvarg[k];
        origin[position] = k;
    }

    std::vector<VARIANT> args(member->inCount);
    std::vector<CComVariant> defaults;
    defaults.reserve(declared);
    for (UINT i = 0; i < member->inCount; ++i) {
        if (slots[i] && !detail::IsMissing(*slots[i])) {
            args[i] = *slots[i];
            continue;
        }
        const DispArg& arg = member->args[i];
        if (!arg.optional)
            return DISP_E_PARAMNOTOPTIONAL;
        if (arg.hasDefault) {
            defaults.push_back(arg.defaultValue);
            args[i] = defaults.back();
        } else {
            args[i].vt = VT_ERROR;
            args[i].scode = DISP_E_PARAMNOTFOUND;
        }
    }

    VARIANT scratch;
    VariantInit(&scratch);
    VARIANT* out = result ? result : &scratch;
    if (result)
        VariantInit(result);
    UINT bad = static_cast<UINT>(-1);
    HRESULT hr = member->invoke(object, args.data(), member->inCount, member->result == VT_EMPTY ? nullptr : out,
                                &bad);
    VariantClear(&scratch);
    if (hr == DISP_E_TYPEMISMATCH && bad < member->inCount && slots[bad]) {
        if (argErr)
            *argErr = origin[bad];
        return hr;
    }
    if (FAILED(hr) && excepInfo) {
        FillExcepInfo(excepInfo, hr);
        return DISP_E_EXCEPTION;
    }
    return hr;
}

} // namespace velmora::com
