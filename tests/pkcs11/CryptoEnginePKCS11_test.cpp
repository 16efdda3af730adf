// ctest-labels: peer
// The PKCS#11 crypto engine and our OpenSSL ENGINE "pkcs11" against SoftHSM2 (a fresh token per
// test): container names, requests signed with token keys (checked by the openssl program), CMS
// messages decrypted with a token key, certificates kept per key.
#include "pkcs11/Object.h"
#include "pkcs11/PinPrompt.h"
#include "pkcs11/Session.h"
#include "pkcs11/Slot.h"
#include "pkcs11/tavi_CryptoEnginePKCS11.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CertificateInfo.h"
#include "platform/capi/context_property.h"
#include "pkcs11_fixtures.h"
#include "support/blob_helpers.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>

using namespace QuorPKCS11;
using Tavi::Crypto::CEnginePKCS11;
using Tavi::Crypto::CKeyContainer;
using velmora::test::RunCommand;

namespace {

constexpr CK_FLAGS kRw = CKF_RW_SESSION | CKF_SERIAL_SESSION;

class CryptoEngineSoftHsm : public velmora::test::SoftHsmTest {
protected:
    void SetUp() override
    {
        SoftHsmTest::SetUp();
        if (IsSkipped())
            return;
        InitToken("Engine");
        m_prompts = 0;
        SetDefaultPinCallback([this](std::vector<CSlot>&, CPinRequest* request, CK_USER_TYPE, void*) {
            ++m_prompts;
            request->SetSlotIndex(0);
            return std::wstring(L"123456");
        });
        m_engine = std::make_unique<CEnginePKCS11>();
        m_engine->GetProvInfo().m_strPkcs11Module = std::filesystem::path(velmora::test::kSoftHsmModule).wstring();
    }
    void TearDown() override
    {
        m_engine.reset();
        SetDefaultPinCallback(PinCallback());
    }

    CSession Session()
    {
        m_engine->LoadModule();
        std::vector<CSlot> slots;
        m_engine->GetTokenEngine().GetSlotList(slots, true, false);
        EXPECT_FALSE(slots.empty());
        CSession session = slots.at(0).OpenSession(kRw, nullptr);
        try {
            session.Login(CKU_USER, L"123456");
        } catch (const std::exception&) {
            // already logged in through another session
        }
        return session;
    }

    // idHex null: a key pair without CKA_ID.
    void GenerateRsa(const std::string& label, const char* idHex)
    {
        CSession session = Session();
        CK_ULONG bits = 2048;
        CAttributes pub, priv;
        pub.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_VERIFY, CK_TRUE).addBool(CKA_ENCRYPT, CK_TRUE);
        pub.addBlob(CKA_PUBLIC_EXPONENT, velmora::test::Hex("010001")).addString(CKA_LABEL, label);
        pub.emplace_back(CKA_MODULUS_BITS, &bits, sizeof bits, false);
        priv.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_PRIVATE, CK_TRUE).addBool(CKA_SIGN, CK_TRUE);
        priv.addBool(CKA_DECRYPT, CK_TRUE).addBool(CKA_SENSITIVE, CK_TRUE).addString(CKA_LABEL, label);
        if (idHex != nullptr) {
            pub.addBlob(CKA_ID, velmora::test::Hex(idHex));
            priv.addBlob(CKA_ID, velmora::test::Hex(idHex));
        }
        CObject publicKey, privateKey;
        session.GenerateKeyPair(publicKey, privateKey, CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv);
    }

    void GenerateEc(const std::string& label, const char* idHex)
    {
        CSession session = Session();
        CAttributes pub, priv;
        pub.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_VERIFY, CK_TRUE).addString(CKA_LABEL, label);
        pub.addBlob(CKA_ID, velmora::test::Hex(idHex));
        pub.emplace_back(CKA_EC_PARAMS, velmora::test::Hex("06082a8648ce3d030107"), false); // prime256v1
        priv.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_PRIVATE, CK_TRUE).addBool(CKA_SIGN, CK_TRUE);
        priv.addString(CKA_LABEL, label).addBlob(CKA_ID, velmora::test::Hex(idHex));
        CObject publicKey, privateKey;
        session.GenerateKeyPair(publicKey, privateKey, CKM_EC_KEY_PAIR_GEN, pub, priv);
    }

    // A certificate for the key, signed by the key itself.
    static Tavi::CBlob SelfSigned(EVP_PKEY* key, const char* cn)
    {
        return velmora::test::MakeCertificateDer(cn, cn, key, key, 7);
    }

    std::unique_ptr<CEnginePKCS11> m_engine;
    std::atomic<int> m_prompts{0};
};

