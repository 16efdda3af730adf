// ctest-labels: unit peer
// The directory search: command texts built from URLs and settings records (no server), then
// searches against a slapd started for each test: scope, binary certificate values, text values,
// paging, escaped filter values, binds and their protection.
#include "core/base/tavi_exception.h"
#include "core/net/tavi_LdapService.h"
#include "platform/win/winerror.h"
#include "support/blob_helpers.h"
#include "support/loopback_http_server.h"
#include "support/slapd_server.h"
#include "support/dist_points.h"

#include <gtest/gtest.h>

using Tavi::CBlob;
using Tavi::CLdapEntry;
using Tavi::CLdapInfo;
using Tavi::CLdapService;
using velmora::test::OriginalCode;
using velmora::test::SlapdServer;

namespace {

std::string Base64(const std::string& bytes) { return CBlob(bytes.data(), bytes.size()).ToBase64(nullptr, nullptr, 0); }

std::wstring W(const std::string& s) { return Tavi::ToWide(s); }

} // namespace

TEST(LdapCommand, UrlFieldsMakeTheCommandText)
{
    CLdapService service;
    service.SetLdapURL(L"LDAP://corp.example.org?distinguishedName,userCertificate?sub?(objectClass=*)");
    EXPECT_EQ(service.GetCommandString(),
              L"<LDAP://corp.example.org>;(objectClass=*);distinguishedName,userCertificate;subtree");

    struct Case {
        const wchar_t* word;
        const wchar_t* suffix;
    } cases[] = {{L"ONE", L";oneLevel"}, {L"Base", L";base"}, {L"bogus", L";subtree"}};
    for (const auto& c : cases) {
        CLdapService s;
        s.SetScope(3);
        s.SetLdapURL(std::wstring(L"LDAP://h/dc=x?cn?") + c.word + L"?(cn=a)");
        const std::wstring text = s.GetCommandString();
        EXPECT_EQ(text.substr(text.rfind(L';')), c.suffix) << Tavi::ToAnsi(c.word);
    }

    CLdapService list;
    list.SetLdapURL(L"LDAP://h/dc=x");
    list.SetFilter(L"(cn=a)");
    list.SetAttributes(std::list<std::wstring>{L"cn", L"mail"});
    EXPECT_EQ(list.GetCommandString(), L"<LDAP://h/dc=x>;(cn=a);cn,mail");
}

TEST(LdapCommand, MissingPartsFailWith32000AndEmptyRowsAreEmpty)
{
    CLdapService service;
    service.SetLdapURL(L"LDAP://h/dc=x");
    EXPECT_EQ(service.GetCommandString(), L"");
    EXPECT_EQ(OriginalCode([&] { service.Connect(nullptr, nullptr); }), 32000);
    EXPECT_TRUE(service.GetItem(-1).empty());
    service.CloseConnection();
    service.CloseConnection();
}

TEST(LdapEntry, TypedReads)
{
    CLdapEntry none;
    std::wstring text = L"x";
    none.GetStringValue(text);
    EXPECT_EQ(text, L"");
    std::list<std::wstring> texts;
    EXPECT_EQ(OriginalCode([&] { none.GetStringValues(texts); }), 681);

    CLdapEntry strings;
    strings.SetStringValues({L"ab", L"cd"});
    CBlob first;
    strings.GetBinaryValue(first);
    EXPECT_EQ(velmora::test::HexText(first), "61006200");
    EXPECT_EQ(OriginalCode([&] { (void)strings.GetLongValue(); }), 681);

    CLdapEntry number;
    number.SetLongValue(-7);
    EXPECT_EQ(number.GetLongValue(), -7);
    EXPECT_EQ(CLdapService::EscapeFilterValue(L"a*b(c)d\\e"), L"a\\2ab\\28c\\29d\\5ce");
}

class Directory : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SlapdServer::Available())
            GTEST_SKIP() << "slapd is missing";
        cert1 = velmora::test::MakeCertificateWithDistributionPoints("alice 1", {});
        cert2 = velmora::test::MakeCertificateWithDistributionPoints("alice 2", {});
        std::string ldif = "dn: ou=people,dc=example,dc=org\nobjectClass: organizationalUnit\nou: people\n\n"
                           "dn: cn=alice,ou=people,dc=example,dc=org\nobjectClass: inetOrgPerson\ncn: alice\nsn: A\n"
                           "mail: alice@example.org\ndescription: first\ndescription: second\n"
                           "userCertificate;binary:: " + Base64(cert1) + "\nuserCertificate;binary:: " + Base64(cert2) +
                           "\n\n";
        for (const char* cn : {"bob", "carol", "dave", "*)("})
            ldif += std::string("dn: cn=") + cn + ",ou=people,dc=example,dc=org\nobjectClass: inetOrgPerson\ncn: " + cn +
                    "\nsn: B\n\n";
        server = std::make_unique<SlapdServer>(ldif, 3);
        ASSERT_EQ(server->Error(), "");
    }

    std::wstring Base(const std::string& dn = "ou=people,dc=example,dc=org") const
    {
        return L"LDAP://127.0.0.1:" + std::to_wstring(server->port()) + L"/" + W(dn);
    }

    int Count(const std::wstring& filter, int scope, int pageSize = 0)
    {
        CLdapService s;
        s.SetLdapURL(Base());
        s.SetFilter(filter);
        s.SetAttributes(L"cn");
        s.SetScope(scope);
        s.SetPageSize(pageSize);
        s.Connect(nullptr, nullptr);
        return s.GetCount();
    }

    std::string cert1, cert2;
    std::unique_ptr<SlapdServer> server;
};

