// ctest-labels: peer
// Countersignatures added by CSignedData::CounterSign to messages the openssl program signed:
// openssl sees the countersignature attribute (messageDigest, no contentType) and still verifies
// the base signature; our verification passes the countersignature and fails a damaged one. A
// refused or failing CounterSign leaves the message, certificates and engines as they were.
#include "core/cms/tavi_SignedData.h"

#include "core/base/tavi_exception.h"
#include "core/cms/tavi_AuxilaryParams.h"
#include "core/cms/tavi_Signer.h"
#include "sign_fixtures.h"
#include "support/blob_helpers.h"
#include "support/openssl_pki.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <filesystem>

using Tavi::CBlob;
using Tavi::CSignedData;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CSigner;
using velmora::test::ErrorChain;
using velmora::test::OpensslPki;
using velmora::test::ReadFile;
using velmora::test::RunCommand;
using velmora::test::WriteFile;
namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return Tavi::ToWide(p.string()); }

class CounterSignPeer : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() { velmora::test::UseTempFolderInTestRoot(); }
    void SetUp() override
    {
        if (!OpensslPki::Available())
            GTEST_SKIP() << "openssl is missing";
        m_pki = std::make_unique<OpensslPki>();
        WriteFile(Path("content.bin"), "Content countersigned by the tests.");
        m_pki->MakeSelfSigned("alice", "/CN=alice", {"keyUsage = digitalSignature"});
        m_pki->Run({"cms", "-sign", "-binary", "-nodetach", "-in", "content.bin", "-signer", "alice.pem", "-inkey",
                    "alice.key", "-md", "sha256", "-outform", "DER", "-out", "message.p7s"});
    }

    fs::path Path(const std::string& name) const { return m_pki->Dir() / name; }

    // A countersigner's certificate whose key sits in a container of the OpenSSL engine.
    CCertificate Countersigner(const std::string& name, const std::string& algorithm)
    {
        m_pki->MakeSelfSigned(name, "/CN=" + name, {"keyUsage = digitalSignature"}, algorithm);
        return velmora::test::BindToOpenSslContainer(name, ReadFile(Path(name + ".key")),
                                                     m_pki->ReadDer(name + ".pem"));
    }

    static CSigner Settings()
    {
        CSigner settings;
        settings.SetIncludeCertificates(2);
        return settings;
    }

    std::unique_ptr<CSignedData> Load(const fs::path& message)
    {
        auto data = std::make_unique<CSignedData>();
        data->LoadFromFile(W(message));
        data->DecodeMessage();
        return data;
    }

    bool OpensslVerifies(const fs::path& message)
    {
        auto r = RunCommand({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", message.string(),
                             "-CAfile", Path("alice.pem").string(), "-purpose", "any", "-out",
                             Path("out.bin").string()});
        return r.exitCode == 0;
    }

    std::unique_ptr<OpensslPki> m_pki;
};

TEST_P(CounterSignPeer, CountersignatureIsSeenByOpensslAndVerifiedByUs)
{
    CCertificate bob = Countersigner("bob", GetParam());
    {
        auto data = Load(Path("message.p7s"));
        CSigner settings = Settings();
        settings.SetComment(L"Seen");
        data->CounterSign(0, bob, settings, L"", 1, true, nullptr, nullptr, nullptr);
        EXPECT_EQ(data->GetSignerCertificates().size(), 1u);
        EXPECT_EQ(data->GetEngineCount(), 1u);
        std::vector<CBlob> certs;
        EXPECT_EQ(data->GetCertificates(certs), 2u);
        data->SaveToFile(W(Path("countersigned.p7s")), 0, 0, false);
    }
    const std::string printed =
        m_pki->Run({"cms", "-cmsout", "-print", "-inform", "DER", "-in", "countersigned.p7s"});
    EXPECT_NE(printed.find("countersignature"), std::string::npos) << printed;
    // Everything after the countersignature's OID belongs to the countersigner (the last field).
    const std::string parsed = m_pki->Run({"asn1parse", "-inform", "DER", "-in", "countersigned.p7s"});
    const auto at = parsed.find(":countersignature");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(parsed.find(":messageDigest", at), std::string::npos);
    EXPECT_EQ(parsed.find(":contentType", at), std::string::npos);
    EXPECT_TRUE(OpensslVerifies(Path("countersigned.p7s")));

    auto data = Load(Path("countersigned.p7s"));
    CSigner signer;
    data->ConstructSigner(signer);
    data->GetSigner(0, signer);
    ASSERT_EQ(signer.GetCounterSignerCount(), 1u);
    CSigner& counter = signer.GetCounterSigner(0);
    EXPECT_EQ(counter.GetComment(), L"Seen");
    EXPECT_EQ(signer.Verify(), CSigner::kStatusCorrect);
    EXPECT_EQ(counter.Verify(), CSigner::kStatusCorrect);

    // One byte of the countersignature's value changed: the countersignature fails, the base holds.
    std::string bytes = ReadFile(Path("countersigned.p7s"));
    const std::string value(counter.GetEncryptedHash().begin(), counter.GetEncryptedHash().end());
    const auto where = bytes.find(value);
    ASSERT_NE(where, std::string::npos);
    bytes[where + value.size() / 2] ^= 0x20;
    WriteFile(Path("tampered.p7s"), bytes);
    data = Load(Path("tampered.p7s"));
    data->GetSigner(0, signer);
    EXPECT_EQ(signer.Verify(), CSigner::kStatusCorrect);
    EXPECT_EQ(signer.GetCounterSigner(0).Verify(), CSigner::kStatusIncorrect);
}

