// ctest-labels: peer
// Our signatures against real peers: `openssl cms -verify` accepts new signatures (RSA, EC and
// GOST R 34.10-2012 through the gost engine, attached and detached) and co-signatures of messages
// the openssl program made (every signer verified); gpgsm accepts an RSA signature; a signature
// time stamp from a loopback authority answering with `openssl ts -reply` verifies with
// `openssl ts -verify` over the signature value.
#include "core/cms/tavi_SignedData.h"

#include "core/base/tavi_exception.h"
#include "core/cms/tavi_AuxilaryParams.h"
#include "core/cms/tavi_Signer.h"
#include "platform/tsp/tsp_request.h"
#include "platform/tsp/tsp_stamp.h"
#include "sign_fixtures.h"
#include "support/loopback_http_server.h"
#include "support/openssl_pki.h"
#include "support/run_command.h"
#include "support/test_root.h"
#include "support/user_store_helpers.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>

#include <filesystem>
#include <mutex>

using Tavi::CBlob;
using Tavi::CSignedData;
using Tavi::Crypto::CAuxilaryParams;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CSigner;
using velmora::test::OpensslPki;
using velmora::test::ReadFile;
using velmora::test::RunCommand;
using velmora::test::WriteFile;
namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return Tavi::ToWide(p.string()); }

constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr const char* kGost256 = "1.2.643.7.1.1.2.2";

// A root and a signer of the algorithm, made by the openssl program; the signer's key in a
// container of the OpenSSL engine.
struct PeerSigner {
    PeerSigner(OpensslPki& pki, const std::string& name, const std::string& algorithm) : pki(pki), name(name)
    {
        pki.MakeCa(name + "ca", "/CN=" + name + " Root", algorithm);
        pki.Issue(name + "ca", name, "/O=Velmora Test/CN=" + name,
                  {"keyUsage = critical,digitalSignature,nonRepudiation"}, algorithm);
        certificate =
            velmora::test::BindToOpenSslContainer(name, ReadFile(pki.Dir() / (name + ".key")), pki.ReadDer(name + ".pem"));
    }
    fs::path Pem() const { return pki.Dir() / (name + ".pem"); }
    fs::path Key() const { return pki.Dir() / (name + ".key"); }
    fs::path CaPem() const { return pki.Dir() / (name + "ca.pem"); }

    OpensslPki& pki;
    std::string name;
    CCertificate certificate;
};

CSigner ProfileSigner(bool detached, const char* hashOid)
{
    CSigner signer;
    signer.SetDetached(detached);
    signer.SetIncludeCertificates(2);
    signer.SetHashAlgorithm(hashOid);
    signer.SetComment(L"Peer test");
    signer.SetIncludeSigningTime(true);
    signer.SetSigningTime(FILETIME{0xD53E8000u, 0x01D9A5B0u});
    return signer;
}

std::vector<std::string> OpensslCms(bool gost, std::vector<std::string> args)
{
    std::vector<std::string> argv = {"openssl", "cms"};
    if (gost)
        argv.insert(argv.end(), {"-engine", "gost"});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// openssl verifies every signer against the roots; the content it gives back is the content.
void ExpectOpensslVerifies(const fs::path& message, const fs::path& content, bool detached, bool gost,
                           const std::vector<fs::path>& roots)
{
    const fs::path bundle = message.parent_path() / "roots.pem";
    std::string pem;
    for (const auto& root : roots)
        pem += ReadFile(root);
    WriteFile(bundle, pem);
    const fs::path verified = message.parent_path() / "verified.bin";
    std::vector<std::string> args = {"-verify", "-binary", "-inform", "DER", "-in", message.string(), "-CAfile",
                                     bundle.string(), "-out", verified.string()};
    if (detached)
        args.insert(args.end(), {"-content", content.string()});
    const auto r = RunCommand(OpensslCms(gost, args));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Verification successful"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile(verified) == ReadFile(content));
}

class SignPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OpensslPki::Available())
            GTEST_SKIP() << "openssl is not installed";
        content = pki.Dir() / "content.bin";
        WriteFile(content, velmora::test::TestContent(2 * 1024 * 1024 + 5));
    }
    OpensslPki pki;
    fs::path content;
};

struct AlgorithmCase {
    const char* algorithm;
    const char* hashOid;
    bool detached;
};

class SignPeerNew : public SignPeer, public ::testing::WithParamInterface<AlgorithmCase> {};

