#include "platform/com/comerror.h"

#include "platform/win/winerror.h"

#include <cwchar>
#include <utility>

_com_error::_com_error(HRESULT hr, IErrorInfo* perrinfo, bool fAddRef) noexcept : m_hresult(hr), m_perrinfo(perrinfo)
{
    if (m_perrinfo && fAddRef)
        m_perrinfo->AddRef();
}

_com_error::_com_error(const _com_error& other) noexcept : m_hresult(other.m_hresult), m_perrinfo(other.m_perrinfo)
{
    if (m_perrinfo)
        m_perrinfo->AddRef();
}

_com_error& _com_error::operator=(const _com_error& other) noexcept
{
    if (this != &other) {
        if (other.m_perrinfo)
            other.m_perrinfo->AddRef();
        if (m_perrinfo)
            m_perrinfo->Release();
        m_hresult = other.m_hresult;
        m_perrinfo = other.m_perrinfo;
        m_message.clear();
    }
    return *this;
}

_com_error::~_com_error()
{
    if (m_perrinfo)
        m_perrinfo->Release();
}

IErrorInfo* _com_error::ErrorInfo() const noexcept
{
    if (m_perrinfo)
        m_perrinfo->AddRef();
    return m_perrinfo;
}

CComBSTR _com_error::Description() const
{
    CComBSTR text;
    if (m_perrinfo)
        m_perrinfo->GetDescription(&text);
    return text;
}

CComBSTR _com_error::Source() const
{
    CComBSTR text;
    if (m_perrinfo)
        m_perrinfo->GetSource(&text);
    return text;
}

CComBSTR _com_error::HelpFile() const
{
    CComBSTR text;
    if (m_perrinfo)
        m_perrinfo->GetHelpFile(&text);
    return text;
}

DWORD _com_error::HelpContext() const noexcept
{
    DWORD context = 0;
    if (m_perrinfo)
        m_perrinfo->GetHelpContext(&context);
    return context;
}

const wchar_t* _com_error::ErrorMessage() const
{
    if (m_message.empty()) {
        auto code = static_cast<DWORD>(m_hresult);
        m_message = FormatSystemMessage(code);
        if (m_message.empty() && IS_FACILITY_WIN32(m_hresult))
            m_message = FormatSystemMessage(code & 0xFFFFu);
        if (m_message.empty()) {
            wchar_t buf[48];
            if (WORD w = WCode())
                std::swprintf(buf, sizeof buf / sizeof buf[0], L"IDispatch error #%u", static_cast<unsigned>(w));
            else
                std::swprintf(buf, sizeof buf / sizeof buf[0], L"Unknown error 0x%X", static_cast<unsigned>(code));
            m_message = buf;
        }
    }
    return m_message.c_str();
}

void _com_issue_error(HRESULT hr)
{
    throw _com_error(hr);
}

void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid)
{
    IErrorInfo* info = nullptr;
    if (punk) {
        CComPtr<ISupportErrorInfo> support;
        if (SUCCEEDED(punk->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) && support &&
            support->InterfaceSupportsErrorInfo(riid) == S_OK)
            GetErrorInfo(0, &info);
    }
    throw _com_error(hr, info);
}
