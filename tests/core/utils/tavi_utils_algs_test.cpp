// ctest-labels: unit
#include "core/utils/tavi_utils.h"

#include "core/crypto/fake_provider_backend.h"
#include "core/crypto/tavi_ProviderKnownBase.h"
#include "platform/capi/oid_info.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::Alg;
using velmora::test::FakeProvider;
using velmora::test::FakeProviderEnvironment;
using velmora::test::LogCapture;

namespace {

TEST(AlgIds, GostKeysMapBothWays)
{
    EXPECT_STREQ(CUtils::AlgIdToOID(0x2E49), "1.2.643.7.1.1.1.1");
    EXPECT_EQ(CUtils::OIDToAlgId("1.2.643.7.1.1.1.1"), 0x2E49u);
    EXPECT_STREQ(CUtils::AlgIdToOID(0x2E3D), "1.2.643.7.1.1.1.2");
    // The GOST R 34.11/34.10-2001 signature gives the key's ALG_ID, which maps to the key's OID.
    EXPECT_EQ(CUtils::OIDToAlgId("1.2.643.2.2.3"), 0x2E23u);
    EXPECT_STREQ(CUtils::AlgIdToOID(0x2E23), "1.2.643.2.2.19");
    EXPECT_EQ(CUtils::OIDToAlgId("1.2.643.2.2.4"), 0x2E1Eu);
}

TEST(AlgIds, HashesAndCiphers)
{
    EXPECT_STREQ(CUtils::AlgIdToOID(0x8021), "1.2.643.7.1.1.2.2");
    EXPECT_STREQ(CUtils::AlgIdToOID(0x8022), "1.2.643.7.1.1.2.3");
    EXPECT_EQ(CUtils::OIDToAlgId("1.2.643.7.1.1.2.2"), 0x8021u);
    EXPECT_EQ(CUtils::OIDToAlgId("1.2.643.7.1.1.2.3"), 0x8022u);
    EXPECT_EQ(CUtils::OIDToAlgId("1.2.643.2.2.9"), 0x801Eu);
    EXPECT_STREQ(CUtils::AlgIdToOID(CALG_SHA_256), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(CUtils::OIDToAlgId("2.16.840.1.101.3.4.2.1"), CALG_SHA_256);
    EXPECT_EQ(CUtils::OIDToAlgId("2.16.840.1.101.3.4.1.42"), CALG_AES_256);
    EXPECT_EQ(CUtils::OIDToAlgId("1.2.840.10045.4.3.2"), CALG_SHA_256); // sha256ECDSA: its hash
    EXPECT_STREQ(CUtils::AlgIdToOID(CALG_ECDSA), "1.2.840.10045.2.1");
}

TEST(AlgIds, UnknownValuesAreLogged)
{
    LogCapture log;
    EXPECT_EQ(CUtils::OIDToAlgId(""), 0u);
    EXPECT_EQ(CUtils::OIDToAlgId(nullptr), 0u);
    EXPECT_TRUE(log.Events().empty());

    EXPECT_EQ(CUtils::OIDToAlgId("1.2.3"), 0u);
    EXPECT_TRUE(log.Contains("Unknown AlgId: 1.2.3"));
    EXPECT_EQ(CUtils::AlgIdToOID(0x1234), nullptr);
    EXPECT_TRUE(log.Contains("Unknown AlgId: 0x00001234"));
    for (const auto& event : log.Events()) {
        EXPECT_EQ(event.level, 30000);
    }
}

TEST(AlgIds, FindOIDInfo)
{
    const CRYPT_OID_INFO* info = CUtils::FindOIDInfo(CRYPT_OID_INFO_OID_KEY, "1.2.643.2.2.9", 0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->pwszName, L"ГОСТ Р 34.11-94");
    info = CUtils::FindOIDInfo(CRYPT_OID_INFO_NAME_KEY, L"ГОСТ Р 34.11/34.10-2001", 0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->pszOID, "1.2.643.2.2.3");
    const ALG_ID unknown = 0x1234;
    EXPECT_EQ(CUtils::FindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &unknown, 0), nullptr);
    EXPECT_EQ(CUtils::FindOIDInfo(CRYPT_OID_INFO_OID_KEY, nullptr, 0), nullptr);
    EXPECT_EQ(CUtils::FindOIDInfo(CRYPT_OID_INFO_OID_KEY, "1.2.3", 0), nullptr);
}

TEST(AlgIds, OIDToAlgIdByClass)
{
    // rsaEncryption has a key-exchange and a signature record.
    EXPECT_EQ(CUtils::OIDToAlgIdByClass("1.2.840.113549.1.1.1", 0), CALG_RSA_KEYX);
    EXPECT_EQ(CUtils::OIDToAlgIdByClass("1.2.840.113549.1.1.1", ALG_CLASS_SIGNATURE), CALG_RSA_SIGN);
    EXPECT_EQ(CUtils::OIDToAlgIdByClass("1.2.840.113549.1.1.1", ALG_CLASS_HASH), 0u);
    EXPECT_EQ(CUtils::OIDToAlgIdByClass("2.16.840.1.101.3.4.2.1", ALG_CLASS_HASH), CALG_SHA_256);
    EXPECT_EQ(CUtils::OIDToAlgIdByClass("", 0), 0u);
    EXPECT_EQ(CUtils::OIDToAlgIdByClass("1.2.3", 0), 0u);
}

class SignatureAlgorithm : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeProvider gost;
        gost.name = kOwnGost2012_256ProviderName;
        gost.type = PROV_GOST_2012_256;
        gost.algs = {Alg(CALG_GR3411, 256, 256, 256, "GOST R 34.11-94"),
                     Alg(CALG_GR3411_2012_256, 256, 256, 256, "GOST R 34.11-2012"),
                     Alg(CALG_GR3410_12_256, 512, 512, 512, "GOST R 34.10-2012")};
        FakeProvider rsa;
        rsa.name = kOwnRsaAesProviderName;
        rsa.type = PROV_RSA_AES;
        rsa.algs = {Alg(CALG_SHA1, 160, 160, 160, "SHA-1"), Alg(CALG_SHA_256, 256, 256, 256, "SHA-256"),
                    Alg(CALG_RSA_SIGN, 2048, 1024, 4096, "RSA_SIGN")};
        FakeProvider unknown;
        unknown.name = L"Some Other Provider";
        unknown.type = PROV_RSA_FULL;
        unknown.algs = {Alg(CALG_SHA_512, 512, 512, 512, "SHA-512")};
        env.backend->providers = {unknown, gost, rsa};
    }
    FakeProviderEnvironment env;
};

