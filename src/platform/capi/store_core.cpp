// Store handles, item stores and collections; the calls that open, close, enumerate, add and
// delete.
#include "platform/capi/store_internal.h"

#include "platform/capi/cert_compare.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace capi::store {

// ---- Context helpers ----------------------------------------------------------------------------------

const void* NewContext(Kind kind, const BYTE* der, DWORD size, ElementPtr element, HCERTSTORE store)
{
    switch (kind) {
    case kCert:
        return NewCertificateContext(kEncoding, der, size, std::move(element), store);
    case kCrl:
        return NewCrlContext(kEncoding, der, size, std::move(element), store);
    case kCtl:
        return NewCtlContext(kEncoding, der, size, std::move(element), store);
    }
    return nullptr;
}

const void* DuplicateContext(Kind kind, const void* context)
{
    switch (kind) {
    case kCert:
        return CertDuplicateCertificateContext(static_cast<PCCERT_CONTEXT>(context));
    case kCrl:
        return CertDuplicateCRLContext(static_cast<PCCRL_CONTEXT>(context));
    case kCtl:
        return CertDuplicateCTLContext(static_cast<PCCTL_CONTEXT>(context));
    }
    return nullptr;
}

void FreeContext(Kind kind, const void* context)
{
    switch (kind) {
    case kCert:
        CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(context));
        break;
    case kCrl:
        CertFreeCRLContext(static_cast<PCCRL_CONTEXT>(context));
        break;
    case kCtl:
        CertFreeCTLContext(static_cast<PCCTL_CONTEXT>(context));
        break;
    }
}

void EncodedOf(Kind kind, const void* context, const BYTE*& der, DWORD& size)
{
    switch (kind) {
    case kCert: {
        auto* c = static_cast<PCCERT_CONTEXT>(context);
        der = c->pbCertEncoded;
        size = c->cbCertEncoded;
        return;
    }
    case kCrl: {
        auto* c = static_cast<PCCRL_CONTEXT>(context);
        der = c->pbCrlEncoded;
        size = c->cbCrlEncoded;
        return;
    }
    case kCtl: {
        auto* c = static_cast<PCCTL_CONTEXT>(context);
        der = c->pbCtlEncoded;
        size = c->cbCtlEncoded;
        return;
    }
    }
}

HCERTSTORE StoreOfContext(Kind kind, const void* context)
{
    switch (kind) {
    case kCert:
        return static_cast<PCCERT_CONTEXT>(context)->hCertStore;
    case kCrl:
        return static_cast<PCCRL_CONTEXT>(context)->hCertStore;
    case kCtl:
        return static_cast<PCCTL_CONTEXT>(context)->hCertStore;
    }
    return nullptr;
}

ElementPtr ElementOfContext(Kind kind, const void* context)
{
    switch (kind) {
    case kCert:
        return ElementOf(static_cast<PCCERT_CONTEXT>(context));
    case kCrl:
        return ElementOf(static_cast<PCCRL_CONTEXT>(context));
    case kCtl:
        return ElementOf(static_cast<PCCTL_CONTEXT>(context));
    }
    return nullptr;
}

Properties PersistentProperties(const ContextElement& element)
{
    Properties all = element.Properties();
    for (auto it = all.begin(); it != all.end();) {
        it = IsTransientProperty(it->first) ? all.erase(it) : std::next(it);
    }
    return all;
}

