// OpenSSL verification against the user's CryptoAPI stores: chain completion from "CA", trusted
// self-signed certificates, per-certificate bits, revocation with CRLs downloaded from a loopback
// HTTP server, usages, and the mapping of OpenSSL's error codes.
#include "core/chain/tavi_X509Store.h"

#include "core/base/tavi_blob.h"
#include "platform/capi/store_api.h"
#include "support/blob_helpers.h"
#include "support/loopback_http_server.h"
#include "support/test_pki.h"
#include "core/chain/chain_pki.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Tavi::CBlob;
using Tavi::Crypto::CCertificateChain;
using Tavi::Crypto::CX509Store;
using velmora::test::AddToUserStore;
using velmora::test::DerBytes;
using velmora::test::HttpServerRequest;
using velmora::test::HttpServerResponse;
using velmora::test::LoopbackHttpServer;
using velmora::test::MakeTestCert;
using velmora::test::MakeTestCrl;
using velmora::test::OriginalCode;
using velmora::test::TestCert;
using velmora::test::TestCertSpec;


CBlob Blob(const DerBytes& der)
{
    return CBlob(der.data(), der.size());
}

class X509StoreTest : public ::testing::Test {
protected:
    // Root → CA → leaf; the leaf names crlUrl as its distribution point when given.
    void MakePki(const std::string& crlUrl = {}, std::int64_t leafNotAfter = 4102444800,
                 std::vector<std::pair<std::string, std::string>> leafExtensions = {})
    {
        if (!crlUrl.empty()) {
            leafExtensions.emplace_back("crlDistributionPoints", "URI:" + crlUrl);
        }
        velmora::test::ChainPki pki = velmora::test::MakeChainPki("Store", std::move(leafExtensions), leafNotAfter);
        root = std::move(pki.root);
        ca = std::move(pki.ca);
        leaf = std::move(pki.leaf);
    }
    void InitStore()
    {
        store.Init(X509_V_FLAG_CHECK_SS_SIGNATURE);
        store.AddLookup(CX509Store::CCryptoAPILookup::GetLookupMethod());
    }
    std::vector<DWORD> Bits(const CCertificateChain& chain)
    {
        std::vector<DWORD> out;
        for (const auto& element : chain.GetSimpleChains().at(0).GetElements()) {
            out.push_back(element.GetTrustStatus().dwErrorStatus);
        }
        return out;
    }

    TestCert root, ca, leaf;
    CX509Store store;
};

TEST_F(X509StoreTest, TheIntermediateInCaArrivesThroughChainCompletionOnly)
{
    MakePki();
    AddToUserStore(L"Root", root.der);
    AddToUserStore(L"CA", ca.der);
    InitStore();
    CCertificateChain chain;
    std::vector<CBlob> list;
    EXPECT_EQ(store.Verify(Blob(leaf.der), &list, &chain, 0, 2000, nullptr, nullptr, nullptr), X509_V_OK);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[2] == Blob(root.der));
    EXPECT_EQ(Bits(chain), (std::vector<DWORD>{0, 0, 0}));
    EXPECT_EQ(chain.GetChainContext(true)->TrustStatus.dwErrorStatus, 0u);

    // Cache only without a time-out: no completion, OpenSSL cannot find the issuer.
    const int code = store.Verify(Blob(leaf.der), &list, nullptr, CX509Store::X509STORE_VERIFY_CACHE_ONLY, 0, nullptr,
                                  nullptr, nullptr);
    EXPECT_EQ(code, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    EXPECT_EQ(CX509Store::MapVerifyError(code), CERT_TRUST_IS_UNTRUSTED_ROOT);
}

TEST_F(X509StoreTest, SelfSignedInRootIsGoodAndAnExpiredLeafIsMarkedAlone)
{
    MakePki({}, 1700000000 + 86400);
    AddToUserStore(L"Root", root.der);
    AddToUserStore(L"CA", ca.der);
    InitStore();
    EXPECT_EQ(store.Verify(Blob(root.der), nullptr, nullptr, 0, 1000, nullptr, nullptr, nullptr), X509_V_OK);
    CCertificateChain chain;
    store.Verify(Blob(leaf.der), nullptr, &chain, 0, 1000, nullptr, nullptr, nullptr);
    EXPECT_EQ(Bits(chain), (std::vector<DWORD>{CERT_TRUST_IS_NOT_TIME_VALID, 0, 0}));
}

TEST_F(X509StoreTest, RequiredUsagesAcceptAnEndCertificateWithoutEnhancedKeyUsage)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> extensions;
        DWORD bits;
    };
    const std::vector<std::string> usages{"1.3.6.1.5.5.7.3.1"};
    MakePki();
    AddToUserStore(L"Root", root.der);
    AddToUserStore(L"CA", ca.der);
    InitStore();
    int serial = 0x10;
    for (const Case& c : {Case{{}, 0}, Case{{{"extendedKeyUsage", "clientAuth"}}, CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
                          Case{{{"extendedKeyUsage", "serverAuth"}}, 0}}) {
        TestCertSpec spec;
        spec.subject = "CN=Usage Leaf";
        spec.issuer = "CN=Store CA";
        spec.serialHex = std::to_string(serial++);
        spec.extensions = c.extensions;
        const TestCert end = MakeTestCert(spec, ca.key.get());
        CCertificateChain chain;
        store.Verify(Blob(end.der), nullptr, &chain, 0, 1000, nullptr, &usages, nullptr);
        EXPECT_EQ(Bits(chain).at(0), c.bits);
    }
}

