// Tavi::CUtils: the HTTP client (one exchange, the fallback order between proxies and a direct
// connection, proxy discovery) and the search for all matches of a pattern.
#include "core/utils/tavi_utils.h"

#include "core/base/tavi_CompiledPcrePattern.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/net/tavi_HttpCertificateSource.h"
#include "core/profile/tavi_ServiceProfile.h"
#include "platform/net/http.h"
#include "platform/net/proxy_settings.h"
#include "platform/win/winerror.h"

#include <openssl/x509.h>

#include <chrono>
#include <memory>

TAVI_SOURCE_FILE("src/tavi_utils")

namespace Tavi {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "MSIE 6.0";
constexpr int SERVICE_AUTH_TYPE_NTLM = 4;

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

X509Ptr ParseCertificate(const CBlob& der)
{
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// SERVICE_AUTH_TYPE to the HTTP layer's scheme; false for a value outside 0, 1, 2, 4, 8.
bool MapAuth(int type, const std::wstring& user, const std::string& password, velmora::net::HttpCredentials& out)
{
    using velmora::net::HttpAuthScheme;
    out = {};
    switch (type) {
    case 0:
        return true;
    case 1:
        out.scheme = HttpAuthScheme::Basic;
        break;
    case 2:
        out.scheme = HttpAuthScheme::Digest;
        break;
    case 4:
        out.scheme = HttpAuthScheme::Ntlm;
        break;
    case 8:
        // Without a user name the user's Kerberos ticket speaks for them.
        out.scheme = HttpAuthScheme::Negotiate;
        break;
    default:
        return false;
    }
    out.user = ToAnsi(user);
    out.password = password;
    return true;
}

void LogWarn(const char* file, int line, const std::exception& e)
{
    LogException(file, line, GetLogger(), LOG_WARN, e);
}

// What remains of a deadline, at least 1 ms; a deadline already passed raises a time-out.
std::chrono::milliseconds Remaining(const Clock::time_point* deadline)
{
    if (!deadline)
        return std::chrono::milliseconds(0);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0)
        TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_WINHTTP_TIMEOUT), 2));
    return left;
}

// The bypass list as one expression (commas and semicolons separate masks, blanks are dropped,
// empty masks add nothing); empty when no mask is left.
std::wstring BypassPattern(std::wstring list)
{
    std::wstring cleaned;
    for (wchar_t c : CUtils::ToLower(list)) {
        if (c == L',')
            cleaned += L';';
        else if (c != L' ' && c != L'\t')
            cleaned += c;
    }
    const size_t first = cleaned.find_first_not_of(L';');
    if (first == std::wstring::npos)
        return {};
    cleaned = cleaned.substr(first, cleaned.find_last_not_of(L';') - first + 1);
    for (size_t pos; (pos = cleaned.find(L";;")) != std::wstring::npos;)
        cleaned.erase(pos, 1);
    std::wstring pattern = CUtils::EscapeRegex(cleaned);
    for (wchar_t& c : pattern)
        if (c == L';')
            c = L'|';
    return pattern;
}

} // namespace

void CUtils::ExecuteHttpRequest(const TaviProfile::CServiceProfile& profile, CBlob* response, const CBlob* body,
                                const wchar_t* path, const wchar_t* stopMarker, DWORD timeoutMs,
                                size_t maxResponseSize)
{
    TAVI_TRACE(L"CUtils::ExecuteHttpRequest()");
    TAVI_TRY
    {
        std::wstring url = profile.GetServiceAddress();
        if (url.empty())
            TAVI_THROW(CUtils, CErrorIdSpec(32000, 0));
        if (path && *path) {
            if (url.back() != L'/')
                url += L'/';
            url += path;
        }

        velmora::net::HttpRequest request;
        request.url = ToAnsi(url);
        const bool secure = velmora::net::UrlScheme(request.url) == "https";
        request.userAgent = kUserAgent;
        if (body) {
            request.post = true;
            request.body.assign(body->begin(), body->end());
        }
        if (profile.GetUseProxy() != 0)
            request.proxy = ToAnsi(profile.GetProxyAddress());
        if (!MapAuth(profile.GetServiceAuthType(), profile.GetUserName(), profile.GetPassword(), request.serverAuth))
            TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2), L"ServiceAuthType");
        if (profile.GetUseProxy() != 0 &&
            !MapAuth(profile.GetProxyAuthType(), profile.GetProxyUserName(), profile.GetProxyPassword(),
                     request.proxyAuth))
            TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2), L"ProxyAuthType");
        if (timeoutMs)
            request.totalTimeout = std::chrono::milliseconds(timeoutMs);
        request.maxBodySize = maxResponseSize;

        std::vector<X509Ptr> roots;
        X509Ptr clientCertificate;
        PKeyPtr clientKey;
        if (secure) {
            const auto source = CHttpCertificateSource::Get();
            for (const CBlob& der : source->GetTrustedRoots())
                if (X509Ptr root = ParseCertificate(der))
                    roots.push_back(std::move(root));
            for (const auto& root : roots)
                request.trustedRoots.push_back(root.get());
            if (profile.GetUseClientCertificate() != 0 && !profile.GetClientCertificate().empty()) {
                // The certificate must decode; its key comes from the user's key layer.
                Crypto::CCertificate certificate;
                certificate.CreateCertificateContext(profile.GetClientCertificate());
                clientKey.reset(source->AcquireClientKey(profile.GetClientCertificate(),
                                                         profile.GetClientCertificatePIN()));
                clientCertificate = ParseCertificate(profile.GetClientCertificate());
                request.clientCertificate = clientCertificate.get();
                request.clientKey = clientKey.get();
            }
        }

        std::string marker;
        if (stopMarker && *stopMarker) {
            marker = ToUtf8(stopMarker);
            request.onChunk = [&marker](const std::vector<unsigned char>& received) {
                const std::string_view text(reinterpret_cast<const char*>(received.data()), received.size());
                return text.find(marker) == std::string_view::npos;
            };
        }
        request.keepBody = response != nullptr;

        velmora::net::HttpResponse answer;
        try {
            answer = velmora::net::PerformHttpRequest(request);
        } catch (const velmora::net::HttpError& e) {
            TAVI_THROW(CUtils, CErrorIdSpec(static_cast<int>(e.code()), 2), ToWide(std::string(e.what())));
        }
        if (answer.status != 200)
            TAVI_THROW(CUtils, CErrorIdSpec(679, 0), std::to_wstring(answer.status));
        if (response)
            response->Append(answer.body.data(), answer.body.size());
    }
    TAVI_CATCH_WRAP(CUtils, 679, std::wstring())
}

