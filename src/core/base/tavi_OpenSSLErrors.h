// The text of OpenSSL's error queue for raising core exceptions, and small text helpers.
//
//     TAVI_THROW(T, CErrorIdSpec(GetOpenSSLErrorText(), 4));
//
// gives a failure whose message is the queue text (id -1). Call it on the thread whose OpenSSL
// call failed, before any other OpenSSL call there: the queue is per thread.
#pragma once

#include <cstdint>
#include <string>

namespace Tavi {

// One line "thread:<id>:<error string>\n" per queued error, oldest first; empties the calling
// thread's queue. An empty queue gives "<There is no more details supplied>". Never raises.
std::wstring GetOpenSSLErrorText();

// The text, or "getSafeString : undefined string" for a null pointer. Narrow text is UTF-8.
std::wstring getSafeString(const char* text);
std::wstring getSafeString(const wchar_t* text);

// -2 "Internal error"; any other value "Unknown error".
std::wstring GetNegativeCodeText(int code);

// "0x%08x".
std::wstring FormatHex32(std::uint32_t value);

} // namespace Tavi
