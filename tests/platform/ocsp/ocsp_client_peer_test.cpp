// ctest-labels: peer
// The OCSP client library against a loopback responder that answers with `openssl ocsp -index`:
// good, revoked and unknown certificates, several in one request, the nonce and replayed answers,
// the responder's signature and trust, failed answers, the time-out and cancelling, and the
// response's import and export.
#include "platform/ocsp/ocsp_request.h"

#include "platform/capi/chain_crl_fetch.h"
#include "platform/capi/store_api.h"
#include "platform/cplib/client_error.h"
#include "platform/win/winerror.h"
#include "support/loopback_http_server.h"
#include "support/openssl_pki.h"
#include "support/run_command.h"
#include "support/test_root.h"
#include "support/user_store_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using CryptoPro::PKI::OCSP::Client::CRequest;
using CryptoPro::PKI::OCSP::Client::CResponse;
using CryptoPro::PKI::OCSP::Client::CrlReasonKeyCompromise;
using CryptoPro::PKI::OCSP::Client::kCertStatusGood;
using CryptoPro::PKI::OCSP::Client::kCertStatusRevoked;
using CryptoPro::PKI::OCSP::Client::kCertStatusUnknown;
using CryptoPro::PKI::OCSP::Client::kResponseBadSignature;
using CryptoPro::PKI::OCSP::Client::kResponseNoBasic;
using CryptoPro::PKI::OCSP::Client::kResponseUntrusted;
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


Bytes ExportOf(const CResponse& response)
{
    DWORD length = 0;
    response.Export(nullptr, &length);
    Bytes out(length);
    if (length)
        response.Export(out.data(), &length);
    return out;
}

struct ContextFree {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

// A certification authority with a delegated responder, a good and a revoked certificate, and a
// second authority whose certificate the responder does not know.
class OcspPki {
public:
    OcspPki()
    {
        pki.MakeCa("ca", "/CN=Status Test Root");
        pki.Issue("ca", "responder", "/CN=Status Test Responder",
                  {"extendedKeyUsage = OCSPSigning", "keyUsage = critical,digitalSignature", "noCheck = ignored"});
        // A delegated responder without id-pkix-ocsp-nocheck: its own status comes from the CA's CRL.
        pki.Issue("ca", "checked", "/CN=Status Test Checked Responder",
                  {"extendedKeyUsage = OCSPSigning", "keyUsage = critical,digitalSignature",
                   "crlDistributionPoints = URI:http://crl.invalid/ca.crl"});
        pki.Issue("ca", "alice", "/CN=Alice", {"keyUsage = critical,digitalSignature"});
        pki.Issue("ca", "bob", "/CN=Bob", {"keyUsage = critical,digitalSignature"});
        pki.Revoke("ca", "bob", "keyCompromise");
        pki.MakeCa("other", "/CN=Other Root");
        pki.Issue("other", "carol", "/CN=Carol", {"keyUsage = critical,digitalSignature"});
        for (const char* name : {"ca", "responder", "checked", "alice", "bob", "other", "carol"})
            der[name] = pki.ReadDer(std::string(name) + ".pem");
    }

    // The answer of `openssl ocsp -index` to the request bytes (empty on failure).
    std::string Reply(const std::string& request)
    {
        std::lock_guard<std::mutex> guard(lock);
        const std::string in = "request" + std::to_string(++count) + ".der";
        const std::string out = "response" + std::to_string(count) + ".der";
        WriteFile(pki.Dir() / in, request);
        const auto r = RunCommand({"openssl", "ocsp", "-index", "ca.db/index.txt", "-CA", "ca.pem", "-rsigner",
                                   signer + ".pem", "-rkey", signer + ".key", "-nmin", "10", "-reqin", in,
                                   "-respout", out},
                                  {}, pki.Dir());
        if (r.exitCode != 0)
            return {};
        return ReadFile(pki.Dir() / out);
    }

    ContextPtr Context(const std::string& name)
    {
        const auto& bytes = der.at(name);
        return ContextPtr(CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(), static_cast<DWORD>(bytes.size())));
    }

