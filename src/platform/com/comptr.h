// CComPtr / CComQIPtr: owning interface pointers (one reference each).
#pragma once

#include "platform/com/unknown.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace ATL {

template <class T> class CComPtr {
public:
    CComPtr() noexcept = default;
    CComPtr(std::nullptr_t) noexcept {}
    CComPtr(T* other) noexcept : p(other)
    {
        if (p)
            p->AddRef();
    }
    CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    ~CComPtr() { Release(); }

    CComPtr& operator=(T* other) noexcept
    {
        if (other)
            other->AddRef();
        T* old = std::exchange(p, other);
        if (old)
            old->Release();
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        if (this != std::addressof(other)) {
            T* old = std::exchange(p, std::exchange(other.p, nullptr));
            if (old)
                old->Release();
        }
        return *this;
    }

    operator T*() const noexcept { return p; }
    T* operator->() const noexcept { return p; }
    T& operator*() const noexcept { return *p; }
    bool operator!() const noexcept { return p == nullptr; }
    // The address of the slot, for out-parameters; the pointer must be empty (it is released
    // first so that nothing leaks when it is not).
    T** operator&() noexcept
    {
        Release();
        return &p;
    }

    void Release() noexcept
    {
        if (T* old = std::exchange(p, nullptr))
            old->Release();
    }
    // Takes over a reference the caller owns.
    void Attach(T* other) noexcept
    {
        T* old = std::exchange(p, other);
        if (old)
            old->Release();
    }
    // Hands the reference over to the caller.
    T* Detach() noexcept { return std::exchange(p, nullptr); }

    HRESULT CopyTo(T** out) const noexcept
    {
        if (!out)
            return E_POINTER;
        *out = p;
        if (p)
            p->AddRef();
        return S_OK;
    }

    template <class Q> HRESULT QueryInterface(Q** out) const noexcept
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!p)
            return E_POINTER;
        return p->QueryInterface(velmora::com::IidOf<Q>(), reinterpret_cast<void**>(out));
    }

    // True when both pointers lead to the same object (compared through IUnknown).
    bool IsEqualObject(IUnknown* other) const noexcept
    {
        if (!p || !other)
            return p == nullptr && other == nullptr;
        IUnknown* a = nullptr;
        IUnknown* b = nullptr;
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
        other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
        bool same = a && a == b;
        if (a)
            a->Release();
        if (b)
            b->Release();
        return same;
    }

    T* p = nullptr;
};

// A CComPtr that is filled by QueryInterface from a pointer of another interface.
template <class T> class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() noexcept = default;
    CComQIPtr(std::nullptr_t) noexcept {}
    CComQIPtr(T* other) noexcept : CComPtr<T>(other) {}
    CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
    template <class U>
    requires(std::is_base_of_v<IUnknown, U> && !std::is_convertible_v<U*, T*>) CComQIPtr(U* other)
    noexcept { Query(other); }
    template <class U>
    requires(std::is_base_of_v<IUnknown, U> && !std::is_convertible_v<U*, T*>) CComQIPtr(const CComPtr<U>& other)
    noexcept { Query(other.p); }

    CComQIPtr& operator=(T* other) noexcept
    {
        CComPtr<T>::operator=(other);
        return *this;
    }
    CComQIPtr& operator=(const CComQIPtr& other) noexcept
    {
        CComPtr<T>::operator=(other.p);
        return *this;
    }
    template <class U>
    requires(std::is_base_of_v<IUnknown, U> && !std::is_convertible_v<U*, T*>) CComQIPtr& operator=(U* other) noexcept
    {
        CComPtr<T>::Release();
        Query(other);
        return *this;
    }

private:
    void Query(IUnknown* unknown) noexcept
    {
        if (unknown)
            unknown->QueryInterface(velmora::com::IidOf<T>(), reinterpret_cast<void**>(&this->p));
    }
};

} // namespace ATL

using ATL::CComPtr;
using ATL::CComQIPtr;
