// Certificate chains: building against the user's Root and CA stores, per-element trust bits,
// loops, usages and policies, revocation with CRLs served over loopback HTTP or by a fake
// fetcher, the time budget, the policy verdicts and reference counting of chain contexts.
#include "platform/capi/chain_api.h"
#include "platform/capi/chain_crl_fetch.h"

#include "platform/capi/store_api.h"
#include "platform/win/lasterror.h"
#include "support/loopback_http_server.h"
#include "support/test_pki.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using velmora::test::DerBytes;
using velmora::test::HttpServerRequest;
using velmora::test::HttpServerResponse;
using velmora::test::LoopbackHttpServer;
using velmora::test::MakeTestCrl;
using velmora::test::PkeyPtr;

constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr std::int64_t kPast = 1600000000;
constexpr std::int64_t kFuture = 4102444800;

PkeyPtr NewKey()
{
    return PkeyPtr(EVP_EC_gen("P-256"));
}

struct CertSpec {
    CertSpec(std::string subjectName, std::string issuerName, EVP_PKEY* subjectKey, EVP_PKEY* signerKey, long serialNumber,
             bool isCa, std::int64_t from = kPast, std::int64_t to = kFuture)
        : subject(std::move(subjectName)), issuer(std::move(issuerName)), key(subjectKey), signer(signerKey),
          serial(serialNumber), ca(isCa), notBefore(from), notAfter(to)
    {
    }
    std::string subject;
    std::string issuer;
    EVP_PKEY* key = nullptr;    // the subject's key
    EVP_PKEY* signer = nullptr; // the issuer's key
    long serial = 1;
    bool ca = false;
    std::int64_t notBefore = kPast;
    std::int64_t notAfter = kFuture;
    std::vector<std::pair<int, std::string>> extensions; // NID, X509V3 configuration value
};

DerBytes Issue(const CertSpec& spec)
{
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.subject.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(X509_get_issuer_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.issuer.c_str()), -1, -1, 0);
    ASN1_TIME_set(X509_getm_notBefore(x), static_cast<time_t>(spec.notBefore));
    ASN1_TIME_set(X509_getm_notAfter(x), static_cast<time_t>(spec.notAfter));
    X509_set_pubkey(x, spec.key);
    std::vector<std::pair<int, std::string>> extensions = spec.extensions;
    if (spec.ca) {
        extensions.emplace_back(NID_basic_constraints, "critical,CA:TRUE");
        extensions.emplace_back(NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        if (nid == NID_certificate_policies) { // one policy OID, without qualifiers
            CERTIFICATEPOLICIES* policies = CERTIFICATEPOLICIES_new();
            POLICYINFO* info = POLICYINFO_new();
            ASN1_OBJECT_free(info->policyid);
            info->policyid = OBJ_txt2obj(value.c_str(), 1);
            sk_POLICYINFO_push(policies, info);
            EXPECT_EQ(X509_add1_ext_i2d(x, NID_certificate_policies, policies, 0, 0), 1);
            CERTIFICATEPOLICIES_free(policies);
            continue;
        }
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        EXPECT_NE(ext, nullptr) << value;
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    EXPECT_GT(X509_sign(x, spec.signer, EVP_sha256()), 0);
    DerBytes der(static_cast<std::size_t>(i2d_X509(x, nullptr)));
    unsigned char* p = der.data();
    i2d_X509(x, &p);
    X509_free(x);
    return der;
}

struct StoreCloser {
    void operator()(void* s) const { CertCloseStore(s, 0); }
};
using StorePtr = std::unique_ptr<void, StoreCloser>;

void AddToUserStore(const wchar_t* name, const DerBytes& der)
{
    StorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_CURRENT_USER, name));
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store.get(), kEnc, der.data(), static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_ALWAYS, nullptr));
}

struct ContextFree {
    void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextFree>;
struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};
using ChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

ContextPtr Context(const DerBytes& der)
{
    return ContextPtr(CertCreateCertificateContext(kEnc, der.data(), static_cast<DWORD>(der.size())));
}

