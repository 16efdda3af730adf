// ctest-labels: peer
// Signers, certificates and CRLs removed from a loaded message leave a message openssl verifies;
// the digest survey decides the back end by the providers that know each digest algorithm.
#include "core/cms/tavi_SignedData.h"

#include "core/base/tavi_exception.h"
#include "core/crypto/tavi_AlgInfo.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_Engine.h"
#include "core/crypto/tavi_ProvInfo.h"
#include "core/crypto/tavi_ProviderBackend.h"
#include "core/openssl/tavi_CMSSignedData.h"
#include "platform/capi/algid.h"
#include "support/blob_helpers.h"
#include "support/openssl_pki.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Tavi::CBlob;
using Tavi::CContentDigests;
using Tavi::CSignedData;
using velmora::test::ErrorChain;
using velmora::test::Hex;
using velmora::test::OpensslPki;

namespace {

std::wstring W(const fs::path& p) { return Tavi::ToWide(p.string()); }

class SignedDataEditPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OpensslPki::Available())
            GTEST_SKIP() << "openssl is missing";
        m_pki = std::make_unique<OpensslPki>();
        m_pki->MakeCa("ca", "/CN=Edit CA");
        m_pki->Issue("ca", "one", "/CN=First", {"keyUsage = digitalSignature"});
        m_pki->Issue("ca", "two", "/CN=Second", {"keyUsage = digitalSignature"});
        m_pki->GenCrl("ca", "ca");
        velmora::test::WriteFile(m_pki->Dir() / "content.bin", "edited content\n");
        m_pki->Run({"cms", "-sign", "-binary", "-nodetach", "-in", "content.bin", "-signer", "one.pem", "-inkey",
                    "one.key", "-signer", "two.pem", "-inkey", "two.key", "-certfile", "ca.pem", "-outform", "DER",
                    "-out", "signed.der"});
    }
    fs::path Path(const std::string& name) const { return m_pki->Dir() / name; }
    std::unique_ptr<OpensslPki> m_pki;
};

TEST_F(SignedDataEditPeer, DeletedSignersCertificatesAndCrlsLeaveAVerifiableMessage)
{
    CSignedData data;
    ASSERT_EQ(data.LoadFromFile(W(Path("signed.der"))), 1);
    data.DecodeMessage();
    ASSERT_EQ(data.GetSignerCount(), 2u);
    std::vector<CBlob> certs;
    ASSERT_EQ(data.GetCertificates(certs), 3u);

    // The CA certificate is there already: it is not added twice.
    Tavi::Crypto::CCertificate ca;
    const auto caDer = m_pki->ReadDer("ca.pem");
    ca.CreateCertificateContext(caDer.data(), static_cast<DWORD>(caDer.size()));
    data.AddCertificate(ca);
    EXPECT_EQ(data.GetCertificates(certs), 3u);

    // Remove the second signer and its certificate.
    data.DeleteSigner(1);
    EXPECT_EQ(data.GetSignerCount(), 1u);
    const auto twoDer = m_pki->ReadDer("two.pem");
    std::size_t twoAt = certs.size();
    for (std::size_t i = 0; i < certs.size(); ++i)
        if (certs[i] == CBlob(twoDer.size(), twoDer.data()))
            twoAt = i;
    ASSERT_LT(twoAt, certs.size());
    data.DeleteCertificate(static_cast<std::uint32_t>(twoAt));
    EXPECT_EQ(data.GetCertificates(certs), 2u);
    EXPECT_EQ(ErrorChain([&] { data.DeleteSigner(5); }).front(), 208);
    EXPECT_EQ(ErrorChain([&] { data.DeleteCertificate(7); }).front(), 211);
    EXPECT_EQ(ErrorChain([&] { data.DeleteCrl(0); }).front(), 213);

    // The OpenSSL copy holds the same message.
    auto cms = data.ConvertToCms();
    EXPECT_EQ(cms->getSignerCount(), 1);

    data.SaveToFile(W(Path("edited.der")), 0, 0, false);
    const std::string out = m_pki->Run({"cms", "-verify", "-binary", "-inform", "DER", "-in", "edited.der", "-CAfile",
                                        "ca.pem", "-out", "edited.txt"});
    EXPECT_EQ(velmora::test::ReadFile(Path("edited.txt")), "edited content\n");
    const std::string printed = m_pki->Run({"cms", "-cmsout", "-print", "-inform", "DER", "-in", "edited.der"});
    EXPECT_EQ(printed.find("CN=Second"), std::string::npos);
    EXPECT_NE(printed.find("CN=First"), std::string::npos);
}