namespace {

bool Fail(DWORD code)
{
    SetLastError(code);
    return false;
}

bool Fail(HRESULT code)
{
    SetLastError(static_cast<DWORD>(code));
    return false;
}

bool SameBlob(const CRYPTOAPI_BLOB& a, const CRYPTOAPI_BLOB& b)
{
    return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

// Whether two contexts stand for the same thing in a store (see CertAdd*ContextToStore).
bool SameSubject(Kind kind, const void* a, const void* b)
{
    switch (kind) {
    case kCert: {
        auto* x = static_cast<PCCERT_CONTEXT>(a);
        auto* y = static_cast<PCCERT_CONTEXT>(b);
        return x->cbCertEncoded == y->cbCertEncoded &&
               std::memcmp(x->pbCertEncoded, y->pbCertEncoded, x->cbCertEncoded) == 0;
    }
    case kCrl:
        return SameBlob(static_cast<PCCRL_CONTEXT>(a)->pCrlInfo->Issuer, static_cast<PCCRL_CONTEXT>(b)->pCrlInfo->Issuer);
    case kCtl: {
        const CTL_INFO* x = static_cast<PCCTL_CONTEXT>(a)->pCtlInfo;
        const CTL_INFO* y = static_cast<PCCTL_CONTEXT>(b)->pCtlInfo;
        if (!SameBlob(x->ListIdentifier, y->ListIdentifier) ||
            x->SubjectUsage.cUsageIdentifier != y->SubjectUsage.cUsageIdentifier) {
            return false;
        }
        for (DWORD i = 0; i < x->SubjectUsage.cUsageIdentifier; ++i) {
            if (std::strcmp(x->SubjectUsage.rgpszUsageIdentifier[i], y->SubjectUsage.rgpszUsageIdentifier[i]) != 0) {
                return false;
            }
        }
        return true;
    }
    }
    return false;
}

std::uint64_t Ticks(const FILETIME& t)
{
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The time that decides which of two matching contexts is newer.
std::uint64_t Age(Kind kind, const void* context)
{
    switch (kind) {
    case kCert:
        return Ticks(static_cast<PCCERT_CONTEXT>(context)->pCertInfo->NotBefore);
    case kCrl:
        return Ticks(static_cast<PCCRL_CONTEXT>(context)->pCrlInfo->ThisUpdate);
    case kCtl:
        return Ticks(static_cast<PCCTL_CONTEXT>(context)->pCtlInfo->ThisUpdate);
    }
    return 0;
}

// ---- Handle table ---------------------------------------------------------------------------------

struct HandleEntry {
    std::weak_ptr<Store> weak;
    StorePtr strong; // held while the caller holds references
    long references = 0;
};

std::mutex& TableLock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_map<std::uintptr_t, HandleEntry>& Table()
{
    static std::unordered_map<std::uintptr_t, HandleEntry> table;
    return table;
}

std::uintptr_t& NextHandle()
{
    static std::uintptr_t next = 0x5000;
    return next;
}

// The handle of an internal store (a physical store inside a system store): resolvable, but not
// the caller's to close.
HCERTSTORE RegisterInternal(const StorePtr& store)
{
    const std::lock_guard lock(TableLock());
    auto& table = Table();
    for (auto it = table.begin(); it != table.end();) {
        it = it->second.weak.expired() ? table.erase(it) : std::next(it);
    }
    const std::uintptr_t id = (NextHandle() += 0x10);
    table[id] = HandleEntry{store, nullptr, 0};
    auto* handle = reinterpret_cast<HCERTSTORE>(id);
    store->SetHandle(handle);
    return handle;
}

} // namespace

HCERTSTORE Register(StorePtr store)
{
    HCERTSTORE handle = store->Handle() != nullptr ? store->Handle() : RegisterInternal(store);
    const std::lock_guard lock(TableLock());
    HandleEntry& entry = Table()[reinterpret_cast<std::uintptr_t>(handle)];
    entry.strong = std::move(store);
    entry.references = 1;
    return handle;
}

StorePtr Lookup(HCERTSTORE handle)
{
    const std::lock_guard lock(TableLock());
    const auto it = Table().find(reinterpret_cast<std::uintptr_t>(handle));
    return it == Table().end() ? nullptr : it->second.weak.lock();
}

StorePtr RegisterHidden(StorePtr store)
{
    RegisterInternal(store);
    return store;
}

bool AddReference(HCERTSTORE handle)
{
    const std::lock_guard lock(TableLock());
    const auto it = Table().find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == Table().end() || it->second.references <= 0 || !it->second.strong) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return false;
    }
    ++it->second.references;
    return true;
}

bool DropReference(HCERTSTORE handle, StorePtr& last)
{
    const std::lock_guard lock(TableLock());
    const auto it = Table().find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == Table().end() || it->second.references <= 0) {
        return false;
    }
    if (--it->second.references == 0) {
        last = std::move(it->second.strong);
    }
    return true;
}

