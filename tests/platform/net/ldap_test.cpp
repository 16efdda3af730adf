// ctest-labels: unit peer
// The libldap connection: filter escaping, and binds over StartTLS and ldaps against a slapd with
// a test certificate; a password never goes out in the clear unless allowed.
#include "platform/net/ldap.h"
#include "support/run_command.h"
#include "support/slapd_server.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

using velmora::net::EscapeFilterValue;
using velmora::net::LdapConnection;
using velmora::net::LdapConnectOptions;
using velmora::net::LdapError;
using velmora::net::LdapSearchRequest;
using velmora::test::SlapdServer;

TEST(LdapFilter, ValuesAreEscapedPerRfc4515)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"*)(", "\\2a\\29\\28"},
        {"a\\b", "a\\5cb"},
        {std::string("nul\0x", 5), "nul\\00x"},
        {"Иван", "Иван"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeFilterValue(c.in), c.out) << c.in;
}

class LdapTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SlapdServer::Available() || !velmora::test::HaveProgram("openssl"))
            GTEST_SKIP() << "slapd or openssl is missing";
        auto run = [&](std::vector<std::string> argv) {
            auto r = velmora::test::RunCommand(argv, {}, dir.path());
            ASSERT_EQ(r.exitCode, 0) << r.err;
        };
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-subj",
             "/CN=Velmora LDAP CA", "-days", "2"});
        run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
             "/CN=127.0.0.1"});
        velmora::test::WriteFile(dir / "server.ext", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
        run({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
        server = std::make_unique<SlapdServer>("", 500, (dir / "server.pem").string(), (dir / "server.key").string());
        ASSERT_EQ(server->Error(), "");
    }

    LdapConnectOptions Options(const std::string& uri) const
    {
        LdapConnectOptions o;
        o.uri = uri;
        o.bindDn = SlapdServer::kRootDn;
        o.password = SlapdServer::kRootPassword;
        o.caFile = (dir / "ca.pem").string();
        o.timeout = std::chrono::seconds(10);
        return o;
    }

    static size_t Count(LdapConnection& c)
    {
        LdapSearchRequest r;
        r.base = SlapdServer::kSuffix;
        return c.Search(r).size();
    }

    velmora::test::TempDir dir;
    std::unique_ptr<SlapdServer> server;
};

TEST_F(LdapTls, PasswordBindsGoOverStartTlsOrLdaps)
{
    LdapConnection overStartTls(Options(server->Uri()));
    EXPECT_TRUE(overStartTls.Secure());
    EXPECT_EQ(Count(overStartTls), 1u);

    LdapConnection overLdaps(Options(server->SecureUri()));
    EXPECT_TRUE(overLdaps.Secure());
    EXPECT_EQ(Count(overLdaps), 1u);
}

TEST_F(LdapTls, UntrustedServerIsRefusedAndNoCleartextFallback)
{
    LdapConnectOptions o = Options(server->Uri());
    o.caFile = (dir / "server.key").string(); // no root at all
    EXPECT_THROW(LdapConnection c(o), LdapError);

    o.startTls = true;
    o.bindDn.clear();
    EXPECT_THROW(LdapConnection c(o), LdapError);

    // Anonymous and without TLS asked for, the search runs in the clear.
    o.startTls = false;
    LdapConnection anonymous(o);
    EXPECT_FALSE(anonymous.Secure());
    EXPECT_EQ(Count(anonymous), 1u);
}
