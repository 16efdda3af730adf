// ctest-labels: peer
// Trust lists signed with OpenSSL file keys and with provider keys (RSA, GOST R 34.10-2012) as the
// openssl program sees them: the signature verifies over the list's contents octets, names our signer, and the message
// carries the listed certificates and the signer's; a changed list no longer verifies.
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_CTL.h"
#include "core/crypto/tavi_Certificate.h"

#include "platform/capi/cryptprov.h"
#include "platform/capi/oids.h"
#include "support/openssl_pki.h"
#include "support/provider_signer.h"
#include "support/run_command.h"
#include "support/test_ctl.h"
#include "support/test_pki.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;

CCertificate Listed(const std::string& cn)
{
    velmora::test::TestCertSpec spec;
    spec.subject = "CN=" + cn;
    const velmora::test::TestCert made = velmora::test::MakeTestCert(spec);
    CCertificate cert;
    cert.CreateCertificateContext(CBlob(made.der.data(), made.der.size()));
    return cert;
}

velmora::test::DerBytes Sha1Of(const CCertificate& cert)
{
    const CBlob der = cert.GetEncoded();
    velmora::test::DerBytes hash(SHA_DIGEST_LENGTH);
    SHA1(der.GetData(), der.GetSize(), hash.data());
    return hash;
}

class CtlSignPeer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!velmora::test::HaveProgram("openssl"))
            GTEST_SKIP() << "openssl is not installed";
        made = velmora::test::MakeFileKeySigner(gost() ? L"gost peer" : L"rsa peer", L"Peer Signer", gost());
        ASSERT_FALSE(made.engine.IsNull());
        signer.SetHashAlgorithm(gost() ? "1.2.643.7.1.1.2.2" : "2.16.840.1.101.3.4.2.1");
        signer.SetIncludeSigningTime(true);
        signer.SetComment(L"Peer roots");
    }
    bool gost() const { return GetParam(); }

    CBlob Content()
    {
        velmora::test::TrustListSpec spec;
        spec.listId = "peer list";
        spec.sequenceNumber = 7;
        spec.subjects = {{Sha1Of(first), {}}, {Sha1Of(second), {}}};
        const velmora::test::DerBytes der = velmora::test::TrustListContent(spec);
        return CBlob(der.data(), der.size());
    }

    velmora::test::FileKeySigner made;
    CSigner signer;
    CCertificate first = Listed("Peer First");
    CCertificate second = Listed("Peer Second");
    velmora::test::TempDir dir;
};

TEST_P(CtlSignPeer, OpensslVerifiesTheListAndSeesEveryCertificate)
{
    const CBlob message =
        CCtl::SignCTL(Content(), {first, second}, made.engine, &signer, &made.certificate, &made.container);
    const velmora::test::OpensslCtlCheck check = velmora::test::CheckCtlWithOpenssl(message, dir.path(), gost());
    EXPECT_TRUE(check.verified) << check.log;
    const CBlob signerDer = made.certificate.GetEncoded();
    EXPECT_EQ(std::string(signerDer.begin(), signerDer.end()), check.signerDer);
    EXPECT_EQ((std::vector<std::string>{"CN = Peer First", "CN = Peer Second", "CN = Peer Signer, O = Velmora"}),
              check.subjects)
        << check.log;
}

TEST_P(CtlSignPeer, OpensslRefusesAChangedList)
{
    CBlob message = CCtl::SignCTL(Content(), {}, made.engine, &signer, &made.certificate, &made.container);
    const std::string text(message.begin(), message.end());
    const size_t at = text.find("peer list");
    ASSERT_NE(std::string::npos, at);
    message.GetData()[at] = 'P';
    EXPECT_FALSE(velmora::test::CheckCtlWithOpenssl(message, dir.path(), gost()).verified);
}

// The CryptoAPI route: a key of our providers, found through the certificate's key property.
using velmora::test::ProviderKeyCase;

class CtlSignProviderPeer : public ::testing::TestWithParam<ProviderKeyCase> {};

TEST_P(CtlSignProviderPeer, OpensslVerifiesAListSignedWithAProviderKey)
{
    if (!velmora::test::OpensslPki::Available() || (GetParam().gost && !velmora::test::OpensslPki::GostAvailable()))
        GTEST_SKIP() << "openssl or its gost engine is missing";
    const std::wstring container = L"ctl peer " + Tavi::ToWide(GetParam().name);
    velmora::test::ProviderSigner key(GetParam().type, GetParam().signatureOid, container,
                                      L"CN=Provider Peer Signer, O=Velmora");
    ASSERT_TRUE(key.Ok());
    CCertificate cert = velmora::test::ProviderKeyCertificate(key.CertDer(), GetParam().type, container);
    CSigner signer;
    signer.SetHashAlgorithm(GetParam().hashOid);
    signer.SetIncludeSigningTime(true);
    const CCertificate listed = Listed("Provider Peer Listed");
    velmora::test::TrustListSpec spec;
    spec.subjects = {{Sha1Of(listed), {}}};
    const velmora::test::DerBytes content = velmora::test::TrustListContent(spec);
    const CBlob message = CCtl::SignCTL(CBlob(content.data(), content.size()), {listed}, RCIPtr<CEngine>(), &signer,
                                        &cert, nullptr);
    velmora::test::TempDir dir;
    const velmora::test::OpensslCtlCheck check = velmora::test::CheckCtlWithOpenssl(message, dir.path(), GetParam().gost);
    EXPECT_TRUE(check.verified) << check.log;
    EXPECT_EQ(std::string(key.CertDer().begin(), key.CertDer().end()), check.signerDer);
    EXPECT_EQ((std::vector<std::string>{"CN = Provider Peer Listed", "CN = Provider Peer Signer, O = Velmora"}),
              check.subjects)
        << check.log;
}

INSTANTIATE_TEST_SUITE_P(Keys, CtlSignProviderPeer, ::testing::ValuesIn(velmora::test::ProviderKeyCases()),
                         [](const ::testing::TestParamInfo<ProviderKeyCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Keys, CtlSignPeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gost" : "Rsa"; });

} // namespace
