// Attributes on the OpenSSL side: CX509Attribute (an X509_ATTRIBUTE built from an OID and a value,
// or converted from and to the core's CCryptAttribute through DER) and CX509Attributes (a list
// with a stack of their pointers for OpenSSL calls, built on request).
#pragma once

#include "core/base/tavi_blob.h"
#include "platform/capi/wincrypt.h"

#include <list>

#include <openssl/x509.h>

namespace Tavi::Crypto {

class CCryptAttribute;
class CCryptAttributes;

class CX509Attribute {
public:
    explicit CX509Attribute(X509_ATTRIBUTE* attr = nullptr) { Set(attr, true); }
    CX509Attribute(const CX509Attribute& other) { Assign(other); }
    CX509Attribute& operator=(const CX509Attribute& other)
    {
        if (this != &other)
            Assign(other);
        return *this;
    }
    virtual ~CX509Attribute() { Reset(false); }

    virtual void Assign(const CX509Attribute& other) { Set(other.Get(), true); }
    virtual const CX509Attribute& Self() const { return *this; }
    virtual X509_ATTRIBUTE* Get() const { return m_pAttr; }
    virtual void Clear() { Reset(false); }
    virtual void Set(X509_ATTRIBUTE* attr, bool duplicate);
    virtual CBlob Encode() const;
    virtual void Decode(const CBlob& der);
    virtual void Reset(bool create);

    // A new attribute of the dotted OID with one value (type and data as X509_ATTRIBUTE_set1_data
    // takes them; for V_ASN1_SEQUENCE the data is the value's whole DER). Null data: no value.
    void Create(const char* oid, int type, const void* data, int length);
    void SetFromCryptAttribute(const CCryptAttribute& attribute);
    const CRYPT_ATTRIBUTE* ToCryptAttribute(CCryptAttribute& out) const;

private:
    X509_ATTRIBUTE* m_pAttr = nullptr;
};

class CX509Attributes {
public:
    CX509Attributes() = default;
    CX509Attributes(const CCryptAttributes& attributes, bool build) { SetFromCryptAttributes(attributes, build); }
    CX509Attributes(const CX509Attributes& other) : m_attrs(other.m_attrs) {}
    CX509Attributes& operator=(const CX509Attributes& other)
    {
        m_attrs = other.m_attrs;
        return *this;
    }
    ~CX509Attributes() { Reset(false); }

    std::list<CX509Attribute>& List() { return m_attrs; }
    const std::list<CX509Attribute>& List() const { return m_attrs; }
    CX509Attributes& BuildStack();
    STACK_OF(X509_ATTRIBUTE)* GetStack() const { return m_stack; }
    void Reset(bool create);
    // Appends the core attributes (the list is not cleared first).
    void SetFromCryptAttributes(const CCryptAttributes& attributes, bool build);
    const CRYPT_ATTRIBUTES* ToCryptAttributes(CCryptAttributes& out) const;

private:
    std::list<CX509Attribute> m_attrs;
    STACK_OF(X509_ATTRIBUTE)* m_stack = nullptr;
};

} // namespace Tavi::Crypto
