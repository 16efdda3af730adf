// ctest-labels: peer
// The time-stamp client library against a loopback authority that answers with `openssl ts -reply`:
// granted stamps verified against the user's Root store (and by `openssl ts -verify`), policies,
// nonces, refusals, an untrusted authority, replayed and foreign answers, HTTP failures, the
// time-out, cancelling, authentication and proxies, and the stamp's import and export.
#include "platform/tsp/tsp_request.h"

#include "platform/capi/store_api.h"
#include "platform/cplib/client_error.h"
#include "platform/win/winerror.h"
#include "support/loopback_http_server.h"
#include "support/openssl_pki.h"
#include "support/run_command.h"
#include "support/test_pki.h"
#include "support/test_root.h"
#include "support/user_store_helpers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using CryptoPro::PKI::TSP::Client::CRequest;
using CryptoPro::PKI::TSP::Client::CStamp;
using CryptoPro::PKI::TSP::Client::kStampImprintMismatch;
using CryptoPro::PKI::TSP::Client::kStampNoToken;
using CryptoPro::PKI::TSP::Client::kStampNotVerified;
using velmora::pkiclient::ClientError;
using velmora::test::HttpServerRequest;
using velmora::test::HttpServerResponse;
using velmora::test::LoopbackHttpServer;
using velmora::test::OpensslPki;
using velmora::test::ReadFile;
using velmora::test::RunCommand;
using velmora::test::WriteFile;
using velmora::test::ClientErrorOf;
using velmora::test::SetCertificateInUserStore;
using Bytes = std::vector<BYTE>;

constexpr const char* kSha1 = "1.3.14.3.2.26";
constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";


Bytes Digest(const char* name, const std::string& data)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_get_digestbyname(name), nullptr);
    out.resize(size);
    return out;
}

Bytes ToBytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes ExportOf(const CStamp& stamp)
{
    DWORD length = 0;
    stamp.Export(nullptr, &length);
    Bytes out(length);
    if (length)
        stamp.Export(out.data(), &length);
    return out;
}

// Two certification authorities (one the user trusts), a time-stamping certificate under each, and
// `openssl ts -reply` configurations for both.
class TsaPki {
public:
    TsaPki()
    {
        pki.MakeCa("ca", "/CN=Stamp Test Root");
        pki.Issue("ca", "tsa", "/O=Stamp Test/CN=Stamp Test Authority",
                  {"extendedKeyUsage = critical,timeStamping", "keyUsage = critical,digitalSignature"});
        pki.MakeCa("rogueca", "/CN=Rogue Root");
        pki.Issue("rogueca", "roguetsa", "/CN=Rogue Authority",
                  {"extendedKeyUsage = critical,timeStamping", "keyUsage = critical,digitalSignature"});
        WriteConfig("tsa");
        WriteConfig("roguetsa");
        caDer = pki.ReadDer("ca.pem");
        tsaDer = pki.ReadDer("tsa.pem");
    }

    void WriteConfig(const std::string& name)
    {
        WriteFile(pki.Dir() / (name + ".serial"), "01\n");
        WriteFile(pki.Dir() / (name + ".cnf"),
                  "[tsa]\ndefault_tsa = " + name + "\n[" + name + "]\ndir = .\nserial = ./" + name +
                      ".serial\ncrypto_device = builtin\nsigner_cert = ./" + name + ".pem\nsigner_key = ./" +
                      name + ".key\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\nother_policies = "
                      "1.2.3.4.5\ndigests = sha1, sha256, sha512\naccuracy = secs:1, millisecs:500, "
                      "microsecs:100\nclock_precision_digits = 3\nordering = yes\ntsa_name = yes\n"
                      "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n");
    }

