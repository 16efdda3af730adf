#include "core/crypto/tavi_Provider.h"

#include "core/crypto/tavi_ProviderBackend.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"

#include "platform/win/lasterror.h"

#include <cstring>
#include <ctime>
#include <map>
#include <cwchar>
#include <mutex>

TAVI_SOURCE_FILE("src/crypto/tavi_Provider")

namespace Tavi::Crypto {

namespace {
constexpr int kEnumProvidersFailed = 571;
// The registry values are read into 255 characters, the terminator included.
constexpr size_t kMaxValueChars = 254;

struct TypesCache {
    std::mutex mutex;
    CProvInfos list;
    bool valid = false;
    std::int64_t readAt = 0;
    std::function<std::int64_t()> clock;

    std::int64_t Now() const { return clock ? clock() : static_cast<std::int64_t>(std::time(nullptr)); }
};

TypesCache& Cache()
{
    static TypesCache cache;
    return cache;
}

std::wstring ValueOrEmpty(const std::optional<std::wstring>& value, const std::wstring& keyName,
                          const wchar_t* valueName)
{
    if (value && value->size() <= kMaxValueChars) {
        return *value;
    }
    LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
              FormatString(L"Cannot read the value \"%ls\" of the provider type \"%ls\"", valueName, keyName.c_str()));
    return std::wstring();
}

void ReadTypes(CProvInfos& list)
{
    std::vector<IProviderBackend::TypeRegistration> types;
    const long error = GetProviderBackend()->ReadProviderTypeRegistrations(types);
    if (error != 0) {
        TAVI_THROW(CProvider, CErrorIdSpec(static_cast<int>(error), 2));
    }
    for (const IProviderBackend::TypeRegistration& type : types) {
        CProvInfo info;
        if (type.keyName.size() > 5) {
            info.m_dwProvType = static_cast<DWORD>(std::wcstoul(type.keyName.c_str() + 5, nullptr, 10));
        }
        info.m_strName = ValueOrEmpty(type.name, type.keyName, L"Name");
        info.m_strTypeName = ValueOrEmpty(type.typeName, type.keyName, L"TypeName");
        list.push_back(std::move(info));
    }
}
} // namespace

void CProvider::EnumProviderTypes(CProvInfos& list)
{
    TAVI_TRACE(L"CProvider::EnumProviderTypes()");
    list.clear();
    TAVI_TRY
    {
        TypesCache& cache = Cache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        const std::int64_t now = cache.Now();
        if (!cache.valid || now - cache.readAt > kTypesLifetimeSeconds) {
            CProvInfos fresh;
            ReadTypes(fresh);
            cache.list = std::move(fresh);
            cache.valid = true;
            cache.readAt = now;
        }
        list = cache.list;
    }
    TAVI_CATCH_WRAP(CProvider, kEnumProvidersFailed, std::wstring())
}

void CProvider::SetTypesClock(std::function<std::int64_t()> clock)
{
    std::lock_guard<std::mutex> lock(Cache().mutex);
    Cache().clock = std::move(clock);
}

void CProvider::ResetTypesCache()
{
    std::lock_guard<std::mutex> lock(Cache().mutex);
    Cache().list.clear();
    Cache().valid = false;
    Cache().readAt = 0;
}

} // namespace Tavi::Crypto

// ---- Provider contexts ----------------------------------------------------------------------------

