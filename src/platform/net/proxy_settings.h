// The user's proxy settings: the stand-in for the per-user proxy configuration of the system.
//
// On Linux the user's proxy is given by the environment, as curl, wget and the desktop's own
// programs take it: http_proxy (lower case only: a CGI-set HTTP_PROXY must not steer requests),
// https_proxy/HTTPS_PROXY, all_proxy/ALL_PROXY, and no_proxy/NO_PROXY as the bypass list. There
// is no automatic detection and no configuration script here, so those two stay off.
#pragma once

#include <string>

namespace velmora::net {

struct UserProxySettings {
    bool autoDetect = false;
    std::string configScriptUrl;
    // WinHTTP form: "http=host:port;https=host:port" (only the schemes that are set), or a single
    // proxy for all schemes. Empty when no proxy is set.
    std::string proxy;
    // Bypass masks separated by ';' ("*" any characters, "?" one), matched against host names;
    // a no_proxy entry "example.com" or ".example.com" gives "example.com;*.example.com".
    std::string bypass;
};

UserProxySettings ReadUserProxySettings();

} // namespace velmora::net