TEST_P(SignPeerNew, OpensslVerifiesOurSignature)
{
    const bool gost = std::string(GetParam().algorithm).rfind("gost", 0) == 0;
    if (gost && !OpensslPki::GostAvailable())
        GTEST_SKIP() << "the gost engine is not installed";
    PeerSigner signer(pki, "signer", GetParam().algorithm);
    CSignedData data;
    data.LoadFromFile(W(content), false, L"", 1.0);
    CSigner settings = ProfileSigner(GetParam().detached, GetParam().hashOid);
    data.Sign(settings, signer.certificate, L"", 1, true, nullptr, nullptr, nullptr);
    const fs::path out = pki.Dir() / "ours.p7s";
    data.SaveToFile(W(out), 0, 0, GetParam().detached);
    ExpectOpensslVerifies(out, content, GetParam().detached, gost, {signer.CaPem()});
}

INSTANTIATE_TEST_SUITE_P(Algorithms, SignPeerNew,
                         ::testing::Values(AlgorithmCase{"rsa", kSha256, false}, AlgorithmCase{"rsa", kSha256, true},
                                           AlgorithmCase{"ec", kSha256, false}, AlgorithmCase{"ec", kSha256, true},
                                           AlgorithmCase{"gost2012_256", kGost256, false},
                                           AlgorithmCase{"gost2012_256", kGost256, true}),
                         [](const auto& info) {
                             return std::string(info.param.algorithm) + (info.param.detached ? "_detached" : "_attached");
                         });

TEST_F(SignPeer, CoSignatureOfAnOpensslMessageVerifiesEverySigner)
{
    PeerSigner first(pki, "first", "rsa");
    PeerSigner second(pki, "second", "ec");
    for (const bool detached : {false, true}) {
        SCOPED_TRACE(detached);
        const fs::path theirs = pki.Dir() / "theirs.der";
        std::vector<std::string> args = {"-sign", "-binary", "-in", content.string(), "-signer", first.Pem().string(),
                                         "-inkey", first.Key().string(), "-outform", "DER", "-out", theirs.string()};
        if (!detached)
            args.push_back("-nodetach");
        auto r = RunCommand(OpensslCms(false, args));
        ASSERT_EQ(r.exitCode, 0) << r.err;

        CSignedData data;
        data.LoadFromFile(W(theirs), detached ? W(content) : std::wstring());
        CSigner settings = ProfileSigner(detached, kSha256);
        data.Sign(settings, second.certificate, L"", 1, true, nullptr, nullptr, nullptr);
        const fs::path out = pki.Dir() / "both.p7s";
        data.SaveToFile(W(out), 0, 0, detached);
        EXPECT_EQ(data.GetSignerCount(), 2u);
        ExpectOpensslVerifies(out, content, detached, false, {first.CaPem(), second.CaPem()});
    }
}