TEST_F(CryptoEngineSoftHsm, ContainersAreNamedByLabelAndTokenModelWithId)
{
    GenerateRsa("first key", "0102");
    GenerateEc("second\\key", "a0ff");
    EXPECT_TRUE(m_engine->IsAvailable());
    std::vector<CKeyContainer> containers{CKeyContainer(L"stale", nullptr, 0)};
    m_engine->EnumContainers(containers, false, false);
    ASSERT_EQ(containers.size(), 2u);
    EXPECT_EQ(containers[0].m_strContainerName, L"first key");
    EXPECT_EQ(containers[0].m_strUniqueName, L"SoftHSM v2\\id_0102");
    EXPECT_EQ(containers[1].m_strContainerName, L"second\\key");
    EXPECT_EQ(containers[1].m_strUniqueName, L"SoftHSM v2\\id_a0ff");

    EXPECT_TRUE(m_engine->HasKey(L"first key", 0, false, false));
    EXPECT_TRUE(m_engine->HasKey(L"SoftHSM v2\\id_a0ff", 0, false, false)); // by the id part
    EXPECT_FALSE(m_engine->HasKey(L"none", 0, false, false));
    EXPECT_EQ(velmora::test::OriginalCode([&] { m_engine->HasKey(L"none", 0, false, true); }),
              static_cast<int>(0x8009000D));
    EXPECT_EQ(m_prompts, 0);
}

// A container opened on the token signs a request that passes "openssl req -verify", for RSA
// and EC keys.
TEST_F(CryptoEngineSoftHsm, RequestsSignedWithTokenKeysVerify)
{
    GenerateRsa("rsa", "01");
    GenerateEc("ec", "02");
    for (const wchar_t* label : {L"rsa", L"ec"}) {
        SCOPED_TRACE(Tavi::ToAnsi(label));
        CKeyContainer container;
        m_engine->OpenContainer(container, label, 2, nullptr, false, true);
        EXPECT_EQ(container.m_strContainerName, label);
        EXPECT_EQ(container.GetKeySpec(), 0u);
        EXPECT_FALSE(container.m_strExtra.empty()); // the token's serial number

        Tavi::Crypto::CCertificateRequestInfo request;
        request.SetVersion(0);
        request.SetSubject(Tavi::Crypto::CCertName(L"CN=Token user, O=Velmora", CERT_X500_NAME_STR));
        const Tavi::CBlob der = m_engine->SignCertificateRequest(request, container, nullptr, true);
        velmora::test::WriteFile(m_dir / "req.der", std::string(der.begin(), der.end()));
        auto r = RunCommand({"openssl", "req", "-inform", "DER", "-in", (m_dir / "req.der").string(), "-verify",
                             "-noout"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("verify OK"), std::string::npos) << r.out << r.err;
    }
    EXPECT_EQ(m_prompts, 2); // one PIN window per key label; none for the current key
}

// A key without label is listed under its unique name, and that name opens it.
TEST_F(CryptoEngineSoftHsm, KeyWithoutLabelOpensByItsUniqueName)
{
    CSession session = Session();
    CAttributes pub, priv;
    pub.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_VERIFY, CK_TRUE).addBlob(CKA_ID, velmora::test::Hex("7788"));
    pub.emplace_back(CKA_EC_PARAMS, velmora::test::Hex("06082a8648ce3d030107"), false);
    priv.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_PRIVATE, CK_TRUE).addBool(CKA_SIGN, CK_TRUE);
    priv.addBlob(CKA_ID, velmora::test::Hex("7788"));
    CObject publicKey, privateKey;
    session.GenerateKeyPair(publicKey, privateKey, CKM_EC_KEY_PAIR_GEN, pub, priv);

    std::vector<CKeyContainer> containers;
    m_engine->EnumContainers(containers, false, false);
    ASSERT_EQ(containers.size(), 1u);
    EXPECT_EQ(containers[0].m_strContainerName, L"SoftHSM v2\\id_7788");
    EXPECT_EQ(containers[0].m_strUniqueName, L"SoftHSM v2\\id_7788");
    CKeyContainer opened;
    m_engine->OpenContainer(opened, containers[0].GetContainerName(), 0, nullptr, false, true);
    EXPECT_EQ(opened.m_strUniqueName, L"SoftHSM v2\\id_7788");
    Tavi::Crypto::CCertificateRequestInfo request;
    request.SetVersion(0);
    request.SetSubject(Tavi::Crypto::CCertName(L"CN=No label", CERT_X500_NAME_STR));
    EXPECT_FALSE(m_engine->SignCertificateRequest(request, opened, nullptr, true).empty());
}

