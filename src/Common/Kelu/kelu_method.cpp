#include "Common/Kelu/kelu_method.h"

#include "Common/Kelu/kelu_errortext.h"
#include "Common/Kelu/kelu_exception.h"
#include "Common/Kelu/kelu_log.h"
#include "Common/Kelu/kelu_resstring.h"

#include <stdexcept>

namespace Kelu {

namespace {

using detail::MethodFrame;

// Reports the failure to the caller and returns its HRESULT. A caught failure that carries a
// success code still fails the call.
HRESULT Finish(const MethodFrame& frame, HRESULT hr, const std::wstring& text) noexcept
{
    try {
        if (frame.descriptor) {
            SetComErrorInfo(frame.descriptor->GetGuid(), text);
        } else {
            LogException(frame.file, frame.line, frame.logger, Tavi::LOG_ERROR,
                         std::runtime_error("COM class is not derived from Kelu::CDescriptor"));
        }
    } catch (...) {
        // Reporting is best effort; the HRESULT still goes back.
    }
    return FAILED(hr) ? hr : E_FAIL;
}

} // namespace

HRESULT SetComErrorInfo(const GUID& iid, const std::wstring& text)
{
    CComPtr<ICreateErrorInfo> create;
    HRESULT hr = CreateErrorInfo(&create);
    if (FAILED(hr))
        return hr;
    create->SetGUID(iid);
    create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
    CComQIPtr<IErrorInfo> info(create);
    if (!info)
        return E_NOINTERFACE;
    return SetErrorInfo(0, info);
}

namespace detail {

HRESULT OnComError(const MethodFrame& frame, const _com_error& e) noexcept
{
    HRESULT hr = e.Error();
    std::wstring text;
    try {
        LogComError(frame.file, frame.line, frame.logger, Tavi::LOG_ERROR, e);
        text = GetComErrorText(e);
    } catch (...) {
    }
    return Finish(frame, hr, text);
}

HRESULT OnStdException(const MethodFrame& frame, const std::exception& e) noexcept
{
    HRESULT hr = GetHResult(e);
    std::wstring text;
    try {
        LogException(frame.file, frame.line, frame.logger, Tavi::LOG_ERROR, e);
        text = GetStdExceptionText(e);
    } catch (...) {
    }
    return Finish(frame, hr, text);
}

HRESULT OnAtlException(const MethodFrame& frame, const ATL::CAtlException& e) noexcept
{
    HRESULT hr = e.m_hr;
    std::wstring text;
    try {
        LogAtlException(frame.file, frame.line, frame.logger, Tavi::LOG_ERROR, e);
        text = GetAtlExceptionText(e);
    } catch (...) {
    }
    return Finish(frame, hr, text);
}

HRESULT OnUnknownException(const MethodFrame& frame) noexcept
{
    std::wstring text;
    try {
        text = CResString(IDS_KELU_UNKNOWN_ERROR).str();
        LogString(frame.file, frame.line, frame.logger, Tavi::LOG_ERROR, text);
    } catch (...) {
    }
    return Finish(frame, E_FAIL, text);
}

} // namespace detail

} // namespace Kelu