struct ChainRequest {
    DWORD flags = 0;
    DWORD timeoutMs = 0;
    std::vector<std::string> usages;
    std::vector<std::string> policies;
    HCERTSTORE additional = nullptr;
    const FILETIME* time = nullptr;
};

ChainPtr GetChain(const DerBytes& der, const ChainRequest& request = {})
{
    ContextPtr cert = Context(der);
    EXPECT_NE(cert, nullptr);
    std::vector<LPSTR> usages;
    for (const std::string& u : request.usages) {
        usages.push_back(const_cast<LPSTR>(u.c_str()));
    }
    std::vector<LPSTR> policies;
    for (const std::string& p : request.policies) {
        policies.push_back(const_cast<LPSTR>(p.c_str()));
    }
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage = {static_cast<DWORD>(usages.size()), usages.empty() ? nullptr : usages.data()};
    para.RequestedIssuancePolicy.Usage = {static_cast<DWORD>(policies.size()), policies.empty() ? nullptr : policies.data()};
    para.dwUrlRetrievalTimeout = request.timeoutMs;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    EXPECT_TRUE(CertGetCertificateChain(nullptr, cert.get(), const_cast<FILETIME*>(request.time), request.additional, &para,
                                        request.flags, nullptr, &chain));
    return ChainPtr(chain);
}

// The error bits of the elements of the (only) simple chain, end certificate first.
std::vector<DWORD> ElementErrors(PCCERT_CHAIN_CONTEXT chain)
{
    std::vector<DWORD> out;
    EXPECT_EQ(chain->cChain, 1u);
    for (DWORD i = 0; i < chain->rgpChain[0]->cElement; ++i) {
        out.push_back(chain->rgpChain[0]->rgpElement[i]->TrustStatus.dwErrorStatus);
    }
    return out;
}

// Root → intermediate CA → leaf; every CA certificate names a CRL address of its issuer.
class ChainTest : public ::testing::Test {
protected:
    void MakePki(const std::string& leafCrlUrl = {}, const std::string& caCrlUrl = {},
                 std::int64_t leafNotAfter = kFuture, std::vector<std::pair<int, std::string>> leafExtensions = {})
    {
        root = Issue({"Test Root", "Test Root", rootKey.get(), rootKey.get(), 1, true});
        CertSpec ca{"Test CA", "Test Root", caKey.get(), rootKey.get(), 2, true};
        if (!caCrlUrl.empty()) {
            ca.extensions.emplace_back(NID_crl_distribution_points, "URI:" + caCrlUrl);
        }
        intermediate = Issue(ca);
        CertSpec end{"Test Leaf", "Test CA", leafKey.get(), caKey.get(), 3, false};
        end.notAfter = leafNotAfter;
        end.extensions = std::move(leafExtensions);
        if (!leafCrlUrl.empty()) {
            end.extensions.emplace_back(NID_crl_distribution_points, "URI:" + leafCrlUrl);
        }
        leaf = Issue(end);
    }
    void Install()
    {
        AddToUserStore(L"Root", root);
        AddToUserStore(L"CA", intermediate);
    }
    DerBytes CaCrl(const std::vector<velmora::test::TestRevoked>& revoked)
    {
        const std::int64_t now = std::time(nullptr);
        return MakeTestCrl(intermediate, caKey.get(), revoked, now - 3600, now + 86400);
    }

    PkeyPtr rootKey = NewKey();
    PkeyPtr caKey = NewKey();
    PkeyPtr leafKey = NewKey();
    DerBytes root, intermediate, leaf;
};