// A certificate's key-provider property names the container; a silent acquisition of a token
// key is refused (a token key may need its PIN).
TEST_F(CryptoEngineSoftHsm, CertificatePrivateKeyAcquiredThroughItsProperty)
{
    GenerateRsa("signer", "0c");
    CKeyContainer container;
    m_engine->OpenContainer(container, L"signer", 0, nullptr, false, false);
    Tavi::Crypto::CCertificate certificate;
    certificate.CreateCertificateContext(SelfSigned(m_engine->GetPrivateKey(container, nullptr, false).get(), "Signer"));
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = const_cast<wchar_t*>(L"signer");
    info.pwszProvName = const_cast<wchar_t*>(L"Token");
    ASSERT_TRUE(CertSetCertificateContextProperty(certificate.GetCertContext(true), CERT_KEY_PROV_INFO_PROP_ID, 0,
                                                  &info));
    EXPECT_EQ(velmora::test::OriginalCode([&] { m_engine->AcquireCertificatePrivateKey(certificate, 0x40, nullptr); }),
              static_cast<int>(0x80100011));
    DWORD spec = 2;
    m_engine->AcquireCertificatePrivateKey(certificate, 0, &spec);
    EXPECT_EQ(spec, 2u);
    EXPECT_EQ(m_engine->GetCurrentContainer().m_strContainerName, L"signer");
    const int prompts = m_prompts;
    EXPECT_TRUE(m_engine->GetPrivateKey(m_engine->GetCurrentContainer(), nullptr, true));
    EXPECT_EQ(m_prompts, prompts);
}

// A message enveloped by the openssl program for the token key's certificate is decrypted with
// the token key (RSA key transport).
TEST_F(CryptoEngineSoftHsm, CmsMessageDecryptsWithTokenKey)
{
    if (!velmora::test::HaveProgram("openssl"))
        GTEST_SKIP() << "openssl is not installed";
    GenerateRsa("rsa", "0a");
    CKeyContainer container;
    m_engine->OpenContainer(container, L"rsa", 0, nullptr, false, true);
    const Tavi::CBlob certDer = SelfSigned(m_engine->GetPrivateKey(container, nullptr, true).get(), "Recipient");
    velmora::test::WriteFile(m_dir / "cert.der", std::string(certDer.begin(), certDer.end()));
    velmora::test::WriteFile(m_dir / "plain", "secret for the token");
    for (const char* padding : {"pkcs1", "oaep"}) {
        SCOPED_TRACE(padding);
        const std::string option = std::string("rsa_padding_mode:") + padding;
        auto r = RunCommand({"openssl", "cms", "-encrypt", "-aes256", "-binary", "-in", (m_dir / "plain").string(),
                             "-outform", "DER", "-out", (m_dir / "msg.der").string(), "-recip",
                             (m_dir / "cert.der").string(), "-keyopt", option});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string der = velmora::test::ReadFile(m_dir / "msg.der");
        Tavi::CBlob message, content;
        message.assign(der.begin(), der.end());
        Tavi::Crypto::CCertificate recipient;
        recipient.CreateCertificateContext(certDer);
        m_engine->DecryptMessage(content, message, recipient);
        EXPECT_EQ(std::string(content.begin(), content.end()), "secret for the token");
    }
}

