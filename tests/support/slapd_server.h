// A private slapd for the LDAP tests: its own slapd.conf, schema includes and mdb database in a
// temporary folder (never the system's /etc/ldap configuration or /var/lib/ldap), loaded from an
// LDIF text with slapadd, listening on 127.0.0.1 on a free port, killed when the object goes.
#pragma once

#include "support/background_process.h"
#include "support/test_root.h"

#include <memory>
#include <string>

namespace velmora::test {

class SlapdServer {
public:
    static constexpr const char* kSuffix = "dc=example,dc=org";
    static constexpr const char* kRootDn = "cn=admin,dc=example,dc=org";
    static constexpr const char* kRootPassword = "secret";

    // True when slapd and slapadd are installed.
    static bool Available();

    // ldif: the entries below the suffix (the suffix entry itself is added first). sizeLimit is the
    // most entries one plain search returns; paged searches are not limited by it.
    // With a certificate and key (PEM files) the server offers StartTLS and listens for ldaps too.
    explicit SlapdServer(const std::string& ldif, int sizeLimit = 500, const std::string& tlsCertFile = {},
                         const std::string& tlsKeyFile = {});
    ~SlapdServer();

    // Empty when the server runs; else what went wrong.
    const std::string& Error() const { return m_error; }
    int port() const { return m_port; }
    std::string Uri() const { return "ldap://127.0.0.1:" + std::to_string(m_port); }
    // "ldaps://127.0.0.1:<port>" when TLS was given.
    std::string SecureUri() const { return "ldaps://127.0.0.1:" + std::to_string(m_securePort); }

private:
    TempDir m_dir;
    int m_port = 0;
    int m_securePort = 0;
    std::string m_error;
    std::unique_ptr<BackgroundProcess> m_process;
};

} // namespace velmora::test
