// ctest-labels: peer
// Requests and self-signed certificates of the CryptoAPI engine (our RSA and GOST providers) and
// of the OpenSSL engine pass openssl's checks, and a certificate's engine and key are found through
// its key-provider property.
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CryptoEngineCAPI.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/crypto/tavi_ProviderBackend.h"
#include "core/crypto/tavi_ProviderKnownBase.h"
#include "core/crypto/tavi_PKIKeyUsage.h"

#include "support/blob_helpers.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::OriginalCode;
using velmora::test::OuterCode;
using velmora::test::RunCommand;

struct EngineCase {
    const char* name;
    const wchar_t* provider; // null: the OpenSSL engine
    bool gost;
};

std::string Str(const CBlob& b) { return std::string(b.begin(), b.end()); }

class EngineCertificatePeer : public ::testing::TestWithParam<EngineCase> {
protected:
    void SetUp() override
    {
        if (!velmora::test::HaveProgram("openssl"))
            GTEST_SKIP() << "openssl is not installed";
        ASSERT_EQ(RegisterOwnProviders(), 0L);
        CProvInfo info;
        if (GetParam().provider != nullptr) {
            CProvInfos list;
            list.EnumProvInfos(PROVINFO_ALGORITHMS, nullptr, GetParam().provider, false, 0);
            ASSERT_EQ(list.size(), 1u);
            info = list.front();
        } else {
            info = GetKnownProvInfos().GetByName(L"OpenSSL RSA");
            info.m_dwKind = PROVINFO_KIND_OPENSSL;
        }
        provInfo = info;
        engine = CEngine::CreateEngine(info, nullptr);
        engine->GenerateKeyPair(container, L"peer engine pair", AT_SIGNATURE, nullptr, 0, false, 0, true, true);
    }
    void TearDown() override
    {
        if (!engine.IsNull())
            engine->DeleteContainer(L"peer engine pair", AT_SIGNATURE, nullptr, true);
    }
    std::vector<std::string> Openssl(std::vector<std::string> args) const
    {
        std::vector<std::string> argv = {"openssl", args.front()};
        if (GetParam().gost)
            argv.insert(argv.end(), {"-engine", "gost"});
        argv.insert(argv.end(), args.begin() + 1, args.end());
        return argv;
    }
    CBlob SelfSigned()
    {
        CCertificateInfo info;
        info.SetCertInfoVersion(2);
        const CCertName name(L"CN=Engine self-signed, O=Velmora", CERT_X500_NAME_STR);
        info.SetSubject(name);
        info.SetIssuer(name);
        const std::int64_t now = std::time(nullptr);
        info.SetNotBefore(CDateTime(now - 60));
        info.SetNotAfter(CDateTime(now + 30 * 24 * 3600));
        return engine->CreateSelfSignedCertificate(info, 0xFFFFFFFF, container, nullptr, true);
    }

    CProvInfo provInfo;
    RCIPtr<CEngine> engine;
    CKeyContainer container;
    velmora::test::TempDir dir;
};

