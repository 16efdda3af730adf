#include "Common/Kelu/kelu_errortext.h"

#include "core/base/tavi_exception.h"

namespace Kelu {

std::wstring GetComErrorText(const _com_error& e)
{
    std::wstring description = e.Description().str();
    if (!description.empty())
        return description;
    return Tavi::GetSystemErrorText(static_cast<DWORD>(e.Error()), true);
}

std::string GetComErrorTextA(const _com_error& e)
{
    return Tavi::ToAnsi(GetComErrorText(e));
}

std::wstring GetAtlExceptionText(const ATL::CAtlException& e)
{
    return Tavi::GetSystemErrorText(static_cast<DWORD>(e.m_hr), true);
}

std::wstring GetStdExceptionText(const std::exception& e)
{
    return Tavi::GetExceptionText(e);
}

} // namespace Kelu