    // The answer of `openssl ts -reply` to the query bytes (empty on failure).
    std::string Reply(const std::string& config, const std::string& query)
    {
        std::lock_guard<std::mutex> guard(lock);
        const std::string in = "query" + std::to_string(++count) + ".tsq";
        const std::string out = "reply" + std::to_string(count) + ".tsr";
        WriteFile(pki.Dir() / in, query);
        const auto r = RunCommand({"openssl", "ts", "-reply", "-config", config + ".cnf", "-queryfile", in, "-out", out},
                                  {}, pki.Dir());
        if (r.exitCode != 0)
            return {};
        return ReadFile(pki.Dir() / out);
    }

    OpensslPki pki;
    std::vector<unsigned char> caDer;
    std::vector<unsigned char> tsaDer;
    std::mutex lock;
    int count = 0;
};

void AddToUserStore(const wchar_t* storeName, const std::vector<unsigned char>& der)
{
    SetCertificateInUserStore(storeName, der, true);
}

void RemoveFromUserStore(const wchar_t* storeName, const std::vector<unsigned char>& der)
{
    SetCertificateInUserStore(storeName, der, false);
}

class TspClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (OpensslPki::Available())
            s_pki = new TsaPki();
    }
    static void TearDownTestSuite()
    {
        delete s_pki;
        s_pki = nullptr;
    }

    void SetUp() override
    {
        if (!s_pki)
            GTEST_SKIP() << "openssl is not installed";
        AddToUserStore(L"Root", s_pki->caDer);
        server = std::make_unique<LoopbackHttpServer>([this](const HttpServerRequest& request) {
            return Answer(request);
        });
    }

    HttpServerResponse Answer(const HttpServerRequest& request)
    {
        HttpServerResponse response;
        response.delay = delay;
        std::string config;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!fixedAnswer.empty()) {
                response.body = fixedAnswer;
                response.headers.emplace_back("Content-Type", "application/timestamp-reply");
                return response;
            }
            config = authority;
            if (httpStatus != 200) {
                response.status = httpStatus;
                return response;
            }
        }
        response.body = s_pki->Reply(config, request.body);
        response.headers.emplace_back("Content-Type", "application/timestamp-reply");
        return response;
    }

    // A request for data to the loopback authority.
    void Prepare(CRequest& request, const std::string& data, const char* oid = kSha256)
    {
        request.put_TSAAddress(Wide(server->Url("/tsa")).c_str());
        request.put_DataHashAlg(oid);
        request.put_CertReq(true);
        request.put_UseNonce(true);
        request.AddData(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    }

    static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

    static TsaPki* s_pki;
    std::unique_ptr<LoopbackHttpServer> server;
    std::mutex m_lock;
    std::string authority = "tsa";
    std::string fixedAnswer;
    int httpStatus = 200;
    std::chrono::milliseconds delay{0};
};

TsaPki* TspClientTest::s_pki = nullptr;

