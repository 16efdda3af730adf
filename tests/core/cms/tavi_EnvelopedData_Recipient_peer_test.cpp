// ctest-labels: unit peer
// Finding the recipient of an enveloped message that the openssl program made: the recipients
// listed as issuer and serial texts, the user's key found through the engine that holds it (our
// RSA and GOST providers, an OpenSSL key file), the given certificate tried first, the provider
// filter, and decrypting for the recipient chosen.
#include "core/cms/tavi_EnvelopedData.h"

#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/crypto/tavi_ProviderBackend.h"
#include "core/crypto/tavi_ProviderKnownBase.h"
#include "platform/capi/cert_context.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/store_api.h"
#include "platform/openssl/ossl_ptr.h"
#include "support/blob_helpers.h"
#include "support/openssl_pki.h"
#include "support/provider_certificates.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace velmora;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CEngine;
using Tavi::Crypto::CEngineOpenSSL;
using Tavi::Crypto::CEnvelopedData;
using Tavi::Crypto::CKeyContainer;
using Tavi::Crypto::CProvInfo;
using Tavi::Crypto::CProvInfos;
namespace fs = std::filesystem;

std::string ReadText(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::wstring W(const fs::path& p) { return Tavi::ToWide(p.string()); }

class RecipientPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::OpensslPki::Available())
            GTEST_SKIP() << "openssl is not installed";
        ASSERT_EQ(Tavi::Crypto::RegisterOwnProviders(), 0L);
        pki.MakeSelfSigned("carol", "/CN=carol", {"keyUsage = keyEncipherment"});
        std::ofstream(Dir() / "content.bin", std::ios::binary) << content;
    }
    fs::path Dir() const { return pki.Dir(); }
    // The certificate as PEM for the openssl program.
    void WritePem(const CCertificate& certificate, const std::string& name)
    {
        const Tavi::CBlob der = certificate.GetEncoded();
        const unsigned char* p = der.data();
        ossl::X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        ossl::BioPtr out(BIO_new_file((Dir() / name).c_str(), "w"));
        PEM_write_bio_X509(out.get(), x509.get());
    }
    void Encrypt(const std::vector<std::string>& recipients, bool gost)
    {
        std::vector<std::string> args{"cms", "-encrypt", "-binary"};
        if (gost)
            args.insert(args.end(), {"-engine", "gost", "-gost89"});
        else
            args.push_back("-aes256");
        args.insert(args.end(), {"-in", "content.bin", "-outform", "DER", "-out", "message.der"});
        args.insert(args.end(), recipients.begin(), recipients.end());
        pki.Run(args);
    }
    std::unique_ptr<CEnvelopedData> Reader()
    {
        auto env = std::make_unique<CEnvelopedData>(true);
        env->SetInputFile(W(Dir() / "message.der"));
        env->SetOutputFile(W(Dir() / "plain.bin"));
        return env;
    }

    const std::string content = "Enveloped for whoever holds the key.\r\n";
    test::OpensslPki pki;
};

TEST_F(RecipientPeer, OneOfTwoRecipientsKeysInOurProviderIsFoundInMyAndDecrypts)
{
    test::ProviderCertificateSpec spec;
    spec.container = L"enveloped-rsa";
    spec.serialHex = "00C0FFEE01";
    const CCertificate ours = test::MakeProviderCertificate(spec);
    WritePem(ours, "ours.pem");
    Encrypt({"carol.pem", "ours.pem"}, false);

    auto env = Reader();
    EXPECT_EQ(env->GetRecipientCount(), CEnvelopedData::kNoCount);
    CCertificate given;
    ASSERT_TRUE(env->FindRecipient(given, L"", nullptr, 0x40));
    EXPECT_EQ(env->GetRecipientCount(), 2u);
    ASSERT_EQ(env->GetRecipients().size(), 2u);
    // openssl writes the recipients in its own order: the chosen one is ours, the other carol.
    const int chosen = env->GetChosenRecipient();
    ASSERT_TRUE(chosen == 0 || chosen == 1);
    const auto& mine = env->GetRecipients()[static_cast<std::size_t>(chosen)].GetIssuerSerialNumber();
    EXPECT_EQ(mine.GetSerialNumberText(), ours.getSerialNumber());
    EXPECT_EQ(mine.GetSerialNumberText(), L"00C0FFEE01"); // the DER content, sign octet included
    EXPECT_EQ(mine.GetIssuerName(), ours.getIssuerName(true));
    EXPECT_EQ(env->GetRecipients()[static_cast<std::size_t>(1 - chosen)].GetIssuerSerialNumber().GetIssuerName(),
              L"CN=carol");
    EXPECT_TRUE(given.CompareCertificate(ours, CCertificate::kDefaultEncoding));
    env->Decrypt();
    EXPECT_EQ(ReadText(Dir() / "plain.bin"), content);
}

TEST_F(RecipientPeer, GostKeyGivenFirstAndTheProviderFilterPassesOver)
{
    if (!test::OpensslPki::GostAvailable())
        GTEST_SKIP() << "the gost engine is not installed";
    test::ProviderCertificateSpec spec;
    spec.providerType = PROV_GOST_2012_256;
    spec.container = L"enveloped-gost";
    spec.serialHex = "6E01";
    spec.inMy = false; // only the given certificate knows the key
    const CCertificate ours = test::MakeProviderCertificate(spec);
    WritePem(ours, "ours.pem");
    Encrypt({"ours.pem"}, true);

    CProvInfos rsaOnly;
    rsaOnly.push_back(Tavi::Crypto::GetKnownProvInfos().GetByName(velmora::capi::OwnProviderName(PROV_RSA_AES)));
    auto filtered = Reader();
    CCertificate given(ours);
    EXPECT_FALSE(filtered->FindRecipient(given, L"", &rsaOnly, 0x40));
    EXPECT_EQ(filtered->GetChosenRecipient(), -1);
    EXPECT_EQ(test::ErrorChain([&] { filtered->Decrypt(); }), (std::vector<int>{162, 449}));

    auto env = Reader();
    ASSERT_TRUE(env->FindRecipient(given, L"", nullptr, 0x40));
    EXPECT_EQ(env->GetChosenRecipient(), 0);
    env->Decrypt();
    EXPECT_EQ(ReadText(Dir() / "plain.bin"), content);
}

