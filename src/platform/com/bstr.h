// BSTR: a counted wide string. The allocation holds a 32-bit byte length, then the data, then
// zero bytes up to the next wchar_t boundary and one more zero wchar_t, so the data always reads
// as a NUL-terminated wide string. The byte length is exact: raw bytes (DER, UTF-16LE text) can
// travel in a BSTR made by SysAllocStringByteLen, odd counts included. A null BSTR reads as ""
// (length 0).
#pragma once

#include "platform/com/comtypes.h"

// A copy of a NUL-terminated string; null for a null source or when memory runs out.
BSTR SysAllocString(const OLECHAR* text);
// length characters copied from text (zeros when text is null).
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// length bytes copied from bytes (zeros when bytes is null).
BSTR SysAllocStringByteLen(const char* bytes, UINT length);
// Replaces *target with a copy of text (the old string is freed); FALSE when memory runs out,
// the old string then stays. text may point into the old string.
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// The length in characters (byte length / sizeof(OLECHAR)) and in bytes.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