// ---- Store properties -----------------------------------------------------------------------------------

bool Store::SetStoreProperty(DWORD id, const CRYPT_DATA_BLOB* value)
{
    const std::lock_guard lock(m_propertyLock);
    if (value == nullptr) {
        m_storeProperties.erase(id);
    } else {
        if (value->cbData != 0 && value->pbData == nullptr) {
            return Fail(static_cast<DWORD>(E_INVALIDARG));
        }
        m_storeProperties[id].assign(value->pbData, value->pbData + value->cbData);
    }
    return true;
}

bool Store::GetStoreProperty(DWORD id, std::vector<BYTE>& value) const
{
    const std::lock_guard lock(m_propertyLock);
    const auto it = m_storeProperties.find(id);
    if (it == m_storeProperties.end()) {
        return Fail(CRYPT_E_NOT_FOUND);
    }
    value = it->second;
    return true;
}

// ---- Item stores ------------------------------------------------------------------------------------------

ItemStore::ItemStore(std::unique_ptr<Backend> backend, bool readOnly)
    : m_backend(std::move(backend)), m_readOnly(readOnly)
{
}

ItemStore::~ItemStore()
{
    for (const ItemPtr& item : m_items) {
        FreeContext(item->kind, item->context);
    }
    for (const ItemPtr& item : m_buried) {
        FreeContext(item->kind, item->context);
    }
}

ItemPtr ItemStore::NewItem(Kind kind, const BYTE* der, DWORD size, const Properties& properties, std::int64_t row)
{
    auto element = std::make_shared<ContextElement>();
    for (const auto& [id, value] : properties) {
        if (!IsTransientProperty(id) && !element->SetProperty(id, value)) {
            return nullptr;
        }
    }
    const void* context = NewContext(kind, der, size, element, Handle());
    if (context == nullptr) {
        return nullptr;
    }
    element->SetOwner(weak_from_this());
    auto item = std::make_shared<Item>();
    item->seq = m_nextSeq++;
    item->kind = kind;
    item->context = context;
    item->element = std::move(element);
    item->row = row;
    return item;
}

bool ItemStore::Load(Kind kind, const BYTE* der, DWORD size, const Properties& properties, bool fixed)
{
    const std::lock_guard lock(m_lock);
    ItemPtr item = NewItem(kind, der, size, properties, 0);
    if (!item) {
        return false;
    }
    item->fixed = fixed;
    m_items.push_back(std::move(item));
    return true;
}

void ItemStore::Bury(ItemPtr item)
{
    m_items.erase(std::remove(m_items.begin(), m_items.end(), item), m_items.end());
    item->element->SetOwner({});
    m_buried.push_back(item);
}

void ItemStore::ResyncLocked()
{
    if (!m_backend || !m_backend->Changed()) {
        return;
    }
    std::vector<Backend::Row> rows;
    if (!m_backend->Load(rows)) {
        return;
    }
    std::map<std::int64_t, const Backend::Row*> byId;
    for (const Backend::Row& row : rows) {
        byId[row.id] = &row;
    }
    std::vector<ItemPtr> gone;
    std::map<std::int64_t, bool> known;
    for (const ItemPtr& item : m_items) {
        if (item->row == 0) {
            continue;
        }
        const auto it = byId.find(item->row);
        if (it == byId.end()) {
            gone.push_back(item);
            continue;
        }
        known[item->row] = true;
        Properties current = PersistentProperties(*item->element);
        if (current != it->second->properties) {
            Properties merged = it->second->properties;
            for (const auto& [id, value] : item->element->Properties()) {
                if (IsTransientProperty(id)) {
                    merged[id] = value;
                }
            }
            item->element->SetProperties(std::move(merged));
        }
    }
    for (const ItemPtr& item : gone) {
        Bury(item);
    }
    for (const Backend::Row& row : rows) {
        if (known.count(row.id) == 0) {
            if (ItemPtr item = NewItem(row.kind, row.der.data(), static_cast<DWORD>(row.der.size()), row.properties,
                                       row.id)) {
                m_items.push_back(std::move(item));
            }
        }
    }
}