namespace Tavi::Crypto {

namespace {
constexpr int kNoContext = 248;
constexpr int kGetUserKeyFailed = 443;
constexpr int kExportPublicKeyFailed = 550;
constexpr int kImportPublicKeyFailed = 551;
constexpr int kGenKeyFailed = 552;
constexpr int kGenRandomFailed = 553;
constexpr int kSignAndEncodeFailed = 554;

// The extra holders of each shared context (a handle without an entry has one holder).
struct ContextRefs {
    std::mutex mutex;
    std::map<HCRYPTPROV, unsigned> extra;
};

ContextRefs& Refs()
{
    static ContextRefs refs;
    return refs;
}

[[noreturn]] void ThrowLastError(const char* file, int line, const wchar_t* text = L"")
{
    throw CExceptionImplEx<CProvider>(file, line, CErrorIdSpec(static_cast<int>(GetLastError()), 2), text);
}
#define THROW_LAST_ERROR(...) ThrowLastError(s_szTaviSourceFile, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

void Log(int level, const std::wstring& text) { LogString(s_szTaviSourceFile, __LINE__, GetLogger(), level, text); }
} // namespace

CProvider::CProvider(const CProvider& other)
{
    TAVI_TRACE(L"CProvider(const CProvider&)");
    *this = other;
}

CProvider::CProvider(HCRYPTPROV handle)
{
    TAVI_TRACE(L"CProvider(HCRYPTPROV)");
    *this = handle;
}

CProvider::~CProvider()
{
    TAVI_TRACE(L"~CProvider()");
    if (m_hProv != 0) {
        ReleaseContext(false);
    }
}

CProvider& CProvider::operator=(HCRYPTPROV handle)
{
    TAVI_TRACE(L"CProvider::operator = (HCRYPTPROV)");
    if (handle != m_hProv) {
        if (m_hProv != 0) {
            ReleaseContext(m_hProv, false);
            m_hProv = 0;
        }
        if (handle != 0) {
            ContextAddRef(handle, nullptr, 0);
            m_hProv = handle;
        }
    }
    Log(LOG_DEBUG, FormatString(L"final value: m_hProv = 0x%08X", static_cast<unsigned>(m_hProv)));
    return *this;
}

CProvider& CProvider::operator=(const CProvider& other)
{
    TAVI_TRACE(L"CProvider::operator = (const CProvider&)");
    return *this = other.GetHandle();
}

HCRYPTPROV CProvider::Attach(HCRYPTPROV handle)
{
    const HCRYPTPROV previous = m_hProv;
    m_hProv = handle;
    return previous;
}

void CProvider::AcquireContext(const wchar_t* container, const std::wstring& provider, DWORD provType, DWORD flags)
{
    TAVI_TRACE(L"AcquireContext()");
    if (m_hProv != 0) {
        ReleaseContext(false);
    }
    if ((flags & CRYPT_VERIFYCONTEXT) != 0 && container != nullptr) {
        Log(LOG_WARN, FormatString(L"Invalid container name: '%ls' (must be null, see MSDN)", container));
    }
    if (!CryptAcquireContextW(&m_hProv, container, provider.c_str(), provType, flags)) {
        m_hProv = 0;
        THROW_LAST_ERROR(L"CryptAcquireContext() failed");
    }
    if ((flags & CRYPT_DELETEKEYSET) != 0) {
        m_hProv = 0;
    }
    Log(LOG_TRACE, FormatString(L"CSP Context >>>>> after CryptAcquireContext(), m_hProv = 0x%08X",
                                static_cast<unsigned>(m_hProv)));
}

BOOL CProvider::ReleaseContext(HCRYPTPROV handle, bool throwOnError)
{
    TAVI_TRACE(L"ReleaseContext()");
    if (handle == 0) {
        return TRUE;
    }
    try {
        Log(LOG_DEBUG, FormatString(L"CryptReleaseContext(hProv = 0x%08X)", static_cast<unsigned>(handle)));
        std::lock_guard<std::mutex> lock(Refs().mutex);
        const auto it = Refs().extra.find(handle);
        if (it != Refs().extra.end()) {
            const unsigned count = --it->second;
            Log(LOG_TRACE, FormatString(L"CSP Context <<<<< New counter value: %u for hProv: 0x%08X", count,
                                        static_cast<unsigned>(handle)));
            if (count == 0) {
                Refs().extra.erase(it);
            }
        } else {
            if (!CryptReleaseContext(handle, 0)) {
                THROW_LAST_ERROR(L"CryptReleaseContext() failed");
            }
            Log(LOG_TRACE, FormatString(L"CSP Context <<<<< after CryptReleaseContext(hProv = 0x%08X)",
                                        static_cast<unsigned>(handle)));
        }
        return TRUE;
    } catch (...) {
        if (throwOnError) {
            throw;
        }
        return FALSE;
    }
}

BOOL CProvider::ReleaseContext(bool throwOnError)
{
    const HCRYPTPROV handle = m_hProv;
    m_hProv = 0;
    return ReleaseContext(handle, throwOnError);
}

void CProvider::GetProvParam(DWORD param, CBlob& value, DWORD flags)
{
    TAVI_TRACE(L"GetProvParam()");
    DWORD size = 0;
    if (!CryptGetProvParam(m_hProv, param, nullptr, &size, flags)) {
        THROW_LAST_ERROR(L"CryptGetProvParam() failed");
    }
    value.Resize(size);
    DWORD length = size;
    if (!CryptGetProvParam(m_hProv, param, value.GetData(), &length, flags)) {
        THROW_LAST_ERROR(L"CryptGetProvParam() failed");
    }
}

void CProvider::SetProvParam(DWORD param, const BYTE* data, DWORD flags)
{
    TAVI_TRACE(L"SetProvParam()");
    if (!CryptSetProvParam(m_hProv, param, data, flags)) {
        THROW_LAST_ERROR(L"CryptSetProvParam() failed");
    }
}

void CProvider::GetProvType(CProvInfo& info)
{
    info.Clear();
    CBlob name;
    GetProvParam(PP_NAME, name, 0);
    info.m_strName = ToWide(std::string(reinterpret_cast<const char*>(name.GetData()),
                                        strnlen(reinterpret_cast<const char*>(name.GetData()), name.GetSize())));
    CBlob type;
    GetProvParam(PP_PROVTYPE, type, 0);
    if (type.GetSize() != sizeof(DWORD)) {
        TAVI_THROW(CProvider, CErrorIdSpec(13, 2), L"Prov type size != 4");
    }
    std::memcpy(&info.m_dwProvType, type.GetData(), sizeof(DWORD));
}

void CProvider::GenKey(CKey& key, ALG_ID algId, DWORD flags)
{
    TAVI_TRACE(L"CProvider::GenKey()");
    TAVI_TRY
    {
        if (m_hProv == 0) {
            TAVI_THROW(CProvider, CErrorIdSpec(kNoContext, 0));
        }
        HCRYPTKEY handle = 0;
        if (!CryptGenKey(m_hProv, algId, flags, &handle)) {
            THROW_LAST_ERROR();
        }
        if (key.Handle() != 0) {
            key.DestroyKey(false);
        }
        key.Attach(handle);
    }
    TAVI_CATCH_WRAP(CProvider, kGenKeyFailed, std::wstring())
}

void CProvider::GetUserKey(DWORD keySpec, CKey& key)
{
    TAVI_TRACE(L"CProvider::GetUserKey()");
    TAVI_TRY
    {
        if (m_hProv == 0) {
            TAVI_THROW(CProvider, CErrorIdSpec(kNoContext, 0));
        }
        HCRYPTKEY handle = 0;
        if (!CryptGetUserKey(m_hProv, keySpec, &handle)) {
            THROW_LAST_ERROR();
        }
        if (key.Handle() != 0) {
            key.DestroyKey(false);
        }
        key.Attach(handle);
    }
    TAVI_CATCH_WRAP(CProvider, kGetUserKeyFailed, std::wstring())
}

void CProvider::ExportPublicKeyInfo(CBlob& info, DWORD keySpec, DWORD encodingType)
{
    TAVI_TRACE(L"CProvider::ExportPublicKeyInfo()");
    TAVI_TRY
    {
        if (m_hProv == 0) {
            TAVI_THROW(CProvider, CErrorIdSpec(kNoContext, 0));
        }
        DWORD size = 0;
        if (!CryptExportPublicKeyInfo(m_hProv, keySpec, encodingType, nullptr, &size)) {
            THROW_LAST_ERROR();
        }
        info.Resize(size);
        if (!CryptExportPublicKeyInfo(m_hProv, keySpec, encodingType,
                                      reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(info.GetData()), &size)) {
            THROW_LAST_ERROR();
        }
    }
    TAVI_CATCH_WRAP(CProvider, kExportPublicKeyFailed, std::wstring())
}

void CProvider::ImportPublicKeyInfo(CKey& key, PCERT_PUBLIC_KEY_INFO info, ALG_ID keyAlg, DWORD flags,
                                    DWORD encodingType, void* auxInfo)
{
    TAVI_TRACE(L"CProvider::ImportPublicKeyInfo()");
    TAVI_TRY
    {
        if (m_hProv == 0) {
            TAVI_THROW(CProvider, CErrorIdSpec(kNoContext, 0));
        }
        HCRYPTKEY handle = 0;
        const BOOL ok = keyAlg == 0 && flags == 0 && auxInfo == nullptr
                            ? CryptImportPublicKeyInfo(m_hProv, encodingType, info, &handle)
                            : CryptImportPublicKeyInfoEx(m_hProv, encodingType, info, keyAlg, flags, auxInfo, &handle);
        if (!ok) {
            THROW_LAST_ERROR();
        }
        if (key.Handle() != 0) {
            key.DestroyKey(false);
        }
        key.Attach(handle);
    }
    TAVI_CATCH_WRAP(CProvider, kImportPublicKeyFailed, std::wstring())
}

void CProvider::GenRandom(CBlob& out, DWORD length)
{
    TAVI_TRACE(L"CProvider::GenRandom()");
    TAVI_TRY
    {
        if (m_hProv == 0) {
            TAVI_THROW(CProvider, CErrorIdSpec(kNoContext, 0));
        }
        if (!CryptGenRandom(m_hProv, length, out.GetBuffer(length))) {
            THROW_LAST_ERROR();
        }
    }
    TAVI_CATCH_WRAP(CProvider, kGenRandomFailed, std::wstring())
}

void CProvider::AcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, DWORD* keySpec,
                                             BOOL* callerFree, void* parameters)
{
    AcquireCertificatePrivateKey(certificate, keySpec, callerFree, flags, parameters);
}

