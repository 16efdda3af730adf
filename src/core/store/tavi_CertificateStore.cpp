// CCertificateStore: handles, opening and closing, collections, control, properties and the
// registration and enumeration of system and physical stores.
#include "core/store/tavi_CertificateStore.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/lasterror.h"

TAVI_SOURCE_FILE("..\\src\\crypto\\tavi_CertificateStore")

namespace Tavi::Crypto {

namespace {
constexpr int kNoStore = 258;
constexpr int kDuplicateWrap = 259;
constexpr int kAddToCollectionWrap = 266;
constexpr int kControlWrap = 435;
constexpr int kGetPropertyWrap = 276;
constexpr int kSetPropertyWrap = 268;
constexpr int kRemoveFromCollectionWrap = 437;
constexpr int kOpenWrap = 273;
constexpr int kOpenSystemWrap = 274;
constexpr int kRegisterWrap = 436;
constexpr int kUnregisterPhysicalWrap = 269;
constexpr int kUnregisterSystemWrap = 270;
constexpr int kEnumStoresWrap = 438;
constexpr int kEnumLocationsWrap = 272;
constexpr int kWarn = 30000;
constexpr int kDebug = 10000;

[[noreturn]] void RaiseLastError()
{
    TAVI_THROW(CCertificateStore, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
}

[[noreturn]] void RaiseNoStore()
{
    TAVI_THROW(CCertificateStore, CErrorIdSpec(kNoStore, 0));
}
} // namespace

CCertificateStore::CCertificateStore(BOOL closeOnDestroy) : m_bCloseOnDestroy(closeOnDestroy) {}

CCertificateStore::CCertificateStore(HCERTSTORE store, BOOL duplicate, BOOL closeOnDestroy)
    : m_bCloseOnDestroy(closeOnDestroy)
{
    TAVI_TRACE(L"CCertificateStore::CCertificateStore()");
    TAVI_TRY
    {
        m_hStore = duplicate ? DuplicateStore(store) : store;
    }
    TAVI_CATCH_WRAP(CCertificateStore, kDuplicateWrap, std::wstring())
}

CCertificateStore::CCertificateStore(const CCertificateStore& other)
{
    *this = other;
}

CCertificateStore::~CCertificateStore()
{
    if (m_hStore != nullptr && m_bCloseOnDestroy) {
        CloseStore(m_hStore, 0);
    }
}

void CCertificateStore::CheckOpen(int) const
{
    if (m_hStore == nullptr) {
        RaiseNoStore();
    }
}

CCertificateStore& CCertificateStore::operator=(const CCertificateStore& other)
{
    TAVI_TRACE(L"CCertificateStore::operator = (CCertificateStore&)");
    if (this == &other) {
        return *this;
    }
    TAVI_TRY
    {
        HCERTSTORE replacement = other.m_hStore != nullptr ? DuplicateStore(other.m_hStore) : nullptr;
        // The reference held before is this object's own when it closes it at destruction: it
        // would be lost otherwise.
        if (m_hStore != nullptr && m_bCloseOnDestroy) {
            CloseStore(m_hStore, 0);
        }
        m_hStore = replacement;
        m_bCloseOnDestroy = TRUE;
    }
    TAVI_CATCH_WRAP(CCertificateStore, kDuplicateWrap, std::wstring())
    return *this;
}

CCertificateStore& CCertificateStore::operator=(HCERTSTORE& store)
{
    TAVI_TRACE(L"CCertificateStore::operator = (HCERTSTORE&)");
    m_hStore = store;
    return *this;
}

CCertificateStore CCertificateStore::Duplicate() const
{
    TAVI_TRACE(L"CCertificateStore::Duplicate()");
    TAVI_TRY
    {
        CheckOpen(kNoStore);
        return CCertificateStore(m_hStore, TRUE, TRUE);
    }
    TAVI_CATCH_WRAP(CCertificateStore, kDuplicateWrap, std::wstring())
}

HCERTSTORE CCertificateStore::DuplicateStore(HCERTSTORE store)
{
    TAVI_TRACE(L"CCertificateStore::DuplicateStore(HCERTSTORE)");
    TAVI_TRY
    {
        if (store == nullptr) {
            RaiseNoStore();
        }
        HCERTSTORE duplicate = CertDuplicateStore(store);
        if (duplicate == nullptr) {
            RaiseLastError();
        }
        return duplicate;
    }
    TAVI_CATCH_WRAP(CCertificateStore, kDuplicateWrap, std::wstring())
}

HCERTSTORE CCertificateStore::Attach(HCERTSTORE store, BOOL closeOnDestroy)
{
    HCERTSTORE previous = m_hStore;
    m_hStore = store;
    m_bCloseOnDestroy = closeOnDestroy;
    return previous;
}

HCERTSTORE CCertificateStore::Detach()
{
    HCERTSTORE store = m_hStore;
    m_hStore = nullptr;
    return store;
}

void CCertificateStore::OpenStore(LPCSTR provider, DWORD encodingType, HCRYPTPROV_LEGACY provHandle, DWORD flags,
                                  const void* parameter)
{
    TAVI_TRACE(L"CCertificateStore::OpenStore()");
    TAVI_TRY
    {
        if (m_hStore != nullptr) {
            LogText(s_szTaviSourceFile, __LINE__, GetLogger(), kWarn, L"Store is opened now. Closing...");
            CloseStore(nullptr, 0);
            m_hStore = nullptr;
        }
        m_hStore = CertOpenStore(provider, encodingType, provHandle, flags, parameter);
        if (m_hStore == nullptr) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kOpenWrap, std::wstring())
}

void CCertificateStore::OpenSystemStore(HCRYPTPROV_LEGACY provHandle, const wchar_t* protocol)
{
    TAVI_TRACE(L"CCertificateStore::OpenSystemStore()");
    TAVI_TRY
    {
        if (m_hStore != nullptr) {
            LogText(s_szTaviSourceFile, __LINE__, GetLogger(), kWarn, L"Certificate store already opened");
            CloseStore(nullptr, 0);
            m_hStore = nullptr;
        }
        m_hStore = CertOpenSystemStoreW(provHandle, protocol);
        if (m_hStore == nullptr) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kOpenSystemWrap, std::wstring())
}

BOOL CCertificateStore::CloseStore(HCERTSTORE store, DWORD flags)
{
    TAVI_TRACE(L"CCertificateStore::CloseStore()");
    try {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), kDebug,
                store != nullptr ? L"External store will be closed" : L"Current store will be closed");
        if (!CertCloseStore(store != nullptr ? store : m_hStore, flags)) {
            RaiseLastError();
        }
        if (store == nullptr) {
            m_hStore = nullptr;
        }
        return TRUE;
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), kWarn, e);
    } catch (...) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), kWarn, L"Unknown exception catched");
    }
    return FALSE;
}

