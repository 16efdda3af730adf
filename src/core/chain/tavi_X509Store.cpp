// CX509Store: OpenSSL verification against the user's CryptoAPI stores.
#include "core/chain/tavi_X509Store.h"

#include "core/base/tavi_OpenSSLErrors.h"
#include "core/base/tavi_date.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CertPolicies.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/utils/tavi_utils.h"
#include "platform/capi/cert_compare.h"
#include "platform/capi/cert_extension.h"
#include "platform/capi/store_api.h"
#include "platform/openssl/ossl_ptr.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <mutex>

TAVI_SOURCE_FILE("src/crypto/tavi_OpenSSLTypes")

namespace Tavi::Crypto {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr int kNoStatusMap = 444;
constexpr int kVerifyFailed = 133;
constexpr DWORD kInvalidHandleState = 1609; // ERROR_INVALID_HANDLE_STATE: a holder without its object

using X509Ptr = velmora::ossl::X509Ptr;
using CrlPtr = velmora::ossl::X509CrlPtr;
using CtxPtr = velmora::ossl::X509StoreCtxPtr;

X509Ptr ToX509(const unsigned char* der, size_t size)
{
    return X509Ptr(d2i_X509(nullptr, &der, static_cast<long>(size)));
}

CBlob Der(X509* x)
{
    const int length = i2d_X509(x, nullptr);
    if (length <= 0) {
        return CBlob();
    }
    CBlob out(static_cast<size_t>(length));
    unsigned char* p = out.GetData();
    i2d_X509(x, &p);
    return out;
}

[[noreturn]] void ThrowOpenSSL()
{
    TAVI_THROW(CX509Store, CErrorIdSpec(GetOpenSSLErrorText(), 4));
}

// The two stores a lookup searches, opened on the first search and closed with the lookup.
struct LookupStores {
    HCERTSTORE root = nullptr;
    HCERTSTORE ca = nullptr;
    LookupStores() = default;
    LookupStores(const LookupStores&) = delete;
    LookupStores& operator=(const LookupStores&) = delete;
    ~LookupStores()
    {
        if (root != nullptr) {
            CertCloseStore(root, 0);
        }
        if (ca != nullptr) {
            CertCloseStore(ca, 0);
        }
    }
    void Open()
    {
        const DWORD flags = CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG;
        if (root == nullptr) {
            root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, flags, L"Root");
        }
        if (ca == nullptr) {
            ca = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0, flags, L"CA");
        }
        if (root == nullptr || ca == nullptr) {
            TAVI_THROW(CX509Store, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
        }
    }
};

void LogWarning(int line, const std::exception& e)
{
    LogException(s_szTaviSourceFile, line, GetLogger(), LOG_WARN, e);
}

} // namespace

// ---- Store ---------------------------------------------------------------------------------------------

CX509Store::CX509Store() = default;

CX509Store::~CX509Store()
{
    Clear();
}

void CX509Store::Clear()
{
    X509_STORE_free(m_store);
    m_store = nullptr;
}

void CX509Store::Init(unsigned long flags)
{
    Clear();
    m_store = X509_STORE_new();
    if (m_store == nullptr) {
        ThrowOpenSSL();
    }
    X509_STORE_set_flags(m_store, flags);
}

X509_STORE* CX509Store::Attach(X509_STORE* store)
{
    X509_STORE* previous = m_store;
    m_store = store;
    return previous;
}

