// ctest-labels: peer
// Certificates and CRLs made by openssl (req -x509, ca, ca -gencrl; GOST keys through the gost
// engine): signature checks, enhanced and intended key usage, name strings.
#include "platform/capi/cert_extension.h"
#include "platform/capi/cert_name_string.h"
#include "platform/capi/signed_content.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"
#include "support/openssl_pki.h"

#include <gtest/gtest.h>

#include <openssl/objects.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using velmora::test::OpensslPki;
constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD kBadSignature = 0x80090006u;

struct Cert {
    PCCERT_CONTEXT ctx = nullptr;
    explicit Cert(const std::vector<unsigned char>& der)
        : ctx(CertCreateCertificateContext(kEnc, der.data(), static_cast<DWORD>(der.size())))
    {
    }
    ~Cert() { CertFreeCertificateContext(ctx); }
};

class CertPeerTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (!OpensslPki::Available()) {
            GTEST_SKIP() << "openssl is not installed";
        }
    }
};

TEST_P(CertPeerTest, SignatureOfAnIssuedCertificateAndACrlAndAFlippedByte)
{
    const std::string algorithm = GetParam();
    if (algorithm.rfind("gost", 0) == 0 && !OpensslPki::GostAvailable()) {
        GTEST_SKIP() << "the gost engine is not installed";
    }
    OpensslPki pki;
    pki.MakeCa("ca", "/CN=Test CA " + algorithm, algorithm);
    pki.Issue("ca", "leaf", "/CN=Leaf", {"keyUsage = digitalSignature"}, algorithm);
    pki.GenCrl("ca", "ca");
    const auto caDer = pki.ReadDer("ca.pem");
    const auto leafDer = pki.ReadDer("leaf.pem");
    const auto crlDer = pki.ReadDer("ca.crl.pem", true);
    Cert ca(caDer);
    ASSERT_NE(ca.ctx, nullptr);
    const CERT_PUBLIC_KEY_INFO* key = &ca.ctx->pCertInfo->SubjectPublicKeyInfo;

    EXPECT_TRUE(CryptVerifyCertificateSignature(0, kEnc, leafDer.data(), static_cast<DWORD>(leafDer.size()), key))
        << std::hex << GetLastError();
    EXPECT_TRUE(CryptVerifyCertificateSignature(0, kEnc, caDer.data(), static_cast<DWORD>(caDer.size()), key));
    EXPECT_TRUE(CryptVerifyCertificateSignature(0, kEnc, crlDer.data(), static_cast<DWORD>(crlDer.size()), key));

    // A flipped byte in the signature, and one in the signed part.
    auto badSignature = leafDer;
    badSignature[badSignature.size() - 3] ^= 0x01;
    EXPECT_FALSE(CryptVerifyCertificateSignature(0, kEnc, badSignature.data(), static_cast<DWORD>(badSignature.size()), key));
    EXPECT_EQ(GetLastError(), kBadSignature);
    auto badContent = leafDer;
    badContent[40] ^= 0x01; // inside the serial number or the algorithm of the signed part
    EXPECT_FALSE(CryptVerifyCertificateSignature(0, kEnc, badContent.data(), static_cast<DWORD>(badContent.size()), key));

    // The leaf's own key did not sign it.
    Cert leaf(leafDer);
    EXPECT_FALSE(CryptVerifyCertificateSignature(0, kEnc, leafDer.data(), static_cast<DWORD>(leafDer.size()),
                                                 &leaf.ctx->pCertInfo->SubjectPublicKeyInfo));
}

INSTANTIATE_TEST_SUITE_P(Algorithms, CertPeerTest,
                         ::testing::Values("rsa", "ec", "gost2001", "gost2012_256", "gost2012_512"));

// The OIDs openssl prints for an extension list ("TLS Web Server Authentication, 1.2.3").
std::vector<std::string> OidsOfText(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        while (!item.empty() && (item.front() == ' ' || item.front() == '\n')) {
            item.erase(0, 1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\n')) {
            item.pop_back();
        }
        ASN1_OBJECT* obj = OBJ_txt2obj(item.c_str(), 0);
        char buf[128];
        OBJ_obj2txt(buf, sizeof buf, obj, 1);
        ASN1_OBJECT_free(obj);
        out.emplace_back(buf);
    }
    return out;
}

std::vector<std::string> Usages(PCCERT_CONTEXT ctx, DWORD flags, DWORD& error)
{
    DWORD size = 0;
    EXPECT_TRUE(CertGetEnhancedKeyUsage(ctx, flags, nullptr, &size));
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data());
    EXPECT_TRUE(CertGetEnhancedKeyUsage(ctx, flags, usage, &size));
    error = GetLastError();
    std::vector<std::string> out;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        out.emplace_back(usage->rgpszUsageIdentifier[i]);
    }
    return out;
}