TEST_F(ChainTest, CompletesWithTheIntermediateInCaAndIsPartialWithoutIt)
{
    MakePki();
    AddToUserStore(L"Root", root);
    {
        ChainPtr chain = GetChain(leaf);
        EXPECT_EQ(ElementErrors(chain.get()), (std::vector<DWORD>{CERT_TRUST_IS_PARTIAL_CHAIN}));
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, CERT_TRUST_IS_PARTIAL_CHAIN);
    }
    AddToUserStore(L"CA", intermediate);
    ChainPtr chain = GetChain(leaf);
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, 0u);
    ASSERT_EQ(ElementErrors(chain.get()).size(), 3u);
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    EXPECT_EQ(simple->TrustStatus.dwErrorStatus, 0u);
    auto encoded = [](const CERT_CHAIN_ELEMENT* e) {
        return DerBytes(e->pCertContext->pbCertEncoded, e->pCertContext->pbCertEncoded + e->pCertContext->cbCertEncoded);
    };
    EXPECT_EQ(encoded(simple->rgpElement[0]), leaf);
    EXPECT_EQ(encoded(simple->rgpElement[1]), intermediate);
    EXPECT_EQ(encoded(simple->rgpElement[2]), root);
    EXPECT_NE(simple->rgpElement[2]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED, 0u);
    EXPECT_EQ(simple->rgpElement[0]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED, 0u);
    EXPECT_EQ(simple->rgpElement[0]->pRevocationInfo, nullptr);
    // The root's element is the Root store's own context.
    EXPECT_NE(simple->rgpElement[2]->pCertContext->hCertStore, nullptr);
}

TEST_F(ChainTest, AnAdditionalStoreSuppliesTheIntermediate)
{
    MakePki();
    AddToUserStore(L"Root", root);
    StorePtr extra(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    ASSERT_TRUE(CertAddEncodedCertificateToStore(extra.get(), kEnc, intermediate.data(),
                                                 static_cast<DWORD>(intermediate.size()), CERT_STORE_ADD_ALWAYS, nullptr));
    ChainRequest request;
    request.additional = extra.get();
    ChainPtr chain = GetChain(leaf, request);
    EXPECT_EQ(ElementErrors(chain.get()), (std::vector<DWORD>{0, 0, 0}));
}

TEST_F(ChainTest, AnExpiredLeafMarksOnlyTheLeaf)
{
    MakePki({}, {}, kPast + 86400);
    Install();
    ChainPtr chain = GetChain(leaf);
    EXPECT_EQ(ElementErrors(chain.get()), (std::vector<DWORD>{CERT_TRUST_IS_NOT_TIME_VALID, 0, 0}));
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, CERT_TRUST_IS_NOT_TIME_VALID);

    // Checked at a time when it was valid, it is good.
    FILETIME then{};
    const std::uint64_t ticks = (static_cast<std::uint64_t>(kPast + 3600) + 11644473600ull) * 10000000ull;
    then.dwLowDateTime = static_cast<DWORD>(ticks);
    then.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    ChainRequest request;
    request.time = &then;
    EXPECT_EQ(GetChain(leaf, request)->TrustStatus.dwErrorStatus, 0u);
}

TEST_F(ChainTest, SelfSignedCertificatesAreTrustedOnlyInRoot)
{
    MakePki();
    {
        ChainPtr chain = GetChain(root);
        EXPECT_EQ(ElementErrors(chain.get()), (std::vector<DWORD>{CERT_TRUST_IS_UNTRUSTED_ROOT}));
    }
    AddToUserStore(L"Root", root);
    ChainPtr chain = GetChain(root);
    EXPECT_EQ(ElementErrors(chain.get()), (std::vector<DWORD>{0}));
    // A chain up to an untrusted self-signed top marks the top alone.
    AddToUserStore(L"CA", intermediate);
    PkeyPtr otherKey = NewKey();
    DerBytes lonely = Issue({"Lonely Root", "Lonely Root", otherKey.get(), otherKey.get(), 7, true});
    DerBytes lonelyLeaf = Issue({"Lonely Leaf", "Lonely Root", leafKey.get(), otherKey.get(), 8, false});
    AddToUserStore(L"CA", lonely);
    EXPECT_EQ(ElementErrors(GetChain(lonelyLeaf).get()), (std::vector<DWORD>{0, CERT_TRUST_IS_UNTRUSTED_ROOT}));
}

