#include "platform/capi/flat_alloc.h"

#include "platform/capi/asn1_der.h"

#include <cstring>

namespace capi {

FlatAlloc::FlatAlloc(void* base, std::size_t capacity) : m_base(static_cast<std::uint8_t*>(base)), m_capacity(capacity)
{
    if (base == nullptr || reinterpret_cast<std::uintptr_t>(base) % alignof(void*) != 0) {
        der::Fail(E_INVALIDARG);
    }
}

void* FlatAlloc::Alloc(std::size_t size, std::size_t align)
{
    const std::size_t offset = (m_used + align - 1) / align * align;
    if (offset < m_used || offset + size < offset) {
        der::Fail(CRYPT_E_ASN1_MEMORY);
    }
    if (m_base == nullptr) {
        m_used = offset + size;
        const std::size_t blocks = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
        m_scratch.emplace_back(new std::max_align_t[blocks == 0 ? 1 : blocks]());
        return m_scratch.back().get();
    }
    if (offset + size > m_capacity) {
        der::Fail(CRYPT_E_ASN1_INTERNAL); // the filling run left the measured path
    }
    m_used = offset + size;
    void* p = m_base + offset;
    std::memset(p, 0, size);
    return p;
}

BYTE* FlatAlloc::CopyBytes(const void* data, std::size_t size, std::size_t terminatorBytes)
{
    if (size == 0 && terminatorBytes == 0) {
        return nullptr;
    }
    auto* p = static_cast<BYTE*>(Alloc(size + terminatorBytes, terminatorBytes > 1 ? terminatorBytes : 1));
    if (size != 0) {
        std::memcpy(p, data, size);
    }
    return p;
}

void FlatAlloc::SetBlob(CRYPTOAPI_BLOB& blob, const void* data, std::size_t size, std::size_t terminatorBytes)
{
    if (size > 0xFFFFFFFFu) {
        der::Fail(CRYPT_E_ASN1_LARGE);
    }
    blob.cbData = static_cast<DWORD>(size);
    blob.pbData = CopyBytes(data, size, terminatorBytes);
}

char* FlatAlloc::CopyString(const std::string& text)
{
    return reinterpret_cast<char*>(CopyBytes(text.data(), text.size(), 1));
}

wchar_t* FlatAlloc::CopyWide(const std::wstring& text)
{
    auto* p = static_cast<wchar_t*>(Alloc((text.size() + 1) * sizeof(wchar_t), alignof(wchar_t)));
    if (!text.empty()) {
        std::memcpy(p, text.data(), text.size() * sizeof(wchar_t));
    }
    return p;
}

} // namespace capi