    OpensslPki pki;
    std::map<std::string, std::vector<unsigned char>> der;
    std::mutex lock;
    int count = 0;
    std::string signer = "responder"; // who signs the answers
};

class OcspClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (OpensslPki::Available())
            s_pki = new OcspPki();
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
        SetCertificateInUserStore(L"Root", s_pki->der.at("ca"), true);
        server = std::make_unique<LoopbackHttpServer>([this](const HttpServerRequest& request) {
            HttpServerResponse response;
            std::lock_guard<std::mutex> guard(m_lock);
            response.delay = delay;
            if (status != 200) {
                response.status = status;
                return response;
            }
            response.body = fixedAnswer.empty() ? s_pki->Reply(request.body) : fixedAnswer;
            response.headers.emplace_back("Content-Type", "application/ocsp-response");
            return response;
        });
    }

    void Prepare(CRequest& request, std::initializer_list<const char*> names)
    {
        request.put_OCSPAddress(Wide(server->Url("/ocsp")).c_str());
        for (const char* name : names)
            request.put_SRCertIDFromCert(s_pki->Context(name).get(), nullptr, 0, nullptr);
    }

    void Answer(const std::string& fixed, int httpStatus = 200)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        fixedAnswer = fixed;
        status = httpStatus;
    }

    static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

    static OcspPki* s_pki;
    std::unique_ptr<LoopbackHttpServer> server;
    std::mutex m_lock;
    std::string fixedAnswer;
    int status = 200;
    std::chrono::milliseconds delay{0};
};

OcspPki* OcspClientTest::s_pki = nullptr;

TEST_F(OcspClientTest, GoodRevokedAndUnknownCertificatesInOneRequest)
{
    CRequest request;
    Prepare(request, {"alice", "bob"});
    // Carol's issuer is in none of the user's stores: named outright.
    request.put_SRCertIDFromCert(s_pki->Context("carol").get(), s_pki->Context("other").get(), 0, nullptr);
    CResponse response = request.Send(false);
    EXPECT_EQ(request.get_HTTPStatus(), 200);
    ASSERT_EQ(response.get_SRNumber(), 3u);
    // The responder speaks for its own authority only: an answer that covers another authority's
    // certificate does not verify.
    EXPECT_EQ(response.Verify(s_pki->Context("responder").get(), nullptr), kResponseUntrusted);

    struct Case {
        const char* name;
        DWORD status;
    };
    for (const Case& c : {Case{"alice", kCertStatusGood}, Case{"bob", kCertStatusRevoked}, Case{"carol", kCertStatusUnknown}}) {
        SCOPED_TRACE(c.name);
        const int index = response.get_SRIndexByCert(s_pki->Context(c.name).get(), nullptr);
        ASSERT_GE(index, 0);
        const DWORD i = static_cast<DWORD>(index);
        EXPECT_EQ(response.get_SRStatus(i), c.status);
        EXPECT_TRUE(response.get_SRNextUpdate(i).has_value());
        const SYSTEMTIME thisUpdate = response.get_SRThisUpdate(i).getSystemTime();
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        EXPECT_EQ(thisUpdate.wYear, utc.tm_year + 1900);
        EXPECT_EQ(response.get_SRRevTime(i).has_value(), c.status == kCertStatusRevoked);
        if (c.status == kCertStatusRevoked) {
            EXPECT_EQ(response.get_SRRevReason(i), CrlReasonKeyCompromise);
        } else {
            EXPECT_FALSE(response.get_SRRevReason(i).has_value());
        }
    }
    // The issuer's key hash is matched when the issuer is given.
    EXPECT_EQ(response.get_SRIndexByCert(s_pki->Context("alice").get(), s_pki->Context("other").get()), -1);
    EXPECT_GE(response.get_SRIndexByCert(s_pki->Context("alice").get(), s_pki->Context("ca").get()), 0);
    EXPECT_EQ(response.get_SRIndexByCert(s_pki->Context("responder").get(), nullptr), -1);
    EXPECT_EQ(ClientErrorOf([&] { response.get_SRStatus(3); }), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Alice and Bob alone: the responder's certificate comes with the answer, and the answer
    // verifies with it.
    CRequest own;
    Prepare(own, {"alice", "bob"});
    response = own.Send(false);
    PCCERT_CONTEXT signer = response.get_OCSPCertificate(nullptr, 0);
    ASSERT_NE(signer, nullptr);
    EXPECT_EQ(Bytes(signer->pbCertEncoded, signer->pbCertEncoded + signer->cbCertEncoded),
              Bytes(s_pki->der.at("responder").begin(), s_pki->der.at("responder").end()));
    EXPECT_EQ(response.Verify(signer, nullptr), 0u);

    // The peer reads the same statuses from the exported response.
    const Bytes der = ExportOf(response);
    WriteFile(s_pki->pki.Dir() / "exported.der", std::string(der.begin(), der.end()));
    const auto r = RunCommand({"openssl", "ocsp", "-respin", "exported.der", "-CAfile", "ca.pem", "-issuer", "ca.pem",
                               "-cert", "alice.pem", "-cert", "bob.pem", "-no_nonce"},
                              {}, s_pki->pki.Dir());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("alice.pem: good"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("bob.pem: revoked"), std::string::npos) << r.out << r.err;

    const auto seen = server->Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].Header("content-type"), "application/ocsp-request");
}

