// GUID and its text forms.
#pragma once

#include "platform/win/wintypes.h"

#include <compare>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    friend bool operator==(const GUID&, const GUID&) = default;
    friend auto operator<=>(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};

namespace velmora::win {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex (the registry form).
std::wstring GuidToString(const GUID& guid, bool braces = true);
std::string GuidToStringA(const GUID& guid, bool braces = true);

// Parses the 36-character form with or without braces, either case. Returns nothing on bad input.
std::optional<GUID> GuidFromString(std::wstring_view text);
std::optional<GUID> GuidFromString(std::string_view text);

// A fresh random (version 4) GUID.
GUID NewGuid();

// Builds a GUID from its text at compile-time-free sites: throws std::invalid_argument on bad text.
GUID MakeGuid(std::string_view text);

} // namespace velmora::win

// Windows-named helpers.
HRESULT CoCreateGuid(GUID* guid);
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
// Writes the braced form with a terminating NUL; returns the characters written including the NUL,
// or 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, wchar_t* buffer, int size);
HRESULT CLSIDFromString(const wchar_t* text, CLSID* clsid);
HRESULT IIDFromString(const wchar_t* text, IID* iid);
