// ctest-labels: unit peer
// Enveloped messages against the openssl program: what we encrypt openssl decrypts, what openssl
// encrypts (streamed, DER, PEM and bare Base64) we decrypt, GOST key transport both ways, and
// failures leave no output file behind.
#include "core/cms/tavi_EnvelopedData.h"

#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "platform/capi/cert_pubkey.h"
#include "platform/capi/crl_context.h"
#include "platform/openssl/ossl_ptr.h"
#include "support/blob_helpers.h"
#include "support/openssl_pki.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>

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
using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

Bytes ReadFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const fs::path& p, const Bytes& b)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::wstring W(const fs::path& p) { return Tavi::ToWide(p.string()); }

Tavi::RCIPtr<CEngine> Engine(DWORD kind)
{
    auto* engine = new CEngineOpenSSL();
    engine->GetProvInfo().m_dwKind = kind;
    return Tavi::RCIPtr<CEngine>(engine);
}

class EnvelopedPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::OpensslPki::Available())
            GTEST_SKIP() << "openssl is not installed";
        for (const char* name : {"alice", "bob", "carol"})
            pki.MakeSelfSigned(name, std::string("/CN=") + name, {"keyUsage = keyEncipherment"});
    }
    fs::path Dir() const { return pki.Dir(); }
    CCertificate Cert(const std::string& name)
    {
        const Bytes der = pki.ReadDer(name + ".pem");
        CCertificate c;
        c.CreateCertificateContext(der.data(), static_cast<DWORD>(der.size()));
        return c;
    }
    ossl::PkeyPtr Key(const std::string& name)
    {
        ossl::BioPtr b(BIO_new_file((Dir() / (name + ".key")).c_str(), "r"));
        return ossl::PkeyPtr(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
    }
    Bytes MakeContent(std::size_t size)
    {
        Bytes content(size);
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<unsigned char>((i * 7919) >> 3);
        content[0] = '\r'; // binary: no line-end translation anywhere
        if (size > 2)
            content[1] = '\n';
        WriteFile(Dir() / "content.bin", content);
        return content;
    }
    void EncryptFor(const std::vector<std::string>& recipients, const std::string& oid, const fs::path& out,
                    bool base64 = false, bool armour = false)
    {
        CEnvelopedData env(false);
        for (const auto& r : recipients)
            env.AddRecipient(Cert(r));
        env.SetInputFile(W(Dir() / "content.bin"));
        env.SetOutputFile(W(out));
        env.PrepareEncrypt(Engine(2), oid, 0);
        env.Encrypt(base64, armour);
    }
    void DecryptAs(const std::string& who, const fs::path& in, const fs::path& out)
    {
        CEnvelopedData env(true);
        env.SetInputFile(W(in));
        env.SetOutputFile(W(out));
        ossl::PkeyPtr key = Key(who);
        env.Decrypt(key.get(), Cert(who));
    }
    test::OpensslPki pki;
};

struct CipherCase {
    const char* name;
    const char* oid;
};

class EnvelopedCiphers : public EnvelopedPeer, public ::testing::WithParamInterface<CipherCase> {};

TEST_P(EnvelopedCiphers, OursDecryptWithOpensslForTheThirdOfThreeRecipients)
{
    const Bytes content = MakeContent(300000 + 7);
    EncryptFor({"alice", "bob", "carol"}, GetParam().oid, Dir() / "ours.der");
    pki.Run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", "ours.der", "-recip", "carol.pem", "-inkey",
             "carol.key", "-out", "theirs.bin"});
    EXPECT_EQ(ReadFile(Dir() / "theirs.bin"), content);
    // One recipient, and our own reader.
    EncryptFor({"bob"}, GetParam().oid, Dir() / "single.der");
    pki.Run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", "single.der", "-recip", "bob.pem", "-inkey",
             "bob.key", "-out", "single.bin"});
    EXPECT_EQ(ReadFile(Dir() / "single.bin"), content);
    DecryptAs("bob", Dir() / "single.der", Dir() / "back.bin");
    EXPECT_EQ(ReadFile(Dir() / "back.bin"), content);
}