TEST_P(EngineCertificatePeer, RequestPassesOpensslReqVerify)
{
    CCertificateRequestInfo request;
    request.SetVersion(0);
    request.SetSubject(CCertName(L"CN=Engine request, O=Velmora", CERT_X500_NAME_STR));
    CCertExtensions extensions;
    extensions.push_back(CBasicConstraints2(FALSE, FALSE, 0).ToExtension(true));
    CCryptAttributes attributes;
    attributes.push_back(extensions.ToCryptAttribute());
    request.SetAttributes(attributes);
    const CBlob der = engine->SignCertificateRequest(request, container, nullptr, true);
    velmora::test::WriteFile(dir / "req.der", Str(der));
    const auto result =
        RunCommand(Openssl({"req", "-inform", "DER", "-in", (dir / "req.der").string(), "-verify", "-noout", "-text"}));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE((result.out + result.err).find("verify OK"), std::string::npos) << result.out << result.err;
    EXPECT_NE(result.out.find("Engine request"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Basic Constraints"), std::string::npos) << result.out;

    // Only extension requests are attributes the OpenSSL engine takes.
    if (GetParam().provider == nullptr) {
        CCryptAttribute other;
        other.SetObjId("1.2.840.113549.1.9.7");
        attributes.push_back(other);
        request.SetAttributes(attributes);
        EXPECT_EQ(OuterCode([&] { engine->SignCertificateRequest(request, container, nullptr, true); }), 621);
        EXPECT_EQ(OriginalCode([&] { engine->SignCertificateRequest(request, container, nullptr, true); }), 444);
    }
}

TEST_P(EngineCertificatePeer, SelfSignedCertificateCarriesTheStandardExtensionsAndVerifies)
{
    const CBlob der = SelfSigned();
    velmora::test::WriteFile(dir / "cert.der", Str(der));
    auto result = RunCommand(Openssl({"x509", "-inform", "DER", "-in", (dir / "cert.der").string(), "-out",
                                      (dir / "cert.pem").string(), "-text"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string text = velmora::test::ReadFile(dir / "cert.pem");
    EXPECT_NE(text.find("X509v3 Subject Key Identifier"), std::string::npos) << text;
    EXPECT_NE(text.find("X509v3 Authority Key Identifier"), std::string::npos) << text;
    EXPECT_NE(text.find("CA:TRUE, pathlen:1"), std::string::npos) << text;
    result = RunCommand(Openssl({"verify", "-CAfile", (dir / "cert.pem").string(), (dir / "cert.pem").string()}));
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // Two certificates of one description differ in their serial numbers.
    EXPECT_FALSE(SelfSigned() == der);
}

TEST_P(EngineCertificatePeer, CertificateFindsItsEngineAndKey)
{
    CCertificate certificate;
    certificate.CreateCertificateContext(SelfSigned());
    certificate.SetProvInfoCertificateContextProperty(provInfo, container);
    if (GetParam().provider == nullptr) {
        // The OpenSSL engine opens the container the property names.
        RCIPtr<CEngine> fresh = CEngine::CreateEngine(provInfo, nullptr);
        DWORD keySpec = 0;
        fresh->AcquireCertificatePrivateKey(certificate, 0x40, &keySpec);
        EXPECT_EQ(dynamic_cast<CEngineOpenSSL*>(fresh.Get())->GetCurrentContainer().m_strContainerName,
                  L"peer engine pair");
        return;
    }
    CKeyContainer opened;
    RCIPtr<CEngine> found = CEngine::CreateEngineForCertificate(certificate, nullptr, nullptr, nullptr, &opened, true, true);
    EXPECT_EQ(found->GetProvInfo().m_strName, GetParam().provider);
    EXPECT_EQ(opened.m_strContainerName, L"peer engine pair");
    CProvInfos allowed;
    allowed.push_back(CProvInfo(0, L"Another provider", L""));
    EXPECT_EQ(OriginalCode([&] { CEngine::CreateEngineForCertificate(certificate, nullptr, nullptr, &allowed, nullptr, true, false); }),
              670);

    auto* capi = dynamic_cast<CEngineCAPI*>(found.Get());
    ASSERT_NE(capi, nullptr);
    DWORD keySpec = 0;
    capi->AcquireCertificatePrivateKey(certificate, 0x40, &keySpec);
    EXPECT_EQ(keySpec, AT_SIGNATURE);
    EXPECT_NE(capi->GetCurrentProvider().GetHandle(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineCertificatePeer,
                         ::testing::Values(EngineCase{"CapiRsa", kOwnRsaAesProviderName, false},
                                           EngineCase{"CapiGost2012_256", kOwnGost2012_256ProviderName, true},
                                           EngineCase{"CapiGost2001", kOwnGost2001ProviderName, true},
                                           EngineCase{"OpenSslRsa", nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
