// ctest-labels: peer
// A key on a SoftHSM2 token signs through CSignedData: the certificate's key-provider property
// names the token's container, the token engine hands out the key, and `openssl cms -verify`
// accepts the signature, attached and detached.
#include "core/cms/tavi_SignedData.h"

#include "core/base/tavi_exception.h"
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_Certificate.h"
#include "pkcs11/Object.h"
#include "pkcs11/PinPrompt.h"
#include "pkcs11/Session.h"
#include "pkcs11/Slot.h"
#include "pkcs11/tavi_CryptoEnginePKCS11.h"
#include "pkcs11_fixtures.h"
#include "support/blob_helpers.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

using namespace QuorPKCS11;
using Tavi::Crypto::CEnginePKCS11;
using Tavi::Crypto::CKeyContainer;
using velmora::test::RunCommand;
namespace fs = std::filesystem;

namespace {

class SignedDataSoftHsm : public velmora::test::SoftHsmTokenTest {
protected:
    SignedDataSoftHsm() : SoftHsmTokenTest("Signing") {}
    void SetUp() override
    {
        SoftHsmTokenTest::SetUp();
        if (IsSkipped())
            return;
        CEnginePKCS11::Register();
    }

    std::wstring Module() const { return fs::path(velmora::test::kSoftHsmModule).wstring(); }

    // An RSA pair on the token and a self-signed certificate of it whose property names the container.
    Tavi::Crypto::CCertificate TokenSigner(const std::string& label)
    {
        CEnginePKCS11 engine;
        engine.GetProvInfo().m_strPkcs11Module = Module();
        engine.LoadModule();
        std::vector<CSlot> slots;
        engine.GetTokenEngine().GetSlotList(slots, true, false);
        EXPECT_FALSE(slots.empty());
        CSession session = slots.at(0).OpenSession(CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr);
        session.Login(CKU_USER, L"123456");
        CK_ULONG bits = 2048;
        CAttributes pub, priv;
        pub.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_VERIFY, CK_TRUE).addString(CKA_LABEL, label);
        pub.addBlob(CKA_PUBLIC_EXPONENT, velmora::test::Hex("010001")).addBlob(CKA_ID, velmora::test::Hex("5151"));
        pub.emplace_back(CKA_MODULUS_BITS, &bits, sizeof bits, false);
        priv.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_PRIVATE, CK_TRUE).addBool(CKA_SIGN, CK_TRUE);
        priv.addBool(CKA_SENSITIVE, CK_TRUE).addString(CKA_LABEL, label).addBlob(CKA_ID, velmora::test::Hex("5151"));
        CObject publicKey, privateKey;
        session.GenerateKeyPair(publicKey, privateKey, CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv);
        CKeyContainer container;
        const std::wstring wide(label.begin(), label.end());
        engine.OpenContainer(container, wide.c_str(), 0, nullptr, false, false);
        const std::shared_ptr<EVP_PKEY> key = engine.GetPrivateKey(container, nullptr, false);
        const Tavi::CBlob der = velmora::test::MakeCertificateDer(label, label, key.get(), key.get(), 9);
        fs::path pem = m_dir / "signer.pem";
        Tavi::Crypto::CCertificate certificate;
        certificate.CreateCertificateContext(der);
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = const_cast<wchar_t*>(wide.c_str());
        info.pwszProvName = const_cast<wchar_t*>(L"Rutoken ECP");
        EXPECT_TRUE(CertSetCertificateContextProperty(certificate.GetCertContext(true), CERT_KEY_PROV_INFO_PROP_ID, 0,
                                                      &info));
        const unsigned char* p = der.data();
        X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        BIO* out = BIO_new_file(pem.c_str(), "w");
        PEM_write_bio_X509(out, x509);
        BIO_free(out);
        X509_free(x509);
        return certificate;
    }
};

TEST_F(SignedDataSoftHsm, TokenKeySignsAndOpensslVerifies)
{
    Tavi::Crypto::CCertificate certificate = TokenSigner("cms signer");
    const fs::path content = m_dir / "content.bin";
    velmora::test::WriteFile(content, std::string(3 * 1024 * 1024 + 3, 'x'));
    for (const bool detached : {false, true}) {
        SCOPED_TRACE(detached);
        Tavi::CSignedData data;
        data.SetPkcs11Folder(Module());
        data.LoadFromFile(Tavi::ToWide(content.string()), false, L"", 1.0);
        Tavi::Crypto::CSigner signer;
        signer.SetDetached(detached);
        signer.SetIncludeCertificates(2);
        signer.SetComment(L"From the token");
        signer.SetHashAlgorithm("2.16.840.1.101.3.4.2.1");
        // A token key opens with the PIN; a silent call could not attach it.
        data.Sign(signer, certificate, L"123456", 1, false, nullptr, nullptr, nullptr);
        const fs::path out = m_dir / "token.p7s";
        data.SaveToFile(Tavi::ToWide(out.string()), 0, 0, detached);
        std::vector<std::string> args = {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", out.string(),
                                         "-CAfile", (m_dir / "signer.pem").string(), "-out",
                                         (m_dir / "verified.bin").string()};
        if (detached)
            args.insert(args.end(), {"-content", content.string()});
        const auto r = RunCommand(args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(velmora::test::ReadFile(m_dir / "verified.bin") == velmora::test::ReadFile(content));
    }
}

} // namespace
