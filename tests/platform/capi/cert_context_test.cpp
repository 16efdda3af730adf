// ctest-labels: unit
// Certificate contexts: every CERT_INFO field against what OpenSSL reads from the same
// certificate, reference counting, and malformed input.
#include "platform/capi/cert_context.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

using Bytes = std::vector<unsigned char>;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

Bytes Der(X509* cert)
{
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    Bytes out(der, der + (size > 0 ? size : 0));
    OPENSSL_free(der);
    return out;
}

Bytes NameDer(const X509_NAME* name)
{
    unsigned char* der = nullptr;
    const int size = i2d_X509_NAME(name, &der);
    Bytes out(der, der + (size > 0 ? size : 0));
    OPENSSL_free(der);
    return out;
}

Bytes BlobBytes(const CRYPTOAPI_BLOB& blob)
{
    return Bytes(blob.pbData, blob.pbData + blob.cbData);
}

std::int64_t UnixOf(const ASN1_TIME* t)
{
    std::tm tm{};
    ASN1_TIME_to_tm(t, &tm);
    return timegm(&tm);
}

// A self-signed EC certificate with a multi-byte serial and three extensions.
class CertContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_key.reset(EVP_EC_gen("P-256"));
        ASSERT_TRUE(m_key);
        m_cert.reset(X509_new());
        X509* cert = m_cert.get();
        X509_set_version(cert, 2);
        BIGNUM* serial = nullptr;
        BN_hex2bn(&serial, "0102030405060708090A");
        BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
        BN_free(serial);
        ASN1_TIME_set(X509_getm_notBefore(cert), 1700000000);
        ASN1_TIME_set(X509_getm_notAfter(cert), 4102444800); // 2100-01-01: GeneralizedTime
        X509_NAME* subject = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Subject"), -1,
                                   -1, 0);
        X509_NAME* issuer = X509_get_issuer_name(cert);
        X509_NAME_add_entry_by_txt(issuer, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Issuer"), -1, -1,
                                   0);
        X509_set_pubkey(cert, m_key.get());
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        for (const char* spec : {"critical,CA:TRUE", "critical,keyCertSign,cRLSign", "DNS:example.org"}) {
            const char* name = spec[9] == 'C' ? "basicConstraints" : spec[0] == 'c' ? "keyUsage" : "subjectAltName";
            X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, name, spec);
            ASSERT_NE(ext, nullptr) << name;
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        ASSERT_GT(X509_sign(cert, m_key.get(), EVP_sha256()), 0);
        m_der = Der(cert);
    }

    PkeyPtr m_key;
    X509Ptr m_cert;
    Bytes m_der;
};

