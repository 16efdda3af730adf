// ctest-labels: unit
// The HTTP client against a loopback server: status handling, GET and POST, Basic and Digest,
// redirects, proxies with the fallback to a direct connection, discovery from the environment,
// the time budget, and the search for all pattern matches.
#include "core/base/tavi_exception.h"
#include "core/profile/tavi_ServiceProfile.h"
#include "core/utils/tavi_utils.h"
#include "platform/win/winerror.h"
#include "support/blob_helpers.h"
#include "support/loopback_http_server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>

using Tavi::CBlob;
using Tavi::CUtils;
using Tavi::TaviProfile::CServiceProfile;
using velmora::test::HttpServerRequest;
using velmora::test::HttpServerResponse;
using velmora::test::LoopbackHttpServer;
using velmora::test::OriginalCode;

namespace {

std::string Text(const CBlob& blob) { return std::string(blob.begin(), blob.end()); }

CServiceProfile Profile(const std::string& url)
{
    CServiceProfile p;
    p.SetServiceAddress(Tavi::ToWide(url));
    return p;
}

// The oldest record of a failure (the cause), or an empty record.
Tavi::CExceptionInfo Cause(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Tavi::CException& e) {
        return e.GetInfos().back();
    }
    return {};
}

HttpServerResponse Ok(const std::string& body) { return {200, {}, body, {}}; }

std::string Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

// The value of one parameter of a Digest authorization header.
std::string DigestParam(const std::string& header, const std::string& name)
{
    size_t pos = header.find(name + "=");
    while (pos != std::string::npos && pos > 0 && header[pos - 1] != ' ' && header[pos - 1] != ',')
        pos = header.find(name + "=", pos + 1);
    if (pos == std::string::npos)
        return {};
    pos += name.size() + 1;
    if (header[pos] == '"')
        return header.substr(pos + 1, header.find('"', pos + 1) - pos - 1);
    return header.substr(pos, header.find_first_of(", ", pos) - pos);
}

// Environment variables set for one test and restored after it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

class NoProxyEnvironment : public ::testing::Test {
protected:
    ScopedEnv a{"http_proxy", nullptr}, b{"https_proxy", nullptr}, c{"HTTPS_PROXY", nullptr},
        d{"all_proxy", nullptr}, e{"ALL_PROXY", nullptr}, f{"no_proxy", nullptr}, g{"NO_PROXY", nullptr};
};

using HttpClient = NoProxyEnvironment;

} // namespace

TEST_F(HttpClient, GetJoinsThePathWithOneSlashAndSendsTheFixedAgent)
{
    LoopbackHttpServer server([](const HttpServerRequest& r) { return Ok("at " + r.target); });
    for (const char* base : {"/svc", "/svc/"}) {
        CBlob response(3, "pre");
        CUtils::ExecuteHttpRequest(Profile(server.Url(base)), &response, nullptr, L"crl.crl", nullptr);
        EXPECT_EQ(Text(response), "preat /svc/crl.crl") << base; // appended, not replaced
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].Header("user-agent"), "MSIE 6.0");
}

TEST_F(HttpClient, NonOkStatusFailsWith679AndTheStatusText)
{
    LoopbackHttpServer server([](const HttpServerRequest&) { return HttpServerResponse{404, {}, "missing", {}}; });
    CBlob response;
    const auto cause = Cause([&] { CUtils::ExecuteHttpRequest(Profile(server.Url("/x")), &response, nullptr, nullptr, nullptr); });
    EXPECT_EQ(cause.m_strCode.substr(0, 3), L"679");
    EXPECT_EQ(cause.m_strExtra, L"404");
    EXPECT_TRUE(response.empty());
}

