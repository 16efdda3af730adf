// Small COM objects shared by the Kelu tests.
#pragma once

#include "Common/Kelu/kelu_descriptor.h"
#include "platform/com/com.h"

namespace kelu_test {

// {243CF830-9C2C-4E47-9EF9-2F9FADFCD3B1}
inline constexpr IID IID_ITestThing{0x243CF830, 0x9C2C, 0x4E47, {0x9E, 0xF9, 0x2F, 0x9F, 0xAD, 0xFC, 0xD3, 0xB1}};
struct ITestThing : IDispatch {
    VELMORA_COM_INTERFACE(ITestThing, IDispatch, IID_ITestThing)
    virtual HRESULT Touch() = 0;
};

// An object of ITestThing that provides error information for it when asked to.
class CThing : public velmora::com::CComObjectImpl<ITestThing, ISupportErrorInfo>,
               public Kelu::CDescriptorImpl<ITestThing> {
public:
    explicit CThing(bool supportsErrorInfo = true) : m_supports(supportsErrorInfo) {}

    HRESULT Touch() override { return S_OK; }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return m_supports && riid == IID_ITestThing ? S_OK : S_FALSE;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

private:
    bool m_supports;
};

inline ULONG RefCount(IUnknown* p)
{
    p->AddRef();
    return p->Release();
}

// Leaves error information with a description and a source on the calling thread.
inline void LeaveErrorInfo(const wchar_t* description, const wchar_t* source)
{
    CComPtr<ICreateErrorInfo> create;
    CreateErrorInfo(&create);
    create->SetDescription(const_cast<LPOLESTR>(description));
    if (source)
        create->SetSource(const_cast<LPOLESTR>(source));
    SetErrorInfo(0, CComQIPtr<IErrorInfo>(create));
}

inline void DropErrorInfo()
{
    SetErrorInfo(0, nullptr);
}

} // namespace kelu_test