void CUtils::SendServiceRequest(const TaviProfile::CServiceProfile& profile, CBlob* response, const CBlob* body,
                                const wchar_t* path, bool allowProxyDiscovery, const wchar_t* stopMarker,
                                DWORD timeoutMs, size_t maxResponseSize)
{
    TAVI_TRACE(L"CUtils::SendServiceRequest()");
    TaviProfile::CServiceProfile copy(profile);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const Clock::time_point* limit = timeoutMs ? &deadline : nullptr;
    auto attempt = [&] {
        const auto left = Remaining(limit);
        ExecuteHttpRequest(copy, response, body, path, stopMarker, static_cast<DWORD>(left.count()), maxResponseSize);
    };

    if (copy.GetUseProxy() == 1) {
        try {
            attempt();
            return;
        } catch (const std::exception& e) {
            LogWarn(s_szTaviSourceFile, __LINE__, e);
        }
    }

    if (allowProxyDiscovery) {
        int step = PROXY_STEP_AUTODETECT;
        while (step != PROXY_STEP_DONE) {
            const int before = step;
            try {
                const std::wstring proxy = GetProxyForUrl(copy.GetServiceAddress(), &step);
                if (!proxy.empty()) {
                    copy.SetUseProxy(1);
                    copy.SetProxyAddress(proxy);
                    copy.SetProxyAuthType(SERVICE_AUTH_TYPE_NTLM);
                    attempt();
                    return;
                }
            } catch (const std::exception& e) {
                LogWarn(s_szTaviSourceFile, __LINE__, e);
            }
            // A discovery that could not advance ends here: the request goes direct.
            if (step == before)
                break;
        }
        copy = profile;
        copy.SetUseProxy(0);
    }
    attempt();
}

std::wstring CUtils::GetProxyForUrl(const std::wstring& url, int* step)
{
    TAVI_TRACE(L"CUtils::GetProxyForUrl()");
    TAVI_TRY
    {
        const velmora::net::UserProxySettings settings = velmora::net::ReadUserProxySettings();
        bool answered = false;
        std::wstring answer;

        if (!step || *step == PROXY_STEP_AUTODETECT) {
            if (step)
                *step = PROXY_STEP_CONFIG_URL;
            // Automatic detection and configuration scripts do not exist here (see
            // ReadUserProxySettings); their steps only pass on.
        }
        if (!answered && (!step || *step == PROXY_STEP_CONFIG_URL)) {
            if (step)
                *step = PROXY_STEP_STATIC;
        }
        if (!answered && (!step || *step == PROXY_STEP_STATIC)) {
            if (step)
                *step = PROXY_STEP_DONE;
            if (!settings.proxy.empty()) {
                answered = true;
                answer = ToWide(settings.proxy);
                const std::wstring pattern = BypassPattern(ToWide(settings.bypass));
                // The masks name hosts: they are matched against the URL's host, not its path.
                if (!pattern.empty() &&
                    RegexSearch(ToWide(velmora::net::UrlHost(ToAnsi(url))), pattern, nullptr, nullptr, 0, 0, true))
                    answer.clear();
            }
        }
        return answer;
    }
    TAVI_CATCH_WRAP(CUtils, 678, std::wstring())
}

void CUtils::FindAllRegexMatches(const std::wstring& text, const std::wstring& pattern,
                                 std::vector<std::wstring>& out, CCompiledPcrePattern* compiled)
{
    TAVI_TRACE(L"CUtils::FindAllRegexMatches()");
    std::unique_ptr<CCompiledPcrePattern> own;
    if (!compiled) {
        own = std::make_unique<CCompiledPcrePattern>(ToUtf8(pattern), CCompiledPcrePattern::PCRE_UTF8, 0);
        compiled = own.get();
    }
    const std::string subject = ToUtf8(text);
    std::vector<std::wstring> found;
    std::vector<std::pair<int, int>> match;
    size_t start = 0;
    while (start <= subject.size() &&
           RegexSearch(text, pattern, compiled, &match, static_cast<int>(start), CCompiledPcrePattern::PCRE_NOTEMPTY)) {
        const auto [from, to] = match.front();
        found.push_back(ToWide(subject.substr(static_cast<size_t>(from), static_cast<size_t>(to - from))));
        // The next search begins where this match ended (never inside a character).
        start = static_cast<size_t>(to);
    }
    out.swap(found);
}

} // namespace Tavi
