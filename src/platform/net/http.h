// One HTTP or HTTPS exchange over libcurl: the stand-in for the synchronous WinHTTP calls.
//
// Nothing is taken from the environment implicitly: a request goes through exactly the proxy it
// names (none: direct), trusts the system's CA bundle plus the roots it carries, and presents the
// client certificate it carries. Every request has time-outs (connect, stall, and a total one when
// given) and follows at most maxRedirects redirects, over http and https only.
//
// Transport failures raise HttpError with a WinHTTP error code (ERROR_WINHTTP_*) and libcurl's
// message; an answer of any status is a result, not an error.
#pragma once

#include "platform/win/winerror.h"
#include "platform/win/wintypes.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::net {

class HttpError : public std::runtime_error {
public:
    HttpError(DWORD code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    DWORD code() const { return m_code; }

private:
    DWORD m_code;
};

enum class HttpAuthScheme { None, Basic, Digest, Ntlm, Negotiate };

struct HttpCredentials {
    HttpAuthScheme scheme = HttpAuthScheme::None;
    // Empty user and password with Negotiate use the user's Kerberos ticket.
    std::string user;
    std::string password;
};

struct HttpRequest {
    std::string url;
    // POST sends body (also when empty); GET sends nothing.
    bool post = false;
    std::vector<unsigned char> body;
    // A proxy list in the WinHTTP form ("host:port", several separated by ';' or blanks, or
    // per-scheme entries "http=host:port;https=host:port"); SelectProxy picks the one used.
    // Empty: direct.
    std::string proxy;
    HttpCredentials serverAuth;
    HttpCredentials proxyAuth;
    // Presented on HTTPS when both are set; the caller keeps ownership.
    X509* clientCertificate = nullptr;
    EVP_PKEY* clientKey = nullptr;
    // Roots trusted besides the system's CA bundle; the caller keeps ownership.
    std::vector<X509*> trustedRoots;
    std::string userAgent;
    // Extra request headers, each "Name: value" (a Content-Type among them).
    std::vector<std::string> headers;
    // Asked throughout the exchange (at least about once a second, also while nothing arrives;
    // typically it reads an atomic flag another thread sets): once it answers true the exchange
    // ends with ERROR_WINHTTP_OPERATION_CANCELLED. Empty: the exchange cannot be cancelled.
    std::function<bool()> cancelled;
    long maxRedirects = 5;
    std::chrono::milliseconds connectTimeout{60000};
    // No byte received for this long ends the exchange.
    std::chrono::milliseconds stallTimeout{30000};
    // The whole exchange, redirects included; 0: no total limit.
    std::chrono::milliseconds totalTimeout{0};
    // A body larger than this fails (ERROR_WINHTTP_RESPONSE_TOO_LARGE); 0: no limit.
    size_t maxBodySize = 0;
    // false: the body is not kept.
    bool keepBody = true;
    // Called after each chunk with the body so far; false stops reading (the result is then
    // marked stopped and holds the chunks read).
    std::function<bool(const std::vector<unsigned char>&)> onChunk;
};

struct HttpResponse {
    long status = 0;
    std::vector<unsigned char> body;
    bool stopped = false;
    std::string effectiveUrl; // after redirects
};

// Performs the exchange; raises HttpError on transport failures.
HttpResponse PerformHttpRequest(const HttpRequest& request);

// The proxy of a WinHTTP-form list for a URL scheme ("http", "https"): the entry "scheme=…" when
// the list has per-scheme entries, else the first plain entry; empty when none fits.
std::string SelectProxy(const std::string& list, const std::string& scheme);

// The lower-case scheme and host of a URL ("" when it has none), without port or user part.
std::string UrlScheme(const std::string& url);
std::string UrlHost(const std::string& url);

} // namespace velmora::net
