// ctest-labels: peer
// Trust lists signed with keys on a SoftHSM2 token through the PKCS#11 engine (RSA and EC): the
// message carries the listed certificates and the signer's, openssl verifies it over the list's
// contents octets, and our reader gives back the signer with its certificate.
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_CTL.h"
#include "core/crypto/tavi_Certificate.h"
#include "pkcs11/Object.h"
#include "pkcs11/PinPrompt.h"
#include "pkcs11/Session.h"
#include "pkcs11/Slot.h"
#include "pkcs11/tavi_CryptoEnginePKCS11.h"
#include "pkcs11_fixtures.h"
#include "support/blob_helpers.h"
#include "support/test_ctl.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

using namespace QuorPKCS11;
using Tavi::CBlob;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CCtl;
using Tavi::Crypto::CCtlEntry;
using TaviEngine = Tavi::Crypto::CEngine;
using Tavi::Crypto::CEnginePKCS11;
using Tavi::Crypto::CKeyContainer;
using Tavi::Crypto::CSigner;

namespace {

constexpr CK_FLAGS kRw = CKF_RW_SESSION | CKF_SERIAL_SESSION;

velmora::test::DerBytes Sha1Of(const CBlob& der)
{
    velmora::test::DerBytes hash(SHA_DIGEST_LENGTH);
    SHA1(der.GetData(), der.GetSize(), hash.data());
    return hash;
}

class CtlSignToken : public velmora::test::SoftHsmTokenTest, public ::testing::WithParamInterface<bool> {
protected:
    CtlSignToken() : SoftHsmTokenTest("Lists") {}
    void SetUp() override
    {
        SoftHsmTokenTest::SetUp();
        if (IsSkipped())
            return;
        auto* token = new CEnginePKCS11();
        engine = RCIPtr<TaviEngine>(token);
        token->GetProvInfo().m_dwKind = Tavi::Crypto::PROVINFO_KIND_PKCS11;
        token->GetProvInfo().m_strPkcs11Module = std::filesystem::path(velmora::test::kSoftHsmModule).wstring();
        Generate(*token);
        token->OpenContainer(container, L"list signer", 0, nullptr, false, false);
        const CBlob der = velmora::test::MakeCertificateDer(
            "Token Signer", "Token Signer", token->GetPrivateKey(container, nullptr, false).get(),
            token->GetPrivateKey(container, nullptr, false).get(), 9);
        ASSERT_FALSE(der.empty());
        signerCert.CreateCertificateContext(der);
        listed.CreateCertificateContext(velmora::test::MakeCertificateDer(
            "Token Listed", "Token Signer", token->GetPrivateKey(container, nullptr, false).get(),
            token->GetPrivateKey(container, nullptr, false).get(), 10));
        signer.SetHashAlgorithm("2.16.840.1.101.3.4.2.1");
        signer.SetIncludeSigningTime(true);
    }
    void TearDown() override
    {
        engine = RCIPtr<TaviEngine>();
        SoftHsmTokenTest::TearDown();
    }

    void Generate(CEnginePKCS11& token)
    {
        token.LoadModule();
        std::vector<CSlot> slots;
        token.GetTokenEngine().GetSlotList(slots, true, false);
        ASSERT_FALSE(slots.empty());
        CSession session = slots.at(0).OpenSession(kRw, nullptr);
        session.Login(CKU_USER, L"123456");
        CAttributes pub, priv;
        pub.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_VERIFY, CK_TRUE).addString(CKA_LABEL, "list signer");
        pub.addBlob(CKA_ID, velmora::test::Hex("0a"));
        priv.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_PRIVATE, CK_TRUE).addBool(CKA_SIGN, CK_TRUE);
        priv.addString(CKA_LABEL, "list signer").addBlob(CKA_ID, velmora::test::Hex("0a"));
        CObject publicKey, privateKey;
        CK_ULONG bits = 2048;
        if (rsa()) {
            pub.addBlob(CKA_PUBLIC_EXPONENT, velmora::test::Hex("010001"));
            pub.emplace_back(CKA_MODULUS_BITS, &bits, sizeof bits, false);
            session.GenerateKeyPair(publicKey, privateKey, CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv);
        } else {
            pub.emplace_back(CKA_EC_PARAMS, velmora::test::Hex("06082a8648ce3d030107"), false);
            session.GenerateKeyPair(publicKey, privateKey, CKM_EC_KEY_PAIR_GEN, pub, priv);
        }
    }
    bool rsa() const { return GetParam(); }

    CBlob Content() const
    {
        velmora::test::TrustListSpec spec;
        spec.listId = "token list";
        spec.subjects = {{Sha1Of(listed.GetEncoded()), {}}};
        const velmora::test::DerBytes der = velmora::test::TrustListContent(spec);
        return CBlob(der.data(), der.size());
    }

    RCIPtr<TaviEngine> engine;
    CKeyContainer container;
    CCertificate signerCert;
    CCertificate listed;
    CSigner signer;
};

TEST_P(CtlSignToken, TokenKeySignsTheListWithEveryCertificate)
{
    const CBlob message = CCtl::SignCTL(Content(), {listed}, engine, &signer, &signerCert, &container);

    const velmora::test::OpensslCtlCheck check = velmora::test::CheckCtlWithOpenssl(message, m_dir.path(), false);
    EXPECT_TRUE(check.verified) << check.log;
    const CBlob signerDer = signerCert.GetEncoded();
    EXPECT_EQ(std::string(signerDer.begin(), signerDer.end()), check.signerDer);
    EXPECT_EQ((std::vector<std::string>{"CN = Token Listed", "CN = Token Signer"}), check.subjects) << check.log;

    CCertificate readCert;
    const CSigner read = velmora::test::ReadOnlySigner(message, listed, readCert);
    EXPECT_EQ("2.16.840.1.101.3.4.2.1", read.GetHashAlgorithm());
    EXPECT_EQ(velmora::test::HexText(signerDer), velmora::test::HexText(readCert.GetEncoded()));
}

INSTANTIATE_TEST_SUITE_P(Keys, CtlSignToken, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Rsa" : "Ec"; });

} // namespace
