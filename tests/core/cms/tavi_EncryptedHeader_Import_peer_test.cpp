// ctest-labels: unit peer
// The GOST key transport of the session-key import against the openssl program: a message that
// `openssl cms -encrypt -gost89` made for the certificate of a GOST R 34.10-2001 key of our
// provider (RFC 4490: an ephemeral key, VKO with the UKM, the CryptoPro key wrap) is read as a DER
// header (its keyEncryptionAlgorithm named as the suite names it, 1.2.643.2.2.98), the session key
// is imported for the certificate, and the key with the header's IV decrypts openssl's content.
#include "core/cms/tavi_EncryptedHeader.h"

#include "platform/capi/cert_pubkey.h"
#include "platform/capi/cryptprov.h"
#include "platform/openssl/ossl_ptr.h"
#include "support/openssl_pki.h"
#include "support/provider_certificates.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Tavi::CBlob;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CEncryptedHeader;
namespace ossl = velmora::ossl;

TEST(SessionKeyImportPeer, OpensslGostTransportImportsAndTheKeyDecryptsItsContent)
{
    if (!velmora::test::OpensslPki::GostAvailable())
        GTEST_SKIP() << "openssl or the gost engine is not installed";
    velmora::test::OpensslPki pki;
    velmora::test::ProviderCertificateSpec spec;
    spec.providerType = PROV_GOST_2001_DH;
    spec.container = L"gost-2001-user";
    spec.serialHex = "2001";
    const CCertificate user = velmora::test::MakeProviderCertificate(spec);
    {
        const CBlob der = user.GetEncoded();
        const unsigned char* p = der.data();
        ossl::X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        ossl::BioPtr out(BIO_new_file((pki.Dir() / "user.pem").c_str(), "w"));
        PEM_write_bio_X509(out.get(), x509.get());
    }
    const std::string content = "GOST content for the holder of the 2001 key.\n";
    std::ofstream(pki.Dir() / "content.bin", std::ios::binary) << content;
    pki.Run({"cms", "-encrypt", "-engine", "gost", "-gost89", "-binary", "-in", "content.bin", "-outform", "DER",
             "-out", "message.der", "user.pem"});
    std::ifstream in(pki.Dir() / "message.der", std::ios::binary);
    const std::vector<unsigned char> message{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(message.empty());

    // The first GOST R 34.10-2001 OID is the recipient's keyEncryptionAlgorithm (the ephemeral
    // key's follows inside the encrypted key); the suite names that transport 1.2.643.2.2.98.
    CBlob header(message.data(), message.size());
    const unsigned char gost2001[] = {0x06, 0x06, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x13};
    const auto at = std::search(header.begin(), header.end(), std::begin(gost2001), std::end(gost2001));
    ASSERT_NE(at, header.end());
    *(at + 7) = 0x62;

    CEncryptedHeader read;
    read.Decode(header);
    ASSERT_EQ(read.GetIV().size(), 8u);
    CCertificate given(user);
    ASSERT_TRUE(read.ImportSessionKey(given, L"", nullptr, 0x40, nullptr));

    // openssl's content: GOST 28147-89 CFB under the parameters of the message's algorithm.
    ALG_ID algorithm = 0;
    std::vector<BYTE> key;
    ASSERT_TRUE(velmora::capi::GetSessionKeySecret(read.GetSessionKey().GetHandle(true), &algorithm, key));
    EXPECT_EQ(algorithm, CALG_G28147);
    const unsigned char* p = message.data();
    ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size())));
    ASSERT_TRUE(cms);
    ASN1_OCTET_STRING** encrypted = CMS_get0_content(cms.get());
    ASSERT_TRUE(encrypted != nullptr && *encrypted != nullptr);
    const CBlob& parameters = read.GetAlgorithm().GetParameters().GetBlob();
    const unsigned char* q = parameters.data();
    ASN1_TYPE* type = d2i_ASN1_TYPE(nullptr, &q, static_cast<long>(parameters.size()));
    ASSERT_NE(type, nullptr);
    ::capi::LoadGostEngine();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_get_cipherbyname("gost89"), nullptr, nullptr, nullptr), 1);
    ASSERT_GT(EVP_CIPHER_asn1_to_param(ctx, type), 0);
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nullptr), 1);
    std::vector<unsigned char> plain(static_cast<std::size_t>(ASN1_STRING_length(*encrypted)) + 16);
    int n = 0;
    int last = 0;
    ASSERT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &n, ASN1_STRING_get0_data(*encrypted), ASN1_STRING_length(*encrypted)),
              1);
    ASSERT_EQ(EVP_DecryptFinal_ex(ctx, plain.data() + n, &last), 1);
    EVP_CIPHER_CTX_free(ctx);
    ASN1_TYPE_free(type);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data()), static_cast<std::size_t>(n + last)), content);
}

} // namespace
