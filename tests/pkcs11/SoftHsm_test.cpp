// ctest-labels: peer
// The token engine against SoftHSM2, a fresh token per test; signatures are checked with the
// openssl program.
#include "pkcs11/Engine.h"
#include "pkcs11/Object.h"
#include "pkcs11/Session.h"
#include "pkcs11/Slot.h"
#include "pkcs11/Utils.h"
#include "pkcs11_fixtures.h"
#include "support/blob_helpers.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <sys/stat.h>

using namespace QuorPKCS11;
using velmora::test::OriginalCode;
using velmora::test::RunCommand;

namespace {

constexpr CK_FLAGS kRw = CKF_RW_SESSION | CKF_SERIAL_SESSION;

class SoftHsm : public velmora::test::SoftHsmTest {
protected:
    // The slot of the token with this label (fails the test when there is none).
    CSlot SlotOf(const std::wstring& label)
    {
        if (!m_engine.IsLoaded())
            m_engine.Open(std::filesystem::path(velmora::test::kSoftHsmModule).wstring());
        std::vector<CSlot> slots;
        m_engine.GetSlotList(slots, true, false);
        for (const CSlot& slot : slots)
            if (slot.GetTokenLabel() == label)
                return slot;
        ADD_FAILURE() << "no token with that label";
        return CSlot();
    }
    CSession LoggedIn(const std::wstring& label)
    {
        CSession session = SlotOf(label).OpenSession(kRw, nullptr);
        session.Login(CKU_USER, L"123456");
        return session;
    }

    static std::string Sign(CSession& session, const CObject& key, CK_MECHANISM_TYPE mechanism, const std::string& data)
    {
        CK_FUNCTION_LIST_PTR list = session.GetFunctionList();
        CK_MECHANISM mech{mechanism, nullptr, 0};
        EXPECT_EQ(list->C_SignInit(session.GetHandle(), &mech, key.GetHandle()), CKR_OK);
        std::string signature(512, '\0');
        CK_ULONG len = signature.size();
        EXPECT_EQ(list->C_Sign(session.GetHandle(), reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(data.data())),
                               data.size(), reinterpret_cast<CK_BYTE_PTR>(signature.data()), &len),
                  CKR_OK);
        signature.resize(len);
        return signature;
    }

