#include "platform/com/errorinfo.h"

#include "platform/com/bstr.h"
#include "platform/com/objectimpl.h"

#include <optional>
#include <string>

namespace {

class CErrorInfoObject : public velmora::com::CComObjectImpl<IErrorInfo, ICreateErrorInfo> {
public:
    HRESULT GetGUID(GUID* pGUID) override
    {
        if (!pGUID)
            return E_INVALIDARG;
        *pGUID = m_guid;
        return S_OK;
    }
    HRESULT GetSource(BSTR* out) override { return Get(m_source, out); }
    HRESULT GetDescription(BSTR* out) override { return Get(m_description, out); }
    HRESULT GetHelpFile(BSTR* out) override { return Get(m_helpFile, out); }
    HRESULT GetHelpContext(DWORD* out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = m_helpContext;
        return S_OK;
    }

    HRESULT SetGUID(REFGUID guid) override
    {
        m_guid = guid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR text) override { return Set(m_source, text); }
    HRESULT SetDescription(LPOLESTR text) override { return Set(m_description, text); }
    HRESULT SetHelpFile(LPOLESTR text) override { return Set(m_helpFile, text); }
    HRESULT SetHelpContext(DWORD context) override
    {
        m_helpContext = context;
        return S_OK;
    }

private:
    static HRESULT Get(const std::optional<std::wstring>& field, BSTR* out)
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (!field)
            return S_OK;
        *out = SysAllocStringLen(field->data(), static_cast<UINT>(field->size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT Set(std::optional<std::wstring>& field, LPOLESTR text)
    {
        if (text)
            field = std::wstring(text);
        else
            field.reset();
        return S_OK;
    }

    GUID m_guid{};
    std::optional<std::wstring> m_source;
    std::optional<std::wstring> m_description;
    std::optional<std::wstring> m_helpFile;
    DWORD m_helpContext = 0;
};

// The thread's error information; the reference is released when the thread ends.
struct ThreadSlot {
    IErrorInfo* info = nullptr;
    ~ThreadSlot()
    {
        if (info)
            info->Release();
    }
};

ThreadSlot& Slot()
{
    thread_local ThreadSlot slot;
    return slot;
}

} // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo)
{
    if (!pperrinfo)
        return E_INVALIDARG;
    *pperrinfo = nullptr;
    CComPtr<CErrorInfoObject> object;
    HRESULT hr = velmora::com::CreateComObject(object);
    if (FAILED(hr))
        return hr;
    *pperrinfo = static_cast<ICreateErrorInfo*>(object.Detach());
    return S_OK;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo)
{
    if (dwReserved != 0)
        return E_INVALIDARG;
    if (perrinfo)
        perrinfo->AddRef();
    IErrorInfo* old = Slot().info;
    Slot().info = perrinfo;
    if (old)
        old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo)
{
    if (!pperrinfo || dwReserved != 0)
        return E_INVALIDARG;
    *pperrinfo = Slot().info;
    Slot().info = nullptr;
    return *pperrinfo ? S_OK : S_FALSE;
}
