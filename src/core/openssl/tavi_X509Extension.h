// Certificate extensions on the OpenSSL side: CX509Extension (the object's own copy of an
// X509_EXTENSION) and CX509Extensions (a list of them with a stack of their pointers for OpenSSL
// calls, built on request; the stack never owns the elements).
#pragma once

#include "core/base/tavi_blob.h"

#include <list>

#include <openssl/x509.h>

namespace Tavi::Crypto {

class CX509Extension {
public:
    explicit CX509Extension(X509_EXTENSION* ext = nullptr) { Set(ext); }
    CX509Extension(const CX509Extension& other) { Assign(other); }
    CX509Extension& operator=(const CX509Extension& other)
    {
        if (this != &other)
            Assign(other);
        return *this;
    }
    virtual ~CX509Extension() { Reset(false); }

    virtual void Assign(const CX509Extension& other) { Set(other.Get()); }
    virtual const CX509Extension& Self() const { return *this; }
    virtual X509_EXTENSION* Get() const { return m_pExt; }
    virtual void Clear() { Reset(false); }
    // Holds a copy (null clears).
    virtual void Set(X509_EXTENSION* ext);
    virtual void Reset(bool create);

private:
    X509_EXTENSION* m_pExt = nullptr;
};

class CX509Extensions : public std::list<CX509Extension> {
public:
    CX509Extensions() = default;
    CX509Extensions(const CX509Extensions& other) : std::list<CX509Extension>(other) {}
    CX509Extensions& operator=(const CX509Extensions& other)
    {
        std::list<CX509Extension>::operator=(other);
        return *this;
    }
    virtual ~CX509Extensions() { Reset(false); }

    CX509Extensions& BuildStack();
    STACK_OF(X509_EXTENSION)* GetStack() const { return m_stack; }
    // Appends the extensions of a DER extension list (the list is not cleared first).
    virtual void Decode(const CBlob& der);
    void Reset(bool create);

private:
    STACK_OF(X509_EXTENSION)* m_stack = nullptr;
};

} // namespace Tavi::Crypto