    // "openssl dgst -sha256 -verify" over the data with the public key and signature given.
    void ExpectVerified(EVP_PKEY* key, const std::string& data, const std::string& signature)
    {
        ASSERT_NE(key, nullptr);
        const auto pem = m_dir / "pub.pem";
        FILE* f = std::fopen(pem.c_str(), "w");
        ASSERT_NE(f, nullptr);
        PEM_write_PUBKEY(f, key);
        std::fclose(f);
        velmora::test::WriteFile(m_dir / "data", data);
        velmora::test::WriteFile(m_dir / "sig", signature);
        auto r = RunCommand({"openssl", "dgst", "-sha256", "-verify", pem.string(), "-signature",
                             (m_dir / "sig").string(), (m_dir / "data").string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Verified OK"), std::string::npos);
        velmora::test::WriteFile(m_dir / "data", data + "x");
        r = RunCommand({"openssl", "dgst", "-sha256", "-verify", pem.string(), "-signature", (m_dir / "sig").string(),
                        (m_dir / "data").string()});
        EXPECT_NE(r.exitCode, 0);
    }

    static EVP_PKEY* FromParams(const char* type, OSSL_PARAM_BLD* bld)
    {
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
        EVP_PKEY* key = nullptr;
        if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
            key = nullptr;
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
        return key;
    }

    CEngine m_engine;
};

TEST_F(SoftHsm, SlotAndTokenInformation)
{
    InitToken("Velmora Test");
    CSlot slot = SlotOf(L"Velmora Test");
    CTokenInfo info;
    slot.GetTokenInfo(&info);
    EXPECT_EQ(info.model, L"SoftHSM v2");
    EXPECT_EQ(info.label, L"Velmora Test"); // blank padding trimmed
    EXPECT_EQ(info.manufacturerID, L"SoftHSM project");
    EXPECT_FALSE(info.serialNumber.empty());
    EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
    EXPECT_EQ(info.GetDescription(1).find(L"Velmora Test") != std::wstring::npos, true);
    CSlotInfo slotInfo;
    slot.GetSlotInfo(&slotInfo);
    EXPECT_TRUE(slotInfo.flags & CKF_TOKEN_PRESENT);
    EXPECT_EQ(slotInfo.manufacturerID, L"SoftHSM project");
    CK_INFO module{};
    m_engine.GetInfo(&module);
    EXPECT_EQ(module.cryptokiVersion.major, 2);
}

TEST_F(SoftHsm, LoginWithTheRightAndTheWrongPin)
{
    InitToken("Login");
    CSession session = SlotOf(L"Login").OpenSession(kRw, nullptr);
    try {
        session.Login(CKU_USER, L"654321");
        FAIL();
    } catch (const Tavi::CException& e) {
        const auto& infos = e.GetInfos();
        EXPECT_EQ(infos.front().m_strCode.substr(0, 3), L"117");
        EXPECT_EQ(infos.back().m_strCode.substr(0, 3), L"160"); // 0xA0
        const std::wstring& text = infos.back().m_strMessage;
        const std::wstring tail = L"(PKCS#11: 0x000000a0)";
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    }
    session.Login(CKU_USER, L"123456");
    session.Login(CKU_USER, L"123456");
    CK_SESSION_INFO info{};
    session.GetSessionInfo(&info);
    EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
    session.Logout();
    session.SetPIN(L"123456", L"ключ-7");
    session.Login(CKU_USER, L"ключ-7");
}

TEST_F(SoftHsm, CyrillicPinIsItsUtf8Bytes)
{
    InitToken("Cyrillic", "пароль"); // softhsm2-util takes the bytes of the argument: UTF-8
    CSession session = SlotOf(L"Cyrillic").OpenSession(kRw, nullptr);
    session.Login(CKU_USER, L"пароль");
    EXPECT_EQ(OriginalCode([&] { session.Login(CKU_SO, L"пароль"); }), static_cast<int>(CKR_USER_ANOTHER_ALREADY_LOGGED_IN));
}

TEST_F(SoftHsm, ObjectsFoundReadCreatedAndDestroyed)
{
    InitToken("Objects");
    CSession session = LoggedIn(L"Objects");
    CAttributes data;
    data.addULong(CKA_CLASS, CKO_DATA).addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_PRIVATE, CK_FALSE);
    data.emplace_back(CKA_LABEL, std::wstring(L"Данные"));
    data.emplace_back(CKA_VALUE, std::string("payload"), false);
    CObject created = session.CreateObject(data);
    EXPECT_GT(created.GetSize(), 0u);

    const std::wstring label = L"Данные";
    auto found = session.FindObjects(static_cast<long>(CKO_DATA), nullptr, &label, nullptr);
    ASSERT_EQ(found.size(), 1u);
    std::wstring back;
    EXPECT_TRUE(found[0].GetLabel(back));
    EXPECT_EQ(back, label);
    Tavi::CBlob value;
    found[0].GetValue(value);
    EXPECT_EQ(value.ToString(), "payload");
    found[0].SetAttribute(CAttribute(CKA_LABEL, std::wstring(L"Renamed")));
    EXPECT_TRUE(found[0].GetLabel(back));
    EXPECT_EQ(back, L"Renamed");
    CObject copy = found[0].Copy(CAttributes());
    EXPECT_EQ(session.FindObjects().size(), 2u);
    copy.Destroy();
    found[0].Destroy();
    EXPECT_TRUE(session.FindObjects().empty());
    EXPECT_EQ(OriginalCode([&] { found[0].Destroy(); }), static_cast<int>(CKR_OBJECT_HANDLE_INVALID));
}

TEST_F(SoftHsm, CertificatesReplacedPerKey)
{
    InitToken("Certificates");
    CSession session = LoggedIn(L"Certificates");
    CAttributes x509;
    x509.addULong(CKA_CERTIFICATE_TYPE, CKC_X_509).addString(CKA_SUBJECT, "subject");
    const std::wstring idA = L"aa01", idB = L"bb02";
    session.WriteCertificate(velmora::test::Hex("30020500"), &idA, nullptr, &x509, false);
    session.WriteCertificate(velmora::test::Hex("30020501"), &idB, nullptr, &x509, false);
    session.WriteCertificate(velmora::test::Hex("30020502"), &idA, nullptr, &x509, true);
    auto a = session.FindCertificates(&idA, nullptr, nullptr);
    ASSERT_EQ(a.size(), 1u);
    Tavi::CBlob value;
    a[0].GetValue(value);
    EXPECT_EQ(velmora::test::HexText(value), "30020502");
    EXPECT_EQ(session.FindCertificates(&idB, nullptr, nullptr).size(), 1u);
    // A key without an id: the other keys' certificates stay.
    session.WriteCertificate(velmora::test::Hex("30020503"), nullptr, nullptr, &x509, true);
    EXPECT_EQ(session.FindCertificates(&idB, nullptr, nullptr).size(), 1u);
    EXPECT_EQ(session.FindCertificates(&idA, nullptr, nullptr).size(), 1u);
}

TEST_F(SoftHsm, RsaKeyPairSignsVerifiably)
{
    InitToken("RSA");
    CSession session = LoggedIn(L"RSA");
    CK_ULONG bits = 2048;
    CAttributes pub, priv;
    pub.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_VERIFY, CK_TRUE).addBlob(CKA_PUBLIC_EXPONENT,
                                                                         velmora::test::Hex("010001"));
    pub.emplace_back(CKA_MODULUS_BITS, &bits, sizeof bits, false);
    priv.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_PRIVATE, CK_TRUE).addBool(CKA_SIGN, CK_TRUE).addBool(CKA_SENSITIVE,
                                                                                                      CK_TRUE);
    CObject publicKey, privateKey;
    session.GenerateKeyPair(publicKey, privateKey, CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv);
    EXPECT_EQ(session.FindKeys(-1, nullptr, nullptr, nullptr).size(), 2u);
    auto keys = session.FindKeys(-1, nullptr, nullptr, nullptr);
    EXPECT_EQ(keys[0].GetAttribute(CKA_CLASS).getULong(), CKO_PUBLIC_KEY);
    EXPECT_EQ(keys[1].GetAttribute(CKA_CLASS).getULong(), CKO_PRIVATE_KEY);
    EXPECT_EQ(session.FindKeys(static_cast<long>(CKO_PUBLIC_KEY), nullptr, nullptr, nullptr).size(), 1u);
    CAttribute secret(CKA_PRIVATE_EXPONENT);
    EXPECT_FALSE(privateKey.GetAttributeValue(secret, false));
    EXPECT_EQ(OriginalCode([&] { privateKey.GetAttributeValue(secret, true); }),
              static_cast<int>(CKR_ATTRIBUTE_SENSITIVE));

    const std::string data = "Velmora signs this";
    const std::string signature = Sign(session, privateKey, CKM_SHA256_RSA_PKCS, data);
    const Tavi::CBlob n = publicKey.GetAttribute(CKA_MODULUS).getValue();
    const Tavi::CBlob e = publicKey.GetAttribute(CKA_PUBLIC_EXPONENT).getValue();
    BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM* be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
    EVP_PKEY* key = FromParams("RSA", bld);
    BN_free(bn);
    BN_free(be);
    ExpectVerified(key, data, signature);
    EVP_PKEY_free(key);
}