X509_LOOKUP* CX509Store::AddLookup(X509_LOOKUP_METHOD* method)
{
    if (method == nullptr) {
        TAVI_THROW(CX509Store, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
    }
    if (m_store == nullptr) {
        TAVI_THROW(CX509Store, CErrorIdSpec(static_cast<int>(kInvalidHandleState), 2));
    }
    X509_LOOKUP* lookup = X509_STORE_add_lookup(m_store, method);
    if (lookup == nullptr) {
        ThrowOpenSSL();
    }
    return lookup;
}

void CX509Store::InitContext(X509_STORE_CTX* ctx, X509* certificate, STACK_OF(X509)* untrusted, STACK_OF(X509_CRL)* crls,
                             const CDateTime* time, unsigned long flags, StatusMap* statuses)
{
    if (ctx == nullptr) {
        TAVI_THROW(CX509Store, CErrorIdSpec(kNoStatusMap, 0));
    }
    X509_STORE_CTX_cleanup(ctx);
    if (X509_STORE_CTX_init(ctx, m_store, certificate, untrusted) != 1) {
        ThrowOpenSSL();
    }
    if (crls != nullptr) {
        X509_STORE_CTX_set0_crls(ctx, crls);
    }
    if (time != nullptr) {
        X509_STORE_CTX_set_time(ctx, 0, static_cast<time_t>(time->GetTimeT()));
    }
    if (flags != 0) {
        X509_STORE_CTX_set_flags(ctx, flags);
    }
    if (statuses != nullptr) {
        X509_STORE_CTX_set_ex_data(ctx, 0, statuses);
        X509_STORE_CTX_set_verify_cb(ctx, &CX509Store::VerifyCallback);
    }
}

DWORD CX509Store::MapVerifyError(int code)
{
    switch (code) {
    case X509_V_OK:
        return 0;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
        return CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return CERT_TRUST_IS_NOT_TIME_NESTED;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_CERT_REVOKED:
        return CERT_TRUST_IS_REVOKED;
    case X509_V_ERR_PERMITTED_VIOLATION:
        return CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT;
    case X509_V_ERR_EXCLUDED_VIOLATION:
        return CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT;
    case X509_V_ERR_SUBTREE_MINMAX:
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
                L"Minimum and maximum values of name constraints is not supported");
        return CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT;
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
        return CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT;
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
    case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
        return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
    // The state of a CRL says nothing about the root: the revocation status is unknown.
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_CRL_PATH_VALIDATION_ERROR:
        return CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    // A purpose the certificate does not serve is a usage problem.
    case X509_V_ERR_INVALID_PURPOSE:
        return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    default: {
        wchar_t text[64];
        std::swprintf(text, 64, L"Unhandled cert status: 0x%x", static_cast<unsigned>(code));
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, text);
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    }
    }
}

int CX509Store::VerifyCallback(int ok, X509_STORE_CTX* ctx)
{
    try {
        const int error = X509_STORE_CTX_get_error(ctx);
        // Only failures are recorded, at the certificate they concern: the context keeps its
        // last error on the calls for accepted certificates.
        if (ok != 0 || error == X509_V_ERR_SUBJECT_ISSUER_MISMATCH) {
            return ok;
        }
        auto* statuses = static_cast<StatusMap*>(X509_STORE_CTX_get_ex_data(ctx, 0));
        if (statuses == nullptr) {
            TAVI_THROW(CX509Store, CErrorIdSpec(kNoStatusMap, 0));
        }
        X509* current = X509_STORE_CTX_get_current_cert(ctx);
        if (current == nullptr) {
            return 1;
        }
        // A self-signed trust anchor has no issuer to revoke it: a missing CRL means nothing there.
        if (error == X509_V_ERR_UNABLE_TO_GET_CRL && X509_check_issued(current, current) == X509_V_OK) {
            return 1;
        }
        CERT_TRUST_STATUS& status = (*statuses)[Der(current)];
        status.dwErrorStatus |= MapVerifyError(error);
        // Offline only when no CRL at all could be had for this certificate.
        if (error == X509_V_ERR_UNABLE_TO_GET_CRL) {
            status.dwErrorStatus |= CERT_TRUST_IS_OFFLINE_REVOCATION;
        }
        return 1;
    } catch (const std::exception& e) {
        LogWarning(__LINE__, e);
    } catch (...) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"Unknown exception catched");
    }
    return 0;
}

// ---- Lookup ----------------------------------------------------------------------------------------------

X509_LOOKUP_METHOD* CX509Store::CCryptoAPILookup::GetLookupMethod()
{
    static X509_LOOKUP_METHOD* method = [] {
        X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("Looking certificates & CRLs in CryptoAPI stores");
        X509_LOOKUP_meth_set_new_item(m, &CCryptoAPILookup::NewItem);
        X509_LOOKUP_meth_set_free(m, &CCryptoAPILookup::FreeItem);
        X509_LOOKUP_meth_set_get_by_subject(m, &CCryptoAPILookup::GetBySubject);
        return m;
    }();
    return method;
}

int CX509Store::CCryptoAPILookup::NewItem(X509_LOOKUP* lookup)
{
    try {
        X509_LOOKUP_set_method_data(lookup, reinterpret_cast<char*>(new LookupStores()));
        return 1;
    } catch (const std::exception& e) {
        LogWarning(__LINE__, e);
    }
    return 0;
}

