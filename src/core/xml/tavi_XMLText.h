// The text forms shared by XML nodes and attributes (internal to the XML layer): the code page
// 1251 copy of a name and the typed value forms.
#pragma once

#include "core/base/tavi_blob.h"

#include <string>

namespace Tavi::XmlText {

// The code page 1251 copy of a UTF-8 name. ASCII names are their own copy; a name with
// characters that code page 1251 lacks (or with malformed UTF-8) has an empty copy, so that any
// name can be set and read back.
std::string AnsiName(const std::string& utf8Name);

std::wstring FromBool(bool value);             // "True" / "False"
std::wstring FromULong(unsigned long value);   // "%lu"
std::wstring FromLong(long value);             // "%ld"
std::wstring FromInt(int value);               // "%d"
std::wstring FromBlob(const CBlob& value);     // CBlob::ToHex(16, "%02x ", " ")
std::wstring FromNarrow(const char* value);    // ANSI code page (UTF-8); null is empty
std::wstring FromWide(const wchar_t* value);   // null is empty

// Typed parsers over CStrFn (602 on malformed text). The numbers are 32-bit values; the range
// is clamped to what 32 bits hold.
bool& ToBool(const std::wstring& text, bool& out);
unsigned long& ToULong(const std::wstring& text, unsigned long& out, unsigned long minimum, unsigned long maximum);
unsigned int& ToUInt(const std::wstring& text, unsigned int& out, unsigned int minimum, unsigned int maximum);
long& ToLong(const std::wstring& text, long& out, long minimum, long maximum);
int& ToInt(const std::wstring& text, int& out, int minimum, int maximum);
CBlob& ToBlob(const std::wstring& text, CBlob& out, bool allowEmpty);

} // namespace Tavi::XmlText
