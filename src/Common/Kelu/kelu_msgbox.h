// Message boxes of the COM helper layer. There is no user interface in this layer: the boxes
// go to a message-box service that the user-interface layer installs; until it does, the text
// is logged at ERROR and the answer is IDOK. Tests install a fake.
#pragma once

#include "platform/com/atlexcept.h"
#include "platform/com/comerror.h"
#include "platform/win/wintypes.h"

#include <exception>
#include <memory>
#include <string>

// Message-box styles and answers (Windows values).
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

namespace Kelu {

class IMessageBoxService {
public:
    virtual ~IMessageBoxService() = default;
    // Shows the box and returns the answer (IDOK, IDCANCEL, ...).
    virtual int Show(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style) = 0;
};

// Installs the service (null restores the default) and returns the previous one.
std::shared_ptr<IMessageBoxService> SetMessageBoxService(std::shared_ptr<IMessageBoxService> service);

int ShowComError(const _com_error& e, HWND owner, const std::wstring& caption, UINT style);
int ShowAtlException(const ATL::CAtlException& e, HWND owner, const std::wstring& caption, UINT style);
int ShowStdException(const std::exception& e, HWND owner, const std::wstring& caption, UINT style);
int ShowMessage(const std::wstring& text, HWND owner, const std::wstring& caption, UINT style);

// The same with the arguments in the order (failure or text, owner, style, caption).
int ReportComError(const _com_error& e, HWND owner, UINT style, const std::wstring& caption);
int ReportAtlException(const ATL::CAtlException& e, HWND owner, UINT style, const std::wstring& caption);
int ReportStdException(const std::exception& e, HWND owner, UINT style, const std::wstring& caption);
int ReportMessage(const std::wstring& text, HWND owner, UINT style, const std::wstring& caption);

} // namespace Kelu