void CX509Store::CCryptoAPILookup::FreeItem(X509_LOOKUP* lookup)
{
    delete reinterpret_cast<LookupStores*>(X509_LOOKUP_get_method_data(lookup));
    X509_LOOKUP_set_method_data(lookup, nullptr);
}

int CX509Store::CCryptoAPILookup::GetBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                                              X509_OBJECT* result)
{
    try {
        auto* stores = reinterpret_cast<LookupStores*>(X509_LOOKUP_get_method_data(lookup));
        if (stores == nullptr) {
            TAVI_THROW(CX509Store, CErrorIdSpec(static_cast<int>(kInvalidHandleState), 2));
        }
        stores->Open();
        unsigned char* der = nullptr;
        const int length = i2d_X509_NAME(name, &der);
        if (length <= 0) {
            ThrowOpenSSL();
        }
        CERT_NAME_BLOB blob{static_cast<DWORD>(length), der};
        X509_STORE* target = X509_LOOKUP_get_store(lookup);
        bool found = false;
        if (type == X509_LU_X509) {
            // Only trust anchors come from here: intermediate certificates never do.
            PCCERT_CONTEXT c = nullptr;
            while ((c = CertFindCertificateInStore(stores->root, kEncoding, 0, CERT_FIND_SUBJECT_NAME, &blob, c)) != nullptr) {
                X509Ptr x = ToX509(c->pbCertEncoded, c->cbCertEncoded);
                if (x) {
                    X509_STORE_add_cert(target, x.get()); // the store keeps its own reference
                    found = true;
                }
            }
        } else if (type == X509_LU_CRL) {
            PCCRL_CONTEXT c = nullptr;
            while ((c = CertEnumCRLsInStore(stores->ca, c)) != nullptr) {
                if (!CertCompareCertificateName(kEncoding, &c->pCrlInfo->Issuer, &blob)) {
                    continue;
                }
                const unsigned char* p = c->pbCrlEncoded;
                CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(c->cbCrlEncoded)));
                if (crl) {
                    X509_STORE_add_crl(target, crl.get());
                    found = true;
                }
            }
        } else {
            OPENSSL_free(der);
            wchar_t text[64];
            std::swprintf(text, 64, L"Unhandled type: 0x%x", static_cast<unsigned>(type));
            LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, text);
            TAVI_THROW(CX509Store, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
        }
        OPENSSL_free(der);
        if (!found) {
            return 0;
        }
        // The answer is the store's own object: the caller takes its reference from it, so the
        // result holds none of its own and nothing converted here is left behind.
        X509_OBJECT* kept = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(target), type, name);
        if (kept == nullptr) {
            return 0;
        }
        if (type == X509_LU_X509) {
            X509* x = X509_OBJECT_get0_X509(kept);
            X509_OBJECT_set1_X509(result, x);
            X509_free(x);
        } else {
            X509_CRL* crl = X509_OBJECT_get0_X509_CRL(kept);
            X509_OBJECT_set1_X509_CRL(result, crl);
            X509_CRL_free(crl);
        }
        return 1;
    } catch (const std::exception& e) {
        LogWarning(__LINE__, e);
    } catch (...) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"Unknown exception catched");
    }
    return -1;
}

// ---- Verification ------------------------------------------------------------------------------------------

namespace {

// The certificate lacks one of the wanted OIDs.
bool Lacks(const std::vector<std::string>& have, const std::vector<std::string>& wanted)
{
    return std::any_of(wanted.begin(), wanted.end(),
                       [&have](const std::string& oid) { return std::find(have.begin(), have.end(), oid) == have.end(); });
}

// Whether the certificate names no enhanced key usage at all (extension or property): any usage.
bool AllowsAnyUsage(const CCertificate& certificate)
{
    DWORD size = 0;
    PCCERT_CONTEXT context = certificate.GetCertContext(true);
    if (!CertGetEnhancedKeyUsage(context, 0, nullptr, &size)) {
        return false;
    }
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data());
    return CertGetEnhancedKeyUsage(context, 0, usage, &size) && usage->cUsageIdentifier == 0 &&
           GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
}

} // namespace