void CCertificateStore::AddStoreToCollection(HCERTSTORE collection, HCERTSTORE sibling, DWORD updateFlags,
                                             DWORD priority)
{
    TAVI_TRACE(L"CCertificateStore::AddStoreToCollection()");
    TAVI_TRY
    {
        if (collection == nullptr || sibling == nullptr) {
            RaiseNoStore();
        }
        if (!CertAddStoreToCollection(collection, sibling, updateFlags, priority)) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kAddToCollectionWrap, std::wstring())
}

BOOL CCertificateStore::RemoveStoreFromCollection(HCERTSTORE collection, HCERTSTORE sibling)
{
    TAVI_TRACE(L"CCertificateStore::RemoveStoreFromCollection()");
    TAVI_TRY
    {
        CertRemoveStoreFromCollection(collection, sibling);
        return TRUE;
    }
    TAVI_CATCH_WRAP(CCertificateStore, kRemoveFromCollectionWrap, std::wstring())
}

void CCertificateStore::ControlStore(DWORD flags, DWORD controlType, const void* parameter)
{
    TAVI_TRACE(L"CCertificateStore::ControlStore()");
    TAVI_TRY
    {
        CheckOpen(kNoStore);
        if (!CertControlStore(m_hStore, flags, controlType, parameter)) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kControlWrap, std::wstring())
}

