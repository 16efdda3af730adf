#include "core/profile/tavi_ProfileCertStores.h"
#include "core/profile/tavi_ProfileCertStores_fault.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/sst/tavi_sst.h"
#include "core/utils/tavi_utils.h"

TAVI_SOURCE_FILE("src/profile/tavi_ProfileCertStores")

namespace Tavi::TaviProfile {

namespace {

detail::CtlRefreshHook& RefreshHook()
{
    static detail::CtlRefreshHook hook;
    return hook;
}

} // namespace

void detail::SetCtlRefreshHook(CtlRefreshHook hook)
{
    RefreshHook() = std::move(hook);
}

CBlob CreateEmptySerializedStore()
{
    SST::CSST store;
    store.CreateStore();
    CBlob bytes;
    store.SaveToMem(bytes);
    return bytes;
}

CBlob FirstCertificateInStore(const CBlob& serializedStore)
{
    SST::CSST store;
    store.OpenFromMem(serializedStore);
    std::vector<Crypto::CCertificate> certificates;
    store.GetCertificates(certificates);
    if (certificates.empty())
        return CBlob();
    PCCERT_CONTEXT first = certificates.front().GetCertContext(true);
    return CBlob(first->pbCertEncoded, first->cbCertEncoded);
}

CBlob StoredCtls(const std::vector<Crypto::CCtl>& ctls)
{
    CBlob bytes;
    if (!ctls.empty())
        CUtils::SaveCtlsAsSST(ctls, bytes);
    return bytes;
}

void ReadStoredCtls(const CBlob& stored, std::vector<Crypto::CCtl>& ctls)
{
    std::vector<Crypto::CCtl> lists;
    if (!stored.empty())
        CUtils::LoadCtlsFromSST(stored, lists);
    try {
        if (RefreshHook() && !lists.empty())
            RefreshHook()();
        CUtils::UpdateCtlsFromCAStore(lists, ctls);
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        ctls.swap(lists);
    }
}

} // namespace Tavi::TaviProfile
