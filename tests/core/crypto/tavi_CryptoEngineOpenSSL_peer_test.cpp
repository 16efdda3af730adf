// ctest-labels: peer
// Enveloped messages of the OpenSSL engine: messages that `openssl cms -encrypt` made for the
// engine's certificate (RSA, GOST 2012-256 with GOST 28147-89) decrypt with the engine's key, and
// the engine's own RSA envelopes decrypt again.
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"

#include "support/blob_helpers.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::RunCommand;

CBlob BlobOf(const std::string& s)
{
    CBlob b;
    b.assign(s.begin(), s.end());
    return b;
}

class EnvelopePeer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!velmora::test::HaveProgram("openssl"))
            GTEST_SKIP() << "openssl is not installed";
        CProvInfo info;
        info.m_dwKind = PROVINFO_KIND_OPENSSL;
        engine = CEngine::CreateEngine(info, nullptr);
        openssl = dynamic_cast<CEngineOpenSSL*>(engine.Get());
        const std::string name = gost() ? "gost envelope" : "rsa envelope";
        const std::wstring wide(name.begin(), name.end());
        if (gost()) {
            // A GOST key made by openssl, placed in the container as PEM (read like a sealed key).
            const auto folder = CEngineOpenSSL::KeyFolder() / name;
            std::filesystem::create_directories(folder);
            auto result = RunCommand({"openssl", "genpkey", "-engine", "gost", "-algorithm", "gost2012_256", "-pkeyopt",
                                      "paramset:A", "-out", (folder / "rsa.key").string()});
            ASSERT_EQ(result.exitCode, 0) << result.err;
            engine->OpenContainer(container, wide.c_str(), 0, nullptr, true, true);
        } else {
            engine->GenerateKeyPair(container, wide.c_str(), 0, nullptr, 0, false, 0, true, true);
        }
        CCertificateInfo description;
        description.SetCertInfoVersion(2);
        const CCertName subject(L"CN=Envelope recipient", CERT_X500_NAME_STR);
        description.SetSubject(subject);
        description.SetIssuer(subject);
        description.SetNotBefore(CDateTime(std::time(nullptr) - 60));
        description.SetNotAfter(CDateTime(std::time(nullptr) + 3600));
        der = engine->CreateSelfSignedCertificate(description, 0, container, nullptr, true);
        certificate.CreateCertificateContext(der);
        velmora::test::WriteFile(dir / "cert.der", std::string(der.begin(), der.end()));
        ASSERT_EQ(RunCommand({"openssl", "x509", "-inform", "DER", "-in", (dir / "cert.der").string(), "-out",
                              (dir / "cert.pem").string()})
                      .exitCode,
                  0);
    }
    void TearDown() override
    {
        if (!engine.IsNull())
            engine->DeleteContainer(container.GetContainerName(), 0, nullptr, true);
    }
    bool gost() const { return GetParam(); }
    const char* CipherOid() const { return gost() ? "1.2.643.2.2.21" : "2.16.840.1.101.3.4.1.42"; }

    RCIPtr<CEngine> engine;
    CEngineOpenSSL* openssl = nullptr;
    CKeyContainer container;
    CBlob der;
    CCertificate certificate;
    velmora::test::TempDir dir;
};

TEST_P(EnvelopePeer, RoundTripAndOpensslsMessages)
{
    const std::string content = "the content of the envelope\nwith two lines";
    // What `openssl cms -encrypt` made for the certificate decrypts with the engine's key.
    velmora::test::WriteFile(dir / "content", content);
    std::vector<std::string> encrypt = {"openssl", "cms", "-encrypt", "-binary", "-outform", "DER", "-in",
                                        (dir / "content").string(), "-out", (dir / "theirs.der").string()};
    if (gost())
        encrypt.insert(encrypt.end(), {"-engine", "gost", "-gost89"});
    else
        encrypt.push_back("-aes256");
    encrypt.push_back((dir / "cert.pem").string());
    const auto result = RunCommand(encrypt);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    CBlob plain;
    CBlob theirs = BlobOf(velmora::test::ReadFile(dir / "theirs.der"));
    openssl->DecryptMessage(plain, theirs, certificate);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), content);

    // Our own envelope decrypts with the key again.
    const CBlob message = openssl->EncryptMessage({certificate}, CipherOid(), BlobOf(content));
    plain.clear();
    openssl->DecryptMessage(plain, message, certificate);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), content);

    if (gost()) {
        // GOST key transport made here opens with openssl and the gost engine (the key is openssl's file).
        velmora::test::WriteFile(dir / "ours.der", std::string(message.begin(), message.end()));
        const auto key = CEngineOpenSSL::KeyFolder() / "gost envelope" / "rsa.key";
        const auto result = RunCommand({"openssl", "cms", "-decrypt", "-engine", "gost", "-binary", "-inform", "DER",
                                        "-in", (dir / "ours.der").string(), "-inkey", key.string(), "-recip",
                                        (dir / "cert.pem").string()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, content);
    }
}

TEST_P(EnvelopePeer, UnknownCipherAndMissingKeyAreRefused)
{
    EXPECT_THROW(openssl->EncryptMessage({certificate}, "1.2.3.4.5", BlobOf("x")), CException);
    CProvInfo info;
    info.m_dwKind = PROVINFO_KIND_OPENSSL;
    RCIPtr<CEngine> fresh = CEngine::CreateEngine(info, nullptr);
    CBlob plain;
    EXPECT_EQ(velmora::test::OriginalCode([&] {
                  dynamic_cast<CEngineOpenSSL*>(fresh.Get())->DecryptMessage(plain, BlobOf("x"), certificate);
              }),
              32000);
}

INSTANTIATE_TEST_SUITE_P(Keys, EnvelopePeer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Gost2012_256") : std::string("Rsa"); });

} // namespace
