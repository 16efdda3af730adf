// The chain engine's CRL fetcher: the installed one or plain HTTP.
#include "platform/capi/chain_crl_fetch.h"

#include "platform/net/http.h"
#include "platform/win/platform_log.h"

#include <mutex>

namespace capi {

namespace {

std::mutex g_fetcherLock;
ChainCrlFetcher g_fetcher;

} // namespace

ChainCrlFetcher SetChainCrlFetcher(ChainCrlFetcher fetcher)
{
    std::lock_guard<std::mutex> lock(g_fetcherLock);
    ChainCrlFetcher previous = std::move(g_fetcher);
    g_fetcher = std::move(fetcher);
    return previous;
}

ChainCrlFetcher GetChainCrlFetcher()
{
    std::lock_guard<std::mutex> lock(g_fetcherLock);
    if (g_fetcher) {
        return g_fetcher;
    }
    return &FetchCrlOverHttp;
}

bool FetchCrlOverHttp(const std::string& url, std::chrono::milliseconds budget, std::vector<BYTE>& crl)
{
    crl.clear();
    if (url.rfind("http://", 0) != 0 || budget.count() <= 0) {
        return false;
    }
    velmora::net::HttpRequest request;
    request.url = url;
    request.maxRedirects = 5;
    request.connectTimeout = budget;
    request.stallTimeout = budget;
    request.totalTimeout = budget;
    request.maxBodySize = kMaxChainCrlSize;
    try {
        velmora::net::HttpResponse response = velmora::net::PerformHttpRequest(request);
        if (response.status != 200 || response.body.empty()) {
            return false;
        }
        crl = std::move(response.body);
        return true;
    } catch (const std::exception& e) {
        velmora::win::LogWarning("capi", "No CRL from " + url + ": " + e.what());
        return false;
    }
}

} // namespace capi