void CProvider::AcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD* keySpec, BOOL* callerFree,
                                             DWORD flags, void* parameters)
{
    TAVI_TRACE(L"AcquireCertificatePrivateKey()");
    if (m_hProv != 0) {
        ReleaseContext(false);
    }
    if (!CryptAcquireCertificatePrivateKey(certificate, flags, parameters, &m_hProv, keySpec, callerFree)) {
        m_hProv = 0;
        THROW_LAST_ERROR(L"CryptAcquireCertificatePrivateKey() failed");
    }
    Log(LOG_TRACE, FormatString(L"CSP Context >>>>> after CryptAcquireCertificatePrivateKey(), m_hProv = 0x%08X",
                                static_cast<unsigned>(m_hProv)));
}

void CProvider::SignAndEncodeCertificate(CBlob& out, DWORD keySpec, LPCSTR structType, const void* structInfo,
                                         PCRYPT_ALGORITHM_IDENTIFIER signatureAlgorithm, const void* hashAuxInfo,
                                         DWORD encodingType)
{
    TAVI_TRACE(L"CProvider::SignAndEncodeCertificate()");
    TAVI_TRY
    {
        if (m_hProv == 0 && keySpec != 0) {
            TAVI_THROW(CProvider, CErrorIdSpec(kNoContext, 0));
        }
        DWORD size = 0;
        if (!CryptSignAndEncodeCertificate(m_hProv, keySpec, encodingType, structType, structInfo, signatureAlgorithm,
                                           hashAuxInfo, nullptr, &size)) {
            THROW_LAST_ERROR();
        }
        size += 1024;
        out.Resize(size);
        if (!CryptSignAndEncodeCertificate(m_hProv, keySpec, encodingType, structType, structInfo, signatureAlgorithm,
                                           hashAuxInfo, out.GetData(), &size)) {
            THROW_LAST_ERROR();
        }
        out.Resize(size);
    }
    TAVI_CATCH_WRAP(CProvider, kSignAndEncodeFailed, std::wstring())
}