TEST_F(OcspClientTest, ReplayedAnswerIsRefusedByItsNonce)
{
    CRequest first;
    Prepare(first, {"alice"});
    CResponse response = first.Send(false);
    const Bytes der = ExportOf(response);
    // The same response answers the request it was made for.
    CResponse again;
    again.Import(der.data(), static_cast<DWORD>(der.size()), &first);

    Answer(std::string(der.begin(), der.end()));
    CRequest replayed;
    Prepare(replayed, {"alice"});
    EXPECT_EQ(ClientErrorOf([&] { replayed.Send(false); }), velmora::pkiclient::CRYPT_E_NO_REVOCATION_CHECK);
    EXPECT_EQ(replayed.get_HTTPStatus(), 200);
    CRequest other;
    Prepare(other, {"alice"});
    EXPECT_EQ(ClientErrorOf([&] { other.Send(false); }), velmora::pkiclient::CRYPT_E_NO_REVOCATION_CHECK);

    // Against another request that was answered, the import refuses and keeps nothing.
    Answer("");
    CRequest second;
    Prepare(second, {"alice"});
    second.Send(false);
    EXPECT_EQ(ClientErrorOf([&] { again.Import(der.data(), static_cast<DWORD>(der.size()), &second); }),
              velmora::pkiclient::CRYPT_E_NO_REVOCATION_CHECK);
    EXPECT_TRUE(ExportOf(again).empty());

    // Without a nonce of its own the request takes the stored answer.
    Answer(std::string(der.begin(), der.end()));
    CRequest withoutNonce;
    Prepare(withoutNonce, {"alice"});
    withoutNonce.put_UseNonce(false);
    CResponse stored = withoutNonce.Send(false);
    EXPECT_EQ(ExportOf(stored), der);
}

TEST_F(OcspClientTest, VerifyNeedsTheSignersCertificateAndATrustedChain)
{
    CRequest request;
    Prepare(request, {"alice"});
    CResponse response = request.Send(false);
    auto responder = s_pki->Context("responder");
    EXPECT_EQ(response.Verify(responder.get(), nullptr), 0u);
    EXPECT_EQ(response.Verify(s_pki->Context("alice").get(), nullptr), kResponseBadSignature);
    EXPECT_EQ(response.Verify(nullptr, nullptr), kResponseBadSignature);

    SetCertificateInUserStore(L"Root", s_pki->der.at("ca"), false);
    EXPECT_EQ(response.Verify(responder.get(), nullptr), kResponseUntrusted);
    SetCertificateInUserStore(L"Root", s_pki->der.at("ca"), true);

    // Another producedAt (the first GeneralizedTime): the signature no longer fits.
    Bytes der = ExportOf(response);
    const Bytes marker{0x18, 0x0F};
    const auto at = std::search(der.begin(), der.end(), marker.begin(), marker.end());
    ASSERT_NE(at, der.end());
    BYTE& second = *(at + 2 + 13);
    second = second == '0' ? '1' : '0';
    CResponse tampered;
    tampered.Import(der.data(), static_cast<DWORD>(der.size()), nullptr);
    EXPECT_EQ(tampered.Verify(responder.get(), nullptr), kResponseBadSignature);
    EXPECT_EQ(CResponse().Verify(responder.get(), nullptr), kResponseNoBasic);
}