TEST_F(TspClientTest, GrantedStampCarriesItsFieldsAndVerifiesHereAndWithOpenssl)
{
    struct Case {
        const char* oid;
        const char* digest;
    };
    for (const Case& c : {Case{kSha1, "SHA1"}, Case{kSha256, "SHA256"}}) {
        SCOPED_TRACE(c.oid);
        const std::string data = "The data to be stamped";
        CRequest request;
        Prepare(request, data, c.oid);
        const auto before = std::chrono::system_clock::now();
        CStamp stamp = request.Send(false);
        EXPECT_EQ(request.get_HTTPStatus(), 200);
        EXPECT_EQ(stamp.get_Status(), 0u);
        EXPECT_EQ(stamp.get_FailInfo(), 0u);

        const Bytes expected = Digest(c.digest, data);
        DWORD length = 0;
        stamp.get_DataHash(nullptr, &length);
        Bytes hash(length);
        stamp.get_DataHash(hash.data(), &length);
        EXPECT_EQ(hash, expected);
        EXPECT_EQ(stamp.get_DataHashAlgOID().value_or(""), c.oid);
        EXPECT_EQ(stamp.get_PolicyID().value_or(""), "1.2.3.4.1");
        EXPECT_NE(stamp.get_TSA().value_or(L"").find(L"CN=Stamp Test Authority"), std::wstring::npos);
        EXPECT_EQ(stamp.get_Accuracy(), 1501);
        length = 0;
        stamp.get_SerialNumber(nullptr, &length);
        EXPECT_GT(length, 0u);

        const SYSTEMTIME st = stamp.get_Time().getSystemTime();
        const std::time_t now = std::chrono::system_clock::to_time_t(before);
        std::tm utc{};
        gmtime_r(&now, &utc);
        EXPECT_EQ(st.wYear, utc.tm_year + 1900);
        EXPECT_EQ(st.wMonth, utc.tm_mon + 1);

        PCCERT_CONTEXT tsa = stamp.get_TSACertificate(nullptr, 0);
        ASSERT_NE(tsa, nullptr);
        EXPECT_EQ(Bytes(tsa->pbCertEncoded, tsa->pbCertEncoded + tsa->cbCertEncoded),
                  Bytes(s_pki->tsaDer.begin(), s_pki->tsaDer.end()));

        EXPECT_EQ(stamp.Verify(nullptr, nullptr), 0u);
        EXPECT_EQ(stamp.Verify(nullptr, &expected), 0u);
        const Bytes other = Digest(c.digest, data + "!");
        EXPECT_EQ(stamp.Verify(nullptr, &other), kStampImprintMismatch);

        // The peer agrees: the token verifies over the data against the root.
        const Bytes token = ExportOf(stamp);
        WriteFile(s_pki->pki.Dir() / "token.der", std::string(token.begin(), token.end()));
        WriteFile(s_pki->pki.Dir() / "data.bin", data);
        const auto r = RunCommand({"openssl", "ts", "-verify", "-data", "data.bin", "-in", "token.der", "-token_in",
                                   "-CAfile", "ca.pem"},
                                  {}, s_pki->pki.Dir());
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Verification: OK"), std::string::npos) << r.out << r.err;
    }
    const auto seen = server->Requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().method, "POST");
    EXPECT_EQ(seen.front().Header("content-type"), "application/timestamp-query");
}

TEST_F(TspClientTest, PolicyAskedForIsTheStampsAndAnUnknownOneIsRefused)
{
    CRequest request;
    Prepare(request, "policy data");
    request.put_PolicyID(L"1.2.3.4.5");
    CStamp stamp = request.Send(false);
    EXPECT_EQ(stamp.get_PolicyID().value_or(""), "1.2.3.4.5");

    // A policy the authority does not serve: refused with unacceptedPolicy, no token.
    CRequest refused;
    Prepare(refused, "policy data");
    refused.put_PolicyID(L"1.2.3.4.99");
    CStamp answer = refused.Send(false);
    EXPECT_EQ(answer.get_Status(), 2u);
    EXPECT_EQ(answer.get_FailInfo(), 0x8000u);
    EXPECT_TRUE(answer.get_StatusString().has_value());
    EXPECT_TRUE(ExportOf(answer).empty());
    EXPECT_EQ(answer.Verify(nullptr, nullptr), kStampNoToken);
    EXPECT_EQ(ClientErrorOf([&] { answer.get_Time(); }), velmora::pkiclient::CRYPT_E_NOT_FOUND);

    EXPECT_EQ(ClientErrorOf([&] { refused.put_PolicyID(L"not an oid"); }), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(TspClientTest, StampOfAnAuthorityOutsideTheTrustStoreIsRefused)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        authority = "roguetsa";
    }
    CRequest request;
    Prepare(request, "data");
    EXPECT_EQ(ClientErrorOf([&] { request.Send(false); }), kStampNotVerified);
    EXPECT_EQ(request.get_HTTPStatus(), 200);

    // The same authority's stamp, imported, fails the check too.
    {
        std::lock_guard<std::mutex> guard(m_lock);
        authority = "tsa";
    }
    RemoveFromUserStore(L"Root", s_pki->caDer);
    CRequest trustedLater;
    Prepare(trustedLater, "data");
    EXPECT_EQ(ClientErrorOf([&] { trustedLater.Send(false); }), kStampNotVerified);
    AddToUserStore(L"Root", s_pki->caDer);
    CStamp stamp = trustedLater.Send(false);
    RemoveFromUserStore(L"Root", s_pki->caDer);
    EXPECT_EQ(stamp.Verify(nullptr, nullptr), kStampNotVerified);
    AddToUserStore(L"Root", s_pki->caDer);
    EXPECT_EQ(stamp.Verify(nullptr, nullptr), 0u);
}