void CProvider::ContextAddRef(HCRYPTPROV handle, DWORD*, DWORD)
{
    TAVI_TRACE(L"ContextAddRef()");
    std::lock_guard<std::mutex> lock(Refs().mutex);
    const auto it = Refs().extra.find(handle);
    unsigned count = 0;
    if (it != Refs().extra.end()) {
        count = ++it->second;
    } else if (handle == 0) {
        TAVI_THROW(CProvider, CErrorIdSpec(kNoContext, 0));
    } else {
        count = Refs().extra[handle] = 1;
    }
    Log(LOG_TRACE, FormatString(L"CSP Context >>>>> after CryptContextAddRef(hProv = 0x%08X) = %u",
                                static_cast<unsigned>(handle), count));
}

void CProvider::EnumProviders(CProvInfos& list, bool filter)
{
    TAVI_TRACE(L"EnumProviders()");
    list.clear();
    std::vector<IProviderBackend::Registration> registrations;
    GetProviderBackend()->ReadProviderRegistrations(registrations);
    for (const IProviderBackend::Registration& registration : registrations) {
        if (!registration.opened || !registration.type) {
            TAVI_THROW(CProvider, CErrorIdSpec(registration.opened ? 13 : 2, 2));
        }
        const DWORD type = *registration.type;
        if (filter && (type == PROV_DSS || type == PROV_MS_EXCHANGE || type == PROV_DSS_DH || type == PROV_DH_SCHANNEL)) {
            continue;
        }
        list.push_back(CProvInfo(type, registration.name, std::wstring()));
    }
}

} // namespace Tavi::Crypto