TEST_F(HttpClient, EmptyAddressAndUnknownAuthTypeFailBeforeAnyExchange)
{
    EXPECT_EQ(OriginalCode([] { CUtils::ExecuteHttpRequest(CServiceProfile(), nullptr, nullptr, nullptr, nullptr); }), 32000);
    LoopbackHttpServer server([](const HttpServerRequest&) { return Ok("x"); });
    CServiceProfile p = Profile(server.Url("/"));
    p.SetServiceAuthType(3);
    EXPECT_EQ(OriginalCode([&] { CUtils::ExecuteHttpRequest(p, nullptr, nullptr, nullptr, nullptr); }),
              static_cast<int>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpClient, PostSendsTheBodyEvenWhenEmpty)
{
    LoopbackHttpServer server([](const HttpServerRequest& r) { return Ok(r.method + ":" + r.body); });
    for (const std::string body : {"<request/>", ""}) {
        CBlob request(body.data(), body.size());
        CBlob response;
        CUtils::SendServiceRequest(Profile(server.Url("/post")), &response, &request, nullptr, false, nullptr);
        EXPECT_EQ(Text(response), "POST:" + body);
    }
}

TEST_F(HttpClient, BasicAndDigestAuthentication)
{
    const std::string user = "alice", password = "s3cret", realm = "velmora";
    LoopbackHttpServer server([&](const HttpServerRequest& r) {
        const std::string auth = r.Header("authorization");
        if (r.target == "/basic") {
            // base64("alice:s3cret")
            if (auth == "Basic YWxpY2U6czNjcmV0")
                return Ok("basic ok");
            return HttpServerResponse{401, {{"WWW-Authenticate", "Basic realm=\"velmora\""}}, "", {}};
        }
        if (auth.rfind("Digest ", 0) == 0) {
            const std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
            const std::string ha2 = Md5Hex(r.method + ":" + DigestParam(auth, "uri"));
            const std::string expected = Md5Hex(ha1 + ":" + DigestParam(auth, "nonce") + ":" + DigestParam(auth, "nc") +
                                                ":" + DigestParam(auth, "cnonce") + ":" + DigestParam(auth, "qop") +
                                                ":" + ha2);
            if (DigestParam(auth, "username") == user && DigestParam(auth, "response") == expected)
                return Ok("digest ok");
        }
        return HttpServerResponse{
            401, {{"WWW-Authenticate", "Digest realm=\"velmora\", qop=\"auth\", nonce=\"4f1d2c\", algorithm=MD5"}}, "", {}};
    });

    struct Case {
        const char* path;
        int authType;
        const char* password;
        const char* expected; // null: refused
    } cases[] = {
        {"/basic", 1, "s3cret", "basic ok"},
        {"/basic", 1, "wrong", nullptr},
        {"/basic", 0, "s3cret", nullptr},
        {"/digest", 2, "s3cret", "digest ok"},
        {"/digest", 2, "wrong", nullptr},
    };
    for (const auto& c : cases) {
        CServiceProfile p = Profile(server.Url(c.path));
        p.SetServiceAuthType(c.authType);
        p.SetUserName(L"alice");
        p.SetPassword(c.password);
        CBlob response;
        if (c.expected) {
            CUtils::SendServiceRequest(p, &response, nullptr, nullptr, false, nullptr);
            EXPECT_EQ(Text(response), c.expected) << c.path;
        } else {
            const auto cause = Cause([&] { CUtils::SendServiceRequest(p, &response, nullptr, nullptr, false, nullptr); });
            EXPECT_EQ(cause.m_strExtra, L"401") << c.path << " " << c.password;
        }
    }
}

TEST_F(HttpClient, RedirectsAreFollowedAndBounded)
{
    LoopbackHttpServer server([](const HttpServerRequest& r) {
        if (r.target == "/old")
            return HttpServerResponse{302, {{"Location", "/new"}}, "", {}};
        if (r.target == "/loop")
            return HttpServerResponse{302, {{"Location", "/loop"}}, "", {}};
        return Ok("moved here");
    });
    CBlob response;
    CUtils::SendServiceRequest(Profile(server.Url("/old")), &response, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(Text(response), "moved here");
    EXPECT_EQ(server.Requests().size(), 2u);

    CBlob none;
    EXPECT_EQ(OriginalCode([&] { CUtils::SendServiceRequest(Profile(server.Url("/loop")), &none, nullptr, nullptr, false, nullptr); }),
              static_cast<int>(ERROR_WINHTTP_REDIRECT_FAILED));
    EXPECT_LE(server.Requests().size(), 2u + 6u);
}

TEST_F(HttpClient, StopMarkerEndsReadingWithTheBytesReceived)
{
    LoopbackHttpServer server([](const HttpServerRequest&) { return Ok("head</Response>tail"); });
    CBlob response;
    CUtils::SendServiceRequest(Profile(server.Url("/")), &response, nullptr, nullptr, false, L"</Response>");
    EXPECT_EQ(Text(response).rfind("head</Response>", 0), 0u);
}

TEST_F(HttpClient, ConfiguredProxyCarriesTheRequest)
{
    LoopbackHttpServer origin([](const HttpServerRequest&) { return Ok("direct"); });
    LoopbackHttpServer proxy([](const HttpServerRequest& r) { return Ok("proxied " + r.target); });
    CServiceProfile p = Profile(origin.Url("/a"));
    p.SetUseProxy(1);
    p.SetProxyAddress(L"127.0.0.1:" + std::to_wstring(proxy.port()));
    CBlob response;
    CUtils::SendServiceRequest(p, &response, nullptr, nullptr, true, nullptr);
    EXPECT_EQ(Text(response), "proxied " + origin.Url("/a"));
    EXPECT_TRUE(origin.Requests().empty());
}

TEST_F(HttpClient, ProxyCredentialsAnswerTheProxysChallenge)
{
    LoopbackHttpServer origin([](const HttpServerRequest&) { return Ok("direct"); });
    LoopbackHttpServer proxy([](const HttpServerRequest& r) {
        // base64("carol:pw")
        if (r.Header("proxy-authorization") == "Basic Y2Fyb2w6cHc=")
            return Ok("proxied");
        return HttpServerResponse{407, {{"Proxy-Authenticate", "Basic realm=\"proxy\""}}, "", {}};
    });
    CServiceProfile p = Profile(origin.Url("/a"));
    p.SetUseProxy(1);
    p.SetProxyAddress(L"127.0.0.1:" + std::to_wstring(proxy.port()));
    p.SetProxyAuthType(1);
    p.SetProxyUserName(L"carol");
    p.SetProxyPassword("pw");
    CBlob response;
    CUtils::ExecuteHttpRequest(p, &response, nullptr, nullptr, nullptr);
    EXPECT_EQ(Text(response), "proxied");

    p.SetProxyPassword("wrong");
    const auto cause = Cause([&] { CUtils::ExecuteHttpRequest(p, &response, nullptr, nullptr, nullptr); });
    EXPECT_EQ(cause.m_strExtra, L"407");
    EXPECT_TRUE(origin.Requests().empty());
}

TEST_F(HttpClient, FailingProxyFallsBackToDirectOnlyWithDiscovery)
{
    LoopbackHttpServer origin([](const HttpServerRequest&) { return Ok("direct"); });
    const int deadPort = velmora::test::FreeLoopbackPort();
    CServiceProfile p = Profile(origin.Url("/a"));
    p.SetUseProxy(1);
    p.SetProxyAddress(L"127.0.0.1:" + std::to_wstring(deadPort));

    CBlob response;
    CUtils::SendServiceRequest(p, &response, nullptr, nullptr, true, nullptr);
    EXPECT_EQ(Text(response), "direct");

    // Without discovery the last attempt keeps the profile's proxy.
    CBlob none;
    EXPECT_EQ(OriginalCode([&] { CUtils::SendServiceRequest(p, &none, nullptr, nullptr, false, nullptr); }),
              static_cast<int>(ERROR_WINHTTP_CANNOT_CONNECT));
}

TEST_F(HttpClient, DiscoveredProxyFromTheEnvironmentUnlessBypassed)
{
    LoopbackHttpServer origin([](const HttpServerRequest&) { return Ok("direct"); });
    LoopbackHttpServer proxy([](const HttpServerRequest&) { return Ok("via environment proxy"); });
    ScopedEnv env("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
    CBlob response;
    CUtils::SendServiceRequest(Profile(origin.Url("/a")), &response, nullptr, nullptr, true, nullptr);
    EXPECT_EQ(Text(response), "via environment proxy");

    ScopedEnv bypass("no_proxy", "localhost, 127.0.0.1");
    response.Clear();
    CUtils::SendServiceRequest(Profile(origin.Url("/a")), &response, nullptr, nullptr, true, nullptr);
    EXPECT_EQ(Text(response), "direct");
}

TEST_F(HttpClient, DiscoveryStepsAndBypassMasks)
{
    ScopedEnv env("http_proxy", "proxy.corp:3128");
    int step = CUtils::PROXY_STEP_AUTODETECT;
    EXPECT_EQ(CUtils::GetProxyForUrl(L"http://www.example.org/", &step), L"http=proxy.corp:3128");
    EXPECT_EQ(step, CUtils::PROXY_STEP_DONE);
    EXPECT_EQ(CUtils::GetProxyForUrl(L"http://www.example.org/", &step), L"");

    struct Case {
        const char* noProxy;
        const wchar_t* url;
        bool direct;
    } cases[] = {
        {"example.org", L"http://www.Example.org/x", true},
        {".example.org", L"http://example.org/x", true},
        {"example.org", L"http://example.org.evil.net/x", false},
        {"intra", L"http://www.example.org/intra/crl", false}, // the path does not count
        {", ,example.org,,", L"http://a.example.org/", true},
        {"*", L"http://anything/", true},
    };
    for (const auto& c : cases) {
        ScopedEnv bypass("no_proxy", c.noProxy);
        EXPECT_EQ(CUtils::GetProxyForUrl(c.url, nullptr).empty(), c.direct) << c.noProxy;
    }
}

TEST_F(HttpClient, TimeBudgetBoundsASlowServer)
{
    LoopbackHttpServer server([](const HttpServerRequest&) {
        HttpServerResponse r = Ok("late");
        r.delay = std::chrono::seconds(20);
        return r;
    });
    const auto start = std::chrono::steady_clock::now();
    CBlob response;
    EXPECT_EQ(OriginalCode([&] { CUtils::SendServiceRequest(Profile(server.Url("/")), &response, nullptr, nullptr, true, nullptr, 400); }),
              static_cast<int>(ERROR_WINHTTP_TIMEOUT));
    // A bound, not a speed measure: far below the server's delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(FindAllRegexMatches, ResumesAtTheEndOfEachMatch)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* pattern;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"abab", L"ab", {L"ab", L"ab"}},
        {L"aaaa", L"aa", {L"aa", L"aa"}},
        {L"mail a@b.ru,c@d.org", L"[a-z]+@[a-z.]+", {L"a@b.ru", L"c@d.org"}},
        {L"жжж", L"ж", {L"ж", L"ж", L"ж"}},
        {L"none", L"x", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> out{L"old"};
        CUtils::FindAllRegexMatches(c.text, c.pattern, out);
        EXPECT_EQ(out, c.expected) << Tavi::ToAnsi(c.text);
    }
    std::vector<std::wstring> kept{L"old"};
    EXPECT_THROW(CUtils::FindAllRegexMatches(L"text", L"(", kept), Tavi::CException);
    EXPECT_EQ(kept, std::vector<std::wstring>{L"old"});
}
