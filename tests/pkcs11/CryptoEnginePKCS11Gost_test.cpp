// The PKCS#11 crypto engine on the scripted module: GOST R 34.10-2012 keys generated on the token
// and used through our OpenSSL ENGINE (signatures checked with the gost engine), the cached PIN,
// the module's initialisation and finalisation as the ENGINE leaves them.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "core/crypto/tavi_CertificateInfo.h"
#include "pkcs11/PinPrompt.h"
#include "pkcs11/tavi_CryptoEnginePKCS11.h"
#include "pkcs11_fixtures.h"
#include "support/blob_helpers.h"

#include <gtest/gtest.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

using namespace QuorPKCS11;
using Tavi::Crypto::CEnginePKCS11;
using Tavi::Crypto::CKeyContainer;

namespace {

ENGINE* Gost()
{
    static ENGINE* gost = [] {
        ENGINE_load_builtin_engines();
        ENGINE* e = ENGINE_by_id("gost");
        if (e != nullptr && ENGINE_init(e) == 1)
            ENGINE_set_default(e, ENGINE_METHOD_ALL);
        return e;
    }();
    return gost;
}

class CryptoEngineFake : public velmora::test::FakeModuleTest {
protected:
    void SetUp() override
    {
        FakeModuleTest::SetUp();
        if (Gost() == nullptr)
            GTEST_SKIP() << "the gost engine is not installed";
        SetDefaultPinCallback([this](std::vector<CSlot>&, CPinRequest* request, CK_USER_TYPE, void*) {
            ++m_prompts;
            request->SetSlotIndex(0);
            return std::wstring(L"1234");
        });
        m_engine = NewEngine();
    }
    void TearDown() override
    {
        m_engine.reset();
        SetDefaultPinCallback(PinCallback());
        FakeModuleTest::TearDown();
    }
    std::unique_ptr<CEnginePKCS11> NewEngine()
    {
        auto engine = std::make_unique<CEnginePKCS11>();
        engine->GetProvInfo().m_strPkcs11Module = ModulePath();
        return engine;
    }
    size_t WrongLogins() { return CountCalls("C_Login user=1 pin=39393939 "); }

    std::unique_ptr<CEnginePKCS11> m_engine;
    int m_prompts = 0;
};

// A key generated on the token signs through the ENGINE; the gost engine verifies the signature
// with the exported public key, and refuses it for other data.
TEST_F(CryptoEngineFake, GostSignatureFromTheTokenVerifies)
{
    CKeyContainer container;
    const std::wstring pin = L"1234";
    m_engine->GenerateKeyPair(container, L"gost key", 2, &pin, 0, false, 0xC0, false, true);
    EXPECT_EQ(container.m_strContainerName, L"gost key");
    EXPECT_EQ(container.m_strUniqueName.rfind(L"Fake\\id_", 0), 0u) << Tavi::ToAnsi(container.m_strUniqueName);
    std::shared_ptr<EVP_PKEY> key = m_engine->GetPrivateKey(container, nullptr, true);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_id(key.get()), NID_id_GostR3410_2012_256);

    const EVP_MD* md = ENGINE_get_digest(Gost(), NID_id_GostR3411_2012_256);
    ASSERT_NE(md, nullptr);
    const std::string data = "Velmora signs this on the token";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, md, nullptr, key.get()), 1);
    size_t len = 0;
    ASSERT_EQ(EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()), 1);
    std::string signature(len, '\0');
    ASSERT_EQ(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &len,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()),
              1);
    EVP_MD_CTX_free(ctx);
    ASSERT_EQ(len, 64u);
    EXPECT_EQ(CountCalls("C_Sign"), 1u);

    // The public key alone, as any peer gets it.
    unsigned char* der = nullptr;
    const int derLen = i2d_PUBKEY(key.get(), &der);
    ASSERT_GT(derLen, 0);
    const unsigned char* p = der;
    EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, derLen);
    OPENSSL_free(der);
    ASSERT_NE(pub, nullptr);
    for (const std::string& checked : {data, data + "!"}) {
        EVP_MD_CTX* v = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestVerifyInit(v, nullptr, md, nullptr, pub), 1);
        const int ok = EVP_DigestVerify(v, reinterpret_cast<const unsigned char*>(signature.data()), len,
                                        reinterpret_cast<const unsigned char*>(checked.data()), checked.size());
        EXPECT_EQ(ok, checked == data ? 1 : 0);
        EVP_MD_CTX_free(v);
    }
    EVP_PKEY_free(pub);

    Tavi::Crypto::CSubjectPublicKeyInfo info;
    m_engine->ExportPublicKeyInfo(info, container, true);

    // A request signed on the token verifies with the key it carries.
    Tavi::Crypto::CCertificateRequestInfo request;
    request.SetVersion(0);
    request.SetSubject(Tavi::Crypto::CCertName(L"CN=GOST token user", CERT_X500_NAME_STR));
    const Tavi::CBlob reqDer = m_engine->SignCertificateRequest(request, container, nullptr, true);
    const unsigned char* rp = reqDer.data();
    X509_REQ* req = d2i_X509_REQ(nullptr, &rp, static_cast<long>(reqDer.size()));
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(X509_REQ_verify(req, X509_REQ_get0_pubkey(req)), 1);
    X509_REQ_free(req);
    EXPECT_EQ(CountCalls("C_Sign"), 2u);
}

