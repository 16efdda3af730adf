// Certificate chain objects: chains from the chain engine and self-made chain blocks, their
// reference counting, the raw writers' checks, and the chain checks and certificate lists of
// CCertUtil.
#include "core/chain/tavi_CertificateChain.h"

#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_Engine.h"
#include "core/crypto/tavi_ProvInfo.h"
#include "core/store/tavi_CertificateStore.h"
#include "platform/capi/store_api.h"
#include "support/blob_helpers.h"
#include "support/test_pki.h"
#include "core/chain/chain_pki.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Tavi::Crypto::CCertChainElement;
using Tavi::Crypto::CCertChainElements;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CCertificateChain;
using Tavi::Crypto::CCertSimpleChain;
using Tavi::Crypto::CCertUtil;
using velmora::test::AddToUserStore;
using velmora::test::DerBytes;
using velmora::test::MakeTestCert;
using velmora::test::OriginalCode;
using velmora::test::TestCert;
using velmora::test::TestCertSpec;

constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

CCertificate Certificate(const DerBytes& der)
{
    return CCertificate(CertCreateCertificateContext(kEnc, der.data(), static_cast<DWORD>(der.size())), FALSE);
}

// Root → CA → leaf; the leaf carries an enhanced key usage.
struct Pki : velmora::test::ChainPki {
    Pki() : velmora::test::ChainPki(velmora::test::MakeChainPki("Chain", {{"extendedKeyUsage", "clientAuth"}})) {}
};

TEST(CertificateChain, BuiltChainsFillTheirListsOnRefresh)
{
    Pki pki;
    AddToUserStore(L"Root", pki.root.der);
    AddToUserStore(L"CA", pki.ca.der);
    CCertificate leaf = Certificate(pki.leaf.der);

    CCertificateChain chain;
    EXPECT_EQ(chain.GetTrustStatus().dwErrorStatus, 0xFFFFFFFFu);
    EXPECT_FALSE(chain.Clear());
    EXPECT_EQ(chain.BuildChain(leaf.GetCertContextRaw(), nullptr, 0, nullptr, nullptr, nullptr), 0u);
    EXPECT_NE(chain.GetChainContext(true), nullptr);
    EXPECT_TRUE(chain.GetSimpleChains().empty());
    chain.Refresh();
    ASSERT_EQ(chain.GetSimpleChains().size(), 1u);
    EXPECT_EQ(chain.GetTrustStatus().dwErrorStatus, 0u);
    const CCertChainElements& elements = chain.GetSimpleChains()[0].GetElements();
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements.front().GetCertificate().GetCertContextRaw()->cbCertEncoded, pki.leaf.der.size());
    EXPECT_EQ(std::list<std::string>(elements.front().GetApplicationUsage()), std::list<std::string>{"1.3.6.1.5.5.7.3.2"});
    EXPECT_EQ(elements.front().GetRawElement().pRevocationInfo, nullptr);

    std::vector<CCertificate> certificates;
    EXPECT_EQ(chain.GetCertificates(certificates, -1, false), 3u);
    EXPECT_EQ(OriginalCode([&] { chain.GetCertificates(certificates, 1, false); }), 32000);

    // Copies share the context; each holds its own reference.
    CCertificateChain copy(chain);
    EXPECT_EQ(copy.GetChainContextRaw(), chain.GetChainContextRaw());
    EXPECT_TRUE(chain.Clear());
    EXPECT_EQ(copy.GetChainContextRaw()->rgpChain[0]->cElement, 3u);
    EXPECT_EQ(copy.VerifyPolicy(CERT_CHAIN_POLICY_BASE, nullptr, 0, nullptr), 0u);

    // Without a context.
    EXPECT_EQ(OriginalCode([&] { chain.Refresh(); }), 508);
    EXPECT_EQ(OriginalCode([&] { chain.VerifyPolicy(CERT_CHAIN_POLICY_BASE, nullptr, 0, nullptr); }), 508);
    EXPECT_EQ(OriginalCode([&] { (void)chain.DuplicateContext(false); }), 508);
    EXPECT_EQ(chain.DuplicateContext(true).GetChainContextRaw(), nullptr);
    EXPECT_EQ(OriginalCode([&] { chain.BuildChain(nullptr, nullptr, 0, nullptr, nullptr, nullptr); }), 32000);
}

