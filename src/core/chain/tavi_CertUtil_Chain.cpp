// CCertUtil: the chain check of certificates, the certificate lists of signed messages and the
// search of an issuer path by hand.
#include "core/crypto/tavi_CertUtil.h"

#include "core/base/tavi_date.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/chain/tavi_CertificateChain.h"
#include "core/chain/tavi_X509Store.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_Engine.h"
#include "core/crypto/tavi_ExtKeyUsage.h"
#include "core/crypto/tavi_KeyId.h"
#include "core/store/tavi_CertificateStore.h"
#include "platform/capi/cert_compare.h"
#include "platform/capi/signed_content.h"
#include "platform/capi/store_api.h"

#include <cstring>

TAVI_SOURCE_FILE("src/crypto/tavi_Certificate")

namespace Tavi::Crypto {

namespace {

constexpr int kChainCheckFailed = 134;
constexpr int kChainReadFailed = 294;
constexpr int kEmptyCertificate = 131;
constexpr int kUnknownListType = 32000;
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD kOpenSSLKindBit = 0x2;

bool IsSelfIssued(const CCertificate& certificate)
{
    const CERT_INFO* info = certificate.GetCertContext(true)->pCertInfo;
    return CertCompareCertificateName(kEncoding, &info->Issuer, &info->Subject) != FALSE;
}

// The key identifier of the first extension with this OID that decodes (failures are logged).
template <class KeyId>
bool ReadKeyId(const CCertificate& certificate, const char* oid, CBlob& keyId)
{
    const CERT_INFO* info = certificate.GetCertContext(true)->pCertInfo;
    for (DWORD i = 0; i < info->cExtension; ++i) {
        const CERT_EXTENSION& extension = info->rgExtension[i];
        if (std::strcmp(extension.pszObjId, oid) != 0) {
            continue;
        }
        try {
            KeyId decoded;
            decoded.Decode(CBlob(extension.Value.pbData, extension.Value.cbData));
            keyId = decoded.GetKeyId().GetBlob();
            return true;
        } catch (const std::exception& e) {
            LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        }
    }
    return false;
}

bool SamePathMember(const CCertificate& a, const CCertificate& b)
{
    return CertCompareCertificate(kEncoding, a.GetCertContext(true)->pCertInfo, b.GetCertContext(true)->pCertInfo) != FALSE;
}

} // namespace

DWORD CCertUtil::VerifyCertificateChain(CCertificateChain* chain, std::vector<CCertificate>* certificates,
                                        CCertificate& certificate, const CProvInfos* /*providers*/,
                                        const wchar_t* /*pkcs11Folder*/, DWORD urlTimeoutMs, bool checkRevocation,
                                        HCERTSTORE additionalStore, const CDateTime* time,
                                        const std::vector<std::string>* usages,
                                        const std::vector<std::string>* policies, bool revocationOfWholeChain)
{
    TAVI_TRY
    {
        // A certificate of an OpenSSL or token engine is verified by OpenSSL against the stores.
        RCIPtr<CEngine>& engine = certificate.GetEngine();
        if (!engine.IsNull() && (engine->GetProvInfo().m_dwKind & kOpenSSLKindBit) != 0) {
            const PCCERT_CONTEXT context = certificate.GetCertContext(true);
            CX509Store store;
            store.Init(X509_V_FLAG_CHECK_SS_SIGNATURE);
            store.AddLookup(CX509Store::CCryptoAPILookup::GetLookupMethod());
            DWORD flags = urlTimeoutMs != 0 ? CX509Store::X509STORE_VERIFY_SHARED_TIMEOUT : CX509Store::X509STORE_VERIFY_CACHE_ONLY;
            if (checkRevocation) {
                flags |= CX509Store::X509STORE_VERIFY_REVOCATION;
            }
            std::vector<CBlob> list;
            const int code = store.Verify(CBlob(context->pbCertEncoded, context->cbCertEncoded),
                                          certificates != nullptr ? &list : nullptr, chain, flags, urlTimeoutMs, time,
                                          usages, policies);
            if (certificates != nullptr) {
                certificates->clear();
                for (const CBlob& der : list) {
                    certificates->emplace_back(
                        CertCreateCertificateContext(kEncoding, der.GetData(), static_cast<DWORD>(der.size())), FALSE);
                }
            }
            return chain != nullptr ? chain->GetTrustStatus().dwErrorStatus : CX509Store::MapVerifyError(code);
        }
        CCertExtentedKeyUsage usageList;
        CCertExtentedKeyUsage policyList;
        CERT_CHAIN_PARA parameters{};
        parameters.cbSize = sizeof(parameters);
        parameters.dwUrlRetrievalTimeout = urlTimeoutMs;
        if (usages != nullptr) {
            usageList.insert(usageList.end(), usages->begin(), usages->end());
            usageList.BuildView();
            parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
            parameters.RequestedUsage.Usage = usageList.GetEnhKeyUsageRef();
        }
        if (policies != nullptr) {
            policyList.insert(policyList.end(), policies->begin(), policies->end());
            policyList.BuildView();
            parameters.RequestedIssuancePolicy.dwType = USAGE_MATCH_TYPE_AND;
            parameters.RequestedIssuancePolicy.Usage = policyList.GetEnhKeyUsageRef();
        }
        DWORD flags = CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE;
        if (checkRevocation) {
            flags |= revocationOfWholeChain ? CERT_CHAIN_REVOCATION_CHECK_CHAIN : CERT_CHAIN_REVOCATION_CHECK_END_CERT;
            flags |= urlTimeoutMs != 0 ? CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT : CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;
        }
        FILETIME at{};
        LPFILETIME atPointer = nullptr;
        if (time != nullptr) {
            const std::uint64_t count = time->ToUInt64();
            at.dwLowDateTime = static_cast<DWORD>(count);
            at.dwHighDateTime = static_cast<DWORD>(count >> 32);
            atPointer = at.dwHighDateTime != 0 ? &at : nullptr;
        }

        CCertificateChain built;
        try {
            built.BuildChain(certificate.GetCertContextRaw(), &parameters, flags, additionalStore, atPointer, nullptr);
        } catch (const std::exception& e) {
            WrapAndRethrow<CCertUtil>(s_szTaviSourceFile, __LINE__, e, CErrorIdSpec(GetOriginalErrorCode(e), 2));
        }
        PCCERT_CHAIN_CONTEXT context = built.GetChainContextRaw();
        if (context == nullptr) {
            TAVI_THROW(CCertUtil, CErrorIdSpec(kChainCheckFailed, 0));
        }
        TAVI_TRY
        {
            if (certificates != nullptr) {
                if (context->cChain == 0 || context->rgpChain[0]->cElement == 0) {
                    TAVI_THROW(CCertUtil, CErrorIdSpec(kChainCheckFailed, 0));
                }
                certificates->clear();
                const CERT_SIMPLE_CHAIN* simple = context->rgpChain[0];
                for (DWORD i = 0; i < simple->cElement; ++i) {
                    certificates->emplace_back(simple->rgpElement[i]->pCertContext, TRUE);
                }
            }
            const DWORD status = context->TrustStatus.dwErrorStatus;
            if (chain != nullptr) {
                CertFreeCertificateChain(chain->Attach(built.Detach()));
                chain->Refresh();
            }
            return status;
        }
        TAVI_CATCH_WRAP(CCertUtil, kChainReadFailed, std::wstring())
    }
    TAVI_CATCH_WRAP(CCertUtil, kChainCheckFailed, std::wstring())
}

DWORD CCertUtil::GetChainCertificates(std::vector<CCertificate>& out, CCertificate& certificate,
                                      const CProvInfos* providers, const wchar_t* pkcs11Folder, DWORD urlTimeoutMs,
                                      bool checkRevocation, HCERTSTORE additionalStore)
{
    return VerifyCertificateChain(nullptr, &out, certificate, providers, pkcs11Folder, urlTimeoutMs, checkRevocation,
                                  additionalStore, nullptr, nullptr, nullptr, true);
}

size_t CCertUtil::GetCertificateList(std::vector<CCertificate>& out, CCertificate& certificate, int listType,
                                     const CProvInfos* providers, const wchar_t* pkcs11Folder)
{
    if (certificate.GetCertContextRaw() == nullptr) {
        TAVI_THROW(CCertUtil, CErrorIdSpec(kEmptyCertificate, 0));
    }
    out.clear();
    switch (listType) {
    case CERTIFICATE_LIST_NO_ITEMS:
        break;
    case CERTIFICATE_LIST_END_ENTITY:
        out.push_back(certificate);
        break;
    case CERTIFICATE_LIST_CHAIN_EXCEPT_ROOT:
    case CERTIFICATE_LIST_WHOLE_CHAIN:
        GetChainCertificates(out, certificate, providers, pkcs11Folder, 50, false, nullptr);
        // Only a root is left out: a chain that ends below one keeps its top, so that a signature
        // never goes without its signer's certificate.
        if (listType == CERTIFICATE_LIST_CHAIN_EXCEPT_ROOT && !out.empty() && IsSelfIssued(out.back())) {
            out.pop_back();
        }
        break;
    default:
        TAVI_THROW(CCertUtil, CErrorIdSpec(kUnknownListType, 0));
    }
    return out.size();
}

DWORD CCertUtil::FindIssuerPath(CCertificate& certificate, std::vector<CCertificate>& path, CCertificateStore& rootStore,
                                CCertificateStore& intermediateStore)
{
    if (certificate.GetCertContextRaw() == nullptr) {
        TAVI_THROW(CCertUtil, CErrorIdSpec(kEmptyCertificate, 0));
    }
    struct Record {
        std::vector<CCertificate> list;
        DWORD status = 0;
    };
    const CERT_INFO* info = certificate.GetCertContext(true)->pCertInfo;
    CBlob authorityKeyId;
    const bool hasAuthorityKeyId = ReadKeyId<CCertAuthorityKeyId2>(certificate, "2.5.29.35", authorityKeyId);

    std::vector<Record> candidates;
    for (CCertificateStore* store : {&rootStore, &intermediateStore}) {
        const bool rootLabel = store == &rootStore;
        std::vector<CCertificate> found;
        store->FindCertificates(found, CERT_FIND_SUBJECT_NAME, &info->Issuer, 0, kEncoding);
        for (CCertificate& candidate : found) {
            if (IsSelfIssued(candidate) != rootLabel) {
                continue;
            }
            Record record;
            record.list.push_back(candidate);
            CBlob subjectKeyId;
            const bool keysDiffer = hasAuthorityKeyId &&
                                    ReadKeyId<CCertSubjectKeyId>(candidate, "2.5.29.14", subjectKeyId) &&
                                    !(subjectKeyId == authorityKeyId);
            if (!keysDiffer) {
                const PCCERT_CONTEXT context = certificate.GetCertContext(true);
                if (CryptVerifyCertificateSignature(0, kEncoding, context->pbCertEncoded, context->cbCertEncoded,
                                                    &candidate.GetCertContext(true)->pCertInfo->SubjectPublicKeyInfo)) {
                    record.status |= 0x2;
                }
            }
            candidates.push_back(std::move(record));
        }
    }
    if (candidates.empty()) {
        candidates.emplace_back();
    }

    const bool selfSigned = IsSelfIssued(certificate);
    const bool timeValid = CertVerifyTimeValidity(nullptr, info) == 0;
    std::vector<Record> results;
    for (Record& candidate : candidates) {
        Record result;
        result.list = path;
        result.list.push_back(certificate);
        DWORD issuerStatus = 0;
        if (candidate.list.empty()) {
            issuerStatus = selfSigned ? CERT_TRUST_IS_UNTRUSTED_ROOT : CERT_TRUST_IS_PARTIAL_CHAIN;
        } else if (!selfSigned) {
            CCertificate& issuer = candidate.list.front();
            bool cyclic = false;
            for (const CCertificate& below : path) {
                cyclic = cyclic || SamePathMember(below, issuer);
            }
            issuerStatus = cyclic ? CERT_TRUST_IS_CYCLIC : FindIssuerPath(issuer, result.list, rootStore, intermediateStore);
        }
        if (!timeValid) {
            result.status = CERT_TRUST_IS_NOT_TIME_VALID;
        } else if (candidate.list.empty() || (candidate.status & 0x2) != 0) {
            result.status = issuerStatus;
        } else {
            result.status = CERT_TRUST_IS_NOT_SIGNATURE_VALID;
        }
        results.push_back(std::move(result));
    }

    auto score = [](const Record& record) {
        long value = record.list.size() <= 100 ? -static_cast<long>(record.list.size()) : -99;
        if (record.status != 0) {
            value += (record.status & CERT_TRUST_IS_PARTIAL_CHAIN) != 0 ? 100 : 200;
        }
        return value;
    };
    const Record* best = &results.front();
    for (const Record& record : results) {
        if (score(record) < score(*best)) {
            best = &record;
        }
    }
    path = best->list;
    return best->status;
}

} // namespace Tavi::Crypto