bool ItemStore::Resync()
{
    const std::lock_guard lock(m_lock);
    ResyncLocked();
    return true;
}

const void* ItemStore::Next(Kind kind, const void* prev)
{
    const std::lock_guard lock(m_lock);
    std::uint64_t after = 0;
    if (prev == nullptr) {
        ResyncLocked();
    } else {
        bool found = false;
        for (const auto* list : {&m_items, &m_buried}) {
            for (const ItemPtr& item : *list) {
                if (item->context == prev) {
                    after = item->seq;
                    found = true;
                }
            }
        }
        if (!found) {
            Fail(static_cast<DWORD>(E_INVALIDARG));
            return nullptr;
        }
    }
    for (const ItemPtr& item : m_items) {
        if (item->kind == kind && item->seq > after) {
            return DuplicateContext(kind, item->context);
        }
    }
    Fail(CRYPT_E_NOT_FOUND);
    return nullptr;
}

ItemPtr ItemStore::FindMatch(Kind kind, const void* context) const
{
    for (const ItemPtr& item : m_items) {
        if (item->kind == kind && SameSubject(kind, item->context, context)) {
            return item;
        }
    }
    return nullptr;
}

bool ItemStore::Add(Kind kind, const BYTE* der, DWORD size, const Properties& properties, DWORD disposition,
                    const void** out)
{
    if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES) {
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    }
    const std::lock_guard lock(m_lock);
    if (m_readOnly) {
        return Fail(static_cast<DWORD>(E_ACCESSDENIED));
    }
    ResyncLocked();
    // The candidate is decoded first: bytes that are no certificate (CRL, CTL) fail here.
    ItemPtr candidate = NewItem(kind, der, size, properties, 0);
    if (!candidate) {
        return false;
    }
    ItemPtr existing = disposition == CERT_STORE_ADD_ALWAYS ? nullptr : FindMatch(kind, candidate->context);
    auto discard = [&] {
        candidate->element->SetOwner({});
        FreeContext(kind, candidate->context);
    };

    bool inherit = false;
    if (existing) {
        switch (disposition) {
        case CERT_STORE_ADD_NEW:
            discard();
            return Fail(CRYPT_E_EXISTS);
        case CERT_STORE_ADD_USE_EXISTING: {
            discard();
            Properties merged = PersistentProperties(*existing->element);
            bool changed = false;
            for (const auto& [id, value] : properties) {
                if (!IsTransientProperty(id) && merged.count(id) == 0) {
                    merged[id] = value;
                    changed = true;
                }
            }
            if (changed) {
                if (existing->fixed) {
                    return Fail(static_cast<DWORD>(E_ACCESSDENIED));
                }
                if (m_backend && !m_backend->Update(existing->row, merged)) {
                    return false;
                }
                for (const auto& [id, value] : merged) {
                    existing->element->SetProperty(id, value);
                }
            }
            if (out != nullptr) {
                *out = DuplicateContext(kind, existing->context);
            }
            return true;
        }
        case CERT_STORE_ADD_NEWER:
        case CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES:
            if (Age(kind, candidate->context) <= Age(kind, existing->context)) {
                discard();
                return Fail(CRYPT_E_EXISTS);
            }
            inherit = disposition == CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES;
            break;
        case CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES:
            inherit = true;
            break;
        default:
            break;
        }
        if (existing->fixed) {
            discard();
            return Fail(static_cast<DWORD>(E_ACCESSDENIED));
        }
        if (inherit) {
            Properties merged = PersistentProperties(*existing->element);
            for (const auto& [id, value] : PersistentProperties(*candidate->element)) {
                merged[id] = value;
            }
            candidate->element->SetProperties(std::move(merged));
        }
    }

    if (m_backend) {
        Backend::Row row;
        row.kind = kind;
        const BYTE* bytes = nullptr;
        DWORD length = 0;
        EncodedOf(kind, candidate->context, bytes, length);
        row.der.assign(bytes, bytes + length);
        row.properties = PersistentProperties(*candidate->element);
        std::vector<std::int64_t> remove;
        if (existing) {
            remove.push_back(existing->row);
        }
        if (!m_backend->Apply(remove, &row, &candidate->row)) {
            const DWORD error = GetLastError();
            discard();
            return Fail(error);
        }
    }
    if (existing) {
        Bury(existing);
    }
    m_items.push_back(candidate);
    if (out != nullptr) {
        *out = DuplicateContext(kind, candidate->context);
    }
    return true;
}

