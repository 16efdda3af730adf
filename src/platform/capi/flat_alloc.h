// Lays a decoded structure flat: the structure first, then everything its pointers lead to, all
// inside one buffer.
//
// A decoder runs twice over the same input: first with a measuring FlatAlloc (each allocation is
// scratch memory of its own, only the offsets are counted), then with a filling FlatAlloc over the
// caller's buffer of exactly the measured size. The allocation sequence depends only on the input,
// so the second run places every piece at the offset the first run counted.
#pragma once

#include "platform/capi/wincrypt.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace capi {

class FlatAlloc {
public:
    // Measuring.
    FlatAlloc() = default;
    // Filling: base must be aligned for pointers; the allocations must fit in capacity.
    FlatAlloc(void* base, std::size_t capacity);
    FlatAlloc(const FlatAlloc&) = delete;
    FlatAlloc& operator=(const FlatAlloc&) = delete;

    // Zeroed memory for size bytes at the given alignment.
    void* Alloc(std::size_t size, std::size_t align);
    template <class T>
    T* New(std::size_t count = 1)
    {
        return count == 0 ? nullptr : static_cast<T*>(Alloc(sizeof(T) * count, alignof(T)));
    }
    // A copy of the bytes followed by terminatorBytes zero octets (not counted in the blob);
    // null for an empty copy without terminator.
    BYTE* CopyBytes(const void* data, std::size_t size, std::size_t terminatorBytes = 0);
    void SetBlob(CRYPTOAPI_BLOB& blob, const void* data, std::size_t size, std::size_t terminatorBytes = 0);
    char* CopyString(const std::string& text);
    wchar_t* CopyWide(const std::wstring& text);

    // Bytes used so far (the size of the flat structure).
    std::size_t Used() const { return m_used; }
    bool Measuring() const { return m_base == nullptr; }

private:
    std::uint8_t* m_base = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_used = 0;
    std::vector<std::unique_ptr<std::max_align_t[]>> m_scratch;
};

} // namespace capi
