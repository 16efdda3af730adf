#include "platform/com/bstr.h"

#include "platform/win/unicode.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

namespace {

using Prefix = std::uint32_t;
static_assert(sizeof(Prefix) % alignof(OLECHAR) == 0, "the data must stay wchar_t-aligned");

// The top bit of the prefix marks a byte string (made from bytes, not text); the rest is the
// byte length.
constexpr Prefix kByteStringFlag = 0x80000000u;
constexpr size_t kMaxBytes = (kByteStringFlag - 1) - 4 * sizeof(OLECHAR);

Prefix* PrefixOf(BSTR text)
{
    return reinterpret_cast<Prefix*>(reinterpret_cast<char*>(text) - sizeof(Prefix));
}

// Allocates a BSTR of byteLength bytes, all zero; null when too large or out of memory.
BSTR Allocate(size_t byteLength, bool byteString = false)
{
    if (byteLength > kMaxBytes)
        return nullptr;
    // Data rounded up to whole characters, then one zero character.
    size_t padded = (byteLength + sizeof(OLECHAR) - 1) / sizeof(OLECHAR) * sizeof(OLECHAR);
    size_t total = sizeof(Prefix) + padded + sizeof(OLECHAR);
    void* block = std::calloc(1, total);
    if (!block)
        return nullptr;
    *static_cast<Prefix*>(block) = static_cast<Prefix>(byteLength) | (byteString ? kByteStringFlag : 0);
    return reinterpret_cast<BSTR>(static_cast<char*>(block) + sizeof(Prefix));
}

BSTR AllocateCopy(const void* data, size_t byteLength, bool byteString = false)
{
    BSTR result = Allocate(byteLength, byteString);
    if (result && data && byteLength)
        std::memcpy(result, data, byteLength);
    return result;
}

} // namespace

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    return AllocateCopy(text, std::wcslen(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    if (length > kMaxBytes / sizeof(OLECHAR))
        return nullptr;
    return AllocateCopy(text, size_t(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length)
{
    return AllocateCopy(bytes, length, true);
}

INT SysReAllocString(BSTR* target, const OLECHAR* text)
{
    if (!target)
        return FALSE;
    // Copy before freeing: text may point into the old string.
    BSTR fresh = text ? SysAllocString(text) : nullptr;
    if (text && !fresh)
        return FALSE;
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length)
{
    if (!target)
        return FALSE;
    BSTR fresh = SysAllocStringLen(text, length);
    if (!fresh)
        return FALSE;
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(PrefixOf(text));
}

UINT SysStringLen(BSTR text)
{
    return text ? (*PrefixOf(text) & ~kByteStringFlag) / sizeof(OLECHAR) : 0;
}

UINT SysStringByteLen(BSTR text)
{
    return text ? *PrefixOf(text) & ~kByteStringFlag : 0;
}

namespace velmora::com {

bool IsByteString(BSTR text)
{
    return text && (*PrefixOf(text) & kByteStringFlag) != 0;
}

BSTR CopyBstr(BSTR source)
{
    if (!source)
        return nullptr;
    return AllocateCopy(source, SysStringByteLen(source), IsByteString(source));
}

BSTR AllocBstr(const void* data, size_t byteLength, bool byteString)
{
    return AllocateCopy(data, byteLength, byteString);
}

std::vector<std::uint8_t> BstrBytes(BSTR text)
{
    if (!text)
        return {};
    if (IsByteString(text)) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
        return std::vector<std::uint8_t>(bytes, bytes + SysStringByteLen(text));
    }
    return win::WideToUtf16LeBytes(std::wstring_view(text, SysStringLen(text)));
}

} // namespace velmora::com