bool ItemStore::RemoveElement(ContextElement& element)
{
    const std::lock_guard lock(m_lock);
    for (const ItemPtr& item : m_items) {
        if (item->element.get() == &element) {
            if (m_readOnly || item->fixed) {
                return Fail(static_cast<DWORD>(E_ACCESSDENIED));
            }
            if (m_backend && !m_backend->Apply({item->row}, nullptr, nullptr)) {
                return false;
            }
            Bury(item);
            return true;
        }
    }
    return Fail(CRYPT_E_NOT_FOUND);
}

bool ItemStore::PropertyChanged(ContextElement& element, DWORD id, const std::vector<BYTE>*, DWORD)
{
    if (IsTransientProperty(id)) {
        return true;
    }
    const std::lock_guard lock(m_lock);
    for (const ItemPtr& item : m_items) {
        if (item->element.get() == &element) {
            if (m_readOnly || item->fixed) {
                return Fail(static_cast<DWORD>(E_ACCESSDENIED));
            }
            return !m_backend || m_backend->Update(item->row, PersistentProperties(element));
        }
    }
    return true;
}

DWORD ItemStore::AccessState() const
{
    return m_backend ? m_backend->AccessState() : 0;
}

// ---- Collections ----------------------------------------------------------------------------------------

std::vector<CollectionStore::Sibling> CollectionStore::Siblings() const
{
    const std::lock_guard lock(m_lock);
    return m_siblings;
}

void CollectionStore::AddSibling(StorePtr sibling, DWORD flags, DWORD priority)
{
    const std::lock_guard lock(m_lock);
    auto at = std::find_if(m_siblings.begin(), m_siblings.end(),
                           [&](const Sibling& s) { return s.priority < priority; });
    m_siblings.insert(at, Sibling{std::move(sibling), flags, priority});
}

void CollectionStore::RemoveSibling(const Store* sibling)
{
    const std::lock_guard lock(m_lock);
    m_siblings.erase(std::remove_if(m_siblings.begin(), m_siblings.end(),
                                    [&](const Sibling& s) { return s.store.get() == sibling; }),
                     m_siblings.end());
}

bool CollectionStore::Contains(HCERTSTORE handle) const
{
    if (handle == Handle()) {
        return true;
    }
    for (const Sibling& s : Siblings()) {
        if (s.store->Contains(handle)) {
            return true;
        }
    }
    return false;
}

bool CollectionStore::Resync()
{
    for (const Sibling& s : Siblings()) {
        s.store->Resync();
    }
    return true;
}

const void* CollectionStore::Next(Kind kind, const void* prev)
{
    const std::vector<Sibling> siblings = Siblings();
    std::size_t index = 0;
    if (prev != nullptr) {
        const HCERTSTORE owner = StoreOfContext(kind, prev);
        while (index < siblings.size() && !siblings[index].store->Contains(owner)) {
            ++index;
        }
        if (index == siblings.size()) {
            Fail(static_cast<DWORD>(E_INVALIDARG));
            return nullptr;
        }
        if (const void* next = siblings[index].store->Next(kind, prev)) {
            return next;
        }
        ++index;
    }
    for (; index < siblings.size(); ++index) {
        if (const void* next = siblings[index].store->Next(kind, nullptr)) {
            return next;
        }
    }
    Fail(CRYPT_E_NOT_FOUND);
    return nullptr;
}

