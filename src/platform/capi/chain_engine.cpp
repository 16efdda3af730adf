// CertGetCertificateChain over OpenSSL's X509_verify_cert.
//
// The verifier runs once to find the chain and, when revocation is checked, once more with the
// CRLs known locally and those fetched for the certificates that lacked one. Its callback records
// each error at the depth OpenSSL reports it and lets the verification go on, so every certificate
// gets its own bits: one revoked or expired certificate never marks its neighbours.
#include "platform/capi/chain_api.h"
#include "platform/capi/chain_context.h"
#include "platform/capi/chain_crl_fetch.h"

#include "platform/capi/cert_extension.h"
#include "platform/capi/store_api.h"
#include "platform/openssl/ossl_ptr.h"
#include "platform/win/lasterror.h"
#include "platform/win/platform_log.h"
#include "platform/win/winerror.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using velmora::ossl::X509CrlPtr;
using velmora::ossl::X509Ptr;
using velmora::ossl::X509StackPtr;
using velmora::ossl::X509StoreCtxPtr;
using velmora::ossl::X509StorePtr;
inline void CrlStackFree(STACK_OF(X509_CRL)* s) { sk_X509_CRL_pop_free(s, X509_CRL_free); }
using CrlStackPtr = velmora::ossl::Owned<STACK_OF(X509_CRL), CrlStackFree>;

struct StoreCloser {
    void operator()(void* s) const { CertCloseStore(s, 0); }
};
struct ContextFree {
    void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using StorePtr = std::unique_ptr<void, StoreCloser>;
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

constexpr DWORD kDefaultUrlTimeoutMs = 15000;
constexpr char kAnyExtendedKeyUsage[] = "2.5.29.37.0";
constexpr char kAnyPolicy[] = "2.5.29.32.0";

std::string Der(X509* x)
{
    int length = i2d_X509(x, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(length), '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    i2d_X509(x, &p);
    return out;
}

X509Ptr ToX509(PCCERT_CONTEXT context)
{
    const unsigned char* p = context->pbCertEncoded;
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded)));
}

bool IsSelfIssued(X509* x)
{
    return X509_check_issued(x, x) == X509_V_OK;
}

// The certificates and CRLs the verification may use, and the store contexts of the
// certificates (so that elements carry the stores' contexts with their properties).
struct Sources {
    X509StorePtr trusted{X509_STORE_new()};
    X509StackPtr untrusted{sk_X509_new_null()};
    std::vector<X509CrlPtr> crls;
    std::map<std::string, ContextPtr> contexts;

    void AddStore(HCERTSTORE store, bool trust)
    {
        if (store == nullptr) {
            return;
        }
        PCCERT_CONTEXT c = nullptr;
        while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
            X509Ptr x = ToX509(c);
            if (!x) {
                continue;
            }
            std::string der(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
            if (contexts.find(der) == contexts.end()) {
                contexts.emplace(der, ContextPtr(CertDuplicateCertificateContext(c)));
            }
            if (trust) {
                X509_STORE_add_cert(trusted.get(), x.get()); // takes its own reference
            } else if (sk_X509_push(untrusted.get(), x.get()) > 0) {
                x.release();
            }
        }
        PCCRL_CONTEXT crl = nullptr;
        while ((crl = CertEnumCRLsInStore(store, crl)) != nullptr) {
            const unsigned char* p = crl->pbCrlEncoded;
            X509CrlPtr decoded(d2i_X509_CRL(nullptr, &p, static_cast<long>(crl->cbCrlEncoded)));
            if (decoded) {
                crls.push_back(std::move(decoded));
            }
        }
    }

    bool HasCrlOf(X509_NAME* issuer) const
    {
        return std::any_of(crls.begin(), crls.end(),
                           [issuer](const X509CrlPtr& c) { return X509_NAME_cmp(X509_CRL_get_issuer(c.get()), issuer) == 0; });
    }
};