TEST_F(ChainTest, ACrossSignedLoopEndsAsCyclic)
{
    PkeyPtr aKey = NewKey();
    PkeyPtr bKey = NewKey();
    DerBytes a = Issue({"Loop A", "Loop B", aKey.get(), bKey.get(), 10, true});
    DerBytes b = Issue({"Loop B", "Loop A", bKey.get(), aKey.get(), 11, true});
    DerBytes end = Issue({"Loop Leaf", "Loop A", leafKey.get(), aKey.get(), 12, false});
    AddToUserStore(L"CA", a);
    AddToUserStore(L"CA", b);
    ChainPtr chain = GetChain(end);
    const std::vector<DWORD> errors = ElementErrors(chain.get());
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], 0u);
    EXPECT_EQ(errors[1], 0u);
    EXPECT_EQ(errors[2], CERT_TRUST_IS_CYCLIC);
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    ASSERT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.get(), nullptr, &status));
    EXPECT_EQ(status.dwError, static_cast<DWORD>(CERT_E_CHAINING));
}

TEST_F(ChainTest, RequestedUsagesAndPolicies)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> leafExtensions;
        std::vector<std::string> usages;
        std::vector<std::string> policies;
        DWORD leafBits;
    };
    const std::vector<Case> cases = {
        {"no EKU means any usage", {}, {"1.3.6.1.5.5.7.3.2"}, {}, 0},
        {"EKU holds the usage", {{NID_ext_key_usage, "clientAuth,emailProtection"}}, {"1.3.6.1.5.5.7.3.2"}, {}, 0},
        {"EKU lacks one usage", {{NID_ext_key_usage, "clientAuth"}}, {"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4"}, {},
         CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
        {"anyExtendedKeyUsage", {{NID_ext_key_usage, "anyExtendedKeyUsage"}}, {"1.3.6.1.5.5.7.3.1"}, {}, 0},
        {"policy present", {{NID_certificate_policies, "1.2.643.100.113.1"}}, {}, {"1.2.643.100.113.1"}, 0},
        {"policy missing", {{NID_certificate_policies, "1.2.643.100.113.2"}}, {}, {"1.2.643.100.113.1"},
         CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
        {"no policies extension", {}, {}, {"1.2.643.100.113.1"}, CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakePki({}, {}, kFuture, c.leafExtensions);
        ChainRequest request;
        request.usages = c.usages;
        request.policies = c.policies;
        StorePtr extra(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        CertAddEncodedCertificateToStore(extra.get(), kEnc, intermediate.data(), static_cast<DWORD>(intermediate.size()),
                                         CERT_STORE_ADD_ALWAYS, nullptr);
        request.additional = extra.get();
        ChainPtr chain = GetChain(leaf, request);
        const std::vector<DWORD> errors = ElementErrors(chain.get());
        ASSERT_EQ(errors.size(), 2u); // the root is not trusted here: only the leaf's bits matter
        EXPECT_EQ(errors[0], c.leafBits);
    }
}

// Revocation through the loopback HTTP server.
class ChainRevocationTest : public ChainTest {
protected:
    DerBytes RootCrl()
    {
        const std::int64_t now = std::time(nullptr);
        return MakeTestCrl(root, rootKey.get(), {}, now - 3600, now + 86400);
    }
};

TEST_F(ChainRevocationTest, ARevokedLeafIsMarkedAloneWithCrlsFromTheServer)
{
    DerBytes caCrl, rootCrl;
    LoopbackHttpServer server([&](const HttpServerRequest& r) {
        HttpServerResponse response;
        const DerBytes& body = r.target == "/ca.crl" ? caCrl : rootCrl;
        response.body.assign(body.begin(), body.end());
        return response;
    });
    MakePki(server.Url("/ca.crl"), server.Url("/root.crl"));
    Install();
    caCrl = CaCrl({{"03", std::time(nullptr) - 60, 1}});
    rootCrl = RootCrl();

    ChainRequest request;
    request.flags = CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    request.timeoutMs = 5000;
    ChainPtr chain = GetChain(leaf, request);
    EXPECT_EQ(ElementErrors(chain.get()), (std::vector<DWORD>{CERT_TRUST_IS_REVOKED, 0, 0}));
    EXPECT_EQ(server.Requests().size(), 2u);

    CERT_CHAIN_POLICY_STATUS status{};
    ASSERT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.get(), nullptr, &status));
    EXPECT_EQ(status.dwError, static_cast<DWORD>(CRYPT_E_REVOKED));
    EXPECT_EQ(status.lElementIndex, 0);

    // A CRL that does not list the leaf: all good. Cache-only: nothing is fetched.
    caCrl = CaCrl({});
    EXPECT_EQ(ElementErrors(GetChain(leaf, request).get()), (std::vector<DWORD>{0, 0, 0}));
    const std::size_t before = server.Requests().size();
    request.flags |= CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;
    const DWORD offline = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    EXPECT_EQ(ElementErrors(GetChain(leaf, request).get()), (std::vector<DWORD>{offline, offline, 0}));
    EXPECT_EQ(server.Requests().size(), before);
}

TEST_F(ChainRevocationTest, ACrlInTheCaStoreServesWithoutNetwork)
{
    MakePki("http://127.0.0.1:1/never.crl");
    Install();
    DerBytes crl = CaCrl({{"03", std::time(nullptr) - 60, -1}});
    StorePtr ca(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"CA"));
    ASSERT_TRUE(CertAddEncodedCRLToStore(ca.get(), kEnc, crl.data(), static_cast<DWORD>(crl.size()), CERT_STORE_ADD_ALWAYS,
                                         nullptr));
    int fetches = 0;
    capi::ChainCrlFetcher previous = capi::SetChainCrlFetcher(
        [&fetches](const std::string&, std::chrono::milliseconds, std::vector<BYTE>&) { return ++fetches, false; });
    ChainRequest request;
    request.flags = CERT_CHAIN_REVOCATION_CHECK_END_CERT;
    EXPECT_EQ(ElementErrors(GetChain(leaf, request).get()), (std::vector<DWORD>{CERT_TRUST_IS_REVOKED, 0, 0}));
    EXPECT_EQ(fetches, 0);
    capi::SetChainCrlFetcher(previous);
}

