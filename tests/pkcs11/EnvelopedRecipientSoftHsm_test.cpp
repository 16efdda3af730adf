// ctest-labels: peer
// An enveloped message that the openssl program made for a certificate whose key lies on a token
// (SoftHSM2): the recipient is found in "MY" through the certificate's key-provider property, the
// token engine (made by the owner's engine factory) opens the key, and the content decrypts.
#include "core/cms/tavi_EnvelopedData.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_KeyContainer.h"
#include "pkcs11/Object.h"
#include "pkcs11/PinPrompt.h"
#include "pkcs11/Session.h"
#include "pkcs11/Slot.h"
#include "pkcs11/tavi_CryptoEnginePKCS11.h"
#include "platform/capi/cert_context.h"
#include "platform/capi/context_property.h"
#include "platform/capi/store_api.h"
#include "pkcs11_fixtures.h"
#include "support/blob_helpers.h"
#include "support/provider_certificates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CEngine;
using Tavi::Crypto::CEnginePKCS11;
using Tavi::Crypto::CEnvelopedData;
using Tavi::Crypto::CKeyContainer;
using Tavi::Crypto::CProvInfo;

namespace {

class EnvelopedRecipientSoftHsm : public velmora::test::SoftHsmTokenTest {
protected:
    EnvelopedRecipientSoftHsm() : SoftHsmTokenTest("Envelopes") {}

    static Tavi::RCIPtr<CEngine> TokenEngine(const CProvInfo& info)
    {
        auto* engine = new CEnginePKCS11();
        engine->GetProvInfo() = info;
        engine->GetProvInfo().m_strPkcs11Module = std::filesystem::path(velmora::test::kSoftHsmModule).wstring();
        return Tavi::RCIPtr<CEngine>(engine);
    }
};

TEST_F(EnvelopedRecipientSoftHsm, TokenKeyOfAStoreCertificateDecrypts)
{
    // An RSA pair on the token (the engine makes GOST pairs only) and its certificate in "MY",
    // bound to a token provider of the known table.
    Tavi::RCIPtr<CEngine> engine = TokenEngine(CProvInfo(0, L"Rutoken ECP"));
    auto* token = dynamic_cast<CEnginePKCS11*>(engine.Get());
    ASSERT_NE(token, nullptr);
    {
        token->LoadModule();
        std::vector<QuorPKCS11::CSlot> slots;
        token->GetTokenEngine().GetSlotList(slots, true, false);
        ASSERT_FALSE(slots.empty());
        QuorPKCS11::CSession session = slots.at(0).OpenSession(CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr);
        session.Login(CKU_USER, L"123456");
        CK_ULONG bits = 2048;
        QuorPKCS11::CAttributes pub, priv;
        pub.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_ENCRYPT, CK_TRUE).addString(CKA_LABEL, "recipient");
        pub.addBlob(CKA_PUBLIC_EXPONENT, velmora::test::Hex("010001")).addBlob(CKA_ID, velmora::test::Hex("e1"));
        pub.emplace_back(CKA_MODULUS_BITS, &bits, sizeof bits, false);
        priv.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_PRIVATE, CK_TRUE).addBool(CKA_DECRYPT, CK_TRUE);
        priv.addBool(CKA_SIGN, CK_TRUE).addString(CKA_LABEL, "recipient").addBlob(CKA_ID, velmora::test::Hex("e1"));
        QuorPKCS11::CObject publicKey, privateKey;
        session.GenerateKeyPair(publicKey, privateKey, CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv);
    }
    CKeyContainer container;
    engine->OpenContainer(container, L"recipient", 0, nullptr, false, true);
    const std::vector<unsigned char> der = velmora::test::SelfSignedCertificate(
        token->GetPrivateKey(token->GetCurrentContainer(), nullptr, false).get(), "Token recipient", 0x7011);
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &added));
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = const_cast<wchar_t*>(token->GetCurrentContainer().GetContainerName());
    info.pwszProvName = const_cast<wchar_t*>(L"Rutoken ECP");
    info.dwKeySpec = AT_KEYEXCHANGE;
    ASSERT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    CertFreeCertificateContext(added);
    CertCloseStore(my, 0);
    engine = Tavi::RCIPtr<CEngine>();

    velmora::test::WriteFile(m_dir / "recipient.der", std::string(der.begin(), der.end()));
    velmora::test::WriteFile(m_dir / "plain", "for the token's holder");
    auto r = velmora::test::RunCommand({"openssl", "cms", "-encrypt", "-aes256", "-binary", "-in",
                                        (m_dir / "plain").string(), "-outform", "DER", "-out",
                                        (m_dir / "message.der").string(), (m_dir / "recipient.der").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    CEnvelopedData env(true);
    env.SetEngineFactory(&TokenEngine);
    env.SetInputFile((m_dir / "message.der").wstring());
    env.SetOutputFile((m_dir / "decrypted").wstring());
    CCertificate found;
    ASSERT_TRUE(env.FindRecipient(found, L"", nullptr, 0));
    EXPECT_EQ(env.GetChosenRecipient(), 0);
    EXPECT_EQ(found.getSerialNumber(), L"7011");
    env.Decrypt();
    EXPECT_EQ(velmora::test::ReadFile(m_dir / "decrypted"), "for the token's holder");
}

} // namespace
