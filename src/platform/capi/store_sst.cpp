// The serialized-store codec and the serialized store provider.
#include "platform/capi/store_sst.h"

#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <cstring>

namespace capi::sst {

const BYTE kEmptyStore[20] = {0, 0, 0, 0, 'C', 'E', 'R', 'T', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

constexpr DWORD kElementEncoding = 1;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kElementHead = 12;

void PutDword(std::vector<BYTE>& out, DWORD value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<BYTE>(value >> (8 * i)));
    }
}

DWORD GetDword(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

void PutElement(std::vector<BYTE>& out, DWORD id, const BYTE* data, std::size_t size)
{
    PutDword(out, id);
    PutDword(out, kElementEncoding);
    PutDword(out, static_cast<DWORD>(size));
    out.insert(out.end(), data, data + size);
}

bool Bad()
{
    SetLastError(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
    return false;
}

bool IsContextElement(DWORD id)
{
    return id == kCertElement || id == kCrlElement || id == kCtlElement;
}

// Reads elements from data until the end element or the end of the input. Properties are passed
// to `property`, contexts to `context`; with contextsAllowed false a context element is an error.
template <class OnProperty, class OnContext>
bool Walk(const BYTE* data, std::size_t size, bool contextsAllowed, OnProperty property, OnContext context)
{
    std::size_t at = 0;
    while (at < size) {
        if (size - at < kElementHead) {
            return Bad();
        }
        const DWORD id = GetDword(data + at);
        const DWORD length = GetDword(data + at + 8);
        at += kElementHead;
        if (id == 0) {
            return length == 0 ? true : Bad();
        }
        if (length > size - at) {
            return Bad();
        }
        const BYTE* value = data + at;
        at += length;
        if (IsContextElement(id)) {
            if (!contextsAllowed || length == 0 || !context(id, value, length)) {
                return Bad();
            }
        } else if (id > CERT_LAST_USER_PROP_ID) {
            return Bad();
        } else if (!property(id, value, length)) {
            return false;
        }
    }
    return true;
}

bool AddProperty(store::Properties& properties, DWORD id, const BYTE* value, DWORD length)
{
    if (IsTransientProperty(id)) {
        return true;
    }
    std::vector<BYTE> bytes(value, value + length);
    if (!CheckPropertyBytes(id, bytes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    properties[id] = std::move(bytes);
    return true;
}

} // namespace

bool Read(const BYTE* data, std::size_t size, std::vector<store::Snapshot>& out)
{
    out.clear();
    if (data == nullptr || size < kHeaderSize || GetDword(data) != 0 || std::memcmp(data + 4, "CERT", 4) != 0) {
        return Bad();
    }
    store::Properties pending;
    const bool ok = Walk(
        data + kHeaderSize, size - kHeaderSize, true,
        [&](DWORD id, const BYTE* value, DWORD length) { return AddProperty(pending, id, value, length); },
        [&](DWORD id, const BYTE* value, DWORD length) {
            const store::Kind kind = id == kCertElement ? store::kCert : id == kCrlElement ? store::kCrl : store::kCtl;
            out.push_back(store::Snapshot{kind, std::vector<BYTE>(value, value + length), std::move(pending)});
            pending.clear();
            return true;
        });
    if (ok && !pending.empty()) {
        return Bad(); // properties that belong to no context
    }
    return ok;
}

void WriteProperties(const store::Properties& properties, std::vector<BYTE>& out)
{
    for (const auto& [id, value] : properties) {
        if (!IsTransientProperty(id) && !IsContextElement(id)) {
            PutElement(out, id, value.data(), value.size());
        }
    }
}

bool ReadProperties(const BYTE* data, std::size_t size, store::Properties& out)
{
    out.clear();
    return Walk(
        data, size, false, [&](DWORD id, const BYTE* value, DWORD length) { return AddProperty(out, id, value, length); },
        [](DWORD, const BYTE*, DWORD) { return false; });
}

void Write(const std::vector<store::Snapshot>& items, std::vector<BYTE>& out)
{
    out.assign(kEmptyStore, kEmptyStore + kHeaderSize);
    for (const store::Snapshot& item : items) {
        WriteProperties(item.properties, out);
        const DWORD id = item.kind == store::kCert ? kCertElement : item.kind == store::kCrl ? kCrlElement : kCtlElement;
        PutElement(out, id, item.der.data(), item.der.size());
    }
    out.insert(out.end(), kElementHead, 0);
}

} // namespace capi::sst

namespace capi::store {

StorePtr OpenSerialized(const BYTE* data, DWORD size)
{
    std::vector<Snapshot> items;
    if (!sst::Read(data, size, items)) {
        return nullptr;
    }
    auto store = std::make_shared<ItemStore>();
    RegisterHidden(store);
    for (const Snapshot& item : items) {
        if (!store->Load(item.kind, item.der.data(), static_cast<DWORD>(item.der.size()), item.properties)) {
            return nullptr;
        }
    }
    return store;
}

} // namespace capi::store