TEST_F(RecipientPeer, KeyOfTheOpenSslEngineDecryptsAndNoKeyAtHandIsFalse)
{
    CProvInfo info = Tavi::Crypto::GetKnownProvInfos().GetByName(L"OpenSSL RSA");
    info.m_dwKind = Tavi::Crypto::PROVINFO_KIND_OPENSSL;
    Tavi::RCIPtr<CEngine> engine = CEngine::CreateEngine(info, nullptr);
    CKeyContainer container;
    engine->GenerateKeyPair(container, L"enveloped pair", AT_KEYEXCHANGE, nullptr, 0, false, 0, true, true);
    std::shared_ptr<EVP_PKEY> key =
        dynamic_cast<CEngineOpenSSL*>(engine.Get())->GetPrivateKey(container, nullptr, true);
    const std::vector<unsigned char> der = test::SelfSignedCertificate(key.get(), "Key file user", 0x4242);
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &added));
    CCertificate ours(added, FALSE);
    ours.SetProvInfoCertificateContextProperty(info, container);
    CertCloseStore(my, 0);
    WritePem(ours, "ours.pem");

    Encrypt({"carol.pem"}, false);
    CCertificate none;
    auto nobody = Reader();
    EXPECT_FALSE(nobody->FindRecipient(none, L"", nullptr, 0x40));
    EXPECT_EQ(nobody->GetRecipients().size(), 1u);

    Encrypt({"ours.pem", "carol.pem"}, false);
    auto env = Reader();
    ASSERT_TRUE(env->FindRecipient(none, L"", nullptr, 0x40));
    // openssl writes the recipients in its own order: the chosen one is ours.
    ASSERT_GE(env->GetChosenRecipient(), 0);
    EXPECT_EQ(env->GetRecipients()[static_cast<std::size_t>(env->GetChosenRecipient())]
                  .GetIssuerSerialNumber()
                  .GetSerialNumberText(),
              L"4242");
    env->Decrypt();
    EXPECT_EQ(ReadText(Dir() / "plain.bin"), content);
}

} // namespace

namespace {

TEST_F(RecipientPeer, NotAMessageAndAnEncodingObjectAreRefused)
{
    std::ofstream(Dir() / "message.der", std::ios::binary) << "this is not an enveloped message";
    CCertificate none;
    auto env = Reader();
    const auto chain = test::ErrorChain([&] { env->FindRecipient(none, L"", nullptr, 0x40); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), 160);
    CEnvelopedData encoder(false);
    EXPECT_EQ(test::ErrorChain([&] { encoder.FindRecipient(none, L"", nullptr, 0x40); }),
              (std::vector<int>{160, 150}));
}

} // namespace

namespace {

// The header is read from Base64 text as well (openssl's PEM armour), and progress reaches the
// stage of the recipient's key.
TEST_F(RecipientPeer, ArmouredMessageAndProgressStages)
{
    test::ProviderCertificateSpec spec;
    spec.container = L"enveloped-pem";
    spec.serialHex = "0F0E";
    const CCertificate ours = test::MakeProviderCertificate(spec);
    WritePem(ours, "ours.pem");
    pki.Run({"cms", "-encrypt", "-binary", "-aes128", "-in", "content.bin", "-outform", "PEM", "-out", "message.der",
             "ours.pem"});
    auto env = Reader();
    Tavi::Crypto::CEnvelopeProgress progress;
    env->SetProgressData(&progress);
    CCertificate given;
    ASSERT_TRUE(env->FindRecipient(given, L"", nullptr, 0x40));
    EXPECT_EQ(progress.stage.load(), 128u);
    env->Decrypt();
    EXPECT_EQ(ReadText(Dir() / "plain.bin"), content);
    EXPECT_EQ(progress.percent.load(), 100.0);
}

} // namespace

namespace {

// A given certificate whose key refuses the PIN is a failed attempt (logged), not an error; the
// store copy has no PIN to offer under the silent flag; the right PIN opens the key.
TEST_F(RecipientPeer, WrongPinOfTheGivenCertificateIsFalseAndTheRightOneOpens)
{
    test::ProviderCertificateSpec spec;
    spec.container = L"enveloped-locked";
    spec.serialHex = "0D0C";
    spec.pin = "2468";
    const CCertificate ours = test::MakeProviderCertificate(spec);
    WritePem(ours, "ours.pem");
    Encrypt({"ours.pem"}, false);
    {
        auto env = Reader();
        CCertificate given(ours);
        EXPECT_FALSE(env->FindRecipient(given, L"1357", nullptr, 0x40));
        EXPECT_EQ(env->GetChosenRecipient(), -1);
    }
    auto env = Reader();
    CCertificate given(ours);
    ASSERT_TRUE(env->FindRecipient(given, L"2468", nullptr, 0x40));
    env->Decrypt();
    EXPECT_EQ(ReadText(Dir() / "plain.bin"), content);
}

} // namespace