TEST_F(ChainRevocationTest, AServerThatIsDownLeavesTheLeafOffline)
{
    const int port = velmora::test::FreeLoopbackPort();
    MakePki("http://127.0.0.1:" + std::to_string(port) + "/ca.crl");
    Install();
    ChainRequest request;
    request.flags = CERT_CHAIN_REVOCATION_CHECK_END_CERT;
    request.timeoutMs = 2000;
    ChainPtr chain = GetChain(leaf, request);
    EXPECT_EQ(ElementErrors(chain.get()),
              (std::vector<DWORD>{CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION, 0, 0}));
    CERT_CHAIN_POLICY_STATUS status{};
    ASSERT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.get(), nullptr, &status));
    EXPECT_EQ(status.dwError, static_cast<DWORD>(CRYPT_E_REVOCATION_OFFLINE));
    CERT_CHAIN_POLICY_PARA para{sizeof(para), CERT_CHAIN_POLICY_IGNORE_END_REV_UNKNOWN_FLAG, nullptr};
    ASSERT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.get(), &para, &status));
    EXPECT_EQ(status.dwError, 0u);
    EXPECT_EQ(status.lElementIndex, -1);
}

TEST_F(ChainRevocationTest, ASlowServerCostsNoMoreThanTheBudget)
{
    LoopbackHttpServer server([](const HttpServerRequest&) {
        HttpServerResponse response;
        response.delay = std::chrono::milliseconds(20000);
        return response;
    });
    MakePki(server.Url("/ca.crl"));
    Install();
    ChainRequest request;
    request.flags = CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT;
    request.timeoutMs = 700;
    const auto start = std::chrono::steady_clock::now();
    ChainPtr chain = GetChain(leaf, request);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_LT(spent, std::chrono::milliseconds(700 + 4000)); // the budget plus slack, far below the delay
    EXPECT_NE(ElementErrors(chain.get())[0] & CERT_TRUST_IS_OFFLINE_REVOCATION, 0u);
}

