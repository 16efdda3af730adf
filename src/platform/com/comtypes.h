// Basic value types of the COM-like runtime, with the names and values of the Windows ABI.
//
// The runtime is an in-process stand-in: interfaces are C++ abstract classes, there is no
// marshalling, and wchar_t (OLECHAR) is 32-bit, so BSTR text is UTF-32 in memory. Where the
// bytes of text matter, callers convert through platform/win/unicode.h.
#pragma once

#include "platform/win/guid.h"
#include "platform/win/wintypes.h"

using OLECHAR = wchar_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using VARTYPE = unsigned short;
using VARIANT_BOOL = short;
using DATE = double;
using DISPID = LONG;
using MEMBERID = DISPID;
using FLOAT = float;
using DOUBLE = double;
using PVOID = void*;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
