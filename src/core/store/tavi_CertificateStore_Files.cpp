// CCertificateStore: the PKCS #7, serialized-store and PFX forms of a whole store.
#include "core/store/tavi_CertificateStore.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/capi/store_sst.h"
#include "platform/win/lasterror.h"

TAVI_SOURCE_FILE("..\\src\\crypto\\tavi_CertificateStore")

namespace Tavi::Crypto {

namespace {
constexpr int kNoStore = 258;
constexpr int kSaveWrap = 264;
constexpr int kOpenPkcs7Wrap = 524;
constexpr int kSavePkcs7Wrap = 556;
constexpr int kOpenSstWrap = 523;
constexpr int kSaveSstWrap = 557;
constexpr int kImportPfxWrap = 525;
constexpr int kExportPfxWrap = 558;

[[noreturn]] void RaiseLastError()
{
    TAVI_THROW(CCertificateStore, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
}

void Require(HCERTSTORE store)
{
    if (store == nullptr) {
        TAVI_THROW(CCertificateStore, CErrorIdSpec(kNoStore, 0));
    }
}
} // namespace

void CCertificateStore::SaveStore(CBlob& out, DWORD saveAs, DWORD encodingType, DWORD flags)
{
    TAVI_TRACE(L"CCertificateStore::SaveStore()");
    TAVI_TRY
    {
        Require(m_hStore);
        CRYPT_DATA_BLOB blob{0, nullptr};
        if (!CertSaveStore(m_hStore, encodingType, saveAs, CERT_STORE_SAVE_TO_MEMORY, &blob, flags)) {
            RaiseLastError();
        }
        const DWORD size = blob.cbData;
        blob.pbData = out.GetBuffer(size);
        if (!CertSaveStore(m_hStore, encodingType, saveAs, CERT_STORE_SAVE_TO_MEMORY, &blob, flags)) {
            RaiseLastError();
        }
        out.Resize(size);
    }
    TAVI_CATCH_WRAP(CCertificateStore, kSaveWrap, std::wstring())
}

void CCertificateStore::SaveStore(DWORD encodingType, DWORD saveAs, DWORD saveTo, void* saveToParameter, DWORD flags)
{
    TAVI_TRACE(L"CCertificateStore::SaveStore()");
    TAVI_TRY
    {
        Require(m_hStore);
        if (!CertSaveStore(m_hStore, encodingType, saveAs, saveTo, saveToParameter, flags)) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kSaveWrap, std::wstring())
}

void CCertificateStore::OpenPKCS7(const CBlob& bytes, DWORD openFlags, HCRYPTPROV_LEGACY provHandle, DWORD encodingType)
{
    TAVI_TRACE(L"CCertificateStore::OpenPKCS7");
    TAVI_TRY
    {
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.GetSize()), const_cast<BYTE*>(bytes.GetData())};
        OpenStore(CERT_STORE_PROV_PKCS7, encodingType, provHandle, openFlags, &blob);
    }
    TAVI_CATCH_WRAP(CCertificateStore, kOpenPkcs7Wrap, std::wstring())
}

void CCertificateStore::SaveStoreAsPKCS7(CBlob& out, DWORD encodingType, DWORD flags)
{
    TAVI_TRACE(L"CCertificateStore::SaveStoreAsPKCS7()");
    TAVI_TRY
    {
        SaveStore(out, CERT_STORE_SAVE_AS_PKCS7, encodingType, flags);
    }
    TAVI_CATCH_WRAP(CCertificateStore, kSavePkcs7Wrap, std::wstring())
}

void CCertificateStore::OpenSst(const CBlob& bytes, DWORD openFlags, HCRYPTPROV_LEGACY provHandle, DWORD encodingType)
{
    TAVI_TRACE(L"CCertificateStore::OpenSst");
    TAVI_TRY
    {
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.GetSize()), const_cast<BYTE*>(bytes.GetData())};
        if (bytes.GetSize() == 0) {
            blob = CRYPT_DATA_BLOB{sizeof(capi::sst::kEmptyStore), const_cast<BYTE*>(capi::sst::kEmptyStore)};
        }
        OpenStore(CERT_STORE_PROV_SERIALIZED, encodingType, provHandle, openFlags, &blob);
    }
    TAVI_CATCH_WRAP(CCertificateStore, kOpenSstWrap, std::wstring())
}

void CCertificateStore::SaveStoreAsSST(CBlob& out, DWORD flags)
{
    TAVI_TRACE(L"CCertificateStore::SaveStoreAsSST()");
    TAVI_TRY
    {
        SaveStore(out, CERT_STORE_SAVE_AS_STORE, 0, flags);
    }
    TAVI_CATCH_WRAP(CCertificateStore, kSaveSstWrap, std::wstring())
}

void CCertificateStore::ImportPfx(const CBlob& package, DWORD flags, LPCWSTR password)
{
    TAVI_TRACE(L"CCertificateStore::ImportPfx");
    TAVI_TRY
    {
        if (m_hStore != nullptr) {
            LogText(s_szTaviSourceFile, __LINE__, GetLogger(), 30000, L"Store is opened now. Closing...");
            CloseStore(nullptr, 0);
            m_hStore = nullptr;
        }
        CRYPT_DATA_BLOB blob{static_cast<DWORD>(package.GetSize()), const_cast<BYTE*>(package.GetData())};
        m_hStore = PFXImportCertStore(&blob, password, flags);
        if (m_hStore == nullptr) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kImportPfxWrap, std::wstring())
}

void CCertificateStore::ExportPFX(CBlob& out, LPCWSTR password, DWORD flags)
{
    TAVI_TRACE(L"CCertificateStore::ExportPFX()");
    TAVI_TRY
    {
        Require(m_hStore);
        CRYPT_DATA_BLOB blob{0, nullptr};
        if (!PFXExportCertStore(m_hStore, &blob, password, flags)) {
            RaiseLastError();
        }
        const DWORD size = blob.cbData;
        blob.pbData = out.GetBuffer(size);
        if (!PFXExportCertStore(m_hStore, &blob, password, flags)) {
            RaiseLastError();
        }
        out.Resize(blob.cbData);
    }
    TAVI_CATCH_WRAP(CCertificateStore, kExportPfxWrap, std::wstring())
}

} // namespace Tavi::Crypto
