#include "platform/net/proxy_settings.h"

#include <cstdlib>

namespace velmora::net {

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string FirstEnv(std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        std::string v = Env(n);
        if (!v.empty())
            return v;
    }
    return {};
}

std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// no_proxy: "host", ".domain", "*", entries separated by commas; a host covers its sub-domains.
std::string BypassFromNoProxy(const std::string& noProxy)
{
    std::string out;
    size_t start = 0;
    while (start <= noProxy.size()) {
        size_t end = noProxy.find(',', start);
        if (end == std::string::npos)
            end = noProxy.size();
        std::string entry = Trim(noProxy.substr(start, end - start));
        start = end + 1;
        if (entry.empty())
            continue;
        if (entry == "*") {
            out += "*;";
            continue;
        }
        if (entry[0] == '.')
            entry.erase(0, 1);
        if (entry.empty())
            continue;
        out += entry + ";*." + entry + ";";
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

} // namespace

UserProxySettings ReadUserProxySettings()
{
    UserProxySettings settings;
    const std::string all = FirstEnv({"all_proxy", "ALL_PROXY"});
    const std::string http = FirstEnv({"http_proxy"});
    const std::string https = FirstEnv({"https_proxy", "HTTPS_PROXY"});
    if (!http.empty() || !https.empty()) {
        const std::string h = http.empty() ? all : http;
        const std::string s = https.empty() ? all : https;
        if (!h.empty())
            settings.proxy += "http=" + h;
        if (!s.empty())
            settings.proxy += (settings.proxy.empty() ? "https=" : ";https=") + s;
    } else {
        settings.proxy = all;
    }
    settings.bypass = BypassFromNoProxy(FirstEnv({"no_proxy", "NO_PROXY"}));
    return settings;
}

} // namespace velmora::net
