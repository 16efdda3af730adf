// CCertUtil's search utilities: listing and finding certificates in a store given as a handle,
// finding a certificate in the user's personal and address-book stores, binding engines to lists
// of certificates or CRLs (one engine per signature algorithm), finding a certificate in a list
// by issuer and serial number, and turning encoded certificates into certificate objects.
#include "core/crypto/tavi_CertUtil.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CRL.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_Engine.h"
#include "core/store/tavi_CertificateStore.h"
#include "core/utils/tavi_utils.h"
#include "platform/win/winerror.h"

#include <map>

TAVI_SOURCE_FILE("..\\src\\crypto\\tavi_Certificate")

namespace Tavi::Crypto {

namespace {
constexpr int kFindWrap = 290;
constexpr int kEnumWrap = 296;
constexpr int kCertInfoWrap = 417;
constexpr int kNoProviders = 444;
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

void RequireStore(HCERTSTORE store)
{
    if (store == nullptr) {
        TAVI_THROW(CCertUtil, CErrorIdSpec(ERROR_INVALID_PARAMETER, 2));
    }
}

// Runs an item's engine creation; a failure is logged and, unless errors are ignored, the very
// exception caught goes on.
template <class Create>
void CreateOne(Create create, bool ignoreErrors)
{
    try {
        create();
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), 30000, e);
        if (!ignoreErrors) {
            throw;
        }
    } catch (...) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), 30000, L"Unknown exception catched");
        if (!ignoreErrors) {
            throw;
        }
    }
}

template <class Item>
void CreateEnginesOf(std::vector<Item>& list, const CProvInfos* providers, const wchar_t* pkcs11Folder,
                     bool ignoreErrors)
{
    if (list.empty()) {
        return;
    }
    if (list.size() == 1) {
        CreateOne([&] { list.front().CreateEngine(RCIPtr<CEngine>(), providers, pkcs11Folder); }, ignoreErrors);
        return;
    }
    if (providers == nullptr) {
        TAVI_THROW(CCertUtil, CErrorIdSpec(kNoProviders, 0));
    }
    std::map<ALG_ID, RCIPtr<CEngine>> cache;
    for (Item& item : list) {
        const ALG_ID alg = static_cast<ALG_ID>(CUtils::OIDToAlgId(item.GetSignatureAlgorithmOid().c_str()));
        const auto cached = cache.find(alg);
        const RCIPtr<CEngine> candidate = cached != cache.end() ? cached->second : RCIPtr<CEngine>();
        // An algorithm whose engine could not be made is not tried again in this call.
        if (!(cached != cache.end() && cached->second.IsNull())) {
            CreateOne([&] { item.CreateEngine(candidate, providers, pkcs11Folder); }, ignoreErrors);
        }
        if (cached == cache.end() && alg != 0) {
            cache[alg] = item.GetEngine();
        }
    }
}

bool SameCertInfo(PCCERT_CONTEXT context, PCERT_INFO wanted)
{
    return CCertUtil::CompareCertInfo(kEncoding, wanted, context->pCertInfo) != FALSE;
}
} // namespace

void CCertUtil::EnumCertificatesInStore(HCERTSTORE store, std::vector<CCertificate>& out)
{
    TAVI_TRACE(L"EnumCertificatesInStore");
    TAVI_TRY
    {
        RequireStore(store);
        CCertificateStore own(store, TRUE, TRUE);
        own.EnumCertificates(out);
    }
    TAVI_CATCH_WRAP(CCertUtil, kEnumWrap, std::wstring())
}

void CCertUtil::FindCertificateInStore(HCERTSTORE store, DWORD encodingType, DWORD findFlags, DWORD findType,
                                       const void* findParameter, std::vector<CCertificate>& out)
{
    TAVI_TRACE(L"FindCertificateInStore");
    TAVI_TRY
    {
        RequireStore(store);
        CCertificateStore borrowed(store, FALSE, FALSE);
        borrowed.FindCertificates(out, findType, findParameter, findFlags, encodingType);
    }
    TAVI_CATCH_WRAP(CCertUtil, kFindWrap, std::wstring())
}

bool CCertUtil::FindCertificateInSystemStores(CCertificate& found, DWORD findType, const void* findParameter,
                                              DWORD findFlags, DWORD encodingType)
{
    TAVI_TRACE(L"FindCertificateInSystemStores");
    TAVI_TRY
    {
        CCertificateStore store(TRUE);
        for (const wchar_t* name : {L"MY", L"AddressBook"}) {
            store.OpenStore(CERT_STORE_PROV_SYSTEM_W, encodingType, 0,
                            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, name);
            std::vector<CCertificate> list;
            FindCertificateInStore(store.GetHandle(), encodingType, findFlags, findType, findParameter, list);
            if (!list.empty()) {
                found.Assign(list.front());
                return true;
            }
        }
        return false;
    }
    TAVI_CATCH_WRAP(CCertUtil, kFindWrap, std::wstring())
}

void CCertUtil::CreateEngines(std::vector<CCertificate>& list, const CProvInfos* providers, const wchar_t* pkcs11Folder,
                              bool ignoreErrors)
{
    CreateEnginesOf(list, providers, pkcs11Folder, ignoreErrors);
}

void CCertUtil::CreateEngines(std::vector<CCrl>& list, const CProvInfos* providers, const wchar_t* pkcs11Folder,
                              bool ignoreErrors)
{
    CreateEnginesOf(list, providers, pkcs11Folder, ignoreErrors);
}

std::vector<CCertificate>::iterator CCertUtil::FindCertificateByCertInfo(std::vector<CCertificate>& list,
                                                                         PCERT_INFO wanted)
{
    TAVI_TRY
    {
        if (wanted == nullptr) {
            TAVI_THROW(CCertUtil, CErrorIdSpec(131, 0), L"Invalid cert info");
        }
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (SameCertInfo(it->GetCertContext(true), wanted)) {
                return it;
            }
        }
        return list.end();
    }
    TAVI_CATCH_WRAP(CCertUtil, kCertInfoWrap, std::wstring())
}

std::vector<CBlob>::iterator CCertUtil::FindCertificateByCertInfo(std::vector<CBlob>& encoded, PCERT_INFO wanted)
{
    TAVI_TRY
    {
        if (wanted == nullptr) {
            TAVI_THROW(CCertUtil, CErrorIdSpec(131, 0), L"Invalid cert info");
        }
        for (auto it = encoded.begin(); it != encoded.end(); ++it) {
            CCertificate certificate;
            certificate.CreateCertificateContext(*it, kEncoding);
            if (SameCertInfo(certificate.GetCertContext(true), wanted)) {
                return it;
            }
        }
        return encoded.end();
    }
    TAVI_CATCH_WRAP(CCertUtil, kCertInfoWrap, std::wstring())
}

std::vector<CCertificate>& BlobsToCertificates(const std::vector<CBlob>& encoded, std::vector<CCertificate>& out)
{
    out.clear();
    for (const CBlob& blob : encoded) {
        CCertificate certificate;
        certificate.CreateCertificateContext(blob, kEncoding);
        out.push_back(certificate);
    }
    return out;
}

} // namespace Tavi::Crypto
