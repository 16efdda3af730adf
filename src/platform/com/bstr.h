// BSTR: a counted wide string. The allocation holds a 32-bit byte length, then the data, then
// zero bytes up to the next wchar_t boundary and one more zero wchar_t, so the data always reads
// as a NUL-terminated wide string. The byte length is exact: raw bytes (DER, UTF-16LE text) can
// travel in a BSTR made by SysAllocStringByteLen, odd counts included. A null BSTR reads as ""
// (length 0).
#pragma once

#include "platform/com/comtypes.h"

#include <cstdint>
#include <vector>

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

namespace velmora::com {

// A BSTR knows whether it was made from bytes (SysAllocStringByteLen: DER, file content, digest
// bytes) or from text: text is UTF-32 in memory here, where Windows holds UTF-16LE, so the
// bytes a peer or a digest must see differ between the two kinds.
bool IsByteString(BSTR text);
// A copy of the same kind and byte length (null for null or when memory runs out).
BSTR CopyBstr(BSTR source);
// A BSTR of byteLength bytes copied from data (zeros when data is null), of the given kind.
BSTR AllocBstr(const void* data, size_t byteLength, bool byteString);
// The bytes the string holds as Windows stores it: a byte string's bytes as they are, text as
// UTF-16LE code units (no terminator).
std::vector<std::uint8_t> BstrBytes(BSTR text);

} // namespace velmora::com