int CX509Store::Verify(const CBlob& certificate, std::vector<CBlob>* chainOut, CCertificateChain* chain, DWORD flags,
                       DWORD timeoutMs, const CDateTime* time, const std::vector<std::string>* usages,
                       const std::vector<std::string>* policies)
{
    if (m_store == nullptr) {
        TAVI_THROW(CX509Store, CErrorIdSpec(static_cast<int>(kInvalidHandleState), 2));
    }
    if ((flags & ~kAllowedFlags) != 0) {
        TAVI_THROW(CX509Store, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
    }
    const bool cacheOnly = (flags & X509STORE_VERIFY_CACHE_ONLY) != 0;
    const bool shared = (flags & X509STORE_VERIFY_SHARED_TIMEOUT) != 0;
    if (!cacheOnly && timeoutMs == 0) {
        timeoutMs = shared ? 20000 : 15000;
    }
    const bool revocation = (flags & X509STORE_VERIFY_REVOCATION) != 0;
    const unsigned long crlFlags =
        !revocation ? 0
                    : X509_V_FLAG_CRL_CHECK | ((flags & X509STORE_VERIFY_REVOCATION_CHAIN) != 0 ? X509_V_FLAG_CRL_CHECK_ALL : 0);
    const bool downloads = revocation && !cacheOnly && timeoutMs != 0;
    const unsigned long firstFlags = downloads ? 0 : crlFlags;

    CtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx) {
        ThrowOpenSSL();
    }
    TAVI_TRY
    {
        X509Ptr subject = ToX509(certificate.GetData(), certificate.size());
        if (!subject) {
            ThrowOpenSSL();
        }
        StatusMap statuses;
        std::vector<X509Ptr> untrustedCerts;
        std::vector<CrlPtr> crls;
        std::vector<CBlob> ownChain;
        std::vector<CBlob>& chainList = chainOut != nullptr ? *chainOut : ownChain;
        int code = X509_V_OK;

        auto pass = [&](unsigned long passFlags, bool withCrls) {
            STACK_OF(X509)* untrusted = nullptr;
            if (!untrustedCerts.empty()) {
                untrusted = sk_X509_new_null();
                for (const X509Ptr& x : untrustedCerts) {
                    sk_X509_push(untrusted, x.get());
                }
            }
            STACK_OF(X509_CRL)* crlStack = nullptr;
            if (withCrls && !crls.empty()) {
                crlStack = sk_X509_CRL_new_null();
                for (const CrlPtr& c : crls) {
                    sk_X509_CRL_push(crlStack, c.get());
                }
            }
            struct StackFree {
                STACK_OF(X509) * certs;
                STACK_OF(X509_CRL) * crls;
                ~StackFree()
                {
                    sk_X509_free(certs);
                    sk_X509_CRL_free(crls);
                }
            } stacks{untrusted, crlStack};
            InitContext(ctx.get(), subject.get(), untrusted, crlStack, time, passFlags, chain != nullptr ? &statuses : nullptr);
            if (X509_verify_cert(ctx.get()) < 0) {
                ThrowOpenSSL();
            }
            code = X509_STORE_CTX_get_error(ctx.get());
            wchar_t text[256];
            std::swprintf(text, 256, L"Certificate verify result: %s (0x%x)",
                          ToWide(std::string(X509_verify_cert_error_string(code))).c_str(), static_cast<unsigned>(code));
            LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_DEBUG, text);
            chainList.clear();
            STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
            for (int i = 0; built != nullptr && i < sk_X509_num(built); ++i) {
                chainList.push_back(Der(sk_X509_value(built, i)));
            }
            X509_STORE_CTX_cleanup(ctx.get());
        };

        pass(firstFlags, false);

        // Chain completion: the chain engine supplies the issuers OpenSSL lacked.
        if (timeoutMs != 0 && !chainList.empty()) {
            try {
                const CBlob& topDer = chainList.back();
                CCertificate top(CertCreateCertificateContext(kEncoding, topDer.GetData(), static_cast<DWORD>(topDer.size())),
                                 FALSE);
                if (!top.IsRootCertificate()) {
                    CERT_CHAIN_PARA parameters{};
                    parameters.cbSize = sizeof(parameters);
                    parameters.dwUrlRetrievalTimeout = timeoutMs;
                    CCertificateChain completion;
                    completion.BuildChain(top.GetCertContextRaw(), &parameters, CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE,
                                          nullptr, nullptr, nullptr);
                    completion.Refresh();
                    std::vector<CCertificate> issuers;
                    completion.GetCertificates(issuers, -1, false);
                    for (const CCertificate& issuer : issuers) {
                        PCCERT_CONTEXT c = issuer.GetCertContextRaw();
                        if (X509Ptr x = ToX509(c->pbCertEncoded, c->cbCertEncoded)) {
                            untrustedCerts.push_back(std::move(x));
                        }
                    }
                    statuses.clear();
                    pass(firstFlags, false);
                }
            } catch (const std::exception& e) {
                LogWarning(__LINE__, e);
            } catch (...) {
                LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"Unknown exception catched");
            }
        }

        // A self-signed certificate the user trusts in "Root".
        if (code == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
            HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEncoding, 0,
                                            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"Root");
            if (root != nullptr) {
                CCertificate self(CertCreateCertificateContext(kEncoding, certificate.GetData(),
                                                               static_cast<DWORD>(certificate.size())),
                                  FALSE);
                PCCERT_CONTEXT found =
                    CertFindCertificateInStore(root, kEncoding, 0, CERT_FIND_EXISTING, self.GetCertContext(true), nullptr);
                if (found != nullptr) {
                    CertFreeCertificateContext(found);
                    code = X509_V_OK;
                }
                CertCloseStore(root, 0);
            }
        }

        if (revocation) {
            statuses.clear();
            DWORD budget = timeoutMs;
            for (size_t i = 0; downloads && i + 1 < chainList.size(); ++i) {
                CCertificate subjectCert(CertCreateCertificateContext(kEncoding, chainList[i].GetData(),
                                                                      static_cast<DWORD>(chainList[i].size())),
                                         FALSE);
                if (!shared) {
                    budget = timeoutMs; // every certificate gets the whole time-out
                }
                int index = 0;
                while (index >= 0 && budget != 0) {
                    const int given = index;
                    CBlob bytes;
                    try {
                        CUtils::DownloadCrlByDistributionPoints(bytes, subjectCert, nullptr, &budget, &index);
                    } catch (const std::exception& e) {
                        LogWarning(__LINE__, e);
                        bytes.clear();
                    }
                    if (bytes.size() != 0) {
                        const unsigned char* p = bytes.GetData();
                        CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size())));
                        if (!crl) {
                            LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"A downloaded CRL does not decode");
                        } else if (std::none_of(crls.begin(), crls.end(), [&crl](const CrlPtr& c) {
                                       return X509_NAME_cmp(X509_CRL_get_issuer(c.get()), X509_CRL_get_issuer(crl.get())) == 0;
                                   })) {
                            crls.push_back(std::move(crl));
                            break;
                        }
                    } else if (index == given) {
                        break; // nothing delivered and no address left behind: no point in trying again
                    }
                    if (index >= 0) {
                        ++index;
                    }
                }
            }
            pass(crlFlags, true);
        }

        if (chain != nullptr) {
            CCertChainElements elements;
            CERT_TRUST_STATUS total{0, 0};
            for (size_t i = 0; i < chainList.size(); ++i) {
                auto found = statuses.find(chainList[i]);
                CERT_TRUST_STATUS status = found != statuses.end() ? found->second : CERT_TRUST_STATUS{0, 0};
                CCertificate member(CertCreateCertificateContext(kEncoding, chainList[i].GetData(),
                                                                 static_cast<DWORD>(chainList[i].size())),
                                    FALSE);
                CCertChainElement element;
                element.SetCertificate(member);
                if (i == 0 && usages != nullptr && (status.dwErrorStatus & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) == 0 &&
                    !AllowsAnyUsage(member)) {
                    std::vector<std::string> have;
                    member.GetEnhancedKeyUsage(have, false);
                    if (Lacks(have, *usages)) {
                        status.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
                    }
                }
                if (i == 0 && policies != nullptr && (status.dwErrorStatus & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) == 0) {
                    std::vector<std::string> have;
                    CCertificatePolicies certificatePolicies;
                    if (member.GetCertificatePolicies(certificatePolicies)) {
                        certificatePolicies.GetPolicyIds(have, false);
                    }
                    if (Lacks(have, *policies)) {
                        status.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
                    }
                }
                element.SetTrustStatus(status);
                elements.push_back(element);
                total.dwErrorStatus |= status.dwErrorStatus;
                total.dwInfoStatus |= status.dwInfoStatus;
            }
            CCertSimpleChain simple;
            simple.SetElements(elements);
            simple.SetTrustStatus(total);
            chain->Clear();
            chain->AddSimpleChain(simple);
            chain->SetTrustStatus(total);
            chain->CreateChainContext();
        }
        return code;
    }
    TAVI_CATCH_WRAP(CX509Store, kVerifyFailed, std::wstring())
}

} // namespace Tavi::Crypto