INSTANTIATE_TEST_SUITE_P(Table, EnvelopedCiphers,
                         ::testing::Values(CipherCase{"Aes128", "2.16.840.1.101.3.4.1.2"},
                                           CipherCase{"Aes256", "2.16.840.1.101.3.4.1.42"},
                                           CipherCase{"TripleDes", "1.2.840.113549.3.7"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnvelopedPeer, OpensslStreamedDerPemAndBareBase64DecryptWithOurs)
{
    const Bytes content = MakeContent(1024 * 1024 + 5);
    pki.Run({"cms", "-encrypt", "-stream", "-binary", "-aes256", "-in", "content.bin", "-outform", "DER", "-out",
             "stream.der", "alice.pem", "bob.pem"});
    DecryptAs("bob", Dir() / "stream.der", Dir() / "stream.bin");
    EXPECT_EQ(ReadFile(Dir() / "stream.bin"), content);

    pki.Run({"cms", "-encrypt", "-stream", "-binary", "-aes128", "-in", "content.bin", "-outform", "PEM", "-out",
             "armoured.pem", "alice.pem"});
    DecryptAs("alice", Dir() / "armoured.pem", Dir() / "armoured.bin");
    EXPECT_EQ(ReadFile(Dir() / "armoured.bin"), content);

    // The same text without its armour lines.
    std::ifstream pem(Dir() / "armoured.pem");
    std::ofstream bare(Dir() / "bare.b64", std::ios::binary);
    for (std::string line; std::getline(pem, line);)
        if (line.rfind("-----", 0) != 0)
            bare << line << "\n";
    bare.close();
    DecryptAs("alice", Dir() / "bare.b64", Dir() / "bare.bin");
    EXPECT_EQ(ReadFile(Dir() / "bare.bin"), content);
}

TEST_F(EnvelopedPeer, Base64AndArmouredOutputHaveTheSuiteLinesAndReadBack)
{
    const Bytes content = MakeContent(5000);
    EncryptFor({"alice"}, "2.16.840.1.101.3.4.1.42", Dir() / "armoured.txt", true, true);
    const Bytes text = ReadFile(Dir() / "armoured.txt");
    const std::string s(text.begin(), text.end());
    ASSERT_EQ(s.rfind("----- BEGIN PKCS7 ENCRYPTED -----\r\n", 0), 0u);
    EXPECT_EQ(s.substr(s.size() - 33), "----- END PKCS7 ENCRYPTED -----\r\n");
    // Every Base64 line is 64 characters and "\r\n", except the last.
    const std::string body = s.substr(35, s.size() - 35 - 33);
    std::size_t at = 0;
    std::size_t lines = 0;
    while (at < body.size()) {
        const std::size_t end = body.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        if (end + 2 < body.size()) {
            EXPECT_EQ(end - at, 64u);
        }
        at = end + 2;
        ++lines;
    }
    EXPECT_GT(lines, 100u);
    DecryptAs("alice", Dir() / "armoured.txt", Dir() / "armoured.bin");
    EXPECT_EQ(ReadFile(Dir() / "armoured.bin"), content);
    // Armour without Base64 writes plain DER, which openssl reads.
    EncryptFor({"alice"}, "2.16.840.1.101.3.4.1.42", Dir() / "plain.der", false, true);
    pki.Run({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", "plain.der", "-recip", "alice.pem", "-inkey",
             "alice.key", "-out", "plain.bin"});
    EXPECT_EQ(ReadFile(Dir() / "plain.bin"), content);
}

TEST_F(EnvelopedPeer, CrlsAndCertificatesAreReportedNotDropped)
{
    MakeContent(100);
    pki.MakeCa("ca", "/CN=Test CA");
    pki.GenCrl("ca", "ca");
    const Bytes crlDer = pki.ReadDer("ca.crl.pem", true);
    PCCRL_CONTEXT crl = CertCreateCRLContext(X509_ASN_ENCODING, crlDer.data(), static_cast<DWORD>(crlDer.size()));
    ASSERT_NE(crl, nullptr);
    CEnvelopedData env(false);
    env.AddRecipient(Cert("alice"));
    env.AddCrl(crl);
    CertFreeCRLContext(crl);
    EXPECT_EQ(test::ErrorChain([&] { env.AddCrl(nullptr); }), (std::vector<int>{167, 166}));
    env.SetInputFile(W(Dir() / "content.bin"));
    env.SetOutputFile(W(Dir() / "carried.der"));
    env.PrepareEncrypt(Engine(1), "2.16.840.1.101.3.4.1.2", 0);
    EXPECT_EQ(test::ErrorChain([&] { env.Encrypt(false, false); }), (std::vector<int>{157, 50}));
    EXPECT_FALSE(fs::exists(Dir() / "carried.der"));
    CEnvelopedData withCert(false);
    withCert.AddRecipient(Cert("alice"));
    withCert.AddCertificate(Cert("bob"));
    withCert.SetInputFile(W(Dir() / "content.bin"));
    withCert.SetOutputFile(W(Dir() / "carried.der"));
    withCert.PrepareEncrypt(Engine(0x8000), "2.16.840.1.101.3.4.1.2", 0);
    EXPECT_EQ(test::ErrorChain([&] { withCert.Encrypt(false, false); }), (std::vector<int>{157, 50}));
}

TEST_F(EnvelopedPeer, FailuresLeaveNoOutputAndUseCodes)
{
    MakeContent(200000);
    EncryptFor({"alice"}, "2.16.840.1.101.3.4.1.2", Dir() / "for-alice.der");
    // Bob's key: decryption fails and no plaintext file is left.
    auto chain = test::ErrorChain([&] { DecryptAs("bob", Dir() / "for-alice.der", Dir() / "leak.bin"); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), 162);
    EXPECT_FALSE(fs::exists(Dir() / "leak.bin"));
    // A stop request: ERROR_CANCELLED as a code, nothing written.
    CEnvelopedData stopped(true);
    stopped.SetInputFile(W(Dir() / "for-alice.der"));
    stopped.SetOutputFile(W(Dir() / "stopped.bin"));
    stopped.SetCancel(1);
    ossl::PkeyPtr key = Key("alice");
    chain = test::ErrorChain([&] { stopped.Decrypt(key.get(), Cert("alice")); });
    EXPECT_EQ(chain, (std::vector<int>{162, 1223}));
    EXPECT_FALSE(fs::exists(Dir() / "stopped.bin"));
    CEnvelopedData enc(false);
    enc.AddRecipient(Cert("alice"));
    enc.SetInputFile(W(Dir() / "content.bin"));
    enc.SetOutputFile(W(Dir() / "cancelled.der"));
    enc.PrepareEncrypt(Engine(2), "2.16.840.1.101.3.4.1.2", 0);
    enc.SetCancel(1);
    EXPECT_EQ(test::ErrorChain([&] { enc.Encrypt(false, false); }), (std::vector<int>{157, 1223}));
    EXPECT_FALSE(fs::exists(Dir() / "cancelled.der"));
    // An engine kind that takes no route is refused instead of writing nothing.
    CEnvelopedData odd(false);
    odd.AddRecipient(Cert("alice"));
    chain = test::ErrorChain([&] { odd.PrepareEncrypt(Engine(4), "2.16.840.1.101.3.4.1.2", 0); });
    EXPECT_EQ(chain.front(), 161);
    // Old ciphers are read only; nothing prepared; wrong direction.
    EXPECT_EQ(test::ErrorChain([&] { odd.PrepareEncrypt(Engine(2), "1.2.840.113549.3.2", 0); }).front(), 161);
    EXPECT_EQ(test::ErrorChain([&] { odd.Encrypt(false, false); }), (std::vector<int>{157, 152}));
    CEnvelopedData dec(true);
    EXPECT_EQ(test::ErrorChain([&] { dec.AddRecipient(Cert("alice")); }), (std::vector<int>{164, 150}));
    EXPECT_EQ(dec.GetRecipientCount(), CEnvelopedData::kNoCount);
    EXPECT_EQ(test::ErrorChain([&] { enc.RemoveRecipient(1); }), (std::vector<int>{163, 158}));
}

TEST_F(EnvelopedPeer, OpensslRc2MessageIsReadThroughTheLegacyProvider)
{
    const Bytes content = MakeContent(1000);
    const std::string out = pki.Run({"list", "-cipher-algorithms", "-provider", "legacy"});
    if (out.find("RC2") == std::string::npos)
        GTEST_SKIP() << "no legacy provider";
    pki.Run({"cms", "-encrypt", "-binary", "-provider", "default", "-provider", "legacy", "-rc2", "-in",
             "content.bin", "-outform", "DER", "-out", "rc2.der", "alice.pem"});
    DecryptAs("alice", Dir() / "rc2.der", Dir() / "rc2.bin");
    EXPECT_EQ(ReadFile(Dir() / "rc2.bin"), content);
}

TEST_F(EnvelopedPeer, GostKeyTransportBothWays)
{
    if (!test::OpensslPki::GostAvailable())
        GTEST_SKIP() << "the gost engine is not installed";
    ASSERT_TRUE(::capi::LoadGostEngine());
    pki.MakeSelfSigned("gost", "/CN=GOST recipient", {"keyUsage = keyEncipherment"}, "gost2012_256");
    const Bytes content = MakeContent(100000);
    EncryptFor({"alice", "gost"}, "1.2.643.2.2.21", Dir() / "ours-gost.der");
    pki.Run({"cms", "-decrypt", "-engine", "gost", "-binary", "-inform", "DER", "-in", "ours-gost.der", "-recip",
             "gost.pem", "-inkey", "gost.key", "-out", "ours-gost.bin"});
    EXPECT_EQ(ReadFile(Dir() / "ours-gost.bin"), content);
    DecryptAs("gost", Dir() / "ours-gost.der", Dir() / "back-gost.bin");
    EXPECT_EQ(ReadFile(Dir() / "back-gost.bin"), content);
    pki.Run({"cms", "-encrypt", "-engine", "gost", "-stream", "-binary", "-gost89", "-in", "content.bin", "-outform",
             "DER", "-out", "theirs-gost.der", "gost.pem"});
    DecryptAs("gost", Dir() / "theirs-gost.der", Dir() / "theirs-gost.bin");
    EXPECT_EQ(ReadFile(Dir() / "theirs-gost.bin"), content);
}

} // namespace
