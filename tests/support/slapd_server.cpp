#include "support/slapd_server.h"

#include "support/loopback_http_server.h"
#include "support/run_command.h"

#include <unistd.h>

namespace velmora::test {

namespace {

constexpr const char* kSlapd = "/usr/sbin/slapd";
constexpr const char* kSlapadd = "/usr/sbin/slapadd";

} // namespace

bool SlapdServer::Available() { return ::access(kSlapd, X_OK) == 0 && ::access(kSlapadd, X_OK) == 0; }

SlapdServer::SlapdServer(const std::string& ldif, int sizeLimit, const std::string& tlsCertFile,
                         const std::string& tlsKeyFile)
{
    const bool tls = !tlsCertFile.empty() && !tlsKeyFile.empty();
    const auto dir = m_dir.path();
    std::filesystem::create_directories(dir / "db");
    const std::string conf = "include /etc/ldap/schema/core.schema\n"
                             "include /etc/ldap/schema/cosine.schema\n"
                             "include /etc/ldap/schema/inetorgperson.schema\n"
                             "modulepath /usr/lib/ldap\n"
                             "moduleload back_mdb\n"
                             "pidfile " + (dir / "slapd.pid").string() + "\n" +
                             "argsfile " + (dir / "slapd.args").string() + "\n" +
                             (tls ? "TLSCertificateFile " + tlsCertFile + "\nTLSCertificateKeyFile " + tlsKeyFile + "\n"
                                  : std::string()) +
                             "sizelimit size.soft=" + std::to_string(sizeLimit) + " size.hard=" +
                             std::to_string(sizeLimit) + " size.prtotal=unlimited\n" +
                             "database mdb\n"
                             "maxsize 16777216\n"
                             "suffix \"" + kSuffix + "\"\n" +
                             "rootdn \"" + kRootDn + "\"\n" +
                             "rootpw " + kRootPassword + "\n" +
                             "directory " + (dir / "db").string() + "\n";
    WriteFile(dir / "slapd.conf", conf);
    WriteFile(dir / "data.ldif", std::string("dn: ") + kSuffix + "\nobjectClass: dcObject\nobjectClass: organization\n"
                                 "dc: example\no: Example\n\n" + ldif);
    const auto added = RunCommand({kSlapadd, "-q", "-f", (dir / "slapd.conf").string(), "-l", (dir / "data.ldif").string()});
    if (added.exitCode != 0) {
        m_error = "slapadd: " + added.err;
        return;
    }
    m_port = FreeLoopbackPort();
    std::string urls = Uri() + "/";
    if (tls) {
        m_securePort = FreeLoopbackPort();
        urls += " " + SecureUri() + "/";
    }
    // -d 0 keeps slapd in the foreground, so that it stays our child and is killed by its pid.
    m_process = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{kSlapd, "-d", "0", "-h", urls, "-f", (dir / "slapd.conf").string()},
        dir / "slapd.log");
    if (!m_process->Started() || !WaitForLoopbackPort(m_port, std::chrono::seconds(10)))
        m_error = "slapd did not start: " + m_process->Log();
}

SlapdServer::~SlapdServer()
{
    if (m_process)
        m_process->Stop();
}

} // namespace velmora::test
