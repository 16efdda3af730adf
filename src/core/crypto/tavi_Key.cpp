#include "core/crypto/tavi_Key.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/lasterror.h"

TAVI_SOURCE_FILE("src/crypto/tavi_Key")

namespace Tavi::Crypto {

namespace {
constexpr int kNoKey = 439;
constexpr int kDestroyFailed = 440;
constexpr int kSetParamFailed = 441;
constexpr int kDuplicateFailed = 442;
constexpr int kGenKeyFailed = 544;
constexpr int kImportFailed = 545;
constexpr int kExportFailed = 546;
constexpr int kGetParamFailed = 549;

[[noreturn]] void ThrowLastError(const char* file, int line)
{
    throw CExceptionImplEx<CKey>(file, line, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
}
#define THROW_LAST_ERROR() ThrowLastError(s_szTaviSourceFile, __LINE__)
} // namespace

CKey::CKey(HCRYPTKEY key, bool duplicate)
{
    if (key != 0) {
        m_hKey = duplicate ? DuplicateKey(key) : key;
    }
}

CKey::CKey(const CKey& other)
{
    if (other.m_hKey != 0) {
        m_hKey = DuplicateKey(other.m_hKey);
    }
}

CKey::~CKey()
{
    try {
        if (m_hKey != 0) {
            DestroyKey(false);
        }
    } catch (const std::exception& e) {
        LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, ToWide(e.what()));
    } catch (...) {
        LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"Unknown exception catched");
    }
    m_hKey = 0;
}

CKey& CKey::operator=(const CKey& other)
{
    if (this == &other) {
        return *this;
    }
    if (m_hKey != 0) {
        DestroyKey(false);
        m_hKey = 0;
    }
    if (other.m_hKey != 0) {
        m_hKey = DuplicateKey(other.m_hKey);
    }
    return *this;
}

HCRYPTKEY CKey::GetHandle(bool required) const
{
    if (required && m_hKey == 0) {
        TAVI_THROW(CKey, CErrorIdSpec(kNoKey, 0));
    }
    return m_hKey;
}

HCRYPTKEY CKey::Attach(HCRYPTKEY key)
{
    const HCRYPTKEY previous = m_hKey;
    m_hKey = key;
    return previous;
}

BOOL CKey::DestroyKey(bool throwOnError)
{
    TAVI_TRACE(L"CKey::DestroyKey()");
    TAVI_TRY
    {
        if (m_hKey == 0) {
            return FALSE;
        }
        if (!CryptDestroyKey(m_hKey)) {
            if (throwOnError) {
                THROW_LAST_ERROR();
            }
            return FALSE;
        }
        m_hKey = 0;
        return TRUE;
    }
    TAVI_CATCH_WRAP(CKey, kDestroyFailed, std::wstring())
}

void CKey::GetKeyParam(DWORD param, CBlob& value, DWORD flags)
{
    TAVI_TRACE(L"CKey::GetKeyParam()");
    TAVI_TRY
    {
        if (m_hKey == 0) {
            TAVI_THROW(CKey, CErrorIdSpec(kNoKey, 0));
        }
        DWORD size = 0;
        if (!CryptGetKeyParam(m_hKey, param, nullptr, &size, flags)) {
            THROW_LAST_ERROR();
        }
        DWORD length = size;
        if (!CryptGetKeyParam(m_hKey, param, value.GetBuffer(size), &length, flags)) {
            THROW_LAST_ERROR();
        }
    }
    TAVI_CATCH_WRAP(CKey, kGetParamFailed, std::wstring())
}

void CKey::SetKeyParam(DWORD param, const BYTE* data, DWORD flags)
{
    TAVI_TRACE(L"CKey::SetKeyParam()");
    TAVI_TRY
    {
        if (m_hKey == 0) {
            TAVI_THROW(CKey, CErrorIdSpec(kNoKey, 0));
        }
        if (!CryptSetKeyParam(m_hKey, param, data, flags)) {
            THROW_LAST_ERROR();
        }
    }
    TAVI_CATCH_WRAP(CKey, kSetParamFailed, std::wstring())
}

HCRYPTKEY CKey::DuplicateKey(HCRYPTKEY key) const
{
    TAVI_TRACE(L"CKey::DuplicateKey()");
    TAVI_TRY
    {
        if (key == 0) {
            TAVI_THROW(CKey, CErrorIdSpec(kNoKey, 0));
        }
        HCRYPTKEY copy = 0;
        if (!CryptDuplicateKey(key, nullptr, 0, &copy)) {
            THROW_LAST_ERROR();
        }
        return copy;
    }
    TAVI_CATCH_WRAP(CKey, kDuplicateFailed, std::wstring())
}

BOOL CKey::ExportKey(HCRYPTKEY exportKey, DWORD blobType, DWORD flags, CBlob& blob)
{
    TAVI_TRACE(L"ExportKey");
    TAVI_TRY
    {
        if (m_hKey == 0) {
            TAVI_THROW(CKey, CErrorIdSpec(kNoKey, 0));
        }
        DWORD size = 0;
        if (!CryptExportKey(m_hKey, exportKey, blobType, flags, nullptr, &size) || size == 0) {
            THROW_LAST_ERROR();
        }
        blob.Resize(size);
        if (!CryptExportKey(m_hKey, exportKey, blobType, flags, blob.GetData(), &size)) {
            THROW_LAST_ERROR();
        }
        return TRUE;
    }
    TAVI_CATCH_WRAP(CKey, kExportFailed, std::wstring())
}

BOOL CKey::ImportKey(HCRYPTPROV provider, HCRYPTKEY publicKey, DWORD flags, const CBlob& blob)
{
    TAVI_TRACE(L"ImportKey");
    TAVI_TRY
    {
        DestroyKey(true);
        if (!CryptImportKey(provider, blob.GetData(), static_cast<DWORD>(blob.GetSize()), publicKey, flags, &m_hKey)) {
            THROW_LAST_ERROR();
        }
        return TRUE;
    }
    TAVI_CATCH_WRAP(CKey, kImportFailed, std::wstring())
}

BOOL CKey::GenKey(HCRYPTPROV provider, ALG_ID algId, DWORD flags)
{
    TAVI_TRACE(L"GenKey");
    TAVI_TRY
    {
        DestroyKey(true);
        if (!CryptGenKey(provider, algId, flags, &m_hKey)) {
            THROW_LAST_ERROR();
        }
        return TRUE;
    }
    TAVI_CATCH_WRAP(CKey, kGenKeyFailed, std::wstring())
}

} // namespace Tavi::Crypto