// A cached PIN that the token refuses is tried once, dropped, and the PIN window asked; the next
// key load uses the proven PIN without a window.
TEST_F(CryptoEngineFake, WrongCachedPinIsDroppedAfterOneFailure)
{
    CKeyContainer generated;
    const std::wstring pin = L"1234";
    m_engine->GenerateKeyPair(generated, L"cached", 0, &pin, 0, false, 0x80, false, false);
    m_prompts = 0;
    m_engine->GetTokenEngine().SetCachedPinLabel(L"cached");
    m_engine->GetTokenEngine().SetCachedPin(L"9999");
    ClearCalls();

    for (int i = 0; i < 3; ++i) {
        CKeyContainer opened;
        m_engine->OpenContainer(opened, L"cached", 0, nullptr, false, false);
    }
    EXPECT_EQ(WrongLogins(), 1u);
    EXPECT_EQ(m_prompts, 1);
    EXPECT_EQ(m_engine->GetTokenEngine().GetCachedPin(), L"1234");

    // Silent: a wrong cached PIN gives the silent error, once, and is not kept.
    m_engine->GetTokenEngine().SetCachedPin(L"9999");
    ClearCalls();
    CKeyContainer opened;
    EXPECT_EQ(velmora::test::OriginalCode([&] { m_engine->GetPrivateKey(opened = CKeyContainer(L"cached"), nullptr, true); }),
              static_cast<int>(0x80100011));
    EXPECT_EQ(WrongLogins(), 1u);
    EXPECT_TRUE(m_engine->GetTokenEngine().GetCachedPin().empty());
    EXPECT_EQ(m_prompts, 1);
}

// The ENGINE reuses the module the token engine initialised: no second C_Initialize, and no
// C_Finalize when the ENGINE goes; the token engine finalises when its last holder goes.
TEST_F(CryptoEngineFake, EngineNeverInitialisesOrFinalisesTheSharedModule)
{
    CKeyContainer container;
    const std::wstring pin = L"1234";
    m_engine->GenerateKeyPair(container, L"shared", 0, &pin, 0, false, 0x80, false, true);
    ASSERT_TRUE(m_engine->GetPrivateKey(container, nullptr, true));
    std::unique_ptr<CEngine> holder = std::make_unique<CEngine>(m_engine->GetTokenEngine());
    m_engine.reset();
    EXPECT_EQ(CountCalls("C_Initialize"), 1u);
    EXPECT_EQ(CountCalls("C_Finalize"), 0u);

    // A second engine over the same module loads keys through the ENGINE loaded before.
    m_engine = NewEngine();
    CKeyContainer again;
    m_engine->OpenContainer(again, L"shared", 0, nullptr, false, true);
    m_engine.reset();
    EXPECT_EQ(CountCalls("C_Initialize"), 1u);
    EXPECT_EQ(CountCalls("C_Finalize"), 0u);
    holder.reset();
    EXPECT_EQ(CountCalls("C_Finalize"), 1u);
}

// A token that refuses to write before a login: one PIN window, one login, one more try.
TEST_F(CryptoEngineFake, WriteProtectedTokenAsksOnceAndStoresTheCertificate)
{
    CKeyContainer container;
    const std::wstring pin = L"1234";
    m_engine->GenerateKeyPair(container, L"stored", 0, &pin, 0, false, 0x80, false, false);
    Script("write-protected-until-login\n");
    m_prompts = 0;
    ClearCalls();
    m_engine->SetContainerCertificate(container, velmora::test::Hex("30020500"), false);
    EXPECT_EQ(m_prompts, 1);
    EXPECT_EQ(CountCalls("C_Login"), 1u);
    EXPECT_EQ(CountCalls("C_CreateObject"), 2u);
    // Silent: no window, the refusal inside 619.
    m_prompts = 0;
    EXPECT_EQ(velmora::test::OriginalCode(
                  [&] { m_engine->SetContainerCertificate(container, velmora::test::Hex("30020501"), true); }),
              static_cast<int>(CKR_TOKEN_WRITE_PROTECTED));
    EXPECT_EQ(m_prompts, 0);
}

