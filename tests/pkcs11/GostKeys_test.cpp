// ctest-labels: unit
// GOST R 34.10 key pairs generated on a token and used to sign, through the scripted module
// (which makes its keys with the gost engine); signatures are checked with the gost engine here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "pkcs11/Engine.h"
#include "pkcs11/Object.h"
#include "pkcs11/Session.h"
#include "pkcs11/Slot.h"
#include "pkcs11_fixtures.h"
#include "platform/capi/cert_pubkey.h"
#include "support/blob_helpers.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>

using namespace QuorPKCS11;
using velmora::test::OriginalCode;

namespace {

class GostKeys : public velmora::test::FakeModuleTest {
protected:
    void SetUp() override
    {
        FakeModuleTest::SetUp();
        if (!capi::LoadGostEngine())
            GTEST_SKIP() << "the gost engine is not installed";
        m_engine.Open(ModulePath());
        std::vector<CSlot> slots;
        m_engine.GetSlotList(slots, true, false);
        m_session = slots.at(0).OpenSession(CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr);
        m_session.Login(CKU_USER, L"1234");
    }

    // A public key of the CryptoPro-A set from the 64 bytes a token gives for it.
    static EVP_PKEY* PublicKey(const Tavi::CBlob& point)
    {
        EVP_PKEY* model = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, nullptr);
        EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
        EXPECT_GT(EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A"), 0);
        EXPECT_EQ(EVP_PKEY_keygen(ctx, &model), 1);
        EVP_PKEY_CTX_free(ctx);
        unsigned char* der = nullptr;
        int len = i2d_PUBKEY(model, &der);
        EVP_PKEY_free(model);
        std::memcpy(der + len - 64, point.data(), 64);
        const unsigned char* p = der;
        EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, len);
        OPENSSL_free(der);
        return key;
    }

    CEngine m_engine;
    CSession m_session;
};

TEST_F(GostKeys, GeneratedPairSignsVerifiably)
{
    CObject pub, priv;
    m_session.GenerateKeyPair(pub, priv, CKM_GOSTR3410_KEY_PAIR_GEN, L"Ключ ГОСТ", nullptr, nullptr);
    std::wstring pubId, privId, label;
    ASSERT_TRUE(pub.GetId(pubId));
    ASSERT_TRUE(priv.GetId(privId));
    EXPECT_EQ(pubId, privId);
    EXPECT_EQ(pubId.size(), 16u);
    ASSERT_TRUE(priv.GetLabel(label));
    EXPECT_EQ(label, L"Ключ ГОСТ");
    EXPECT_EQ(pub.GetAttribute(CKA_KEY_TYPE).getULong(), CKK_GOSTR3410);
    EXPECT_EQ(priv.GetAttribute(CKA_CLASS).getULong(), CKO_PRIVATE_KEY);
    EXPECT_EQ(velmora::test::HexText(pub.GetAttribute(CKA_GOSTR3410_PARAMS).getValue()), "06072A850302022301");
    // The private value is the token's secret.
    QuorPKCS11::CAttribute secret(CKA_VALUE);
    EXPECT_FALSE(priv.GetAttributeValue(secret, false));

    unsigned char hash[32];
    RAND_bytes(hash, sizeof hash);
    CK_FUNCTION_LIST_PTR list = m_session.GetFunctionList();
    CK_MECHANISM mech{CKM_GOSTR3410, nullptr, 0};
    ASSERT_EQ(list->C_SignInit(m_session.GetHandle(), &mech, priv.GetHandle()), CKR_OK);
    unsigned char signature[64];
    CK_ULONG sigLen = sizeof signature;
    ASSERT_EQ(list->C_Sign(m_session.GetHandle(), hash, sizeof hash, signature, &sigLen), CKR_OK);
    ASSERT_EQ(sigLen, 64u);

    EVP_PKEY* key = PublicKey(pub.GetAttribute(CKA_VALUE).getValue());
    ASSERT_NE(key, nullptr);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx, signature, sigLen, hash, sizeof hash), 1);
    hash[0] ^= 1;
    EXPECT_NE(EVP_PKEY_verify(ctx, signature, sigLen, hash, sizeof hash), 1);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);

    // A second pair gets another id.
    CObject pub2, priv2;
    m_session.GenerateKeyPair(pub2, priv2, CKM_GOSTR3410_KEY_PAIR_GEN, L"", nullptr, nullptr);
    std::wstring id2;
    ASSERT_TRUE(pub2.GetId(id2));
    EXPECT_NE(id2, pubId);
}

TEST_F(GostKeys, OtherMechanismsAreRefusedBeforeTheModule)
{
    velmora::test::LogCapture log;
    CObject pub, priv;
    EXPECT_EQ(OriginalCode([&] { m_session.GenerateKeyPair(pub, priv, 0x1201, L"x", nullptr, nullptr); }),
              static_cast<int>(0x80004001));
    EXPECT_TRUE(log.Contains("Mechanism 0x    1201 not implemented yet!"));
    EXPECT_EQ(CountCalls("C_GenerateKeyPair"), 0u);
}

} // namespace
