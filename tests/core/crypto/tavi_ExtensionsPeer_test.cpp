// ctest-labels: unit peer
// The extension values of a certificate made by `openssl req -x509` decode and encode again byte
// for byte: every kind of alternative name, policies with CPS and user-notice qualifiers, CRL
// distribution points, authority information access and the authority key identifier.
#include "core/crypto/tavi_AltName.h"
#include "core/crypto/tavi_CertPolicies.h"
#include "core/crypto/tavi_CrlDistPoints.h"
#include "core/crypto/tavi_KeyId.h"
#include "core/crypto/tavi_ObjCoDec.h"

#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Tavi::CBlob;
using namespace Tavi::Crypto;
using velmora::test::HaveProgram;
using velmora::test::RunCommand;
using velmora::test::TempDir;

const char kConfig[] = R"([req]
distinguished_name = dn
prompt = no
x509_extensions = ext

[dn]
CN = Peer Test
O = Velmora

[ext]
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always, issuer:always
subjectAltName = @alt
certificatePolicies = 1.2.3.4, @pol
crlDistributionPoints = URI:http://crl.example.org/1.crl, URI:ldap://crl.example.org/cn=2
authorityInfoAccess = caIssuers;URI:http://ca.example.org/ca.crt, OCSP;URI:http://ocsp.example.org/

[alt]
DNS.1 = www.example.org
email.1 = user@example.org
URI.1 = https://example.org/path?q=1
IP.1 = 192.168.0.1
IP.2 = 2001:db8::1
otherName.1 = 1.3.6.1.4.1.311.20.2.3;UTF8:user@example.org
dirName.1 = dir
RID.1 = 1.2.643.100.1

[dir]
C = RU
O = Dir Org
CN = Dir Name

[pol]
policyIdentifier = 1.2.643.100.113.1
CPS.1 = http://example.org/cps
userNotice.1 = @notice

[notice]
explicitText = "Explicit notice text"
organization = "Notice Org"
noticeNumbers = 1, 2
)";

class OpensslCertificate : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveProgram("openssl")) {
            GTEST_SKIP() << "openssl is not installed";
        }
        const auto config = m_dir / "req.cnf";
        const auto key = m_dir / "key.pem";
        const auto cert = m_dir / "cert.der";
        velmora::test::WriteFile(config, kConfig);
        const auto result =
            RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", key.string(), "-out", cert.string(), "-outform", "DER", "-days", "1", "-config",
                        config.string()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string der = velmora::test::ReadFile(cert);
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        std::unique_ptr<X509, decltype(&X509_free)> x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                                                          &X509_free);
        ASSERT_NE(x509, nullptr);
        for (int i = 0; i < X509_get_ext_count(x509.get()); ++i) {
            X509_EXTENSION* ext = X509_get_ext(x509.get(), i);
            char oid[80];
            OBJ_obj2txt(oid, sizeof(oid), X509_EXTENSION_get_object(ext), 1);
            const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
            m_values[oid] = CBlob(ASN1_STRING_get0_data(value), static_cast<size_t>(ASN1_STRING_length(value)));
        }
    }

    const CBlob& Value(const std::string& oid)
    {
        EXPECT_EQ(m_values.count(oid), 1u) << oid;
        return m_values[oid];
    }

    TempDir m_dir;
    std::map<std::string, CBlob> m_values;
};

