#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

namespace {

using Prefix = std::uint32_t;
static_assert(sizeof(Prefix) % alignof(OLECHAR) == 0, "the data must stay wchar_t-aligned");

// The largest byte length whose allocation size still fits the prefix and size_t arithmetic.
constexpr size_t kMaxBytes = std::numeric_limits<Prefix>::max() - 4 * sizeof(OLECHAR);

Prefix* PrefixOf(BSTR text)
{
    return reinterpret_cast<Prefix*>(reinterpret_cast<char*>(text) - sizeof(Prefix));
}

// Allocates a BSTR of byteLength bytes, all zero; null when too large or out of memory.
BSTR Allocate(size_t byteLength)
{
    if (byteLength > kMaxBytes)
        return nullptr;
    // Data rounded up to whole characters, then one zero character.
    size_t padded = (byteLength + sizeof(OLECHAR) - 1) / sizeof(OLECHAR) * sizeof(OLECHAR);
    size_t total = sizeof(Prefix) + padded + sizeof(OLECHAR);
    void* block = std::calloc(1, total);
    if (!block)
        return nullptr;
    *static_cast<Prefix*>(block) = static_cast<Prefix>(byteLength);
    return reinterpret_cast<BSTR>(static_cast<char*>(block) + sizeof(Prefix));
}

BSTR AllocateCopy(const void* data, size_t byteLength)
{
    BSTR result = Allocate(byteLength);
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
    return AllocateCopy(bytes, length);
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
    return text ? *PrefixOf(text) / sizeof(OLECHAR) : 0;
}

UINT SysStringByteLen(BSTR text)
{
    return text ? *PrefixOf(text) : 0;
}