TEST(CertificateChain, SelfMadeBlocksReadLikeChainContextsAndCountReferences)
{
    Pki pki;
    CCertChainElement leaf;
    leaf.SetCertificate(Certificate(pki.leaf.der));
    leaf.SetTrustStatus({CERT_TRUST_IS_REVOKED, 0});
    leaf.SetExtendedErrorInfo(L"revoked by its issuer");
    CCertChainElement ca;
    ca.SetCertificate(Certificate(pki.ca.der));
    CCertSimpleChain simple;
    simple.AddElement(leaf);
    simple.AddElement(ca);
    simple.SetTrustStatus({CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_PARTIAL_CHAIN, 0});
    const DWORD freshness = 3600;
    simple.SetRevocationFreshnessTime(&freshness);
    CCertificateChain chain;
    chain.AddSimpleChain(simple);
    chain.SetTrustStatus({CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_PARTIAL_CHAIN, 0});
    chain.CreateChainContext();

    PCCERT_CHAIN_CONTEXT block = chain.GetChainContext(true);
    EXPECT_EQ(block->cbSize, sizeof(CERT_CHAIN_CONTEXT));
    ASSERT_EQ(block->cChain, 1u);
    const CERT_SIMPLE_CHAIN* raw = block->rgpChain[0];
    ASSERT_EQ(raw->cElement, 2u);
    EXPECT_TRUE(raw->fHasRevocationFreshnessTime);
    EXPECT_EQ(raw->dwRevocationFreshnessTime, 3600u);
    const CERT_CHAIN_ELEMENT* first = raw->rgpElement[0];
    EXPECT_EQ(first->TrustStatus.dwErrorStatus, CERT_TRUST_IS_REVOKED);
    EXPECT_EQ(DerBytes(first->pCertContext->pbCertEncoded, first->pCertContext->pbCertEncoded + first->pCertContext->cbCertEncoded),
              pki.leaf.der);
    ASSERT_NE(first->pApplicationUsage, nullptr);
    ASSERT_EQ(first->pApplicationUsage->cUsageIdentifier, 1u);
    EXPECT_STREQ(first->pApplicationUsage->rgpszUsageIdentifier[0], "1.3.6.1.5.5.7.3.2");
    EXPECT_EQ(std::wstring(first->pwszExtendedErrorInfo), L"revoked by its issuer");
    EXPECT_EQ(raw->rgpElement[1]->pApplicationUsage, nullptr);
    EXPECT_EQ(raw->rgpElement[1]->pwszExtendedErrorInfo, nullptr);
    EXPECT_EQ(chain.VerifyPolicy(CERT_CHAIN_POLICY_BASE, nullptr, 0, nullptr), static_cast<DWORD>(CRYPT_E_REVOKED));

    // The chain engine's release leaves a self-made block alone; the registry counts it.
    CertFreeCertificateChain(block);
    EXPECT_EQ(CCertificateChain::DuplicateContext(block), block);
    CCertificateChain::FreeContext(block);
    EXPECT_EQ(block->rgpChain[0]->cElement, 2u);
    // Reading it back gives the same contents.
    CCertificateChain reread(block, true);
    ASSERT_EQ(reread.GetSimpleChains().size(), 1u);
    EXPECT_EQ(reread.GetSimpleChains()[0].GetElements().front().GetExtendedErrorInfo(), L"revoked by its issuer");
    EXPECT_EQ(reread.GetSimpleChains()[0].GetElements().front().GetTrustStatus().dwErrorStatus, CERT_TRUST_IS_REVOKED);
    reread.Clear();
    EXPECT_TRUE(chain.Clear()); // the last reference frees it (checked under ASan)
}

TEST(CertificateChain, CertificatesSharedBySimpleChainsAreListedOnce)
{
    Pki pki;
    const CCertificate root = Certificate(pki.root.der);
    CCertificateChain chain;
    for (const DerBytes* below : {&pki.leaf.der, &pki.ca.der}) {
        CCertSimpleChain simple;
        CCertChainElement element;
        element.SetCertificate(Certificate(*below));
        simple.AddElement(element);
        CCertChainElement top;
        top.SetCertificate(root);
        simple.AddElement(top);
        chain.AddSimpleChain(simple);
    }
    std::vector<CCertificate> certificates;
    EXPECT_EQ(chain.GetCertificates(certificates, -1, false), 3u);
    EXPECT_EQ(chain.GetCertificates(certificates, 1, true), 0u); // both are there already
    EXPECT_EQ(chain.GetCertificates(certificates, 1, false), 2u);
}

