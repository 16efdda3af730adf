// The boundary of every COM method: the body runs inside one frame that traces it, turns
// whatever it raises into an HRESULT, logs the failure at ERROR and leaves COM error
// information (the failure's text, the interface id of the class's descriptor, no source) for
// the caller.
//
//     STDMETHODIMP CCertificate::get_Name(BSTR* name)
//     {
//         KELU_METHOD_BEGIN(L"CCertificate::get_Name()")
//         ... body; raises on failure ...
//         return S_OK;
//         KELU_METHOD_END
//     }
//
// Handlers, in this order: _com_error (its HRESULT and description), std::exception
// (Kelu::GetHResult, so E_FAIL for a core exception, with the full description), CAtlException
// (its HRESULT and the system text), anything else (E_FAIL, "Unknown internal error").
#pragma once

#include "Common/Kelu/kelu_descriptor.h"
#include "core/base/tavi_log.h"
#include "platform/com/atlexcept.h"
#include "platform/com/comerror.h"

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace Kelu {

// The descriptor of a COM object, when its class has one.
template <class Object> const CDescriptor* DescriptorOf(const Object* object) noexcept
{
    if constexpr (std::is_base_of_v<CDescriptor, Object>)
        return object;
    else if constexpr (std::is_polymorphic_v<Object>)
        return dynamic_cast<const CDescriptor*>(object);
    else
        return nullptr;
}
inline const CDescriptor* DescriptorOf(std::nullptr_t) noexcept
{
    return nullptr;
}

// Makes error information with the text as description and iid as interface id (no source, no
// help) and sets it as the calling thread's error information.
HRESULT SetComErrorInfo(const GUID& iid, const std::wstring& text);

namespace detail {
struct MethodFrame {
    const char* file;
    int line;
    const log4cplus::Logger& logger;
    const CDescriptor* descriptor;
};
HRESULT OnComError(const MethodFrame& frame, const _com_error& e) noexcept;
HRESULT OnStdException(const MethodFrame& frame, const std::exception& e) noexcept;
HRESULT OnAtlException(const MethodFrame& frame, const ATL::CAtlException& e) noexcept;
HRESULT OnUnknownException(const MethodFrame& frame) noexcept;
} // namespace detail

// Runs body (returning HRESULT, or nothing for S_OK) inside the frame. file and line name the
// frame in the log. A failure always returns a failure code.
template <class Body>
HRESULT InvokeComMethod(const char* file, int line, const CDescriptor* descriptor, const log4cplus::Logger& logger,
                        const wchar_t* method, Body&& body) noexcept
{
    const detail::MethodFrame frame{file, line, logger, descriptor};
    try {
        Tavi::CTracer tracer(logger, method, Tavi::LOG_TRACE);
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            body();
            return S_OK;
        } else {
            return body();
        }
    } catch (const _com_error& e) {
        return detail::OnComError(frame, e);
    } catch (const std::exception& e) {
        return detail::OnStdException(frame, e);
    } catch (const ATL::CAtlException& e) {
        return detail::OnAtlException(frame, e);
    } catch (...) {
        return detail::OnUnknownException(frame);
    }
}

} // namespace Kelu

// The frame inside a member function of a COM class (the file is the one named by
// TAVI_SOURCE_FILE; the logger is the module's default logger).
#define KELU_METHOD_BEGIN(method)                                                                                      \
    return ::Kelu::InvokeComMethod(s_szTaviSourceFile, __LINE__, ::Kelu::DescriptorOf(this), ::Tavi::GetLogger(),     \
                                   method, [&]() -> HRESULT {
#define KELU_METHOD_END                                                                                                \
    });