TEST_F(ChainRevocationTest, TheFetcherGetsTheRemainingBudgetAndForeignCrlsAreRefused)
{
    MakePki("http://crl.invalid/first.crl");
    Install();
    // Two addresses: the first answers a CRL of another issuer, the second the right one.
    CertSpec end{"Test Leaf", "Test CA", leafKey.get(), caKey.get(), 3, false};
    end.extensions.emplace_back(NID_crl_distribution_points, "URI:http://crl.invalid/a.crl,URI:http://crl.invalid/b.crl");
    leaf = Issue(end);
    const DerBytes foreign = MakeTestCrl(root, rootKey.get(), {}, std::time(nullptr) - 60, std::time(nullptr) + 3600);
    const DerBytes right = CaCrl({{"03", std::time(nullptr) - 60, -1}});
    std::vector<std::pair<std::string, long long>> calls;
    capi::ChainCrlFetcher previous = capi::SetChainCrlFetcher(
        [&](const std::string& url, std::chrono::milliseconds budget, std::vector<BYTE>& out) {
            calls.emplace_back(url, budget.count());
            const DerBytes& body = url.find("a.crl") != std::string::npos ? foreign : right;
            out.assign(body.begin(), body.end());
            return true;
        });
    ChainRequest request;
    request.flags = CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT;
    request.timeoutMs = 3000;
    EXPECT_EQ(ElementErrors(GetChain(leaf, request).get())[0], CERT_TRUST_IS_REVOKED);
    capi::SetChainCrlFetcher(previous);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].second, 3000);
    EXPECT_LE(calls[1].second, 3000);
    EXPECT_GT(calls[1].second, 0);
}

TEST(ChainPolicy, VerdictsFollowPrecedenceAndWaivers)
{
    PkeyPtr key = NewKey();
    const DerBytes self = Issue({"Policy Root", "Policy Root", key.get(), key.get(), 1, true});
    PkeyPtr other = NewKey();
    const DerBytes expired = Issue({"Old", "Policy Root", other.get(), key.get(), 2, false, kPast, kPast + 10});
    AddToUserStore(L"Root", self);
    ChainPtr chain = GetChain(expired);
    struct Case {
        DWORD flags;
        HRESULT error;
    };
    for (const Case& c : {Case{0, CERT_E_EXPIRED}, Case{CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG, 0}}) {
        CERT_CHAIN_POLICY_PARA para{sizeof(para), c.flags, nullptr};
        CERT_CHAIN_POLICY_STATUS status{};
        ASSERT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &para, &status));
        EXPECT_EQ(status.dwError, static_cast<DWORD>(c.error));
    }
    CERT_CHAIN_POLICY_STATUS status{};
    SetLastError(0);
    EXPECT_FALSE(CertVerifyCertificateChainPolicy("1.2.3", chain.get(), nullptr, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
}

TEST(ChainContext, ReferencesAreCountedAndForeignAddressesIgnored)
{
    PkeyPtr key = NewKey();
    const DerBytes self = Issue({"Ref Root", "Ref Root", key.get(), key.get(), 1, true});
    ContextPtr cert = Context(self);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ASSERT_TRUE(CertGetCertificateChain(nullptr, cert.get(), nullptr, nullptr, nullptr, 0, nullptr, &chain));
    EXPECT_EQ(CertDuplicateCertificateChain(chain), chain);
    CertFreeCertificateChain(chain);
    EXPECT_EQ(chain->rgpChain[0]->cElement, 1u); // still held by the duplicate
    CertFreeCertificateChain(chain);
    CERT_CHAIN_CONTEXT foreign{};
    EXPECT_EQ(CertDuplicateCertificateChain(&foreign), nullptr);
    CertFreeCertificateChain(&foreign);
    CertFreeCertificateChain(nullptr);

    SetLastError(0);
    EXPECT_FALSE(CertGetCertificateChain(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, &chain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_EQ(chain, nullptr);
}

} // namespace
