// The implementation of IUnknown that every COM object of the suite shares.
//
//     class CThing : public velmora::com::CComObjectImpl<IThing, ISupportErrorInfo> { ... };
//     CComPtr<CThing> thing = velmora::com::MakeComObject<CThing>(constructor arguments);
//
// QueryInterface answers IUnknown, every listed interface and every interface those derive
// from (the first listed interface wins when two share a base, as with IDispatch); anything
// else goes to QueryInterfaceExtra, the hook for interfaces an object finds at run time
// (connection points, tear-offs). The reference count is atomic; the object deletes itself when
// the last reference goes, after FinalRelease.
#pragma once

#include "platform/com/atlexcept.h"
#include "platform/com/comptr.h"

#include <atomic>
#include <new>
#include <utility>

namespace velmora::com {

template <class First, class... Rest> class CComObjectImpl : public First, public Rest... {
public:
    CComObjectImpl(const CComObjectImpl&) = delete;
    CComObjectImpl& operator=(const CComObjectImpl&) = delete;

    HRESULT QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (iid == IID_IUnknown)
            *ppv = GetUnknown();
        else
            FindInterface<First, Rest...>(iid, ppv);
        if (!*ppv)
            *ppv = ImplementationFor(iid);
        if (!*ppv)
            return QueryInterfaceExtra(iid, ppv);
        AddRef();
        return S_OK;
    }

    ULONG AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG Release() override
    {
        ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            // A guard reference, so that calls made by FinalRelease cannot end the object twice.
            m_refs.store(1, std::memory_order_relaxed);
            FinalRelease();
            delete this;
        }
        return left;
    }

    // Runs once after construction, with one reference held; a failure ends the object.
    virtual HRESULT FinalConstruct() { return S_OK; }
    // Runs once before destruction.
    virtual void FinalRelease() {}

    // The object's identity: the IUnknown of the first interface.
    IUnknown* GetUnknown() noexcept { return static_cast<IUnknown*>(static_cast<First*>(this)); }

protected:
    CComObjectImpl() = default;
    virtual ~CComObjectImpl() = default;

    // The implementation object for its private id (VELMORA_COM_IMPLEMENTATION), else null.
    virtual void* ImplementationFor(REFIID) noexcept { return nullptr; }

    // Interfaces beyond the listed ones: fill *ppv with an added reference and return S_OK.
    virtual HRESULT QueryInterfaceExtra(REFIID, void** ppv)
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

private:
    template <class I, class... More> void FindInterface(REFIID iid, void** ppv)
    {
        if (InterfaceAnswers<I>(iid)) {
            *ppv = static_cast<I*>(this);
            return;
        }
        if constexpr (sizeof...(More) > 0)
            FindInterface<More...>(iid, ppv);
    }

    std::atomic<ULONG> m_refs{0};
};

// The checked cast from an interface pointer to the class that implements it. The class names a
// private id inside its body:
//     VELMORA_COM_IMPLEMENTATION(CProfile, IID_CProfileImplementation)
// and ImplementationOf<CProfile>(pointer) gives the object (one added reference), or null for an
// object of any other implementation (another class, another module's stand-in, a script object).
#define VELMORA_COM_IMPLEMENTATION(Class, iidObject)                                                                   \
public:                                                                                                                \
    static constexpr const IID& ImplementationIid() noexcept { return iidObject; }                                    \
                                                                                                                       \
protected:                                                                                                             \
    void* ImplementationFor(REFIID iid) noexcept override                                                              \
    {                                                                                                                  \
        return iid == iidObject ? static_cast<void*>(static_cast<Class*>(this)) : nullptr;                             \
    }                                                                                                                  \
                                                                                                                       \
public:

template <class T> CComPtr<T> ImplementationOf(IUnknown* object) noexcept
{
    CComPtr<T> out;
    void* raw = nullptr;
    if (object && SUCCEEDED(object->QueryInterface(T::ImplementationIid(), &raw)) && raw)
        out.Attach(static_cast<T*>(raw));
    return out;
}

// Creates an object of class T (derived from CComObjectImpl) and runs its FinalConstruct.
// Returns S_OK and the object with one reference, or the failure (E_OUTOFMEMORY, or what
// FinalConstruct returned) and null.
template <class T, class... Args> HRESULT CreateComObject(CComPtr<T>& out, Args&&... args)
{
    out.Release();
    T* object = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!object)
        return E_OUTOFMEMORY;
    CComPtr<T> holder(object);
    HRESULT hr = holder->FinalConstruct();
    if (FAILED(hr))
        return hr;
    out = std::move(holder);
    return S_OK;
}

// As CreateComObject, but raises CAtlException on failure.
template <class T, class... Args> CComPtr<T> MakeComObject(Args&&... args)
{
    CComPtr<T> out;
    HRESULT hr = CreateComObject<T>(out, std::forward<Args>(args)...);
    if (FAILED(hr))
        ATL::AtlThrow(hr);
    return out;
}

} // namespace velmora::com