StorePtr OpenUserStore(const wchar_t* name)
{
    return StorePtr(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                  CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG,
                                  name));
}

// One run of the verifier.
struct Pass {
    std::vector<X509Ptr> chain;
    std::vector<std::pair<int, int>> errors; // (depth, OpenSSL error)
};

int RecordingCallback(int ok, X509_STORE_CTX* ctx) noexcept
{
    if (ok != 0) {
        return 1;
    }
    auto* pass = static_cast<Pass*>(X509_STORE_CTX_get_app_data(ctx));
    if (pass == nullptr) {
        return 0;
    }
    try {
        pass->errors.emplace_back(X509_STORE_CTX_get_error_depth(ctx), X509_STORE_CTX_get_error(ctx));
    } catch (...) {
        return 0;
    }
    return 1;
}

bool RunPass(Sources& sources, X509* leaf, const FILETIME* time, unsigned long extraFlags, Pass& pass)
{
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), sources.trusted.get(), leaf, sources.untrusted.get()) != 1) {
        return false;
    }
    CrlStackPtr crls(sk_X509_CRL_new_null());
    if (!crls) {
        return false;
    }
    for (const X509CrlPtr& crl : sources.crls) {
        X509_CRL_up_ref(crl.get());
        if (sk_X509_CRL_push(crls.get(), crl.get()) <= 0) {
            X509_CRL_free(crl.get());
            return false;
        }
    }
    X509_STORE_CTX_set0_crls(ctx.get(), crls.get());
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CHECK_SS_SIGNATURE | extraFlags);
    if (time != nullptr) {
        X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(velmora::win::FileTimeToUnix(*time)));
    }
    X509_STORE_CTX_set_app_data(ctx.get(), &pass);
    X509_STORE_CTX_set_verify_cb(ctx.get(), &RecordingCallback);
    if (X509_verify_cert(ctx.get()) < 0) {
        return false;
    }
    X509StackPtr chain(X509_STORE_CTX_get1_chain(ctx.get()));
    pass.chain.clear();
    for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i) {
        X509* x = sk_X509_value(chain.get(), i);
        X509_up_ref(x);
        pass.chain.emplace_back(x);
    }
    return !pass.chain.empty();
}

// The trust bits of one OpenSSL verification error. CRL-state errors are revocation problems,
// purpose errors usage problems: neither says the root is untrusted.
DWORD MapError(int error)
{
    switch (error) {
    case X509_V_OK:
    case X509_V_ERR_SUBJECT_ISSUER_MISMATCH:
    case X509_V_ERR_AKID_SKID_MISMATCH:
    case X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH:
    case X509_V_ERR_UNABLE_TO_GET_CRL: // judged with the downloads, see below
        return 0;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_REVOKED:
        return CERT_TRUST_IS_REVOKED;
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_INVALID_PURPOSE:
        return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED:
        return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
    case X509_V_ERR_INVALID_EXTENSION:
        return CERT_TRUST_INVALID_EXTENSION;
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
    case X509_V_ERR_NO_EXPLICIT_POLICY:
        return CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
    case X509_V_ERR_PERMITTED_VIOLATION:
        return CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT;
    case X509_V_ERR_EXCLUDED_VIOLATION:
        return CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT;
    case X509_V_ERR_SUBTREE_MINMAX:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
        return CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT;
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
    case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
        return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_CRL_PATH_VALIDATION_ERROR:
        return CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    default:
        velmora::win::LogWarning("capi", "Unhandled certificate verification error " + std::to_string(error) + ": " +
                                             X509_verify_cert_error_string(error));
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    }
}

