// The texts of the failures that reach the COM layer.
#pragma once

#include "platform/com/atlexcept.h"
#include "platform/com/comerror.h"

#include <exception>
#include <string>

namespace Kelu {

// The description of the error information when present and not empty, else the system text
// of the HRESULT with its code (" (0x%08x)").
std::wstring GetComErrorText(const _com_error& e);
// The same text in the ANSI code page.
std::string GetComErrorTextA(const _com_error& e);
// The system text of the HRESULT with its code.
std::wstring GetAtlExceptionText(const ATL::CAtlException& e);
// A core exception's full description, else what() widened from the ANSI code page.
std::wstring GetStdExceptionText(const std::exception& e);

} // namespace Kelu