// The leaf's distribution point is a loopback server that serves the CA's CRL.
class X509StoreCrlTest : public X509StoreTest {
protected:
    void SetUp() override
    {
        MakePki(server.Url("/ca.crl"));
        AddToUserStore(L"Root", root.der);
        AddToUserStore(L"CA", ca.der);
        InitStore();
    }
    void ServeCaCrl(const std::vector<velmora::test::TestRevoked>& revoked)
    {
        const std::int64_t now = std::time(nullptr);
        crl = MakeTestCrl(ca.der, ca.key.get(), revoked, now - 3600, now + 86400);
    }

    DerBytes crl;
    LoopbackHttpServer server{[this](const HttpServerRequest&) {
        HttpServerResponse response;
        response.body.assign(crl.begin(), crl.end());
        return response;
    }};
};

TEST_F(X509StoreCrlTest, ARevokedLeafIsMarkedAloneAndAServerDownLeavesItOffline)
{
    ServeCaCrl({{"03", std::time(nullptr) - 60, 1}});
    const DWORD flags = CX509Store::X509STORE_VERIFY_REVOCATION | CX509Store::X509STORE_VERIFY_SHARED_TIMEOUT;
    CCertificateChain chain;
    EXPECT_EQ(store.Verify(Blob(leaf.der), nullptr, &chain, flags, 3000, nullptr, nullptr, nullptr), X509_V_ERR_CERT_REVOKED);
    EXPECT_EQ(Bits(chain), (std::vector<DWORD>{CERT_TRUST_IS_REVOKED, 0, 0}));
    EXPECT_EQ(server.Requests().size(), 1u); // the top of the chain gets no download

    server.Stop();
    CX509Store fresh;
    fresh.Init(X509_V_FLAG_CHECK_SS_SIGNATURE);
    fresh.AddLookup(CX509Store::CCryptoAPILookup::GetLookupMethod());
    fresh.Verify(Blob(leaf.der), nullptr, &chain, flags, 3000, nullptr, nullptr, nullptr);
    EXPECT_EQ(Bits(chain),
              (std::vector<DWORD>{CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION, 0, 0}));
}

TEST_F(X509StoreCrlTest, InChainModeACaWithoutDistributionPointsIsOfflineAlone)
{
    ServeCaCrl({});
    CCertificateChain chain;
    store.Verify(Blob(leaf.der), nullptr, &chain,
                 CX509Store::X509STORE_VERIFY_REVOCATION | CX509Store::X509STORE_VERIFY_REVOCATION_CHAIN, 3000, nullptr,
                 nullptr, nullptr);
    const DWORD offline = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    EXPECT_EQ(Bits(chain), (std::vector<DWORD>{0, offline, 0}));
    EXPECT_EQ(server.Requests().size(), 1u); // the CA's certificate costs no request
}

TEST_F(X509StoreTest, ASlowServerCostsNoMoreThanTheSharedBudget)
{
    LoopbackHttpServer server([](const HttpServerRequest&) {
        HttpServerResponse response;
        response.delay = std::chrono::milliseconds(20000);
        return response;
    });
    MakePki(server.Url("/ca.crl"));
    AddToUserStore(L"Root", root.der);
    AddToUserStore(L"CA", ca.der);
    InitStore();
    CCertificateChain chain;
    const auto start = std::chrono::steady_clock::now();
    store.Verify(Blob(leaf.der), nullptr, &chain,
                 CX509Store::X509STORE_VERIFY_REVOCATION | CX509Store::X509STORE_VERIFY_SHARED_TIMEOUT, 700, nullptr,
                 nullptr, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700 + 4000));
    EXPECT_NE(Bits(chain).at(0) & CERT_TRUST_IS_OFFLINE_REVOCATION, 0u);
}

TEST_F(X509StoreTest, BadFlagsAndAClearedStoreAreRefused)
{
    MakePki();
    InitStore();
    EXPECT_EQ(OriginalCode([&] { store.Verify(Blob(leaf.der), nullptr, nullptr, 0x2, 0, nullptr, nullptr, nullptr); }), 87);
    store.Clear();
    EXPECT_EQ(OriginalCode([&] { store.Verify(Blob(leaf.der), nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr); }), 1609);
}

TEST(X509StoreMapping, ErrorCodesBecomeTrustBits)
{
    const std::vector<std::pair<int, DWORD>> table = {
        {X509_V_OK, 0},
        {X509_V_ERR_UNABLE_TO_GET_CRL, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
        {X509_V_ERR_CERT_SIGNATURE_FAILURE, CERT_TRUST_IS_NOT_SIGNATURE_VALID},
        {X509_V_ERR_CERT_HAS_EXPIRED, CERT_TRUST_IS_NOT_TIME_VALID},
        {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, CERT_TRUST_IS_NOT_TIME_NESTED},
        {X509_V_ERR_CERT_REVOKED, CERT_TRUST_IS_REVOKED},
        {X509_V_ERR_SUBTREE_MINMAX, CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT},
        {X509_V_ERR_EXCLUDED_VIOLATION, CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT},
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, CERT_TRUST_IS_UNTRUSTED_ROOT},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, CERT_TRUST_IS_UNTRUSTED_ROOT},
        // CRL states and purposes are not untrusted roots.
        {X509_V_ERR_CRL_HAS_EXPIRED, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
        {X509_V_ERR_CRL_SIGNATURE_FAILURE, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
        {X509_V_ERR_INVALID_PURPOSE, CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
    };
    for (const auto& [code, bits] : table) {
        EXPECT_EQ(CX509Store::MapVerifyError(code), bits) << code;
    }
}

} // namespace
