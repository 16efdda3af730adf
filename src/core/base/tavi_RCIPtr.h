// Two small ownership tools of the core.
//
// RCIPtr<T>: a reference-counted indirect pointer. Handles share one counted holder that owns the
// object, so engines, keys and OpenSSL objects pass around by value and die with the last handle.
// The count is a plain int on purpose: a holder and all its handles belong to one thread at a
// time (objects that share an engine stay on one thread), so no handle is copied or destroyed
// concurrently on another thread. Do not hand copies of one RCIPtr to several threads.
//
// CSmartBuffer<T>: an allocation pool that frees every array it still owns when destroyed, so
// code filling nested CryptoAPI structures can allocate parts freely and release them in one
// place. CSmartBufferByte adds copying allocations for bytes.
#pragma once

#include "core/base/tavi_blob.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <type_traits>

// The counted base of a holder: deletes itself through its virtual destructor when the last
// reference goes.
class RCObject {
public:
    virtual ~RCObject() = default;

    void AddReference() { ++m_nRefCount; }
    void RemoveReference()
    {
        if (--m_nRefCount == 0)
            delete this;
    }
    bool IsShared() const { return m_nRefCount > 1; }
    std::int32_t GetRefCount() const { return m_nRefCount; }

protected:
    RCObject() = default;
    RCObject(const RCObject&) : m_nRefCount(0) {}
    RCObject& operator=(const RCObject&) { return *this; }

private:
    std::int32_t m_nRefCount = 0; // plain, not atomic: see the note at the top
};

template <class T>
class RCIPtr {
public:
    // Takes ownership of the object (null allowed); every handle has a holder.
    RCIPtr(T* pointee = nullptr) : m_pCounter(new CountHolder(pointee)) { m_pCounter->AddReference(); }
    RCIPtr(const RCIPtr& other) : m_pCounter(other.m_pCounter) { m_pCounter->AddReference(); }
    ~RCIPtr() { m_pCounter->RemoveReference(); }

    RCIPtr& operator=(const RCIPtr& other)
    {
        if (m_pCounter != other.m_pCounter) {
            CountHolder* old = m_pCounter;
            m_pCounter = other.m_pCounter;
            m_pCounter->AddReference();
            old->RemoveReference();
        }
        return *this;
    }

    T* operator->() const { return Checked(); }
    T& operator*() const { return *Checked(); }
    bool IsNull() const { return m_pCounter->m_pPointee == nullptr; }
    // The held object, or null; ownership stays with the handles.
    T* Get() const { return m_pCounter->m_pPointee; }

    // Replaces the held object with another (null allowed) and moves this handle to a new holder
    // of its own for it. The old object comes back to the caller only when this handle was its
    // sole owner: the caller then owns it and must delete it. When other handles still share the
    // old object they keep it, and null is returned, so the object never has two owners.
    // Replacing with the object already held changes nothing and returns null.
    T* Replace(T* pointee)
    {
        T* old = m_pCounter->m_pPointee;
        if (old == pointee)
            return nullptr;
        T* handedBack = nullptr;
        if (!m_pCounter->IsShared()) {
            handedBack = old;
            m_pCounter->m_pPointee = nullptr; // given up: the holder will not delete it
        }
        CountHolder* fresh = new CountHolder(pointee);
        fresh->AddReference();
        m_pCounter->RemoveReference();
        m_pCounter = fresh;
        return handedBack;
    }

    // The handles sharing this holder (test and diagnostic use).
    std::int32_t UseCount() const { return m_pCounter->GetRefCount(); }

private:
    struct CountHolder : public RCObject {
        explicit CountHolder(T* pointee) : m_pPointee(pointee) {}
        ~CountHolder() override { delete m_pPointee; }
        T* m_pPointee;
    };

    T* Checked() const
    {
        if (!m_pCounter->m_pPointee)
            throw std::logic_error("Pointer is NULL");
        return m_pCounter->m_pPointee;
    }

    CountHolder* m_pCounter;
};

namespace Tavi {

using ::RCIPtr;
using ::RCObject;

template <class T>
class CSmartBuffer {
public:
    CSmartBuffer() = default;
    CSmartBuffer(const CSmartBuffer&) = delete;
    CSmartBuffer& operator=(const CSmartBuffer&) = delete;
    virtual ~CSmartBuffer() { FreeAll(); }

    virtual void FreeAll()
    {
        for (T* p : m_owned)
            delete[] p;
        m_owned.clear();
    }

    // An owned array of count elements. zeroFill zeroes plain element types; class types are
    // constructed instead.
    virtual T* Alloc(size_t count, bool zeroFill)
    {
        T* p = nullptr;
        if constexpr (std::is_trivially_default_constructible_v<T>)
            p = zeroFill ? new T[count]() : new T[count];
        else
            p = new T[count];
        try {
            m_owned.insert(p);
        } catch (...) {
            delete[] p;
            throw;
        }
        return p;
    }

    // Frees an array this pool handed out; false for null or a foreign address.
    virtual bool Free(T* address)
    {
        if (!address)
            return false;
        auto it = m_owned.find(address);
        if (it == m_owned.end())
            return false;
        m_owned.erase(it);
        delete[] address;
        return true;
    }

    size_t OwnedCount() const { return m_owned.size(); }

private:
    std::set<T*> m_owned;
};

class CSmartBufferByte : public CSmartBuffer<unsigned char> {
public:
    virtual unsigned char* AllocCopy(const CBlob& blob) { return AllocCopy(blob.GetSize(), blob.GetData()); }
    virtual unsigned char* AllocCopy(size_t size, const unsigned char* bytes)
    {
        unsigned char* p = Alloc(size, false);
        if (size && bytes)
            std::memcpy(p, bytes, size);
        return p;
    }
};

} // namespace Tavi