std::vector<std::string> CrlUrls(X509* x)
{
    std::vector<std::string> urls;
    auto* points = static_cast<STACK_OF(DIST_POINT)*>(X509_get_ext_d2i(x, NID_crl_distribution_points, nullptr, nullptr));
    for (int i = 0; points != nullptr && i < sk_DIST_POINT_num(points); ++i) {
        DIST_POINT* point = sk_DIST_POINT_value(points, i);
        if (point->distpoint == nullptr || point->distpoint->type != 0) {
            continue;
        }
        GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type == GEN_URI) {
                const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
                urls.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                                  static_cast<std::size_t>(ASN1_STRING_length(uri)));
            }
        }
    }
    sk_DIST_POINT_pop_free(points, DIST_POINT_free);
    return urls;
}

// Fetches a CRL of x's issuer from x's distribution points into sources within the budget; true
// when one was had. Without accumulate every address gets the whole time-out.
bool FetchCrl(Sources& sources, X509* x, DWORD timeoutMs, bool accumulate, long long& budgetMs)
{
    const capi::ChainCrlFetcher fetch = capi::GetChainCrlFetcher();
    for (const std::string& url : CrlUrls(x)) {
        const long long allowed = accumulate ? budgetMs : static_cast<long long>(timeoutMs);
        if (allowed <= 0) {
            return false;
        }
        const auto start = std::chrono::steady_clock::now();
        std::vector<BYTE> bytes;
        const bool got = fetch(url, std::chrono::milliseconds(allowed), bytes);
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (accumulate) {
            budgetMs -= spent;
        }
        if (!got) {
            continue;
        }
        const unsigned char* p = bytes.data();
        X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size())));
        if (!crl || X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_issuer_name(x)) != 0) {
            velmora::win::LogWarning("capi", "The data at " + url + " is no CRL of the certificate's issuer");
            continue;
        }
        sources.crls.push_back(std::move(crl));
        return true;
    }
    return false;
}

// The certificate's enhanced key usage (extension and property); false when it allows any usage.
bool EnhancedKeyUsage(PCCERT_CONTEXT c, std::vector<std::string>& oids)
{
    oids.clear();
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(c, 0, nullptr, &size)) {
        return false;
    }
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data());
    if (!CertGetEnhancedKeyUsage(c, 0, usage, &size)) {
        return false;
    }
    if (usage->cUsageIdentifier == 0 && GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND)) {
        return false; // neither extension nor property: any usage
    }
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        oids.emplace_back(usage->rgpszUsageIdentifier[i]);
    }
    return std::find(oids.begin(), oids.end(), kAnyExtendedKeyUsage) == oids.end();
}

bool Policies(X509* x, std::vector<std::string>& oids)
{
    oids.clear();
    int critical = 0;
    auto* policies = static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(x, NID_certificate_policies, &critical, nullptr));
    if (policies == nullptr) {
        return false;
    }
    for (int i = 0; i < sk_POLICYINFO_num(policies); ++i) {
        char text[128];
        if (OBJ_obj2txt(text, sizeof(text), sk_POLICYINFO_value(policies, i)->policyid, 1) > 0) {
            oids.emplace_back(text);
        }
    }
    CERTIFICATEPOLICIES_free(policies);
    return true;
}

std::vector<std::string> Requested(const CERT_USAGE_MATCH& match)
{
    std::vector<std::string> out;
    for (DWORD i = 0; i < match.Usage.cUsageIdentifier && match.Usage.rgpszUsageIdentifier != nullptr; ++i) {
        if (match.Usage.rgpszUsageIdentifier[i] != nullptr) {
            out.emplace_back(match.Usage.rgpszUsageIdentifier[i]);
        }
    }
    return out;
}

bool Satisfies(const std::vector<std::string>& have, const std::vector<std::string>& wanted, DWORD type)
{
    auto has = [&have](const std::string& oid) { return std::find(have.begin(), have.end(), oid) != have.end(); };
    if (type == USAGE_MATCH_TYPE_OR) {
        return std::any_of(wanted.begin(), wanted.end(), has);
    }
    return std::all_of(wanted.begin(), wanted.end(), has);
}