TEST(CertUsagePeer, EnhancedAndIntendedKeyUsageAgreeWithOpenssl)
{
    if (!OpensslPki::Available()) {
        GTEST_SKIP() << "openssl is not installed";
    }
    OpensslPki pki;
    pki.MakeSelfSigned("eku", "/CN=Usage/O=Org/emailAddress=user@example.org",
                       {"keyUsage = critical,digitalSignature,nonRepudiation",
                        "extendedKeyUsage = serverAuth,clientAuth,1.2.643.2.2.34.6,emailProtection",
                        "subjectAltName = DNS:host.example.org,URI:http://example.org/x"});
    pki.MakeSelfSigned("plain", "/CN=Plain", {"basicConstraints = CA:FALSE"});
    const std::string printed = pki.Run({"x509", "-in", "eku.pem", "-noout", "-ext", "extendedKeyUsage"});
    const std::string list = printed.substr(printed.find('\n') + 1);
    Cert eku(pki.ReadDer("eku.pem"));
    Cert plain(pki.ReadDer("plain.pem"));
    ASSERT_NE(eku.ctx, nullptr);

    DWORD error = 0;
    const auto fromExtension = Usages(eku.ctx, 0, error);
    EXPECT_EQ(fromExtension, OidsOfText(list));
    EXPECT_EQ(fromExtension.size(), 4u);

    // Any usage: neither extension nor property.
    EXPECT_TRUE(Usages(plain.ctx, 0, error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(CRYPT_E_NOT_FOUND));

    // The property narrows the extension; an empty intersection means no usage.
    ASSERT_TRUE(CertAddEnhancedKeyUsageIdentifier(eku.ctx, "1.3.6.1.5.5.7.3.2"));
    ASSERT_TRUE(CertAddEnhancedKeyUsageIdentifier(eku.ctx, "1.2.3.4"));
    EXPECT_EQ(Usages(eku.ctx, 0, error), (std::vector<std::string>{"1.3.6.1.5.5.7.3.2"}));
    EXPECT_EQ(Usages(eku.ctx, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, error),
              (std::vector<std::string>{"1.3.6.1.5.5.7.3.2", "1.2.3.4"}));
    EXPECT_EQ(Usages(eku.ctx, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, error).size(), 4u);
    ASSERT_TRUE(CertRemoveEnhancedKeyUsageIdentifier(eku.ctx, "1.3.6.1.5.5.7.3.2"));
    EXPECT_TRUE(Usages(eku.ctx, 0, error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(CERT_E_WRONG_USAGE));
    ASSERT_TRUE(CertAddEnhancedKeyUsageIdentifier(plain.ctx, "1.2.3.4"));
    EXPECT_EQ(Usages(plain.ctx, 0, error), (std::vector<std::string>{"1.2.3.4"}));

    BYTE bits[2] = {0xFF, 0xFF};
    ASSERT_TRUE(CertGetIntendedKeyUsage(kEnc, eku.ctx->pCertInfo, bits, 2));
    EXPECT_EQ(bits[0], 0xC0);
    EXPECT_EQ(bits[1], 0x00);
    SetLastError(5);
    EXPECT_FALSE(CertGetIntendedKeyUsage(kEnc, plain.ctx->pCertInfo, bits, 2));
    EXPECT_EQ(GetLastError(), 0u);

    // Name strings.
    auto name = [&](PCCERT_CONTEXT c, DWORD type, void* para, DWORD flags = 0) {
        const DWORD n = CertGetNameStringW(c, type, flags, para, nullptr, 0);
        std::wstring text(n, L'\0');
        EXPECT_EQ(CertGetNameStringW(c, type, flags, para, text.data(), n), n);
        text.resize(n - 1);
        return text;
    };
    char cn[] = "2.5.4.3", surname[] = "2.5.4.4";
    EXPECT_EQ(name(eku.ctx, CERT_NAME_ATTR_TYPE, cn), L"Usage");
    EXPECT_EQ(CertGetNameStringW(eku.ctx, CERT_NAME_ATTR_TYPE, 0, surname, nullptr, 0), 1u);
    EXPECT_EQ(name(eku.ctx, CERT_NAME_SIMPLE_DISPLAY_TYPE, nullptr), L"Usage");
    EXPECT_EQ(name(eku.ctx, CERT_NAME_EMAIL_TYPE, nullptr), L"user@example.org");
    EXPECT_EQ(name(eku.ctx, CERT_NAME_DNS_TYPE, nullptr), L"host.example.org");
    EXPECT_EQ(name(eku.ctx, CERT_NAME_URL_TYPE, nullptr), L"http://example.org/x");
    EXPECT_EQ(name(eku.ctx, CERT_NAME_SIMPLE_DISPLAY_TYPE, nullptr, CERT_NAME_ISSUER_FLAG), L"Usage");
    auto friendly = velmora::win::WideToUtf16LeBytes(L"Друг", true);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(friendly.size()), friendly.data()};
    ASSERT_TRUE(CertSetCertificateContextProperty(eku.ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    EXPECT_EQ(name(eku.ctx, CERT_NAME_FRIENDLY_DISPLAY_TYPE, nullptr), L"Друг");
    DWORD strType = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    EXPECT_EQ(name(eku.ctx, CERT_NAME_RDN_TYPE, &strType), L"E=user@example.org, O=Org, CN=Usage");
    // A short buffer keeps what fits, terminated.
    wchar_t shortBuffer[3];
    EXPECT_EQ(CertGetNameStringW(eku.ctx, CERT_NAME_ATTR_TYPE, 0, cn, shortBuffer, 3), 3u);
    EXPECT_EQ(std::wstring(shortBuffer), L"Us");
}

} // namespace