bool CollectionStore::Add(Kind kind, const BYTE* der, DWORD size, const Properties& properties, DWORD disposition,
                          const void** out)
{
    for (const Sibling& s : Siblings()) {
        if ((s.flags & CERT_PHYSICAL_STORE_ADD_ENABLE_FLAG) != 0) {
            return s.store->Add(kind, der, size, properties, disposition, out);
        }
    }
    return Fail(static_cast<DWORD>(E_ACCESSDENIED));
}

std::vector<Snapshot> TakeSnapshot(Store& store)
{
    std::vector<Snapshot> all;
    for (Kind kind : {kCert, kCrl, kCtl}) {
        const void* context = nullptr;
        while ((context = [&] {
                    const void* next = store.Next(kind, context);
                    if (context != nullptr) {
                        FreeContext(kind, context);
                    }
                    return next;
                }()) != nullptr) {
            const BYTE* der = nullptr;
            DWORD size = 0;
            EncodedOf(kind, context, der, size);
            all.push_back(Snapshot{kind, std::vector<BYTE>(der, der + size),
                                   PersistentProperties(*ElementOfContext(kind, context))});
        }
    }
    return all;
}

} // namespace capi::store

// ---- Calls ----------------------------------------------------------------------------------------------------

using namespace capi::store;

namespace {

bool FailCall(DWORD code)
{
    SetLastError(code);
    return false;
}

StorePtr Resolve(HCERTSTORE handle)
{
    StorePtr store = Lookup(handle);
    if (!store) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
    }
    return store;
}

template <class Ctx>
const Ctx* EnumIn(HCERTSTORE handle, Kind kind, const Ctx* prev)
{
    StorePtr store = Resolve(handle);
    const void* next = store ? store->Next(kind, prev) : nullptr;
    if (prev != nullptr) {
        const DWORD error = GetLastError();
        FreeContext(kind, prev);
        SetLastError(error);
    }
    return static_cast<const Ctx*>(next);
}

template <class Ctx>
BOOL AddContext(HCERTSTORE handle, Kind kind, const Ctx* context, DWORD disposition, const Ctx** out)
{
    if (out != nullptr) {
        *out = nullptr;
    }
    if (context == nullptr) {
        return FailCall(static_cast<DWORD>(E_INVALIDARG));
    }
    StorePtr store = Resolve(handle);
    if (!store) {
        return FALSE;
    }
    const BYTE* der = nullptr;
    DWORD size = 0;
    EncodedOf(kind, context, der, size);
    const capi::ElementPtr element = ElementOfContext(kind, context);
    const Properties properties = element ? PersistentProperties(*element) : Properties{};
    const void* stored = nullptr;
    if (!store->Add(kind, der, size, properties, disposition, out != nullptr ? &stored : nullptr)) {
        return FALSE;
    }
    if (out != nullptr) {
        *out = static_cast<const Ctx*>(stored);
    }
    return TRUE;
}

