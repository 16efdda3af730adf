// Helpers of the tests of libQuorCrypto.so: objects made as a client makes them, calls by name
// through IDispatch as a script makes them, and the thread's error information.
#pragma once

#include "comlib/QuorCryptoLib.h"
#include "core/crypto/tavi_ProviderBackend.h"
#include "core/crypto/tavi_ProviderKnownBase.h"
#include "support/temp_hive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace comlib_test {

// Our own software providers registered on the (test) machine, so that hashes find a provider.
inline void RegisterProviders()
{
    velmora::test::ClearHives();
    ASSERT_EQ(Tavi::Crypto::RegisterOwnProviders(), 0L);
}

template <class I> CComPtr<I> Create(const CLSID& clsid)
{
    CComPtr<I> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, velmora::com::IidOf<I>(), reinterpret_cast<void**>(&object)),
              S_OK);
    return object;
}

inline std::wstring Text(BSTR b)
{
    return b ? std::wstring(b, SysStringLen(b)) : std::wstring(L"<null>");
}

struct ErrorInfo {
    bool present = false;
    GUID guid{};
    std::wstring description;
    bool hasSource = false;
};

// Takes the calling thread's error information.
inline ErrorInfo TakeErrorInfo()
{
    ErrorInfo out;
    CComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return out;
    out.present = true;
    info->GetGUID(&out.guid);
    CComBSTR description, source;
    info->GetDescription(&description);
    info->GetSource(&source);
    out.description = Text(description);
    out.hasSource = source.m_str != nullptr;
    return out;
}

// A script's view of an object: members by name, arguments in source order.
class Script {
public:
    explicit Script(IDispatch* object) : m_object(object) {}

    HRESULT Call(const wchar_t* name, std::vector<CComVariant> args = {}, CComVariant* result = nullptr,
                 WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET)
    {
        DISPID id = DISPID_UNKNOWN;
        HRESULT hr = velmora::com::GetIDOfName(m_object, name, &id);
        if (FAILED(hr))
            return hr;
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        excepInfo = EXCEPINFO{};
        CComVariant scratch;
        hr = m_object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result ? result : &scratch,
                              &excepInfo, nullptr);
        description = Text(excepInfo.bstrDescription);
        SysFreeString(excepInfo.bstrDescription);
        SysFreeString(excepInfo.bstrSource);
        SysFreeString(excepInfo.bstrHelpFile);
        excepInfo.bstrDescription = excepInfo.bstrSource = excepInfo.bstrHelpFile = nullptr;
        return hr;
    }

    HRESULT Get(const wchar_t* name, CComVariant& result) { return Call(name, {}, &result, DISPATCH_PROPERTYGET); }

    HRESULT Put(const wchar_t* name, const CComVariant& value)
    {
        return velmora::com::PutPropertyByName(m_object, name, value);
    }

    EXCEPINFO excepInfo{};
    std::wstring description;

private:
    IDispatch* m_object;
};

} // namespace comlib_test