Tavi::Crypto::CProvInfo OpenSslProvider(std::vector<ALG_ID> hashes)
{
    Tavi::Crypto::CProvInfo info(0, L"OpenSSL test provider");
    info.m_dwKind = Tavi::Crypto::PROVINFO_KIND_OPENSSL;
    for (ALG_ID alg : hashes)
        info.m_HashAlgs.emplace_back(alg, "hash", "hash");
    return info;
}

// The first bytes of a SignedData (indefinite lengths) up to digestAlgorithms with these
// AlgorithmIdentifiers (hex).
CBlob SignedDataHead(const std::string& algorithms)
{
    const CBlob set = Hex(algorithms.c_str());
    std::string hex = "30 80 06 09 2A 86 48 86 F7 0D 01 07 02 A0 80 30 80 02 01 01 31 ";
    char length[4];
    std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(set.size()));
    return Hex((hex + length + algorithms + " 30 0B 06 09 2A 86 48 86 F7 0D 01 07 01").c_str());
}

const char* kSha256 = " 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00";
const char* kUnknown = " 30 05 06 03 2A 03 04";

TEST(SignedDataSurvey, BackEndFollowsTheProvidersThatKnowEachDigest)
{
    ASSERT_EQ(Tavi::Crypto::RegisterOwnProviders(), 0L); // the machine's CryptoAPI-compatible providers
    Tavi::RCIPtr<Tavi::Crypto::CEngine> none;
    {
        CSignedData data;
        EXPECT_EQ(ErrorChain([&] { data.PrepareContentDigests(Hex("02 01 00"), nullptr, none); }),
                  (std::vector<int>{543, 528}));
        EXPECT_EQ(ErrorChain([&] { data.PrepareContentDigests(SignedDataHead(kSha256), nullptr, none); }),
                  (std::vector<int>{543, 444}));
        CContentDigests map;
        EXPECT_EQ(ErrorChain([&] { data.CreateContentDigest(map, "2.16.840.1.101.3.4.2.1", none, false); }).front(), 444);
    }
    {
        // SHA-256: the CryptoAPI-compatible providers hash it, the preferred OpenSSL one does not.
        CSignedData data;
        Tavi::Crypto::CProvInfos preferred;
        preferred.push_back(OpenSslProvider({CALG_GR3411_2012_256}));
        data.SetPreferredProviders(preferred);
        CContentDigests caller;
        EXPECT_EQ(data.PrepareContentDigests(SignedDataHead(kSha256), &caller, none), 1);
        EXPECT_TRUE(caller.Has("2.16.840.1.101.3.4.2.1"));
        EXPECT_EQ(velmora::test::OriginalCode([&] { data.GetContentDigest("2.16.840.1.101.3.4.2.1"); }), 444);
        // A digest already in the map is not made again.
        EXPECT_FALSE(data.CreateContentDigest(caller, "2.16.840.1.101.3.4.2.1", none, false));
    }
    {
        // Known to both: still the CryptoAPI back end, and the message's own digests run as well.
        CSignedData data;
        Tavi::Crypto::CProvInfos preferred;
        preferred.push_back(OpenSslProvider({CALG_SHA_256}));
        data.SetPreferredProviders(preferred);
        EXPECT_EQ(data.PrepareContentDigests(SignedDataHead(kSha256), nullptr, none), 1);
        EXPECT_FALSE(data.GetContentDigest("2.16.840.1.101.3.4.2.1").empty());
    }
    {
        // A digest nobody knows: neither back end.
        CSignedData data;
        Tavi::Crypto::CProvInfos preferred;
        preferred.push_back(OpenSslProvider({CALG_SHA_256}));
        data.SetPreferredProviders(preferred);
        CContentDigests caller;
        EXPECT_EQ(data.PrepareContentDigests(SignedDataHead(kUnknown), &caller, none), 0);
        EXPECT_FALSE(caller.Has("1.2.3.4"));
    }
}

} // namespace