TEST_F(SoftHsm, EcKeyPairSignsVerifiably)
{
    InitToken("EC");
    CSession session = LoggedIn(L"EC");
    CAttributes pub, priv;
    pub.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_VERIFY, CK_TRUE);
    pub.emplace_back(CKA_EC_PARAMS, velmora::test::Hex("06082a8648ce3d030107"), false); // prime256v1
    priv.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_PRIVATE, CK_TRUE).addBool(CKA_SIGN, CK_TRUE);
    CObject publicKey, privateKey;
    session.GenerateKeyPair(publicKey, privateKey, CKM_EC_KEY_PAIR_GEN, pub, priv);

    const std::string data = "Velmora signs this with EC";
    unsigned char digest[32];
    unsigned int digestLen = 0;
    EVP_Digest(data.data(), data.size(), digest, &digestLen, EVP_sha256(), nullptr);
    const std::string raw = Sign(session, privateKey, CKM_ECDSA, std::string(reinterpret_cast<char*>(digest), 32));
    ASSERT_EQ(raw.size(), 64u);
    // r || s from the token, DER for OpenSSL.
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int derLen = i2d_ECDSA_SIG(sig, &der);
    const std::string signature(reinterpret_cast<char*>(der), static_cast<size_t>(derLen));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);

    // CKA_EC_POINT is the DER OCTET STRING of the uncompressed point.
    const Tavi::CBlob point = publicKey.GetAttribute(CKA_EC_POINT).getValue();
    ASSERT_EQ(point.size(), 67u);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data() + 2, 65);
    EVP_PKEY* key = FromParams("EC", bld);
    ExpectVerified(key, data, signature);
    EVP_PKEY_free(key);
}