// Storing a key's certificate replaces the certificate of that key only; the read gives it back.
TEST_F(CryptoEngineSoftHsm, ContainerCertificateReplacesOnlyTheSameId)
{
    GenerateRsa("one", "11");
    GenerateRsa("two", "22");
    std::vector<CKeyContainer> containers;
    m_engine->EnumContainers(containers, false, false);
    ASSERT_EQ(containers.size(), 2u);
    Tavi::CBlob certs[2];
    for (int i = 0; i < 2; ++i) {
        CKeyContainer c;
        m_engine->OpenContainer(c, containers[i].m_strContainerName.c_str(), 0, nullptr, false, false);
        std::shared_ptr<EVP_PKEY> key = m_engine->GetPrivateKey(c, nullptr, false);
        certs[i] = SelfSigned(key.get(), i == 0 ? "One" : "Two");
        m_engine->SetContainerCertificate(containers[i], certs[i], false);
    }
    // A second certificate for "one" replaces its first; "two" keeps its own.
    CKeyContainer one;
    m_engine->OpenContainer(one, L"one", 0, nullptr, false, false);
    const Tavi::CBlob replacement = SelfSigned(m_engine->GetPrivateKey(one, nullptr, false).get(), "One again");
    m_engine->SetContainerCertificate(containers[0], replacement, false);

    CSession session = Session();
    EXPECT_EQ(session.FindCertificates(nullptr, nullptr, nullptr).size(), 2u);
    Tavi::CBlob read;
    EXPECT_TRUE(m_engine->GetContainerCertificate(read, containers[0], false));
    EXPECT_EQ(read, replacement);
    EXPECT_TRUE(m_engine->GetContainerCertificate(read, containers[1], false));
    EXPECT_EQ(read, certs[1]);
}

// A key without CKA_ID is matched by its label: it never gets another key's certificate, and
// storing its own replaces none of the others.
TEST_F(CryptoEngineSoftHsm, KeyWithoutIdKeepsToItsOwnCertificate)
{
    GenerateRsa("with id", "66");
    GenerateRsa("no id", nullptr);
    CKeyContainer withId, noId;
    m_engine->OpenContainer(withId, L"with id", 0, nullptr, false, false);
    m_engine->OpenContainer(noId, L"no id", 0, nullptr, false, false);
    const Tavi::CBlob withIdCert = SelfSigned(m_engine->GetPrivateKey(withId, nullptr, false).get(), "With id");
    m_engine->SetContainerCertificate(withId, withIdCert, false);

    Tavi::CBlob read;
    EXPECT_FALSE(m_engine->GetContainerCertificate(read, noId, false));
    const Tavi::CBlob noIdCert = SelfSigned(m_engine->GetPrivateKey(noId, nullptr, false).get(), "No id");
    m_engine->SetContainerCertificate(noId, noIdCert, false);
    m_engine->SetContainerCertificate(noId, noIdCert, false);
    EXPECT_EQ(Session().FindCertificates(nullptr, nullptr, nullptr).size(), 2u);
    EXPECT_TRUE(m_engine->GetContainerCertificate(read, noId, false));
    EXPECT_EQ(read, noIdCert);
    EXPECT_TRUE(m_engine->GetContainerCertificate(read, withId, false));
    EXPECT_EQ(read, withIdCert);
}

TEST_F(CryptoEngineSoftHsm, DeleteRemovesThePairAndItsCertificate)
{
    GenerateRsa("gone", "33");
    GenerateRsa("kept", "44");
    CKeyContainer c;
    m_engine->OpenContainer(c, L"gone", 0, nullptr, false, false);
    m_engine->SetContainerCertificate(c, SelfSigned(m_engine->GetPrivateKey(c, nullptr, false).get(), "Gone"), false);
    ASSERT_EQ(Session().FindCertificates(nullptr, nullptr, nullptr).size(), 1u);

    EXPECT_EQ(velmora::test::OriginalCode([&] { m_engine->DeleteContainer(L"gone", 0, nullptr, true); }),
              static_cast<int>(0x80100011));
    m_engine->DeleteContainer(L"gone", 0, nullptr, false);
    std::vector<CKeyContainer> containers;
    m_engine->EnumContainers(containers, false, false);
    ASSERT_EQ(containers.size(), 1u);
    EXPECT_EQ(containers[0].m_strContainerName, L"kept");
    EXPECT_TRUE(Session().FindCertificates(nullptr, nullptr, nullptr).empty());
}

TEST_F(CryptoEngineSoftHsm, SilentCallsNeverAsk)
{
    GenerateRsa("quiet", "55");
    CKeyContainer c;
    m_engine->OpenContainer(c, L"quiet", 1, nullptr, true, false);
    EXPECT_EQ(c.m_strUniqueName, L"SoftHSM v2\\id_55");
    EXPECT_EQ(c.GetKeySpec(), 1u);
    EXPECT_EQ(velmora::test::OriginalCode([&] { m_engine->OpenContainer(c, L"quiet", 0, nullptr, true, true); }),
              static_cast<int>(0x80100011));
    EXPECT_EQ(velmora::test::OriginalCode([&] { m_engine->GetPrivateKey(c, nullptr, true); }),
              static_cast<int>(0x80100011));
    EXPECT_EQ(m_prompts, 0);
}

} // namespace