TEST(CertificateChain, RawWritersCheckTheirBuffers)
{
    Pki pki;
    CCertChainElement element;
    element.SetCertificate(Certificate(pki.leaf.der));
    const size_t size = element.GetRawSize();
    EXPECT_EQ(size % 16, 0u);
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    EXPECT_EQ(OriginalCode([&] { element.WriteRaw(buffer.data(), size - 1); }), 8);
    std::memset(buffer.data(), 0xFF, sizeof(DWORD));
    EXPECT_EQ(OriginalCode([&] { element.WriteRaw(buffer.data(), size); }), 32000);
    std::memset(buffer.data(), 0, buffer.size() * sizeof(std::max_align_t));
    EXPECT_LE(element.WriteRaw(buffer.data(), size), size);
    CCertChainElement::FreeRaw(reinterpret_cast<PCERT_CHAIN_ELEMENT>(buffer.data()));
    EXPECT_EQ(OriginalCode([] { CCertChainElement::FreeRaw(nullptr); }), 32000);

    EXPECT_TRUE(CCertChainElements(0, nullptr).empty());
    EXPECT_EQ(OriginalCode([] { CCertChainElements(2, nullptr); }), 32000);
}

TEST(CertUtilChain, VerifiesAndListsTheChain)
{
    Pki pki;
    AddToUserStore(L"Root", pki.root.der);
    CCertificate leaf = Certificate(pki.leaf.der);

    // Without the intermediate the chain ends at the leaf: the list keeps it, even "except root".
    std::vector<CCertificate> list;
    EXPECT_EQ(CCertUtil::GetCertificateList(list, leaf, CCertUtil::CERTIFICATE_LIST_CHAIN_EXCEPT_ROOT, nullptr, nullptr), 1u);
    EXPECT_EQ(CCertUtil::GetChainCertificates(list, leaf, nullptr, nullptr, 0, false, nullptr), CERT_TRUST_IS_PARTIAL_CHAIN);

    AddToUserStore(L"CA", pki.ca.der);
    struct Case {
        int type;
        size_t count;
    };
    for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{4, 2}, Case{8, 3}}) {
        EXPECT_EQ(CCertUtil::GetCertificateList(list, leaf, c.type, nullptr, nullptr), c.count) << c.type;
    }
    EXPECT_EQ(OriginalCode([&] { CCertUtil::GetCertificateList(list, leaf, 3, nullptr, nullptr); }), 32000);
    CCertificate empty;
    EXPECT_EQ(OriginalCode([&] { CCertUtil::GetCertificateList(list, empty, 2, nullptr, nullptr); }), 131);

    // Usages: the leaf's EKU lacks server authentication.
    CCertificateChain chain;
    std::vector<CCertificate> certificates;
    const std::vector<std::string> usages{"1.3.6.1.5.5.7.3.1"};
    EXPECT_EQ(CCertUtil::VerifyCertificateChain(&chain, &certificates, leaf, nullptr, nullptr, 0, false, nullptr, nullptr,
                                                &usages, nullptr, true),
              CERT_TRUST_IS_NOT_VALID_FOR_USAGE);
    EXPECT_EQ(certificates.size(), 3u);
    ASSERT_EQ(chain.GetSimpleChains().size(), 1u);
    EXPECT_EQ(chain.GetSimpleChains()[0].GetElements().front().GetTrustStatus().dwErrorStatus,
              CERT_TRUST_IS_NOT_VALID_FOR_USAGE);

    // Revocation in cache-only mode: no CRL anywhere, so leaf and CA are offline, the root is not checked.
    EXPECT_EQ(CCertUtil::VerifyCertificateChain(&chain, nullptr, leaf, nullptr, nullptr, 0, true, nullptr, nullptr,
                                                nullptr, nullptr, true),
              CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    EXPECT_EQ(chain.GetSimpleChains()[0].GetElements().back().GetTrustStatus().dwErrorStatus, 0u);
}