TEST_F(TspClientTest, WithoutTheAuthoritysCertificateTheCaStoreMustHoldIt)
{
    CRequest request;
    Prepare(request, "no certificate");
    request.put_CertReq(false);
    EXPECT_EQ(ClientErrorOf([&] { request.Send(false); }), kStampNotVerified);

    AddToUserStore(L"CA", s_pki->tsaDer);
    CStamp stamp = request.Send(false);
    EXPECT_EQ(stamp.get_TSACertificate(nullptr, 0), nullptr);
    EXPECT_EQ(stamp.Verify(nullptr, nullptr), 0u);
    HCERTSTORE ca = CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"CA");
    PCCERT_CONTEXT found = stamp.get_TSACertificate(ca, 1);
    CertCloseStore(ca, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Bytes(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded),
              Bytes(s_pki->tsaDer.begin(), s_pki->tsaDer.end()));
    RemoveFromUserStore(L"CA", s_pki->tsaDer);
}

TEST_F(TspClientTest, AnswerToAnotherRequestIsRefused)
{
    // An earlier answer replayed: its nonce (and imprint) belong to another request.
    CRequest first;
    Prepare(first, "first");
    CStamp stamp = first.Send(false);
    // The whole response for the first request, as the authority gave it.
    const auto seen = server->Requests();
    ASSERT_EQ(seen.size(), 1u);
    const std::string recorded = s_pki->Reply("tsa", seen[0].body);
    ASSERT_FALSE(recorded.empty());
    {
        std::lock_guard<std::mutex> guard(m_lock);
        fixedAnswer = recorded;
    }
    for (const char* data : {"first", "second"}) {
        SCOPED_TRACE(data);
        CRequest again;
        Prepare(again, data);
        EXPECT_EQ(ClientErrorOf([&] { again.Send(false); }), kStampNotVerified);
    }
    // Garbage with status 200.
    {
        std::lock_guard<std::mutex> guard(m_lock);
        fixedAnswer = "not a time-stamp response";
    }
    CRequest garbage;
    Prepare(garbage, "x");
    EXPECT_EQ(ClientErrorOf([&] { garbage.Send(false); }), static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST_F(TspClientTest, HttpFailuresTimeOutAndCancelRaiseTheirCodes)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        httpStatus = 404;
    }
    CRequest notFound;
    Prepare(notFound, "x");
    EXPECT_EQ(ClientErrorOf([&] { notFound.Send(false); }), static_cast<DWORD>(ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
    EXPECT_EQ(notFound.get_HTTPStatus(), 404);

    // Nobody listens.
    CRequest down;
    Prepare(down, "x");
    down.put_TSAAddress(Wide("http://127.0.0.1:" + std::to_string(velmora::test::FreeLoopbackPort()) + "/").c_str());
    EXPECT_EQ(ClientErrorOf([&] { down.Send(false); }), static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT));
    EXPECT_EQ(down.get_HTTPStatus(), 0);

    {
        std::lock_guard<std::mutex> guard(m_lock);
        httpStatus = 200;
    }
    delay = std::chrono::milliseconds(4000);
    CRequest slow;
    Prepare(slow, "x");
    slow.put_Timeout(300);
    EXPECT_EQ(ClientErrorOf([&] { slow.Send(false); }), static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT));

    // Cancel from another thread, by the request and by the caller's flag.
    for (bool useFlag : {false, true}) {
        SCOPED_TRACE(useFlag);
        CRequest cancelled;
        Prepare(cancelled, "x");
        std::atomic<bool> flag{false};
        if (useFlag)
            cancelled.put_CancelFlag(&flag);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (useFlag)
                flag.store(true);
            else
                cancelled.Cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        const DWORD code = ClientErrorOf([&] { cancelled.Send(false); });
        canceller.join();
        EXPECT_EQ(code, static_cast<DWORD>(ERROR_CANCELLED));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
    }
}

