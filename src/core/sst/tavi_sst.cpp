// CSST over an in-memory certificate store.
#include "core/sst/tavi_sst.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CertUtil.h"

TAVI_SOURCE_FILE("tavi_sst")

namespace Tavi::SST {

namespace {
constexpr int kCreateWrap = 430;
constexpr int kSaveWrap = 124;
constexpr int kOpenWrap = 125;
constexpr int kAddWrap = 433;
constexpr int kListWrap = 434;
} // namespace

void CSST::CreateStore()
{
    TAVI_TRACE(L"CSST::CreateStore()");
    TAVI_TRY
    {
        m_store.OpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    }
    TAVI_CATCH_WRAP(CSST, kCreateWrap, std::wstring())
}

BOOL CSST::CloseStore()
{
    TAVI_TRACE(L"CSST::CloseStore()");
    try {
        return m_store.GetHandle() == nullptr ? TRUE : m_store.CloseStore(nullptr, 0);
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), 30000, e);
    } catch (...) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), 30000, L"Unknown exception catched");
    }
    return FALSE;
}

void CSST::SaveToMem(CBlob& blob)
{
    TAVI_TRACE(L"CSST::SaveToMem()");
    TAVI_TRY
    {
        CRYPT_DATA_BLOB data{0, nullptr};
        m_store.SaveStore(0, CERT_STORE_SAVE_AS_STORE, CERT_STORE_SAVE_TO_MEMORY, &data, 0);
        const DWORD size = data.cbData;
        blob.Resize(size);
        data.pbData = blob.GetData();
        data.cbData = static_cast<DWORD>(blob.GetSize());
        m_store.SaveStore(0, CERT_STORE_SAVE_AS_STORE, CERT_STORE_SAVE_TO_MEMORY, &data, 0);
        blob.Resize(size);
    }
    TAVI_CATCH_WRAP(CSST, kSaveWrap, std::wstring())
}

void CSST::OpenFromMem(const CBlob& blob)
{
    OpenFromMem(blob.GetData(), static_cast<DWORD>(blob.GetSize()));
}

void CSST::OpenFromMem(const void* data, DWORD size)
{
    TAVI_TRACE(L"CSST::OpenFromMem()");
    TAVI_TRY
    {
        CRYPT_DATA_BLOB blob{size, static_cast<BYTE*>(const_cast<void*>(data))};
        m_store.OpenStore(CERT_STORE_PROV_SERIALIZED, 0, 0, 0, &blob);
    }
    TAVI_CATCH_WRAP(CSST, kOpenWrap, std::wstring())
}

void CSST::AddCertificate(PCCERT_CONTEXT certificate)
{
    TAVI_TRACE(L"CSST::AddCertificate()");
    TAVI_TRY
    {
        Crypto::AddCertificateToStore(m_store.GetHandle(), CERT_STORE_ADD_REPLACE_EXISTING, certificate, nullptr);
    }
    TAVI_CATCH_WRAP(CSST, kAddWrap, std::wstring())
}

void CSST::GetCertificates(std::vector<Crypto::CCertificate>& out)
{
    TAVI_TRACE(L"CSST::GetCertificates()");
    TAVI_TRY
    {
        Crypto::CCertUtil::FindCertificateInStore(m_store.GetHandle(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                  CERT_FIND_ANY, nullptr, out);
    }
    TAVI_CATCH_WRAP(CSST, kListWrap, std::wstring())
}

} // namespace Tavi::SST