TEST_F(OpensslCertificate, EveryAlternativeNameKindRoundTrips)
{
    const CBlob& der = Value("2.5.29.17");
    CCertAltNameInfo names;
    names.Decode(der);
    std::vector<DWORD> kinds;
    for (const CCertAltNameEntry& entry : names) {
        kinds.push_back(entry.GetAltNameChoice());
    }
    EXPECT_EQ(kinds, (std::vector<DWORD>{3, 2, 7, 8, 8, 1, 5, 9}));
    EXPECT_EQ(names.Encode(), der);

    // Through a copy and its view, as the certificate layer hands it on.
    CCertAltNameInfo copy(names);
    copy.BuildView();
    CBlob viaView;
    CObjCoDec::EncodeObject(X509_ALTERNATE_NAME, copy.GetCertAltNameInfo(), viaView);
    EXPECT_EQ(viaView, der);

    auto it = names.begin();
    EXPECT_EQ(it->GetDNSName(), L"www.example.org");
    EXPECT_EQ((++it)->GetRfc822Name(), L"user@example.org");
    EXPECT_EQ((++it)->GetURL(), L"https://example.org/path?q=1");
    EXPECT_EQ((++it)->GetText(), L"c0 a8 00 01");
    EXPECT_EQ((++it)->GetIPAddress().GetBlob().GetSize(), 16u);
    EXPECT_EQ((++it)->GetOtherNameId(), "1.3.6.1.4.1.311.20.2.3");
    ++it;
    EXPECT_EQ(it->GetDirectoryName().size(), 3u);
    EXPECT_EQ(it->GetText(), L"CN=Dir Name, O=Dir Org, C=RU");
    EXPECT_EQ((++it)->GetRegisteredID(), L"1.2.643.100.1");

    // OpenSSL reads what we encode.
    const unsigned char* p = viaView.GetData();
    GENERAL_NAMES* parsed = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(viaView.GetSize()));
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(sk_GENERAL_NAME_num(parsed), 8);
    GENERAL_NAMES_free(parsed);
}

TEST_F(OpensslCertificate, PoliciesWithQualifiersRoundTrip)
{
    const CBlob& der = Value("2.5.29.32");
    CCertificatePolicies policies;
    policies.Decode(der);
    ASSERT_EQ(policies.size(), 2u);
    EXPECT_EQ(policies.front().GetPolicyId(), "1.2.3.4");
    EXPECT_EQ(policies.back().GetPolicyId(), "1.2.643.100.113.1");
    ASSERT_EQ(policies.back().GetQualifiers().size(), 2u);
    EXPECT_EQ(policies.back().GetQualifiers().front().m_qualifierId, "1.3.6.1.5.5.7.2.1");
    EXPECT_EQ(policies.back().GetQualifiers().back().m_qualifierId, "1.3.6.1.5.5.7.2.2");
    EXPECT_EQ(policies.Encode(), der);

    // Also through the readable XML form.
    Tavi::CXMLNode parent("P", L"");
    policies.WriteToXMLTree(parent);
    CCertificatePolicies read;
    read.ReadFromXML(*parent.GetChild(0));
    EXPECT_EQ(read.Encode(), der);
}

TEST_F(OpensslCertificate, DistributionPointsAccessAndKeyIdentifiers)
{
    CCrlDistPoints points;
    points.Decode(Value("2.5.29.31"));
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points.front().GetDistPointName().GetFullName().front().GetURL(), L"http://crl.example.org/1.crl");
    EXPECT_EQ(points.back().GetDistPointName().GetFullName().front().GetURL(), L"ldap://crl.example.org/cn=2");

    CCertAuthorityInfoAccess access;
    access.Decode(Value("1.3.6.1.5.5.7.1.1"));
    ASSERT_EQ(access.size(), 2u);
    EXPECT_EQ(access.front().GetAccessMethod(), "1.3.6.1.5.5.7.48.2");
    EXPECT_EQ(access.back().GetAccessMethod(), "1.3.6.1.5.5.7.48.1");
    EXPECT_EQ(access.back().GetAccessLocation().GetURL(), L"http://ocsp.example.org/");

    const CBlob& aki = Value("2.5.29.35");
    CCertAuthorityKeyId2 keyId;
    keyId.Decode(aki);
    EXPECT_EQ(keyId.GetKeyId().GetBlob().GetSize(), 20u);
    ASSERT_EQ(keyId.GetAuthorityCertIssuer().size(), 1u);
    EXPECT_FALSE(keyId.GetAuthorityCertSerialNumber().IsEmpty());
    EXPECT_EQ(keyId.Encode(), aki);
    EXPECT_EQ(CCertAuthorityKeyId2(keyId).Encode(), aki);

    CCertSubjectKeyId ski;
    ski.Decode(Value("2.5.29.14"));
    EXPECT_EQ(ski.GetKeyId(), keyId.GetKeyId());
    EXPECT_EQ(ski.Encode(), Value("2.5.29.14"));
}

} // namespace
