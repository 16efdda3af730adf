// Internal: the objects behind store handles.
//
// An ItemStore keeps certificates, CRLs and CTLs in the order they were added, one kept context
// and one element record each; it hands out duplicates of the kept contexts. A Backend, when given,
// persists it (the system stores' SQLite rows). A CollectionStore walks its siblings by priority
// and hands out their contexts. Handles are numbers in a locked table (store_core.cpp).
#pragma once

#include "platform/capi/context_element.h"
#include "platform/capi/store_api.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace capi::store {

enum Kind : int { kCert = 0, kCrl = 1, kCtl = 2 };
using Properties = std::map<DWORD, std::vector<BYTE>>;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Context helpers over the three kinds.
const void* NewContext(Kind kind, const BYTE* der, DWORD size, ElementPtr element, HCERTSTORE store);
const void* DuplicateContext(Kind kind, const void* context);
void FreeContext(Kind kind, const void* context);
void EncodedOf(Kind kind, const void* context, const BYTE*& der, DWORD& size);
HCERTSTORE StoreOfContext(Kind kind, const void* context);
ElementPtr ElementOfContext(Kind kind, const void* context);
// The properties worth keeping with a copy (handles left out).
Properties PersistentProperties(const ContextElement& element);

struct Item {
    std::uint64_t seq = 0;
    Kind kind = kCert;
    const void* context = nullptr; // one reference kept by the store
    ElementPtr element;
    std::int64_t row = 0; // the backend's row, 0 without a backend
    bool fixed = false;   // shown, never changed or deleted (the system CA bundle)
};
using ItemPtr = std::shared_ptr<Item>;

class Backend {
public:
    struct Row {
        std::int64_t id = 0;
        Kind kind = kCert;
        std::vector<BYTE> der;
        Properties properties;
    };
    virtual ~Backend() = default;
    // True when another connection changed the stored rows since the last Load.
    virtual bool Changed() = 0;
    virtual bool Load(std::vector<Row>& rows) = 0;
    // One transaction: deletes the rows, then inserts `insert` (when given) and reports its id.
    // False with the last error set.
    virtual bool Apply(const std::vector<std::int64_t>& remove, const Row* insert, std::int64_t* newId) = 0;
    virtual bool Update(std::int64_t id, const Properties& properties) = 0;
    virtual DWORD AccessState() const = 0;
};

class Store : public ElementOwner, public std::enable_shared_from_this<Store> {
public:
    ~Store() override = default;
    HCERTSTORE Handle() const { return m_handle; }
    void SetHandle(HCERTSTORE handle) { m_handle = handle; }

    // The next context of the kind after prev (null: the first), a new reference; null with
    // CRYPT_E_NOT_FOUND at the end.
    virtual const void* Next(Kind kind, const void* prev) = 0;
    // Adds a copy of the encoding with the properties; *out (when given) receives a reference.
    virtual bool Add(Kind kind, const BYTE* der, DWORD size, const Properties& properties, DWORD disposition,
                     const void** out) = 0;
    virtual bool Contains(HCERTSTORE handle) const { return handle == m_handle; }
    virtual bool Resync() { return true; }

    bool SetStoreProperty(DWORD id, const CRYPT_DATA_BLOB* value);
    bool GetStoreProperty(DWORD id, std::vector<BYTE>& value) const;

    bool PropertyChanged(ContextElement&, DWORD, const std::vector<BYTE>*, DWORD) override { return true; }
    DWORD AccessState() const override { return 0; }
    bool RemoveElement(ContextElement&) override { return true; }

private:
    HCERTSTORE m_handle = nullptr;
    mutable std::mutex m_propertyLock;
    Properties m_storeProperties;
};
using StorePtr = std::shared_ptr<Store>;

class ItemStore : public Store {
public:
    explicit ItemStore(std::unique_ptr<Backend> backend = nullptr, bool readOnly = false);
    ~ItemStore() override;

    const void* Next(Kind kind, const void* prev) override;
    bool Add(Kind kind, const BYTE* der, DWORD size, const Properties& properties, DWORD disposition,
             const void** out) override;
    bool Resync() override;
    bool RemoveElement(ContextElement& element) override;
    bool PropertyChanged(ContextElement& element, DWORD id, const std::vector<BYTE>* value, DWORD flags) override;
    DWORD AccessState() const override;

    // Loading without checks or persistence (a store read from bytes, the CA bundle).
    bool Load(Kind kind, const BYTE* der, DWORD size, const Properties& properties, bool fixed = false);
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }

private:
    ItemPtr NewItem(Kind kind, const BYTE* der, DWORD size, const Properties& properties, std::int64_t row);
    ItemPtr FindMatch(Kind kind, const void* context) const;
    void Bury(ItemPtr item);
    void ResyncLocked();

    mutable std::recursive_mutex m_lock;
    std::unique_ptr<Backend> m_backend;
    bool m_readOnly = false;
    std::uint64_t m_nextSeq = 1;
    std::vector<ItemPtr> m_items;
    std::vector<ItemPtr> m_buried; // deleted items, kept so that an enumeration can go on after them
};

class CollectionStore : public Store {
public:
    const void* Next(Kind kind, const void* prev) override;
    bool Add(Kind kind, const BYTE* der, DWORD size, const Properties& properties, DWORD disposition,
             const void** out) override;
    bool Contains(HCERTSTORE handle) const override;
    bool Resync() override;

    void AddSibling(StorePtr sibling, DWORD flags, DWORD priority);
    void RemoveSibling(const Store* sibling);

private:
    struct Sibling {
        StorePtr store;
        DWORD flags;
        DWORD priority;
    };
    std::vector<Sibling> Siblings() const;

    mutable std::mutex m_lock;
    std::vector<Sibling> m_siblings; // highest priority first, equal priorities in the order added
};

// The handle table. Register gives the caller's handle (one reference); RegisterHidden gives a
// store a handle that resolves while the store lives but is no caller's (the physical stores of a
// system store). Every store gets its handle (RegisterHidden) before it holds anything, so that its
// contexts name it; Register then hands it to the caller.
HCERTSTORE Register(StorePtr store);
StorePtr RegisterHidden(StorePtr store);
StorePtr Lookup(HCERTSTORE handle);
bool AddReference(HCERTSTORE handle);
// Drops one reference; the last one hands the store out in `last`.
bool DropReference(HCERTSTORE handle, StorePtr& last);

// Providers (store_memory.cpp, store_pkcs7.cpp, store_sst.cpp, store_system.cpp).
StorePtr OpenSerialized(const BYTE* data, DWORD size);
StorePtr OpenPkcs7(const BYTE* data, DWORD size);
StorePtr OpenSystem(const std::wstring& name, DWORD flags, bool registryOnly);
bool SavePkcs7(Store& store, std::vector<BYTE>& out);

// Every context of a store (all kinds, in store order) with its properties.
struct Snapshot {
    Kind kind;
    std::vector<BYTE> der;
    Properties properties;
};
std::vector<Snapshot> TakeSnapshot(Store& store);

} // namespace capi::store
