// Internal: the one-allocation layout of certificate, CRL and CTL contexts.
//
// [ContextHeader][the context structure][its decoded info and everything it points to]
//
// The header holds the reference count and the element record. A builder allocates the header
// and the context structure first (in this order) and then fills the rest; it runs twice, once
// measuring and once filling (see flat_alloc.h).
#pragma once

#include "platform/capi/codec.h"
#include "platform/capi/context_element.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <atomic>
#include <new>

namespace capi::context {

struct ContextHeader {
    std::atomic<long> references{1};
    ElementPtr element;
};

template <class Ctx>
constexpr std::size_t ContextOffset()
{
    return (sizeof(ContextHeader) + alignof(Ctx) - 1) / alignof(Ctx) * alignof(Ctx);
}

template <class Ctx>
ContextHeader* HeaderOf(const Ctx* context)
{
    auto* bytes = reinterpret_cast<BYTE*>(const_cast<Ctx*>(context)) - ContextOffset<Ctx>();
    return std::launder(reinterpret_cast<ContextHeader*>(bytes));
}

// Builds a context with fill(Ctx&, FlatAlloc&) on both passes. Null with the last error on failure
// (a der::Failure's code, ERROR_NOT_ENOUGH_MEMORY).
template <class Ctx, class Fill>
const Ctx* Create(Fill fill, ElementPtr element)
{
    void* memory = nullptr;
    try {
        if (!element) {
            element = std::make_shared<ContextElement>();
        }
        auto run = [&](FlatAlloc& flat) {
            flat.New<ContextHeader>();
            Ctx* context = flat.New<Ctx>();
            fill(*context, flat);
        };
        FlatAlloc measure;
        run(measure);
        const std::size_t size = measure.Used();
        memory = ::operator new(size);
        FlatAlloc filling(memory, size);
        run(filling);
    } catch (const der::Failure& f) {
        ::operator delete(memory);
        SetLastError(static_cast<DWORD>(f.hr));
        return nullptr;
    } catch (const std::bad_alloc&) {
        ::operator delete(memory);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* header = new (memory) ContextHeader{};
    header->element = std::move(element);
    return reinterpret_cast<const Ctx*>(static_cast<BYTE*>(memory) + ContextOffset<Ctx>());
}

template <class Ctx>
const Ctx* Duplicate(const Ctx* context)
{
    if (context != nullptr) {
        HeaderOf(context)->references.fetch_add(1, std::memory_order_relaxed);
    }
    return context;
}

template <class Ctx>
void Release(const Ctx* context)
{
    if (context != nullptr) {
        ContextHeader* header = HeaderOf(context);
        if (header->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            header->~ContextHeader();
            ::operator delete(header);
        }
    }
}

template <class Ctx>
ElementPtr Element(const Ctx* context)
{
    return context == nullptr ? nullptr : HeaderOf(context)->element;
}

// The arguments every CertCreate*Context checks: null or empty bytes E_INVALIDARG, an encoding
// type without X509_ASN_ENCODING (or PKCS_7_ASN_ENCODING where it is enough) 87.
bool CheckCreateArguments(DWORD encodingType, const BYTE* encoded, DWORD size, DWORD accepted);

} // namespace capi::context