INSTANTIATE_TEST_SUITE_P(Keys, CounterSignPeer, ::testing::Values("rsa", "ec"));

// The time-stamp callback of these tests: records the file's bytes (the value to stamp) and hands
// out the bytes of the context's message as the token (any ContentInfo passes as a token).
struct StampContext {
    std::string token;
    std::string stamped;
};

void Stamp(void* context, const std::wstring& file, CBlob& token)
{
    auto& ctx = *static_cast<StampContext*>(context);
    ctx.stamped = ReadFile(Tavi::ToAnsi(file));
    token = CBlob(reinterpret_cast<const unsigned char*>(ctx.token.data()), ctx.token.size());
}

TEST_F(CounterSignPeer, CountersignerCarriesItsSignatureTimeStampAndKeyIdentifiedSignersVerify)
{
    CCertificate bob = Countersigner("bob", "rsa");
    // alice named by her subject key identifier.
    m_pki->Run({"cms", "-sign", "-binary", "-nodetach", "-keyid", "-in", "content.bin", "-signer", "alice.pem",
                "-inkey", "alice.key", "-md", "sha256", "-outform", "DER", "-out", "keyid.p7s"});
    StampContext stamp{ReadFile(Path("message.p7s")), {}};
    Tavi::Crypto::CAuxilaryParams auxiliary;
    auxiliary.SetTimeStampCallback(Stamp, &stamp);
    {
        auto data = Load(Path("keyid.p7s"));
        CSigner settings = Settings();
        settings.AddTimeStampTypes(CSigner::kTimeStampSignature);
        // A time stamp asked for without a callback is refused.
        EXPECT_EQ(ErrorChain([&] { data->CounterSign(0, bob, settings, L"", 1, true, nullptr, nullptr, nullptr); })
                      .front(),
                  231);
        data->CounterSign(0, bob, settings, L"", 1, true, nullptr, nullptr, &auxiliary);
        data->SaveToFile(W(Path("stamped.p7s")), 0, 0, false);
    }
    auto data = Load(Path("stamped.p7s"));
    CSigner signer;
    data->ConstructSigner(signer);
    data->GetSigner(0, signer);
    EXPECT_TRUE(signer.GetIssuer().empty());
    EXPECT_FALSE(signer.GetSubjectKeyId().empty());
    EXPECT_EQ(signer.Verify(), CSigner::kStatusCorrect);
    ASSERT_EQ(signer.GetCounterSignerCount(), 1u);
    CSigner& counter = signer.GetCounterSigner(0);
    const CBlob* token = counter.GetTimeStamp(CSigner::kTimeStampSignature);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(std::string(token->begin(), token->end()), stamp.token);
    EXPECT_EQ(stamp.stamped, std::string(counter.GetEncryptedHash().begin(), counter.GetEncryptedHash().end()));
    EXPECT_EQ(counter.Verify(), CSigner::kStatusCorrect);
}

class CounterSignRefusals : public CounterSignPeer {};

TEST_F(CounterSignRefusals, RefusedOrFailedCounterSignLeavesEverythingAsItWas)
{
    CCertificate bob = Countersigner("bob", "rsa");
    auto data = Load(Path("message.p7s"));
    const CBlob before = data->Encode();
    struct Case {
        const char* what;
        std::uint32_t index;
        int type;
        int include;
        std::vector<int> chain;
    } cases[] = {
        {"type below 1", 0, 0, 2, {231, 444}},
        {"no such signer", 1, 1, 2, {231, 221}},
        {"CAdES with an OpenSSL key", 0, 96, 2, {231, 238}},
        {"unknown inclusion option", 0, 1, 3, {231, 32000}},
    };
    for (const Case& c : cases) {
        CSigner settings = Settings();
        settings.SetIncludeCertificates(c.include);
        const std::vector<int> chain =
            ErrorChain([&] { data->CounterSign(c.index, bob, settings, L"", c.type, true, nullptr, nullptr, nullptr); });
        ASSERT_FALSE(chain.empty()) << c.what;
        EXPECT_EQ(chain.front(), c.chain.front()) << c.what;
        EXPECT_EQ(chain.back(), c.chain.back()) << c.what;
        EXPECT_TRUE(data->GetSignerCertificates().empty()) << c.what;
        EXPECT_EQ(data->GetEngineCount(), 0u) << c.what;
        EXPECT_EQ(data->Encode(), before) << c.what;
    }
    // A key that cannot be read fails after the certificate and engine were appended.
    fs::remove(Tavi::Crypto::CEngineOpenSSL::KeyFolder() / "bob" / "rsa.key");
    CSigner settings = Settings();
    EXPECT_EQ(ErrorChain([&] { data->CounterSign(0, bob, settings, L"", 1, true, nullptr, nullptr, nullptr); }).front(),
              231);
    EXPECT_TRUE(data->GetSignerCertificates().empty());
    EXPECT_EQ(data->GetEngineCount(), 0u);
    EXPECT_EQ(data->Encode(), before);
}

} // namespace