TEST_F(Directory, ScopeDecidesTheEntriesFound)
{
    EXPECT_EQ(Count(L"(objectClass=*)", 1), 1);
    EXPECT_EQ(Count(L"(cn=alice)", 2), 1);
    EXPECT_EQ(Count(L"(|(ou=people)(cn=alice))", 3), 2);
}

TEST_F(Directory, CertificatesComeAsBinaryRowsAndTextWithAllValues)
{
    CLdapService s;
    s.SetCommandString(L"<" + Base() + L">;(cn=alice);userCertificate;binary,description,mail,cn,sn,distinguishedName,telephoneNumber;subtree");
    s.Connect(nullptr, nullptr);
    ASSERT_EQ(s.GetCount(), 1);
    auto row = s.GetItem(0);
    const CLdapEntry& certs = row.at(L"userCertificate;binary");
    EXPECT_EQ(certs.GetType(), CLdapEntry::TypeBinary);
    std::list<CBlob> values;
    certs.GetBinaryValues(values);
    ASSERT_EQ(values.size(), 2u);
    std::set<std::string> got;
    for (const CBlob& v : values)
        got.insert(std::string(v.begin(), v.end()));
    EXPECT_EQ(got, (std::set<std::string>{cert1, cert2}));

    std::list<std::wstring> descriptions;
    row.at(L"description").GetStringValues(descriptions);
    EXPECT_EQ(descriptions.size(), 2u);
    std::wstring dn;
    row.at(L"distinguishedName").GetStringValue(dn);
    EXPECT_EQ(dn, L"cn=alice,ou=people,dc=example,dc=org");
    EXPECT_EQ(row.at(L"telephoneNumber").GetType(), CLdapEntry::TypeNone);
    EXPECT_TRUE(s.GetItem(1).empty());
}

TEST_F(Directory, PagingReturnsMoreThanTheServersSizeLimit)
{
    EXPECT_EQ(OriginalCode([&] { Count(L"(objectClass=inetOrgPerson)", 2); }),
              static_cast<int>(ERROR_DS_SIZELIMIT_EXCEEDED));
    EXPECT_EQ(Count(L"(objectClass=inetOrgPerson)", 2, 2), 5);
}

TEST_F(Directory, EscapedValuesMatchOnlyThemselves)
{
    const std::wstring literal = CLdapService::EscapeFilterValue(L"*)(");
    EXPECT_EQ(Count(L"(cn=" + literal + L")", 3), 1);
    const std::wstring injected = CLdapService::EscapeFilterValue(L"*)(objectClass=*");
    EXPECT_EQ(Count(L"(&(objectClass=inetOrgPerson)(cn=" + injected + L"))", 3), 0);
    // The same text pasted unescaped would have matched every person.
    EXPECT_EQ(Count(L"(&(objectClass=inetOrgPerson)(cn=*)(objectClass=*))", 3, 10), 5);
}

TEST_F(Directory, SettingsRecordSearchesItsServerAndProtectsPasswords)
{
    CLdapInfo info;
    info.Host = L"127.0.0.1";
    info.Port = server->port();
    info.DN = L"ou=people,dc=example,dc=org";
    // The record's search replaces the one set before (it must still be complete).
    const std::wstring unused = L"LDAP://192.0.2.1/dc=other?cn?base?(cn=nobody)";
    CLdapService s;
    s.SetLdapURL(unused);
    s.SetPageSize(10);
    s.Connect(&info, L"USER_AD");
    EXPECT_EQ(s.GetCommandString(), L"<LDAP://127.0.0.1:" + std::to_wstring(server->port()) +
                                        L"/ou=people,dc=example,dc=org>;(objectClass=*);distinguishedName,userCertificate;subtree");
    EXPECT_EQ(s.GetCount(), 6);

    info.User = W(SlapdServer::kRootDn);
    info.Password = W(SlapdServer::kRootPassword);
    CLdapService refused;
    refused.SetLdapURL(unused);
    EXPECT_EQ(OriginalCode([&] { refused.Connect(&info, L"USER_AD"); }), static_cast<int>(ERROR_DS_CONFIDENTIALITY_REQUIRED));

    info.AllowCleartextBind = true;
    CLdapService allowed;
    allowed.SetLdapURL(unused);
    allowed.SetPageSize(10);
    allowed.Connect(&info, L"MAIL_AD");
    EXPECT_EQ(allowed.GetCount(), 6);

    info.Password = L"wrong";
    CLdapService wrong;
    wrong.SetLdapURL(unused);
    EXPECT_EQ(OriginalCode([&] { wrong.Connect(&info, L"USER_AD"); }), static_cast<int>(ERROR_LOGON_FAILURE));
}

TEST_F(Directory, ServerDownFailsWithinTheTimeout)
{
    CLdapService s;
    s.SetLdapURL(L"LDAP://127.0.0.1:" + std::to_wstring(velmora::test::FreeLoopbackPort()) + L"/dc=example,dc=org?cn?sub?(cn=a)");
    s.SetTimeout(2000);
    EXPECT_EQ(OriginalCode([&] { s.Connect(nullptr, nullptr); }), static_cast<int>(ERROR_DS_SERVER_DOWN));
}