TEST_F(OcspClientTest, DelegatedResponderWithoutNocheckMustBeUnrevokedByItsIssuersCrl)
{
    std::string crl;
    capi::ChainCrlFetcher previous = capi::SetChainCrlFetcher(
        [&](const std::string& url, std::chrono::milliseconds, std::vector<BYTE>& out) {
            if (url != "http://crl.invalid/ca.crl" || crl.empty())
                return false;
            out.assign(crl.begin(), crl.end());
            return true;
        });
    s_pki->signer = "checked";
    CRequest request;
    Prepare(request, {"alice"});
    CResponse response = request.Send(false);
    auto responder = s_pki->Context("checked");
    // No CRL to be had: its status is unknown, so it is not trusted.
    EXPECT_EQ(response.Verify(responder.get(), nullptr), kResponseUntrusted);
    // A current CRL that does not list it.
    s_pki->pki.GenCrl("ca", "ca");
    const auto good = s_pki->pki.ReadDer("ca.crl.pem", true);
    crl.assign(good.begin(), good.end());
    EXPECT_EQ(response.Verify(responder.get(), nullptr), 0u);
    // Once revoked, its answers are refused.
    s_pki->pki.Revoke("ca", "checked", "keyCompromise");
    s_pki->pki.GenCrl("ca", "ca");
    const auto revoked = s_pki->pki.ReadDer("ca.crl.pem", true);
    crl.assign(revoked.begin(), revoked.end());
    EXPECT_EQ(response.Verify(responder.get(), nullptr), kResponseUntrusted);
    // The issuer answering for itself needs no such check.
    s_pki->signer = "ca";
    CRequest direct;
    Prepare(direct, {"alice"});
    EXPECT_EQ(direct.Send(false).Verify(s_pki->Context("ca").get(), nullptr), 0u);
    s_pki->signer = "responder";
    capi::SetChainCrlFetcher(previous);
}

TEST_F(OcspClientTest, FailedAnswersTimeOutAndCancelRaiseTheirCodes)
{
    struct Case {
        std::string body;
        int httpStatus;
        DWORD code;
    };
    // "unauthorized" (6) as a whole response: 30 03 0A 01 06.
    const std::string unauthorized("\x30\x03\x0A\x01\x06", 5);
    for (const Case& c : {Case{"", 500, ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
                          Case{"no OCSP response at all", 200, ERROR_INVALID_DATA},
                          Case{unauthorized, 200, velmora::pkiclient::CRYPT_E_NO_REVOCATION_CHECK}}) {
        SCOPED_TRACE(c.httpStatus);
        Answer(c.body, c.httpStatus);
        CRequest request;
        Prepare(request, {"alice"});
        EXPECT_EQ(ClientErrorOf([&] { request.Send(false); }), c.code);
        EXPECT_EQ(request.get_HTTPStatus(), c.httpStatus);
    }
    Answer("");

    CRequest down;
    Prepare(down, {"alice"});
    down.put_OCSPAddress(Wide("http://127.0.0.1:" + std::to_string(velmora::test::FreeLoopbackPort())).c_str());
    EXPECT_EQ(ClientErrorOf([&] { down.Send(false); }), static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT));
    EXPECT_EQ(down.get_HTTPStatus(), 0);

    {
        std::lock_guard<std::mutex> guard(m_lock);
        delay = std::chrono::milliseconds(4000);
    }
    CRequest slow;
    Prepare(slow, {"alice"});
    slow.put_Timeout(300);
    EXPECT_EQ(ClientErrorOf([&] { slow.Send(false); }), static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT));

    CRequest cancelled;
    Prepare(cancelled, {"alice"});
    std::atomic<bool> flag{false};
    cancelled.put_CancelFlag(&flag);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        flag.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    const DWORD code = ClientErrorOf([&] { cancelled.Send(false); });
    canceller.join();
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
    // A flag already set stops the next request before it connects.
    EXPECT_EQ(ClientErrorOf([&] { cancelled.Send(false); }), static_cast<DWORD>(ERROR_CANCELLED));
}

