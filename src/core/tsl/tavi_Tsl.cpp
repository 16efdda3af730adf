// CTsl: the date parser of the records.
#include "core/tsl/tavi_Tsl.h"

#include <cwchar>

namespace Tavi::Crypto {

namespace {
// _wtoi: leading blanks, a sign and digits; anything else gives 0.
WORD Number(const std::wstring& text, std::size_t at, std::size_t length)
{
    return static_cast<WORD>(std::wcstol(text.substr(at, length).c_str(), nullptr, 10));
}
} // namespace

SYSTEMTIME CTsl::ParseDate(const std::wstring& text) const
{
    SYSTEMTIME date{};
    date.wYear = Number(text, 0, 4);
    date.wMonth = Number(text, 5, 2);
    date.wDay = Number(text, 8, 2);
    date.wHour = Number(text, 11, 2);
    date.wMinute = Number(text, 14, 2);
    date.wSecond = Number(text, 17, 2);
    return date;
}

} // namespace Tavi::Crypto