DWORD IssuerMatchInfo(X509* subject, X509* issuer)
{
    const ASN1_OCTET_STRING* akid = X509_get0_authority_key_id(subject);
    const ASN1_OCTET_STRING* skid = X509_get0_subject_key_id(issuer);
    if (akid != nullptr && skid != nullptr && ASN1_OCTET_STRING_cmp(akid, skid) == 0) {
        return CERT_TRUST_HAS_KEY_MATCH_ISSUER;
    }
    return CERT_TRUST_HAS_NAME_MATCH_ISSUER;
}

BOOL Fail(HRESULT code)
{
    SetLastError(static_cast<DWORD>(code));
    return FALSE;
}

} // namespace

BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, LPFILETIME pTime,
                             HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                             void* /*pvReserved*/, PCCERT_CHAIN_CONTEXT* ppChainContext)
{
    if (ppChainContext != nullptr) {
        *ppChainContext = nullptr;
    }
    if (pCertContext == nullptr || ppChainContext == nullptr || hChainEngine != nullptr ||
        (pChainPara != nullptr && pChainPara->cbSize < offsetof(CERT_CHAIN_PARA, dwUrlRetrievalTimeout))) {
        return Fail(E_INVALIDARG);
    }
    const bool hasTimeout = pChainPara != nullptr && pChainPara->cbSize >= offsetof(CERT_CHAIN_PARA, fCheckRevocationFreshnessTime);
    const DWORD timeoutMs =
        hasTimeout && pChainPara->dwUrlRetrievalTimeout != 0 ? pChainPara->dwUrlRetrievalTimeout : kDefaultUrlTimeoutMs;

    X509Ptr leaf = ToX509(pCertContext);
    Sources sources;
    if (!leaf || !sources.trusted || !sources.untrusted) {
        return Fail(CRYPT_E_ASN1_BADTAG);
    }
    {
        StorePtr root = OpenUserStore(L"Root");
        StorePtr ca = OpenUserStore(L"CA");
        sources.AddStore(root.get(), true);
        sources.AddStore(ca.get(), false);
        sources.AddStore(hAdditionalStore, false);
        sources.AddStore(pCertContext->hCertStore, false);
    }

    const DWORD revocation = dwFlags & (CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                                        CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT);
    Pass pass;
    if (!RunPass(sources, leaf.get(), pTime, 0, pass)) {
        return Fail(E_UNEXPECTED);
    }
    const std::size_t count = pass.chain.size();
    const bool topSelfIssued = IsSelfIssued(pass.chain.back().get());

    // Which certificates have their revocation checked: none of them is a self-issued top.
    std::set<std::size_t> checked;
    if (revocation != 0) {
        const std::size_t end = (revocation & CERT_CHAIN_REVOCATION_CHECK_END_CERT) != 0 &&
                                        (revocation & ~CERT_CHAIN_REVOCATION_CHECK_END_CERT) == 0
                                    ? 1
                                    : count;
        for (std::size_t i = 0; i < end; ++i) {
            if (!(i + 1 == count && topSelfIssued)) {
                checked.insert(i);
            }
        }
    }
    if (!checked.empty()) {
        const bool mayFetch = (dwFlags & (CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY | CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL)) == 0;
        const bool accumulate = (dwFlags & CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT) != 0;
        long long budgetMs = timeoutMs;
        for (std::size_t i : checked) {
            X509* x = pass.chain[i].get();
            if (mayFetch && !sources.HasCrlOf(X509_get_issuer_name(x))) {
                FetchCrl(sources, x, timeoutMs, accumulate, budgetMs);
            }
        }
        const unsigned long crlFlags =
            X509_V_FLAG_CRL_CHECK | (*checked.rbegin() > 0 ? X509_V_FLAG_CRL_CHECK_ALL : 0);
        Pass withCrls;
        if (RunPass(sources, leaf.get(), pTime, crlFlags, withCrls) && withCrls.chain.size() == count) {
            pass = std::move(withCrls);
        }
    }

    // Per-certificate bits.
    std::vector<capi::ChainElementData> elements(count);
    for (const auto& [depth, error] : pass.errors) {
        if (depth < 0 || static_cast<std::size_t>(depth) >= count) {
            continue;
        }
        const auto at = static_cast<std::size_t>(depth);
        if (error == X509_V_ERR_UNABLE_TO_GET_CRL) {
            // No CRL could be had, locally or from the network.
            if (checked.count(at) != 0) {
                elements[at].status.dwErrorStatus |= CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
            }
            continue;
        }
        DWORD bits = MapError(error);
        if ((bits & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) != 0 && checked.count(at) == 0) {
            bits = 0;
        }
        elements[at].status.dwErrorStatus |= bits;
    }
    // A top whose issuer is one of the certificates below it closes a loop.
    X509* top = pass.chain.back().get();
    if (!topSelfIssued) {
        for (std::size_t i = 0; i + 1 < count; ++i) {
            if (X509_check_issued(pass.chain[i].get(), top) == X509_V_OK) {
                DWORD& status = elements[count - 1].status.dwErrorStatus;
                status = (status & ~CERT_TRUST_IS_PARTIAL_CHAIN) | CERT_TRUST_IS_CYCLIC;
                break;
            }
        }
    }

    const std::vector<std::string> usages = pChainPara != nullptr ? Requested(pChainPara->RequestedUsage) : std::vector<std::string>{};
    const std::vector<std::string> policies =
        pChainPara != nullptr ? Requested(pChainPara->RequestedIssuancePolicy) : std::vector<std::string>{};
    for (std::size_t i = 0; i < count; ++i) {
        X509* x = pass.chain[i].get();
        capi::ChainElementData& element = elements[i];
        if (i == 0) {
            element.cert = CertDuplicateCertificateContext(pCertContext);
        } else {
            auto found = sources.contexts.find(Der(x));
            if (found != sources.contexts.end()) {
                element.cert = CertDuplicateCertificateContext(found->second.get());
            } else {
                std::string der = Der(x);
                element.cert = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                            static_cast<DWORD>(der.size()));
            }
        }
        if (element.cert == nullptr) {
            for (capi::ChainElementData& e : elements) {
                CertFreeCertificateContext(e.cert);
            }
            return Fail(E_OUTOFMEMORY);
        }
        element.hasEnhancedKeyUsage = EnhancedKeyUsage(element.cert, element.enhancedKeyUsage);
        element.hasPolicies = Policies(x, element.policies);
        // A certificate without an enhanced key usage is good for any usage.
        if (!usages.empty() && element.hasEnhancedKeyUsage &&
            !Satisfies(element.enhancedKeyUsage, usages, pChainPara->RequestedUsage.dwType)) {
            element.status.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        }
        if (i == 0 && !policies.empty()) {
            if (!element.hasPolicies) {
                element.status.dwErrorStatus |= CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY;
            } else if (std::find(element.policies.begin(), element.policies.end(), kAnyPolicy) == element.policies.end() &&
                       !Satisfies(element.policies, policies, pChainPara->RequestedIssuancePolicy.dwType)) {
                element.status.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
            } else {
                element.status.dwInfoStatus |= CERT_TRUST_HAS_ISSUANCE_CHAIN_POLICY;
            }
        }
        if (IsSelfIssued(x)) {
            element.status.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
        }
        if (i + 1 < count) {
            element.status.dwInfoStatus |= IssuerMatchInfo(x, pass.chain[i + 1].get());
        } else if (topSelfIssued) {
            element.status.dwInfoStatus |= IssuerMatchInfo(x, x);
        }
    }
    const DWORD error = [&elements] {
        DWORD all = 0;
        for (const capi::ChainElementData& e : elements) {
            all |= e.status.dwErrorStatus;
        }
        return all;
    }();
    const DWORD info = error == 0 ? CERT_TRUST_HAS_PREFERRED_ISSUER : 0;
    *ppChainContext = capi::NewChainContext(std::move(elements), info);
    return TRUE;
}
