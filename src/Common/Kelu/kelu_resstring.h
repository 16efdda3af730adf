// The module's string table: the texts of the COM layer's own error ids (kind 0 of
// Kelu::CException::CErrorIdSpec) and other strings the COM module carries. A built-in table
// holds the helper layer's strings; a COM library adds its own at load with RegisterResStrings.
#pragma once

#include "platform/com/atlstr.h"
#include "platform/win/wintypes.h"

#include <string>
#include <utility>
#include <vector>

namespace Kelu {

// Loads the string with that id into text (cleared first; at most 1024 characters). Returns
// the length, 0 when the module has no such string.
int LoadResString(std::wstring& text, UINT id);
int LoadResString(CString& text, UINT id);

// Adds strings to the module's table; an id that is already there takes the new text.
// Safe to call from any thread.
void RegisterResStrings(const std::vector<std::pair<UINT, std::wstring>>& strings);

// A string of the module, loaded by id at construction (empty when missing).
class CResString : public CString {
public:
    explicit CResString(UINT id);
};

// The helper layer's own ids.
enum : UINT {
    IDS_KELU_INVALID_PARAMETER_TYPE = 286,
    IDS_KELU_OUT_OF_MEMORY = 464,
    IDS_KELU_CREATE_COM_OBJECT = 513,
    IDS_KELU_INVALID_INTERFACE = 553,
    IDS_KELU_INTERNAL_ERROR = 554,
    IDS_KELU_ARRAY_ACCESS = 962,
    IDS_KELU_ARRAY_READ_ITEM = 963,
    IDS_KELU_ARRAY_FINALIZE = 964,
    IDS_KELU_ARRAY_ADD_ITEM = 965,
    IDS_KELU_NOT_BYTE_ARRAY = 32000,
    IDS_KELU_INVALID_ARGUMENT = 32370,
    IDS_KELU_UNKNOWN_ERROR = 32768,
};

} // namespace Kelu