template <class Ctx>
BOOL AddEncoded(HCERTSTORE handle, Kind kind, const BYTE* der, DWORD size, DWORD disposition, const Ctx** out)
{
    if (out != nullptr) {
        *out = nullptr;
    }
    if (der == nullptr || size == 0) {
        return FailCall(static_cast<DWORD>(E_INVALIDARG));
    }
    StorePtr store = Resolve(handle);
    if (!store) {
        return FALSE;
    }
    const void* stored = nullptr;
    if (!store->Add(kind, der, size, {}, disposition, out != nullptr ? &stored : nullptr)) {
        return FALSE;
    }
    if (out != nullptr) {
        *out = static_cast<const Ctx*>(stored);
    }
    return TRUE;
}

} // namespace

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD, HCRYPTPROV_LEGACY, DWORD dwFlags, const void* pvPara)
{
    if (!IS_INTRESOURCE(lpszStoreProvider)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    const auto provider = reinterpret_cast<std::uintptr_t>(lpszStoreProvider);
    const bool readOnly = (dwFlags & CERT_STORE_READONLY_FLAG) != 0;
    StorePtr store;
    switch (provider) {
    case CERT_STORE_PROV_MEMORY.value:
        store = RegisterHidden(std::make_shared<ItemStore>(nullptr, readOnly));
        break;
    case CERT_STORE_PROV_COLLECTION.value:
        store = RegisterHidden(std::make_shared<CollectionStore>());
        break;
    case CERT_STORE_PROV_SERIALIZED.value:
    case CERT_STORE_PROV_PKCS7.value: {
        const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvPara);
        if (blob == nullptr || (blob->cbData != 0 && blob->pbData == nullptr)) {
            SetLastError(static_cast<DWORD>(E_INVALIDARG));
            return nullptr;
        }
        store = provider == CERT_STORE_PROV_SERIALIZED.value ? OpenSerialized(blob->pbData, blob->cbData)
                                                              : OpenPkcs7(blob->pbData, blob->cbData);
        if (store && readOnly) {
            static_cast<ItemStore&>(*store).SetReadOnly(true);
        }
        break;
    }
    case CERT_STORE_PROV_SYSTEM_A.value:
    case CERT_STORE_PROV_SYSTEM_W.value:
    case CERT_STORE_PROV_SYSTEM_REGISTRY_A.value:
    case CERT_STORE_PROV_SYSTEM_REGISTRY_W.value: {
        if (pvPara == nullptr || (dwFlags & CERT_SYSTEM_STORE_RELOCATE_FLAG) != 0) {
            SetLastError(static_cast<DWORD>(E_INVALIDARG));
            return nullptr;
        }
        std::wstring name;
        if (provider == CERT_STORE_PROV_SYSTEM_A.value || provider == CERT_STORE_PROV_SYSTEM_REGISTRY_A.value) {
            const char* text = static_cast<const char*>(pvPara);
            name.assign(text, text + std::strlen(text));
        } else {
            name = static_cast<LPCWSTR>(pvPara);
        }
        store = OpenSystem(name, dwFlags, provider == CERT_STORE_PROV_SYSTEM_REGISTRY_A.value ||
                                              provider == CERT_STORE_PROV_SYSTEM_REGISTRY_W.value);
        break;
    }
    default:
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    if (!store) {
        return nullptr;
    }
    return Register(std::move(store));
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, hProv, CERT_SYSTEM_STORE_CURRENT_USER,
                         szSubsystemProtocol);
}

HCERTSTORE CertDuplicateStore(HCERTSTORE hCertStore)
{
    return AddReference(hCertStore) ? hCertStore : nullptr;
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD)
{
    if (hCertStore == nullptr) {
        return TRUE;
    }
    StorePtr last;
    if (!DropReference(hCertStore, last)) {
        return FailCall(static_cast<DWORD>(E_INVALIDARG));
    }
    last.reset(); // the store goes here unless a collection still holds it
    return TRUE;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext)
{
    return EnumIn(hCertStore, kCert, pPrevCertContext);
}

PCCRL_CONTEXT CertEnumCRLsInStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pPrevCrlContext)
{
    return EnumIn(hCertStore, kCrl, pPrevCrlContext);
}

PCCTL_CONTEXT CertEnumCTLsInStore(HCERTSTORE hCertStore, PCCTL_CONTEXT pPrevCtlContext)
{
    return EnumIn(hCertStore, kCtl, pPrevCtlContext);
}

BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext)
{
    return AddContext(hCertStore, kCert, pCertContext, dwAddDisposition, ppStoreContext);
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD, const BYTE* pbCertEncoded, DWORD cbCertEncoded,
                                      DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext)
{
    return AddEncoded(hCertStore, kCert, pbCertEncoded, cbCertEncoded, dwAddDisposition, ppCertContext);
}

BOOL CertAddCRLContextToStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pCrlContext, DWORD dwAddDisposition,
                              PCCRL_CONTEXT* ppStoreContext)
{
    return AddContext(hCertStore, kCrl, pCrlContext, dwAddDisposition, ppStoreContext);
}

BOOL CertAddEncodedCRLToStore(HCERTSTORE hCertStore, DWORD, const BYTE* pbCrlEncoded, DWORD cbCrlEncoded,
                              DWORD dwAddDisposition, PCCRL_CONTEXT* ppCrlContext)
{
    return AddEncoded(hCertStore, kCrl, pbCrlEncoded, cbCrlEncoded, dwAddDisposition, ppCrlContext);
}