TEST_F(CertContextTest, FieldsMatchOpenSSL)
{
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, m_der.data(),
                                                      static_cast<DWORD>(m_der.size()));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->dwCertEncodingType, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
    EXPECT_EQ(Bytes(ctx->pbCertEncoded, ctx->pbCertEncoded + ctx->cbCertEncoded), m_der);
    EXPECT_NE(ctx->pbCertEncoded, m_der.data()); // a copy
    EXPECT_EQ(ctx->hCertStore, nullptr);

    const CERT_INFO* info = ctx->pCertInfo;
    EXPECT_EQ(info->dwVersion, 2u);
    // Little-endian, as CryptoAPI keeps INTEGER blobs.
    EXPECT_EQ(BlobBytes(info->SerialNumber), (Bytes{0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_STREQ(info->SignatureAlgorithm.pszObjId, "1.2.840.10045.4.3.2");
    EXPECT_EQ(info->SignatureAlgorithm.Parameters.cbData, 0u);
    EXPECT_EQ(BlobBytes(info->Issuer), NameDer(X509_get_issuer_name(m_cert.get())));
    EXPECT_EQ(BlobBytes(info->Subject), NameDer(X509_get_subject_name(m_cert.get())));
    EXPECT_EQ(velmora::win::FileTimeToUnix(info->NotBefore), UnixOf(X509_get0_notBefore(m_cert.get())));
    EXPECT_EQ(velmora::win::FileTimeToUnix(info->NotAfter), UnixOf(X509_get0_notAfter(m_cert.get())));
    EXPECT_STREQ(info->SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.840.10045.2.1");
    EXPECT_EQ(info->SubjectPublicKeyInfo.PublicKey.cbData, 65u); // uncompressed P-256 point
    EXPECT_EQ(info->SubjectPublicKeyInfo.PublicKey.cUnusedBits, 0u);
    EXPECT_EQ(info->IssuerUniqueId.cbData, 0u);

    ASSERT_EQ(info->cExtension, 3u);
    EXPECT_STREQ(info->rgExtension[0].pszObjId, "2.5.29.19");
    EXPECT_TRUE(info->rgExtension[0].fCritical);
    EXPECT_EQ(BlobBytes(info->rgExtension[0].Value), (Bytes{0x30, 0x03, 0x01, 0x01, 0xFF}));
    EXPECT_STREQ(info->rgExtension[1].pszObjId, "2.5.29.15");
    EXPECT_STREQ(info->rgExtension[2].pszObjId, "2.5.29.17");
    EXPECT_FALSE(info->rgExtension[2].fCritical);
    CertFreeCertificateContext(ctx);
}

TEST_F(CertContextTest, DuplicatesShareOneContext)
{
    // Bytes after the certificate are not part of it.
    Bytes withTail = m_der;
    withTail.push_back(0x00);
    withTail.push_back(0x42);
    PCCERT_CONTEXT ctx =
        CertCreateCertificateContext(X509_ASN_ENCODING, withTail.data(), static_cast<DWORD>(withTail.size()));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->cbCertEncoded, m_der.size());
    PCCERT_CONTEXT second = CertDuplicateCertificateContext(ctx);
    EXPECT_EQ(second, ctx);
    EXPECT_TRUE(CertFreeCertificateContext(ctx));
    EXPECT_EQ(second->cbCertEncoded, m_der.size()); // still alive (ASan would object otherwise)
    EXPECT_TRUE(CertFreeCertificateContext(second));
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));
    EXPECT_EQ(CertDuplicateCertificateContext(nullptr), nullptr);
}

TEST_F(CertContextTest, MalformedInputIsRefused)
{
    struct Case {
        const char* what;
        Bytes bytes;
        DWORD encoding;
        DWORD error;
    };
    Bytes truncated(m_der.begin(), m_der.end() - 10);
    Bytes badLength = m_der;
    badLength[1] = 0x84; // a length of four octets that runs past the end
    Bytes notSequence = m_der;
    notSequence[0] = 0x31;
    const Case cases[] = {
        {"truncated", truncated, X509_ASN_ENCODING, static_cast<DWORD>(CRYPT_E_ASN1_EOD)},
        {"bad length", badLength, X509_ASN_ENCODING, 0},
        {"not a sequence", notSequence, X509_ASN_ENCODING, static_cast<DWORD>(CRYPT_E_ASN1_BADTAG)},
        {"empty", Bytes{}, X509_ASN_ENCODING, static_cast<DWORD>(E_INVALIDARG)},
        {"wrong encoding type", m_der, PKCS_7_ASN_ENCODING, ERROR_INVALID_PARAMETER},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, X509_ASN_ENCODING, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(CertCreateCertificateContext(c.encoding, c.bytes.empty() ? nullptr : c.bytes.data(),
                                               static_cast<DWORD>(c.bytes.size())),
                  nullptr);
        if (c.error != 0)
            EXPECT_EQ(GetLastError(), c.error);
        else
            EXPECT_NE(GetLastError(), 0u);
    }
    // Every prefix of a certificate is refused without reading past it.
    for (size_t n = 1; n < m_der.size(); n += 7) {
        Bytes prefix(m_der.begin(), m_der.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, prefix.data(), static_cast<DWORD>(n)), nullptr);
    }
}

} // namespace