TEST_F(OcspClientTest, ImportExportAndCopies)
{
    CRequest request;
    Prepare(request, {"bob"});
    CResponse response = request.Send(false);
    const Bytes der = ExportOf(response);
    ASSERT_FALSE(der.empty());

    CResponse imported;
    imported.Import(der.data(), static_cast<DWORD>(der.size()), nullptr);
    EXPECT_EQ(ExportOf(imported), der);
    const CResponse copy = imported;
    const std::string garbage = "not a response";
    EXPECT_EQ(ClientErrorOf([&] {
                  imported.Import(reinterpret_cast<const BYTE*>(garbage.data()), static_cast<DWORD>(garbage.size()),
                                  nullptr);
              }),
              static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_TRUE(ExportOf(imported).empty());
    EXPECT_EQ(ClientErrorOf([&] { imported.get_SRNumber(); }), velmora::pkiclient::CRYPT_E_NOT_FOUND);
    EXPECT_EQ(ExportOf(copy), der);
    EXPECT_EQ(copy.get_SRStatus(0), kCertStatusRevoked);

    // The responder's certificate is found in a store the caller names when the answer lacks it.
    HCERTSTORE memory = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    const auto& responder = s_pki->der.at("responder");
    CertAddEncodedCertificateToStore(memory, X509_ASN_ENCODING, responder.data(), static_cast<DWORD>(responder.size()),
                                     CERT_STORE_ADD_ALWAYS, nullptr);
    EXPECT_NE(copy.get_OCSPCertificate(memory, 1), nullptr);
    CertCloseStore(memory, 0);
}

TEST_F(OcspClientTest, RequestRulesBeforeAnythingIsSent)
{
    CRequest empty;
    empty.put_OCSPAddress(Wide(server->Url("/")).c_str());
    EXPECT_EQ(ClientErrorOf([&] { empty.Send(false); }), static_cast<DWORD>(ERROR_INVALID_STATE));
    // Carol's issuer is in none of the user's stores.
    EXPECT_EQ(ClientErrorOf([&] { empty.put_SRCertIDFromCert(s_pki->Context("carol").get(), nullptr, 0, nullptr); }),
              velmora::pkiclient::CRYPT_E_NOT_FOUND);
    EXPECT_EQ(ClientErrorOf([&] { empty.put_SRCertIDFromCert(nullptr, nullptr, 0, nullptr); }),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ClientErrorOf([&] { empty.put_SRCertIDFromCert(s_pki->Context("alice").get(), nullptr, 0, "1.2.3"); }),
              velmora::pkiclient::NTE_BAD_ALGID);
    EXPECT_EQ(ClientErrorOf([&] { empty.put_OCSPAuthType(3); }), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(server->Requests().empty());

    // A SHA-256 certificate id is answered too.
    CRequest sha256;
    sha256.put_OCSPAddress(Wide(server->Url("/")).c_str());
    sha256.put_SRCertIDFromCert(s_pki->Context("alice").get(), nullptr, 0, "2.16.840.1.101.3.4.2.1");
    CResponse response = sha256.Send(false);
    const int index = response.get_SRIndexByCert(s_pki->Context("alice").get(), nullptr);
    ASSERT_GE(index, 0);
    EXPECT_EQ(response.get_SRStatus(static_cast<DWORD>(index)), kCertStatusGood);
}

} // namespace
