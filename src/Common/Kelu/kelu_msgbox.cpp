#include "Common/Kelu/kelu_msgbox.h"

#include "Common/Kelu/kelu_errortext.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"

#include <mutex>

TAVI_SOURCE_FILE("Common/Kelu/kelu_msgbox")

namespace Kelu {

namespace {

// Until a user interface is installed: log the text and answer OK.
class CLogMessageBox : public IMessageBoxService {
public:
    int Show(HWND, const std::wstring& text, const std::wstring& caption, UINT) override
    {
        std::wstring line = caption.empty() ? text : caption + L": " + text;
        Tavi::LogString(s_szTaviSourceFile, __LINE__, Tavi::GetLogger(), Tavi::LOG_ERROR, line);
        return IDOK;
    }
};

std::mutex& ServiceMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<IMessageBoxService>& Service()
{
    static std::shared_ptr<IMessageBoxService> service;
    return service;
}

std::shared_ptr<IMessageBoxService> CurrentService()
{
    std::lock_guard lock(ServiceMutex());
    if (!Service())
        Service() = std::make_shared<CLogMessageBox>();
    return Service();
}

} // namespace

std::shared_ptr<IMessageBoxService> SetMessageBoxService(std::shared_ptr<IMessageBoxService> service)
{
    std::lock_guard lock(ServiceMutex());
    std::shared_ptr<IMessageBoxService> previous = std::move(Service());
    Service() = std::move(service);
    return previous;
}

int ShowMessage(const std::wstring& text, HWND owner, const std::wstring& caption, UINT style)
{
    // The service is held for the call, so that a concurrent replacement cannot end it.
    return CurrentService()->Show(owner, text, caption, style);
}

int ShowComError(const _com_error& e, HWND owner, const std::wstring& caption, UINT style)
{
    return ShowMessage(GetComErrorText(e), owner, caption, style);
}

int ShowAtlException(const ATL::CAtlException& e, HWND owner, const std::wstring& caption, UINT style)
{
    return ShowMessage(GetAtlExceptionText(e), owner, caption, style);
}

int ShowStdException(const std::exception& e, HWND owner, const std::wstring& caption, UINT style)
{
    return ShowMessage(GetStdExceptionText(e), owner, caption, style);
}

int ReportComError(const _com_error& e, HWND owner, UINT style, const std::wstring& caption)
{
    return ShowComError(e, owner, caption, style);
}

int ReportAtlException(const ATL::CAtlException& e, HWND owner, UINT style, const std::wstring& caption)
{
    return ShowAtlException(e, owner, caption, style);
}

int ReportStdException(const std::exception& e, HWND owner, UINT style, const std::wstring& caption)
{
    return ShowStdException(e, owner, caption, style);
}

int ReportMessage(const std::wstring& text, HWND owner, UINT style, const std::wstring& caption)
{
    return ShowMessage(text, owner, caption, style);
}

} // namespace Kelu