TEST_F(SignatureAlgorithm, FirstHashOfTheProvidersThatFormsASignature)
{
    unsigned int hash = 0;
    const CRYPT_OID_INFO* info = CUtils::FindSignatureAlgorithmInfo(CALG_GR3410_12_256, nullptr, &hash);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->pszOID, "1.2.643.7.1.1.3.2");
    EXPECT_EQ(hash, CALG_GR3411_2012_256);

    // The unknown provider (SHA-512 first) is not asked: only known providers count.
    info = CUtils::FindSignatureAlgorithmInfo(CALG_RSA_SIGN, nullptr, &hash);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->pszOID, "1.2.840.113549.1.1.5");
    EXPECT_EQ(hash, CALG_SHA1);

    info = CUtils::FindSignatureAlgorithmInfo(CALG_RSA_SIGN, kOwnRsaAesProviderName, nullptr);
    ASSERT_NE(info, nullptr);
}

TEST_F(SignatureAlgorithm, UnknownProviderNameFindsNothing)
{
    unsigned int hash = 77;
    EXPECT_EQ(CUtils::FindSignatureAlgorithmInfo(CALG_RSA_SIGN, L"No Such Provider", &hash), nullptr);
    EXPECT_EQ(hash, 77u);
    EXPECT_EQ(CUtils::FindSignatureAlgorithmInfo(CALG_GR3410_12_512, nullptr, &hash),
              nullptr); // no provider has its hash
    EXPECT_EQ(hash, 77u);
}

TEST_F(SignatureAlgorithm, CollectAlgorithmsBySignatureOid)
{
    CProvInfo collected;
    collected.CollectAlgorithms("1.2.643.7.1.1.1.1"); // the GOST 2012-256 key, its signature's OID
    EXPECT_EQ(collected.m_HashAlgs.size(), 2u);
    EXPECT_EQ(collected.m_SignAlgs.size(), 1u);

    CProvInfo none;
    none.CollectAlgorithms("1.2.3.4");
    EXPECT_TRUE(none.m_HashAlgs.empty());
    EXPECT_TRUE(none.m_SignAlgs.empty());

    // No OID: every known provider's lists (the built-in OpenSSL and PKCS#11 entries included).
    CProvInfo all;
    all.CollectAlgorithms(nullptr);
    EXPECT_GE(all.m_HashAlgs.size(), 2u + 2u + 1u + 2u);
}

} // namespace