TEST_F(SignPeer, GpgsmAcceptsOurRsaSignature)
{
    if (!velmora::test::HaveProgram("gpgsm") || !velmora::test::HaveProgram("gpgconf"))
        GTEST_SKIP() << "gpgsm is not installed";
    PeerSigner signer(pki, "gpgsigner", "rsa");
    const fs::path home = pki.Dir() / "gnupg";
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
    auto fingerprint = RunCommand({"openssl", "x509", "-noout", "-fingerprint", "-sha1", "-in", signer.CaPem().string()});
    ASSERT_EQ(fingerprint.exitCode, 0);
    const std::string fp = fingerprint.out.substr(fingerprint.out.find('=') + 1, 59);
    WriteFile(home / "trustlist.txt", fp + " S relax\n");
    WriteFile(home / "gpgsm.conf", "disable-crl-checks\n");
    struct StopAgent {
        fs::path home;
        ~StopAgent() { RunCommand({"gpgconf", "--homedir", home.string(), "--kill", "gpg-agent"}); }
    } stop{home};
    auto gpgsm = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {"gpgsm", "--homedir", home.string(), "--batch"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv);
    };
    auto r = gpgsm({"--import", signer.CaPem().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const bool detached : {true, false}) {
        SCOPED_TRACE(detached);
        CSignedData data;
        data.LoadFromFile(W(content), false, L"", 1.0);
        CSigner settings = ProfileSigner(detached, kSha256);
        data.Sign(settings, signer.certificate, L"", 1, true, nullptr, nullptr, nullptr);
        const fs::path out = pki.Dir() / "gpgsm.p7s";
        data.SaveToFile(W(out), 0, 0, detached);
        r = detached ? gpgsm({"--verify", out.string(), content.string()})
                     : gpgsm({"--verify", "--output", (pki.Dir() / "gpgsm.out").string(), out.string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("Good signature"), std::string::npos) << r.err;
    }
}

// The loopback time-stamp authority: `openssl ts -reply` answers each query.
struct Authority {
    explicit Authority(OpensslPki& pki) : pki(pki)
    {
        pki.MakeCa("tsaca", "/CN=Stamp Root");
        pki.Issue("tsaca", "tsa", "/CN=Stamp Authority",
                  {"extendedKeyUsage = critical,timeStamping", "keyUsage = critical,digitalSignature"});
        WriteFile(pki.Dir() / "tsa.serial", "01\n");
        WriteFile(pki.Dir() / "tsa.cnf",
                  "[tsa]\ndefault_tsa = tsa\n[tsa]\ndir = .\nserial = ./tsa.serial\ncrypto_device = builtin\n"
                  "signer_cert = ./tsa.pem\nsigner_key = ./tsa.key\nsigner_digest = sha256\n"
                  "default_policy = 1.2.3.4.1\ndigests = sha256\ness_cert_id_alg = sha256\n");
        server = std::make_unique<velmora::test::LoopbackHttpServer>([this](const velmora::test::HttpServerRequest& q) {
            velmora::test::HttpServerResponse response;
            std::lock_guard<std::mutex> guard(lock);
            WriteFile(this->pki.Dir() / "q.tsq", q.body);
            const auto r = RunCommand({"openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "q.tsq", "-out",
                                       "r.tsr"},
                                      {}, this->pki.Dir());
            response.body = r.exitCode == 0 ? ReadFile(this->pki.Dir() / "r.tsr") : std::string();
            response.headers.emplace_back("Content-Type", "application/timestamp-reply");
            return response;
        });
    }

    // The callback of the signing call: a stamp of the file's bytes through the time-stamp client.
    static void Stamp(void* context, const std::wstring& file, CBlob& token)
    {
        auto* self = static_cast<Authority*>(context);
        const std::string value = ReadFile(Tavi::ToAnsi(file));
        self->stamped = value;
        CryptoPro::PKI::TSP::Client::CRequest request;
        const std::string url = self->server->Url("/tsa");
        request.put_TSAAddress(std::wstring(url.begin(), url.end()).c_str());
        request.put_DataHashAlg(kSha256);
        request.put_CertReq(true);
        request.put_UseNonce(true);
        request.AddData(reinterpret_cast<const BYTE*>(value.data()), static_cast<DWORD>(value.size()));
        CryptoPro::PKI::TSP::Client::CStamp stamp = request.Send(false);
        DWORD length = 0;
        stamp.Export(nullptr, &length);
        token.resize(length);
        stamp.Export(token.data(), &length);
    }

    OpensslPki& pki;
    std::mutex lock;
    std::unique_ptr<velmora::test::LoopbackHttpServer> server;
    std::string stamped;
};

TEST_F(SignPeer, SignatureTimeStampVerifiesOverTheSignatureValue)
{
    PeerSigner signer(pki, "stamped", "rsa");
    Authority authority(pki);
    velmora::test::SetCertificateInUserStore(L"Root", pki.ReadDer("tsaca.pem"), true);
    CAuxilaryParams auxiliary;
    auxiliary.SetTimeStampCallback(&Authority::Stamp, &authority);
    CSignedData data;
    data.LoadFromFile(W(content), false, L"", 1.0);
    CSigner settings = ProfileSigner(false, kSha256);
    settings.SetTimeStampTypes(CSigner::kTimeStampSignature);
    data.Sign(settings, signer.certificate, L"", 1, true, nullptr, nullptr, &auxiliary);
    const fs::path out = pki.Dir() / "stamped.p7s";
    data.SaveToFile(W(out), 0, 0, false);
    ExpectOpensslVerifies(out, content, false, false, {signer.CaPem()});

    // The token of the unsigned attribute and the signature value, as the message holds them.
    const std::string der = ReadFile(out);
    BIO* in = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
    CMS_ContentInfo* cms = d2i_CMS_bio(in, nullptr);
    BIO_free(in);
    ASSERT_NE(cms, nullptr);
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    const std::string signature(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                static_cast<size_t>(ASN1_STRING_length(value)));
    ASN1_OBJECT* oid = OBJ_txt2obj("1.2.840.113549.1.9.16.2.14", 1);
    const int at = CMS_unsigned_get_attr_by_OBJ(si, oid, -1);
    ASN1_OBJECT_free(oid);
    ASSERT_GE(at, 0);
    const ASN1_TYPE* stamp = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0);
    ASSERT_EQ(stamp->type, V_ASN1_SEQUENCE);
    const std::string token(reinterpret_cast<const char*>(ASN1_STRING_get0_data(stamp->value.sequence)),
                            static_cast<size_t>(ASN1_STRING_length(stamp->value.sequence)));
    CMS_ContentInfo_free(cms);
    EXPECT_TRUE(authority.stamped == signature);

    WriteFile(pki.Dir() / "signature.bin", signature);
    WriteFile(pki.Dir() / "token.der", token);
    const auto r = RunCommand({"openssl", "ts", "-verify", "-data", "signature.bin", "-in", "token.der", "-token_in",
                               "-CAfile", "tsaca.pem"},
                              {}, pki.Dir());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Verification: OK"), std::string::npos) << r.out << r.err;
}

} // namespace