// The PIN given to the ENGINE with "LOGIN" serves keys loaded without one.
TEST_F(CryptoEngineFake, PinHandedToTheEngineServesKeysLoadedWithoutOne)
{
    CKeyContainer container;
    const std::wstring pin = L"1234";
    m_engine->GenerateKeyPair(container, L"later", 0, &pin, 0, false, 0x80, false, false);
    m_prompts = 0;
    m_engine->SetPin(std::string(), true);
    EXPECT_EQ(m_prompts, 1);
    ClearCalls();
    const std::string keyId = Tavi::ToAnsi(container.m_strUniqueName.substr(container.m_strUniqueName.find(L'\\') + 1));
    struct {
        const char* pin;
        void* reserved;
        const char* serial;
    } data{nullptr, nullptr, "0001"};
    EVP_PKEY* key = ENGINE_load_private_key(m_engine->GetOpenSSLEngine(), keyId.c_str(), nullptr, &data);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(CountCalls("C_Login user=1 pin=31323334 "), 1u);
    EVP_PKEY_free(key);
    data.serial = "0002"; // no such token
    EXPECT_EQ(ENGINE_load_private_key(m_engine->GetOpenSSLEngine(), keyId.c_str(), nullptr, &data), nullptr);
    ERR_clear_error();
}

TEST_F(CryptoEngineFake, UniqueNamesReplaceBackslashes)
{
    CTokenInfo info;
    info.model = L"ECP\\2";
    EXPECT_EQ(CEnginePKCS11::BuildUniqueName(info, L"01a2", nullptr), L"ECP_2\\id_01a2");
    EXPECT_EQ(CEnginePKCS11::BuildUniqueName(info, nullptr, L"a\\b"), L"ECP_2\\label_a_b");
    EXPECT_EQ(velmora::test::OriginalCode([&] { CEnginePKCS11::BuildUniqueName(info, L"", L""); }), 13);
    info.model.clear();
    EXPECT_EQ(velmora::test::OriginalCode([&] { CEnginePKCS11::BuildUniqueName(info, L"01", nullptr); }), 87);

    struct Case {
        const wchar_t* name;
        const wchar_t* unique;
        const wchar_t* id;
        const wchar_t* label;
        const wchar_t* model;
    };
    const Case cases[] = {
        {L"abc", L"", L"", L"abc", L""},
        {L"", L"M\\label_xyz", L"", L"xyz", L"M"},
        {L"abc", L"M\\label_xyz", L"", L"abc", L"M"},
        {L"M\\label_xyz", L"M\\label_xyz", L"", L"", L"M"},
        {L"key", L"M\\id_0102", L"0102", L"key", L"M"},
    };
    for (const Case& c : cases) {
        std::wstring id, label, model;
        CEnginePKCS11::ParseUniqueName(CKeyContainer(c.name, c.unique, 0), &id, &label, &model);
        EXPECT_EQ(id, c.id) << Tavi::ToAnsi(c.unique);
        EXPECT_EQ(label, c.label) << Tavi::ToAnsi(c.unique);
        EXPECT_EQ(model, c.model) << Tavi::ToAnsi(c.unique);
    }
}

TEST_F(CryptoEngineFake, SilentGenerationAndNullNamesAreRefused)
{
    CKeyContainer c;
    EXPECT_EQ(velmora::test::OriginalCode([&] { m_engine->GenerateKeyPair(c, L"x", 0, nullptr, 0, false, 0, true, false); }),
              static_cast<int>(0x80100011));
    EXPECT_EQ(velmora::test::OriginalCode([&] { m_engine->HasKey(nullptr, 0, false, false); }), 160);
    EXPECT_EQ(velmora::test::OriginalCode([&] { m_engine->OpenContainer(c, nullptr, 0, nullptr, false, false); }), 160);
    EXPECT_EQ(m_prompts, 0);
    EXPECT_EQ(CountCalls("C_GenerateKeyPair"), 0u);
}

// The factory makes this engine for providers of kind 6 once it is registered.
TEST_F(CryptoEngineFake, FactoryMakesTokenEngines)
{
    CEnginePKCS11::Register();
    Tavi::Crypto::CProvInfo info;
    info.m_dwKind = 6;
    info.m_strPkcs11Module = ModulePath();
    RCIPtr<Tavi::Crypto::CEngine> engine = Tavi::Crypto::CEngine::CreateEngine(info, nullptr);
    ASSERT_FALSE(engine.IsNull());
    EXPECT_NE(dynamic_cast<CEnginePKCS11*>(engine.Get()), nullptr);
    EXPECT_TRUE(engine->IsAvailable());
}

} // namespace