TEST_F(SoftHsm, InitTokenTakesAFullWidthLabel)
{
    InitToken("First");
    m_engine.Open(std::filesystem::path(velmora::test::kSoftHsmModule).wstring());
    std::vector<CSlot> slots;
    m_engine.GetSlotList(slots, true, false);
    CSlot* fresh = nullptr;
    for (CSlot& slot : slots) {
        CTokenInfo info;
        slot.GetTokenInfo(&info);
        if (!(info.flags & CKF_TOKEN_INITIALIZED))
            fresh = &slot;
    }
    ASSERT_NE(fresh, nullptr);
    const std::string label(32, 'L');
    EXPECT_EQ(OriginalCode([&] { fresh->InitToken(kSoPin, label + "L"); }), 1462);
    fresh->InitToken(kSoPin, label);
    EXPECT_EQ(fresh->GetTokenLabel(), std::wstring(32, L'L'));
    // A user PIN set by the security officer.
    CSession so = fresh->OpenSession(kRw, nullptr);
    so.Login(CKU_SO, Tavi::ToWide(std::string(kSoPin)));
    so.InitPIN(L"9999");
    so.Logout();
    so.Login(CKU_USER, L"9999");
}

TEST_F(SoftHsm, DumpMasksPrivateValues)
{
    InitToken("Dump");
    CSession session = LoggedIn(L"Dump");
    CK_ULONG bits = 1024;
    CAttributes pub, priv;
    pub.addBool(CKA_TOKEN, CK_TRUE).addBlob(CKA_PUBLIC_EXPONENT, velmora::test::Hex("010001"));
    pub.emplace_back(CKA_MODULUS_BITS, &bits, sizeof bits, false);
    // Readable private parts: the dump itself must keep them out of the file.
    priv.addBool(CKA_TOKEN, CK_TRUE).addBool(CKA_SENSITIVE, CK_FALSE).addBool(CKA_EXTRACTABLE, CK_TRUE);
    CObject publicKey, privateKey;
    session.GenerateKeyPair(publicKey, privateKey, CKM_RSA_PKCS_KEY_PAIR_GEN, pub, priv);
    const Tavi::CBlob d = privateKey.GetAttribute(CKA_PRIVATE_EXPONENT).getValue();
    const Tavi::CBlob p = privateKey.GetAttribute(CKA_PRIME_1).getValue();

    const auto path = m_dir / "dump.txt";
    EXPECT_GT(CUtils::DumpObjects(session, path.wstring(), false), 10);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = velmora::test::ReadFile(path);
    std::string dHex, pHex;
    char b[4];
    for (size_t i = 0; i < 8; ++i) {
        std::snprintf(b, sizeof b, "%02x ", d[i]);
        dHex += b;
        std::snprintf(b, sizeof b, "%02x ", p[i]);
        pHex += b;
    }
    EXPECT_EQ(text.find(dHex), std::string::npos);
    EXPECT_EQ(text.find(pHex), std::string::npos);
    EXPECT_NE(text.find("CKA_PRIVATE_EXPONENT (type=0x00000123, len=128): (<masked>)"), std::string::npos);
    EXPECT_NE(text.find("CKA_MODULUS (type=0x00000120, len=128): (hex="), std::string::npos);
}

} // namespace
