// CStrFn: the text of a setting to a typed value: bytes from hex digits, a 32-bit number within
// a range, or a bool from a small vocabulary. The XML layer reads every typed value through it.
// Static functions only; failures are CExceptionImplEx<CStrFn> with id 602.
#pragma once

#include "core/base/tavi_blob.h"
#include "platform/win/wintypes.h"

#include <string>

namespace Tavi {

class CStrFn {
public:
    CStrFn() = delete;

    // The bytes the hex text spells (CBlob::FromHex); an empty result raises unless allowed.
    static CBlob& ToBlob(const std::wstring& text, CBlob& out, bool allowEmpty);
    // Decimal 32-bit numbers. The output is written before any check. A leading '-' gives the
    // two's complement ("-5" is 4294967291 unsigned, -5 signed). Characters after the number, a
    // number beyond 32 bits or a value outside [minimum, maximum] raise; minimum > maximum means
    // no range. Empty text is 0.
    static int& ToInt(const std::wstring& text, int& out, int minimum, int maximum);
    static LONG& ToLong(const std::wstring& text, LONG& out, LONG minimum, LONG maximum);
    static unsigned int& ToUInt(const std::wstring& text, unsigned int& out, unsigned int minimum,
                                unsigned int maximum);
    // "true", "yes", "enable", "enabled", "+" / "false", "no", "disable", "disabled", "-" in any
    // case, else a decimal number (true when not 0). Empty text is false.
    static bool& ToBool(const std::wstring& text, bool& out);
};

} // namespace Tavi