void CCertificateStore::GetStoreProperty(DWORD id, CBlob& value)
{
    TAVI_TRACE(L"CCertificateStore::GetStoreProperty()");
    TAVI_TRY
    {
        CheckOpen(kNoStore);
        DWORD size = 0;
        if (!CertGetStoreProperty(m_hStore, id, nullptr, &size)) {
            RaiseLastError();
        }
        value.Resize(size);
        if (!CertGetStoreProperty(m_hStore, id, value.GetData(), &size)) {
            RaiseLastError();
        }
        value.Resize(size);
    }
    TAVI_CATCH_WRAP(CCertificateStore, kGetPropertyWrap, std::wstring())
}

void CCertificateStore::SetStoreProperty(DWORD id, const void* data, DWORD flags)
{
    TAVI_TRACE(L"CCertificateStore::SetStoreProperty()");
    TAVI_TRY
    {
        CheckOpen(kNoStore);
        if (!CertSetStoreProperty(m_hStore, id, flags, data)) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kSetPropertyWrap, std::wstring())
}

void CCertificateStore::RegisterSystemStore(const void* systemStore, DWORD flags, PCERT_SYSTEM_STORE_INFO info,
                                            void* reserved)
{
    TAVI_TRACE(L"CCertificateStore::RegisterSystemStore()");
    TAVI_TRY
    {
        if (!CertRegisterSystemStore(systemStore, flags, info, reserved)) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kRegisterWrap, std::wstring())
}

void CCertificateStore::RegisterPhysicalStore(const void* systemStore, DWORD flags, std::wstring physicalName,
                                              PCERT_PHYSICAL_STORE_INFO info, void* reserved)
{
    TAVI_TRACE(L"CCertificateStore::RegisterPhysicalStore()");
    TAVI_TRY
    {
        if (!CertRegisterPhysicalStore(systemStore, flags, physicalName.c_str(), info, reserved)) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kRegisterWrap, std::wstring())
}

void CCertificateStore::UnregisterSystemStore(const void* systemStore, DWORD flags)
{
    TAVI_TRACE(L"CCertificateStore::UnregisterSystemStore()");
    TAVI_TRY
    {
        if (!CertUnregisterSystemStore(systemStore, flags)) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kUnregisterSystemWrap, std::wstring())
}

void CCertificateStore::UnregisterPhysicalStore(const void* systemStore, DWORD flags, std::wstring physicalName)
{
    TAVI_TRACE(L"CCertificateStore::UnregisterPhysicalStore()");
    TAVI_TRY
    {
        if (!CertUnregisterPhysicalStore(systemStore, flags, physicalName.c_str())) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kUnregisterPhysicalWrap, std::wstring())
}

void CCertificateStore::EnumSystemStoreLocation(void* argument, PFN_CERT_ENUM_SYSTEM_STORE_LOCATION callback,
                                                DWORD flags)
{
    TAVI_TRACE(L"CCertificateStore::EnumSystemStoreLocation()");
    TAVI_TRY
    {
        if (!CertEnumSystemStoreLocation(flags, argument, callback)) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kEnumLocationsWrap, std::wstring())
}

void CCertificateStore::EnumSystemStore(DWORD flags, void* argument, PFN_CERT_ENUM_SYSTEM_STORE callback,
                                        void* locationParameter)
{
    TAVI_TRACE(L"CCertificateStore::EnumSystemStore()");
    TAVI_TRY
    {
        if (!CertEnumSystemStore(flags, locationParameter, argument, callback)) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kEnumStoresWrap, std::wstring())
}

void CCertificateStore::EnumPhysicalStore(const void* systemStore, DWORD flags, void* argument,
                                          PFN_CERT_ENUM_PHYSICAL_STORE callback)
{
    TAVI_TRACE(L"CCertificateStore::EnumPhysicalStore()");
    TAVI_TRY
    {
        if (!CertEnumPhysicalStore(systemStore, flags, argument, callback)) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kEnumStoresWrap, std::wstring())
}

} // namespace Tavi::Crypto
