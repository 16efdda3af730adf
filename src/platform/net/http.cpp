#include "platform/net/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace velmora::net {

namespace {

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse* response = nullptr;
    bool tooLarge = false;
};

size_t OnWrite(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    HttpResponse& r = *t->response;
    const size_t cap = t->request->maxBodySize;
    if (cap && r.body.size() + n > cap) {
        t->tooLarge = true;
        return 0;
    }
    if (t->request->keepBody || t->request->onChunk)
        r.body.insert(r.body.end(), reinterpret_cast<unsigned char*>(data), reinterpret_cast<unsigned char*>(data) + n);
    if (t->request->onChunk && !t->request->onChunk(r.body)) {
        r.stopped = true;
        return 0; // ends the transfer: the rest of the body stays unread
    }
    if (!t->request->keepBody)
        r.body.clear();
    return n;
}

// Ends the transfer once the caller asks for it.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* request = static_cast<const HttpRequest*>(user);
    return request->cancelled() ? 1 : 0;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Adds the caller's roots and client certificate to the TLS context libcurl set up.
CURLcode OnSslContext(CURL*, void* sslContext, void* user)
{
    const auto* request = static_cast<const HttpRequest*>(user);
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (X509* root : request->trustedRoots)
        if (root)
            X509_STORE_add_cert(store, root); // a duplicate already present is not an error here
    if (request->clientCertificate && request->clientKey) {
        if (SSL_CTX_use_certificate(ctx, request->clientCertificate) != 1 ||
            SSL_CTX_use_PrivateKey(ctx, request->clientKey) != 1 || SSL_CTX_check_private_key(ctx) != 1)
            return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

DWORD MapCurlError(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_WINHTTP_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_URL_MALFORMAT:
        return ERROR_WINHTTP_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    case CURLE_TOO_MANY_REDIRECTS:
        return ERROR_WINHTTP_REDIRECT_FAILED;
    case CURLE_SSL_CERTPROBLEM:
        return ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return ERROR_WINHTTP_SECURE_FAILURE;
    case CURLE_FILESIZE_EXCEEDED:
        return ERROR_WINHTTP_RESPONSE_TOO_LARGE;
    case CURLE_ABORTED_BY_CALLBACK:
        return ERROR_WINHTTP_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY:
        return ERROR_WINHTTP_OUT_OF_HANDLES;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
        return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return ERROR_WINHTTP_CONNECTION_ERROR;
    default:
        return ERROR_WINHTTP_INTERNAL_ERROR;
    }
}

long AuthMask(HttpAuthScheme scheme)
{
    switch (scheme) {
    case HttpAuthScheme::Basic:
        return static_cast<long>(CURLAUTH_BASIC);
    case HttpAuthScheme::Digest:
        return static_cast<long>(CURLAUTH_DIGEST);
    case HttpAuthScheme::Ntlm:
        return static_cast<long>(CURLAUTH_NTLM);
    case HttpAuthScheme::Negotiate:
        return static_cast<long>(CURLAUTH_NEGOTIATE);
    case HttpAuthScheme::None:
        break;
    }
    return 0;
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

std::string UrlScheme(const std::string& url)
{
    const size_t colon = url.find("://");
    if (colon == std::string::npos)
        return {};
    return Lower(url.substr(0, colon));
}

std::string UrlHost(const std::string& url)
{
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[') { // [IPv6]:port
        const size_t close = authority.find(']');
        return Lower(authority.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    }
    const size_t colon = authority.find(':');
    if (colon != std::string::npos)
        authority.erase(colon);
    return Lower(authority);
}

std::string SelectProxy(const std::string& list, const std::string& scheme)
{
    std::string plain;
    std::string forScheme;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find_first_of("; \t", start);
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = Trim(list.substr(start, end - start));
        start = end + 1;
        if (entry.empty())
            continue;
        const size_t eq = entry.find('=');
        const size_t sep = entry.find("://");
        if (eq != std::string::npos && (sep == std::string::npos || eq < sep)) {
            if (forScheme.empty() && Lower(entry.substr(0, eq)) == scheme)
                forScheme = entry.substr(eq + 1);
        } else if (plain.empty()) {
            plain = entry;
        }
    }
    return forScheme.empty() ? plain : forScheme;
}

HttpResponse PerformHttpRequest(const HttpRequest& request)
{
    GlobalInit();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        throw HttpError(ERROR_WINHTTP_OUT_OF_HANDLES, "curl_easy_init failed");
    CURL* h = easy.get();

    HttpResponse response;
    Transfer transfer{&request, &response, false};
    char errorText[CURL_ERROR_SIZE] = {};

    const std::string scheme = UrlScheme(request.url);
    const std::string proxy = SelectProxy(request.proxy, scheme);

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.maxRedirects);
    // Exactly the proxy asked for: the environment's proxy variables are not consulted.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    if (!request.userAgent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const std::string& header : request.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
        if (!grown)
            throw HttpError(ERROR_WINHTTP_OUT_OF_HANDLES, "curl_slist_append failed");
        headers.release();
        headers.reset(grown);
    }
    if (headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.cancelled) {
        if (request.cancelled())
            throw HttpError(ERROR_WINHTTP_OPERATION_CANCELLED, "the exchange was cancelled");
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<HttpRequest*>(&request));
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    if (request.post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                         request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    if (request.serverAuth.scheme != HttpAuthScheme::None) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, AuthMask(request.serverAuth.scheme));
        curl_easy_setopt(h, CURLOPT_USERNAME, request.serverAuth.user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, request.serverAuth.password.c_str());
    }
    if (!proxy.empty() && request.proxyAuth.scheme != HttpAuthScheme::None) {
        curl_easy_setopt(h, CURLOPT_PROXYAUTH, AuthMask(request.proxyAuth.scheme));
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, request.proxyAuth.user.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, request.proxyAuth.password.c_str());
    }

    // TLS: the system bundle (libcurl's default), the caller's roots and client certificate.
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<HttpRequest*>(&request));

    // Time-outs. The connect time-out never exceeds the total one.
    auto connect = request.connectTimeout;
    if (request.totalTimeout.count() > 0) {
        if (connect.count() <= 0 || connect > request.totalTimeout)
            connect = request.totalTimeout;
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
    }
    if (connect.count() > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    if (request.stallTimeout.count() > 0) {
        const long seconds = std::max<long>(1, static_cast<long>((request.stallTimeout.count() + 999) / 1000));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    if (request.maxBodySize)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodySize));

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.effectiveUrl = effective;

    if (rc == CURLE_WRITE_ERROR && response.stopped)
        return response;
    if (rc == CURLE_WRITE_ERROR && transfer.tooLarge)
        throw HttpError(ERROR_WINHTTP_RESPONSE_TOO_LARGE, "the response body exceeds the size limit");
    if (rc != CURLE_OK) {
        std::string message = errorText[0] ? errorText : curl_easy_strerror(rc);
        throw HttpError(MapCurlError(rc), message);
    }
    return response;
}

} // namespace velmora::net
