// ctest-labels: unit
// The certificate object over a certificate context: one reference per object, failures.
#include "core/crypto/tavi_Certificate.h"
#include "core/base/tavi_exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace {

using Bytes = std::vector<unsigned char>;

class CertificateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        ASSERT_NE(key, nullptr);
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Test"), -1, -1, 0);
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_set_pubkey(cert, key);
        ASSERT_GT(X509_sign(cert, key, EVP_sha384()), 0);
        unsigned char* der = nullptr;
        const int size = i2d_X509(cert, &der);
        m_der.assign(der, der + size);
        OPENSSL_free(der);
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    Bytes m_der;
};

TEST_F(CertificateTest, CertificateObjectHoldsOneReference)
{
    using Tavi::Crypto::CCertificate;
    CCertificate empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetCertContext(), nullptr);
    EXPECT_THROW(empty.GetSignatureAlgorithmOid(), Tavi::CException);

    CCertificate cert;
    cert.CreateCertificateContext(Tavi::CBlob(m_der.data(), m_der.size()));
    EXPECT_EQ(cert.GetSignatureAlgorithmOid(), "1.2.840.10045.4.3.3");
    {
        CCertificate copy(cert);
        CCertificate assigned;
        assigned = copy;
        EXPECT_EQ(assigned.GetCertContext(), cert.GetCertContext());
    }
    EXPECT_EQ(cert.GetCertContext()->cbCertEncoded, m_der.size());

    // A failed creation leaves the object empty and raises 418 over the layer's error.
    try {
        cert.CreateCertificateContext(Tavi::CBlob("junk", 4));
        FAIL() << "no exception";
    } catch (const Tavi::CException& e) {
        EXPECT_EQ(std::stoi(e.GetInfo().m_strCode), 418);
        EXPECT_EQ(e.GetInfos().back().m_strExtra, L"CertCreateCertificateContext() failed");
    }
    EXPECT_TRUE(cert.IsEmpty());
}

} // namespace