TEST(CertUtilChain, TheChainEngineFetchesCrlsThroughTheCoreDownload)
{
    // A file address, which only the core's download serves.
    const std::string path = std::string(std::getenv("VELMORA_ROOT")) + "/leaf.crl";
    velmora::test::ChainPki pki =
        velmora::test::MakeChainPki("File", {{"crlDistributionPoints", "URI:file://" + path}});
    AddToUserStore(L"Root", pki.root.der);
    AddToUserStore(L"CA", pki.ca.der);
    const std::int64_t now = std::time(nullptr);
    const DerBytes crl = velmora::test::MakeTestCrl(pki.ca.der, pki.ca.key.get(), {{"03", now - 60, 1}}, now - 3600, now + 86400);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(crl.data()), static_cast<std::streamsize>(crl.size()));
    CCertificate leaf = Certificate(pki.leaf.der);
    CCertificateChain chain;
    EXPECT_EQ(CCertUtil::VerifyCertificateChain(&chain, nullptr, leaf, nullptr, nullptr, 2000, true, nullptr, nullptr,
                                                nullptr, nullptr, false),
              CERT_TRUST_IS_REVOKED);
    EXPECT_EQ(chain.GetSimpleChains().at(0).GetElements().front().GetTrustStatus().dwErrorStatus, CERT_TRUST_IS_REVOKED);
}

TEST(CertUtilChain, CertificatesOfOpenSSLEnginesAreVerifiedByOpenSSL)
{
    Pki pki;
    AddToUserStore(L"Root", pki.root.der);
    AddToUserStore(L"CA", pki.ca.der);
    CCertificate leaf = Certificate(pki.leaf.der);
    Tavi::Crypto::CProvInfo info;
    info.m_dwKind = 2;
    leaf.CreateEngine(Tavi::Crypto::CEngine::CreateEngine(info, nullptr), nullptr, nullptr);
    ASSERT_FALSE(leaf.GetEngine().IsNull());

    CCertificateChain chain;
    std::vector<CCertificate> certificates;
    const std::vector<std::string> usages{"1.3.6.1.5.5.7.3.1"};
    EXPECT_EQ(CCertUtil::VerifyCertificateChain(&chain, &certificates, leaf, nullptr, nullptr, 1000, false, nullptr,
                                                nullptr, &usages, nullptr, true),
              CERT_TRUST_IS_NOT_VALID_FOR_USAGE);
    EXPECT_EQ(certificates.size(), 3u);
    // Without a chain object the answer is the mapped OpenSSL code: cache only finds no issuer.
    EXPECT_EQ(CCertUtil::VerifyCertificateChain(nullptr, nullptr, leaf, nullptr, nullptr, 0, false, nullptr, nullptr,
                                                nullptr, nullptr, true),
              CERT_TRUST_IS_UNTRUSTED_ROOT);
}

TEST(CertUtilChain, FindIssuerPathPrefersCompletePaths)
{
    Pki pki;
    Tavi::Crypto::CCertificateStore root(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr), FALSE, TRUE);
    Tavi::Crypto::CCertificateStore intermediate(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr), FALSE, TRUE);
    // A stranger with the CA's name comes first but does not verify the leaf's signature.
    TestCertSpec stranger;
    stranger.subject = "CN=Chain CA";
    stranger.issuer = "CN=Nobody";
    stranger.serialHex = "09";
    const TestCert impostor = MakeTestCert(stranger);
    for (const DerBytes* der : std::vector<const DerBytes*>{&impostor.der, &pki.ca.der}) {
        CertAddEncodedCertificateToStore(intermediate.GetHandle(), kEnc, der->data(), static_cast<DWORD>(der->size()),
                                         CERT_STORE_ADD_ALWAYS, nullptr);
    }
    CCertificate leaf = Certificate(pki.leaf.der);
    std::vector<CCertificate> path;
    EXPECT_EQ(CCertUtil::FindIssuerPath(leaf, path, root, intermediate), CERT_TRUST_IS_PARTIAL_CHAIN);
    EXPECT_EQ(path.size(), 2u);

    CertAddEncodedCertificateToStore(root.GetHandle(), kEnc, pki.root.der.data(), static_cast<DWORD>(pki.root.der.size()),
                                     CERT_STORE_ADD_ALWAYS, nullptr);
    path.clear();
    EXPECT_EQ(CCertUtil::FindIssuerPath(leaf, path, root, intermediate), 0u);
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[2].GetCertContextRaw()->cbCertEncoded, pki.root.der.size());

    // A self-signed certificate outside the root store is an untrusted root on its own.
    TestCertSpec selfSpec;
    selfSpec.subject = "CN=Alone";
    const TestCert alone = MakeTestCert(selfSpec);
    CCertificate aloneCert = Certificate(alone.der);
    path.clear();
    EXPECT_EQ(CCertUtil::FindIssuerPath(aloneCert, path, root, intermediate), CERT_TRUST_IS_UNTRUSTED_ROOT);
    EXPECT_EQ(path.size(), 1u);
}

} // namespace