TEST_F(TspClientTest, CredentialsAndProxyReachTheServer)
{
    CRequest request;
    Prepare(request, "x");
    request.put_TSAAuthType(CRequest::AuthBasic);
    request.put_TSAUserName(L"stamper");
    request.put_TSAPassword(L"secret");
    request.Send(false);
    auto seen = server->Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("authorization"), "Basic c3RhbXBlcjpzZWNyZXQ="); // stamper:secret

    // Through the loopback server as the proxy: the request names the authority's absolute URL.
    CRequest proxied;
    Prepare(proxied, "x");
    proxied.put_TSAAddress(L"http://tsa.example.invalid/stamp");
    proxied.put_ProxyAddress(Wide("127.0.0.1:" + std::to_string(server->port())).c_str());
    CStamp stamp = proxied.Send(false);
    EXPECT_EQ(stamp.get_Status(), 0u);
    seen = server->Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "http://tsa.example.invalid/stamp");

    EXPECT_EQ(ClientErrorOf([&] { request.put_TSAAuthType(3); }), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ClientErrorOf([&] { request.put_ProxyAuthType(4); }), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(TspClientTest, ImportTakesTokensAndResponsesAndAFailedImportLeavesNothing)
{
    CRequest request;
    Prepare(request, "import");
    CStamp stamp = request.Send(false);
    const Bytes token = ExportOf(stamp);
    ASSERT_FALSE(token.empty());

    CStamp imported;
    imported.Import(token.data(), static_cast<DWORD>(token.size()), &request);
    EXPECT_EQ(ExportOf(imported), token);
    EXPECT_EQ(imported.Verify(nullptr, nullptr), 0u);

    // A copy is independent of what happens to the original.
    CStamp copy = imported;
    const Bytes garbage = ToBytes("garbage, not a token");
    EXPECT_EQ(ClientErrorOf([&] { imported.Import(garbage.data(), static_cast<DWORD>(garbage.size()), nullptr); }),
              static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_TRUE(ExportOf(imported).empty());
    EXPECT_EQ(imported.Verify(nullptr, nullptr), kStampNoToken);
    EXPECT_EQ(ExportOf(copy), token);

    // The stamp of another request: refused against this one, and nothing stays.
    CRequest other;
    Prepare(other, "other data");
    imported.Import(token.data(), static_cast<DWORD>(token.size()), nullptr);
    EXPECT_EQ(ClientErrorOf([&] { imported.Import(token.data(), static_cast<DWORD>(token.size()), &other); }),
              kStampNotVerified);
    EXPECT_TRUE(ExportOf(imported).empty());

    // A whole TimeStampResp is read too.
    const auto seen = server->Requests();
    const std::string response = s_pki->Reply("tsa", seen.back().body);
    CStamp fromResponse;
    fromResponse.Import(reinterpret_cast<const BYTE*>(response.data()), static_cast<DWORD>(response.size()), nullptr);
    EXPECT_EQ(fromResponse.get_Status(), 0u);
    EXPECT_EQ(fromResponse.Verify(nullptr, nullptr), 0u);

    // A changed byte in the token's signature: still read, never verified.
    Bytes tampered = token;
    tampered[tampered.size() - 10] ^= 0x01;
    CStamp bad;
    bad.Import(tampered.data(), static_cast<DWORD>(tampered.size()), nullptr);
    EXPECT_EQ(bad.Verify(nullptr, nullptr), kStampNotVerified);
}

TEST(TspRequestTest, DigestAlgorithmAndDataRules)
{
    CRequest request;
    EXPECT_EQ(ClientErrorOf([&] { request.AddData(reinterpret_cast<const BYTE*>("a"), 1); }),
              static_cast<DWORD>(ERROR_INVALID_STATE));
    EXPECT_EQ(ClientErrorOf([&] { request.put_DataHashAlg("1.2.3.4"); }), velmora::pkiclient::NTE_BAD_ALGID);
    EXPECT_EQ(ClientErrorOf([&] { request.put_DataHashAlg(nullptr); }), velmora::pkiclient::NTE_BAD_ALGID);
    request.put_DataHashAlg(kSha256);
    // "abc" as UTF-16LE, fed in two pieces.
    const BYTE text[] = {0x61, 0x00, 0x62, 0x00, 0x63, 0x00};
    request.AddData(text, 2);
    request.AddData(text + 2, 4);
    DWORD length = 0;
    request.get_DataHash(nullptr, &length);
    ASSERT_EQ(length, 32u);
    DWORD shortLength = 8;
    Bytes small(8);
    EXPECT_EQ(ClientErrorOf([&] { request.get_DataHash(small.data(), &shortLength); }), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(shortLength, 32u);
    Bytes hash(length);
    request.get_DataHash(hash.data(), &length);
    EXPECT_EQ(hash, Digest("SHA256", std::string(reinterpret_cast<const char*>(text), sizeof text)));
    EXPECT_EQ(ClientErrorOf([&] { request.put_DataHashAlg(kSha1); }), static_cast<DWORD>(ERROR_INVALID_STATE));
    // No address: nothing is sent.
    EXPECT_EQ(ClientErrorOf([&] { request.Send(false); }), static_cast<DWORD>(ERROR_WINHTTP_INVALID_URL));
}

} // namespace

namespace {

TEST(TspRequestTest, GostDigestThroughTheEngine)
{
    if (!OpensslPki::GostAvailable())
        GTEST_SKIP() << "the gost engine is not installed";
    CRequest request;
    request.put_DataHashAlg("1.2.643.2.2.9"); // GOST R 34.11-94
    const std::string data = "abc";
    request.AddData(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    DWORD length = 0;
    request.get_DataHash(nullptr, &length);
    Bytes hash(length);
    request.get_DataHash(hash.data(), &length);
    ASSERT_EQ(hash.size(), 32u);
    // The peer's digest of the same bytes.
    const auto r = RunCommand({"openssl", "dgst", "-engine", "gost", "-md_gost94", "-binary"}, data);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(hash, ToBytes(r.out));
}

TEST(TspRequestTest, ClientCertificateWithoutAKeyFailsBeforeConnecting)
{
    std::atomic<int> connections{0};
    LoopbackHttpServer server([&](const HttpServerRequest&) {
        ++connections;
        return HttpServerResponse{};
    });
    const auto cert = velmora::test::MakeTestCert({});
    PCCERT_CONTEXT context =
        CertCreateCertificateContext(X509_ASN_ENCODING, cert.der.data(), static_cast<DWORD>(cert.der.size()));
    ASSERT_NE(context, nullptr);
    CRequest request;
    request.put_DataHashAlg(kSha256);
    request.put_ClientCertificate(context);
    CertFreeCertificateContext(context); // the request keeps its own reference
    request.put_TSAAddress(L"https://127.0.0.1:1/");
    EXPECT_EQ(ClientErrorOf([&] { request.Send(false); }), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    // Over plain HTTP the certificate plays no part.
    const std::string url = server.Url("/");
    request.put_TSAAddress(std::wstring(url.begin(), url.end()).c_str());
    EXPECT_EQ(ClientErrorOf([&] { request.Send(false); }), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(connections, 1);
}

} // namespace