BOOL CertAddCTLContextToStore(HCERTSTORE hCertStore, PCCTL_CONTEXT pCtlContext, DWORD dwAddDisposition,
                              PCCTL_CONTEXT* ppStoreContext)
{
    return AddContext(hCertStore, kCtl, pCtlContext, dwAddDisposition, ppStoreContext);
}

BOOL CertAddEncodedCTLToStore(HCERTSTORE hCertStore, DWORD, const BYTE* pbCtlEncoded, DWORD cbCtlEncoded,
                              DWORD dwAddDisposition, PCCTL_CONTEXT* ppCtlContext)
{
    return AddEncoded(hCertStore, kCtl, pbCtlEncoded, cbCtlEncoded, dwAddDisposition, ppCtlContext);
}

BOOL CertAddStoreToCollection(HCERTSTORE hCollectionStore, HCERTSTORE hSiblingStore, DWORD dwUpdateFlags,
                              DWORD dwPriority)
{
    StorePtr collection = Resolve(hCollectionStore);
    StorePtr sibling = collection ? Resolve(hSiblingStore) : nullptr;
    if (!sibling) {
        return FALSE;
    }
    auto* target = dynamic_cast<CollectionStore*>(collection.get());
    if (target == nullptr || sibling->Contains(hCollectionStore)) {
        return FailCall(static_cast<DWORD>(E_INVALIDARG));
    }
    target->AddSibling(std::move(sibling), dwUpdateFlags, dwPriority);
    return TRUE;
}

void CertRemoveStoreFromCollection(HCERTSTORE hCollectionStore, HCERTSTORE hSiblingStore)
{
    StorePtr collection = Lookup(hCollectionStore);
    StorePtr sibling = Lookup(hSiblingStore);
    if (auto* target = dynamic_cast<CollectionStore*>(collection.get()); target != nullptr && sibling) {
        target->RemoveSibling(sibling.get());
    }
}

BOOL CertControlStore(HCERTSTORE hCertStore, DWORD, DWORD dwCtrlType, const void*)
{
    StorePtr store = Resolve(hCertStore);
    if (!store) {
        return FALSE;
    }
    switch (dwCtrlType) {
    case CERT_STORE_CTRL_RESYNC:
        return store->Resync() ? TRUE : FALSE;
    case CERT_STORE_CTRL_COMMIT:      // every change is written when it is made
    case CERT_STORE_CTRL_AUTO_RESYNC: // enumerations always start from the stored rows
        return TRUE;
    default:
        return FailCall(ERROR_NOT_SUPPORTED);
    }
}

BOOL CertSetStoreProperty(HCERTSTORE hCertStore, DWORD dwPropId, DWORD, const void* pvData)
{
    StorePtr store = Resolve(hCertStore);
    if (!store) {
        return FALSE;
    }
    if (dwPropId == 0) {
        return FailCall(static_cast<DWORD>(E_INVALIDARG));
    }
    return store->SetStoreProperty(dwPropId, static_cast<const CRYPT_DATA_BLOB*>(pvData)) ? TRUE : FALSE;
}

BOOL CertGetStoreProperty(HCERTSTORE hCertStore, DWORD dwPropId, void* pvData, DWORD* pcbData)
{
    StorePtr store = Resolve(hCertStore);
    if (!store) {
        return FALSE;
    }
    if (pcbData == nullptr) {
        return FailCall(static_cast<DWORD>(E_INVALIDARG));
    }
    std::vector<BYTE> value;
    if (!store->GetStoreProperty(dwPropId, value)) {
        return FALSE;
    }
    const DWORD size = static_cast<DWORD>(value.size());
    if (pvData == nullptr) {
        *pcbData = size;
        return TRUE;
    }
    if (*pcbData < size) {
        *pcbData = size;
        return FailCall(ERROR_MORE_DATA);
    }
    *pcbData = size;
    if (size != 0) {
        std::memcpy(pvData, value.data(), size);
    }
    return TRUE;
}
