// The element record behind certificate, CRL and CTL contexts, and how stores attach to it.
//
// Every context points (from its hidden header) to one element record that holds the context's
// properties as opaque bytes by id. A context made by CertCreate*Context gets a fresh element of
// its own. A store keeps one element per certificate, CRL or CTL it holds and hands out contexts
// that view that element (NewCertificateContext and its twins with the store's element), so a
// property set through any such context reaches the store's element, and the store learns of it
// through its ElementOwner. Several contexts may view one element (a collection store's link,
// say); they share its properties. Elements are safe to use from several threads.
#pragma once

#include "platform/capi/wincrypt.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct CERT_CONTEXT;
struct CRL_CONTEXT;
struct CTL_CONTEXT;
using HCERTSTORE = void*;

namespace capi {

class ContextElement;

// Implemented by a store that owns elements (for instance to persist property changes).
class ElementOwner {
public:
    virtual ~ElementOwner() = default;
    // A property of one of the owner's elements was set (value given) or removed (value null)
    // through a context; flags are those of the Set*ContextProperty call. Called after the element
    // changed, outside its lock. Returning false (with the last error set) makes the call fail
    // unless the caller passed CERT_SET_PROPERTY_IGNORE_PERSIST_ERROR_FLAG.
    virtual bool PropertyChanged(ContextElement& element, DWORD id, const std::vector<BYTE>* value, DWORD flags) = 0;
    // The CERT_ACCESS_STATE_PROP_ID value of the owner's elements (CERT_ACCESS_STATE_*_FLAG bits).
    virtual DWORD AccessState() const = 0;
    // Removes the element from the store (CertDelete*FromStore through a context that views it).
    // Returning false (with the last error set) makes the deletion fail.
    virtual bool RemoveElement(ContextElement& element) = 0;
};

// Properties of one certificate, CRL or CTL, by id, as opaque bytes in their serialized form
// (CRYPT_KEY_PROV_INFO self-relative, DWORD values as 4 little-endian bytes, the rest as given).
class ContextElement {
public:
    ContextElement() = default;
    ContextElement(const ContextElement&) = delete;
    ContextElement& operator=(const ContextElement&) = delete;

    bool GetProperty(DWORD id, std::vector<BYTE>& value) const;
    bool HasProperty(DWORD id) const;
    // Stores the bytes without telling the owner (for a store loading its elements). False with
    // ERROR_INVALID_PARAMETER, and nothing stored, when they are not a well-formed value of the id
    // (capi::CheckPropertyBytes).
    bool SetProperty(DWORD id, std::vector<BYTE> value);
    bool RemoveProperty(DWORD id);
    // The smallest id above `after` that has a value; 0 when there is none.
    DWORD NextPropertyId(DWORD after) const;
    // A copy of all properties (for a store writing its elements, or copying one into another).
    std::map<DWORD, std::vector<BYTE>> Properties() const;
    // Replaces all properties (the values are not checked: take them from another element).
    void SetProperties(std::map<DWORD, std::vector<BYTE>> properties);

    // The store that holds this element; an empty pointer detaches it.
    void SetOwner(std::weak_ptr<ElementOwner> owner);
    std::shared_ptr<ElementOwner> Owner() const;

private:
    mutable std::mutex m_lock;
    std::map<DWORD, std::vector<BYTE>> m_properties;
    std::weak_ptr<ElementOwner> m_owner;
};
using ElementPtr = std::shared_ptr<ContextElement>;

// The element a context views (never null for a context of this layer; null for a null context).
ElementPtr ElementOf(const CERT_CONTEXT* context);
ElementPtr ElementOf(const CRL_CONTEXT* context);
ElementPtr ElementOf(const CTL_CONTEXT* context);

// A new context (reference count 1) over a copy of the encoding that views `element` (a fresh
// element when null) and names `store` in its hCertStore. Failures as CertCreate*Context: null
// with the last error. The caller frees it with CertFree*Context.
const CERT_CONTEXT* NewCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD size, ElementPtr element,
                                          HCERTSTORE store);
const CRL_CONTEXT* NewCrlContext(DWORD encodingType, const BYTE* encoded, DWORD size, ElementPtr element,
                                 HCERTSTORE store);
const CTL_CONTEXT* NewCtlContext(DWORD encodingType, const BYTE* encoded, DWORD size, ElementPtr element,
                                 HCERTSTORE store);

} // namespace capi

// Remove the viewed element from its owning store (ElementOwner::RemoveElement) and free the
// context given, whatever the outcome. A context whose element belongs to no store is only freed
// (TRUE). Null gives TRUE.
BOOL CertDeleteCertificateFromStore(const CERT_CONTEXT* pCertContext);
BOOL CertDeleteCRLFromStore(const CRL_CONTEXT* pCrlContext);
BOOL CertDeleteCTLFromStore(const CTL_CONTEXT* pCtlContext);
