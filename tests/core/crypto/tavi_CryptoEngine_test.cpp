// ctest-labels: unit
// The engine factories and the CryptoAPI and OpenSSL engines over our software providers and key
// files: which engine a description or an algorithm gets, container lifecycles, certificates kept
// with keys, and the key folder of the OpenSSL engine.
#include "core/crypto/tavi_CryptoEngineCAPI.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/crypto/tavi_ProviderBackend.h"
#include "core/crypto/tavi_ProviderKnownBase.h"
#include "core/crypto/tavi_DigestHash.h"

#include "support/blob_helpers.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <functional>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::OriginalCode;
using velmora::test::OuterCode;

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(RegisterOwnProviders(), 0L); }

    static CProvInfo Own(const wchar_t* name)
    {
        CProvInfos list;
        list.EnumProvInfos(PROVINFO_ALGORITHMS, nullptr, name, false, 0);
        EXPECT_EQ(list.size(), 1u);
        return list.empty() ? CProvInfo() : list.front();
    }
};

TEST_F(EngineTest, CreateEngineChoosesTheClassByKind)
{
    CProvInfo capi = Own(kOwnRsaAesProviderName);
    ASSERT_EQ(capi.m_dwKind, PROVINFO_KIND_CAPI);
    RCIPtr<CEngine> engine = CEngine::CreateEngine(capi, nullptr);
    EXPECT_NE(dynamic_cast<CEngineCAPI*>(engine.Get()), nullptr);
    EXPECT_TRUE(engine->IsCapiOrOpenSSL());
    EXPECT_FALSE(engine->IsOpenSSL());
    EXPECT_NE(engine.Get(), CEngine::CreateEngine(capi, nullptr).Get()); // nothing is cached

    for (const DWORD kind : {PROVINFO_KIND_OPENSSL, PROVINFO_KIND_OPENSSL_FALLBACK}) {
        CProvInfo info;
        info.m_dwKind = kind;
        RCIPtr<CEngine> openssl = CEngine::CreateEngine(info, nullptr);
        EXPECT_NE(dynamic_cast<CEngineOpenSSL*>(openssl.Get()), nullptr);
        EXPECT_EQ(openssl->GetType(), kind);
        EXPECT_EQ(openssl->IsFallback(), kind == PROVINFO_KIND_OPENSSL_FALLBACK);
    }

    // Kind 0: looked up by name; the engine carries the enumerated description.
    CProvInfo byName(PROV_GOST_2012_256, kOwnGost2012_256ProviderName, L"");
    RCIPtr<CEngine> found = CEngine::CreateEngine(byName, nullptr);
    EXPECT_EQ(found->GetType(), PROVINFO_KIND_CAPI);
    EXPECT_FALSE(found->GetProvInfo().m_SignAlgs.empty());
    for (const wchar_t* name : {L"No such provider", L""}) {
        CProvInfo unknown(0, name, L"");
        EXPECT_EQ(OriginalCode([&] { CEngine::CreateEngine(unknown, nullptr); }), 87);
    }
}

TEST_F(EngineTest, PreferredEngineFavoursCryptoApiAndFallsBackToOpenSsl)
{
    EXPECT_EQ(OriginalCode([] { CEngine::CreatePreferredEngine(CALG_SHA_256, ALG_CLASS_SIGNATURE, nullptr, nullptr, false); }),
              444);
    CProvInfos empty;
    RCIPtr<CEngine> fallback = CEngine::CreatePreferredEngine(CALG_SHA_256, ALG_CLASS_SIGNATURE, &empty, nullptr, false);
    EXPECT_EQ(fallback->GetType(), PROVINFO_KIND_OPENSSL_FALLBACK);
    EXPECT_EQ(OriginalCode([&] { CEngine::CreatePreferredEngine(CALG_SHA_256, ALG_CLASS_SIGNATURE, &empty, nullptr, true); }),
              672);

    // An OpenSSL provider listed first still loses to a CryptoAPI one that supports the algorithm.
    CProvInfos list;
    CProvInfo openssl = GetKnownProvInfos().GetByName(L"OpenSSL RSA");
    openssl.m_dwKind = PROVINFO_KIND_OPENSSL;
    list.push_back(openssl);
    list.push_back(Own(kOwnRsaAesProviderName));
    RCIPtr<CEngine> engine = CEngine::CreatePreferredEngine(CALG_RSA_SIGN, ALG_CLASS_SIGNATURE, &list, nullptr, true);
    EXPECT_EQ(engine->GetType(), PROVINFO_KIND_CAPI);
    EXPECT_EQ(engine->GetProvInfo().m_strName, kOwnRsaAesProviderName);
    // GOST signatures: only a GOST provider fits; without one the fallback.
    list.push_back(Own(kOwnGost2012_256ProviderName));
    engine = CEngine::CreatePreferredEngine(CALG_GR3410_12_256, ALG_CLASS_SIGNATURE, &list, nullptr, false);
    EXPECT_EQ(engine->GetProvInfo().m_strName, kOwnGost2012_256ProviderName);
    list.pop_back();
    engine = CEngine::CreatePreferredEngine(CALG_GR3410_12_256, ALG_CLASS_SIGNATURE, &list, nullptr, false);
    EXPECT_TRUE(engine->IsFallback());
}

TEST_F(EngineTest, PinsOpenProtectedContainersSilently)
{
    // A container whose exchange pair is protected by a PIN.
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, L"pinned pair", kOwnGost2012_256ProviderName, PROV_GOST_2012_256,
                                     CRYPT_NEWKEYSET));
    ASSERT_TRUE(CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>("12345678"), 0));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, 0, &key));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);

    RCIPtr<CEngine> engine = CEngine::CreateEngine(Own(kOwnGost2012_256ProviderName), nullptr);
    auto* capi = dynamic_cast<CEngineCAPI*>(engine.Get());
    EXPECT_EQ(OriginalCode([&] { capi->TestKeyExchangeKey(nullptr, nullptr); }), 150);
    const std::wstring wrong = L"87654321";
    CKeyContainer opened;
    EXPECT_EQ(OuterCode([&] { engine->OpenContainer(opened, L"pinned pair", AT_KEYEXCHANGE, &wrong, true, true); }),
              618);
    EXPECT_EQ(OriginalCode([&] { engine->OpenContainer(opened, L"pinned pair", AT_KEYEXCHANGE, &wrong, true, true); }),
              216);
    // Without a PIN the silent container opens (the public key needs none) but cannot use its key.
    engine->OpenContainer(opened, L"pinned pair", AT_KEYEXCHANGE, nullptr, true, true);
    EXPECT_EQ(OriginalCode([&] { capi->TestKeyExchangeKey(nullptr, nullptr); }), static_cast<int>(NTE_SILENT_CONTEXT));
    EXPECT_EQ(OriginalCode([&] { engine->SetPin("wrong pin", true); }), 216);
    engine->SetPin("12345678", true);
    EXPECT_NO_THROW(capi->TestKeyExchangeKey(nullptr, nullptr));

    RCIPtr<CEngine> other = CEngine::CreateEngine(Own(kOwnGost2012_256ProviderName), nullptr);
    const std::wstring right = L"12345678";
    other->OpenContainer(opened, L"pinned pair", AT_KEYEXCHANGE, &right, true, true);
    EXPECT_NO_THROW(dynamic_cast<CEngineCAPI*>(other.Get())->TestKeyExchangeKey(nullptr, nullptr));
    engine->DeleteContainer(L"pinned pair", AT_KEYEXCHANGE, nullptr, true);
}

// A stand-in token engine: present when its provider's name says so; counts ENGINE loads.
int g_tokenLoads = 0;
class FakeTokenEngine : public CEngineOpenSSL {
public:
    bool IsAvailable() override { return GetProvInfo().m_strName.find(L"present") != std::wstring::npos; }
    void LoadEngine() override { ++g_tokenLoads; }
};

TEST_F(EngineTest, AbsentTokensAreSkippedAndAChosenTokenLoadsItsEngine)
{
    CEngine::SetTokenEngineFactory([](const wchar_t*) -> CEngine* { return new FakeTokenEngine(); });
    CProvInfos list;
    for (const wchar_t* name : {L"token absent", L"token present"}) {
        CProvInfo token = GetKnownProvInfos().GetByName(L"OpenSSL RSA");
        token.m_strName = name;
        token.m_dwKind = PROVINFO_KIND_PKCS11;
        list.push_back(token);
    }
    g_tokenLoads = 0;
    RCIPtr<CEngine> engine = CEngine::CreatePreferredEngine(CALG_RSA_SIGN, ALG_CLASS_SIGNATURE, &list, nullptr, true);
    EXPECT_EQ(engine->GetProvInfo().m_strName, L"token present");
    EXPECT_EQ(g_tokenLoads, 1);
    list.pop_back();
    EXPECT_TRUE(CEngine::CreatePreferredEngine(CALG_RSA_SIGN, ALG_CLASS_SIGNATURE, &list, nullptr, false)->IsFallback());
    CEngine::SetTokenEngineFactory(nullptr);
    EXPECT_EQ(OriginalCode([&] { CEngine::CreateEngine(list.front(), nullptr); }), 87);
}

// A certificate for a SubjectPublicKeyInfo, signed by a throwaway key.
CBlob CertificateFor(const CBlob& spki)
{
    const unsigned char* p = spki.GetData();
    EVP_PKEY* subject = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.GetSize()));
    EVP_PKEY* issuer = EVP_RSA_gen(1024);
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 3);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 60);
    X509_set_pubkey(cert, subject);
    X509_sign(cert, issuer, EVP_sha256());
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    CBlob out;
    out.assign(der, der + length);
    OPENSSL_free(der);
    X509_free(cert);
    EVP_PKEY_free(issuer);
    EVP_PKEY_free(subject);
    return out;
}

class CapiEngineTypes : public EngineTest, public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(CapiEngineTypes, ContainerLifecycle)
{
    RCIPtr<CEngine> engine = CEngine::CreateEngine(Own(GetParam()), nullptr);
    auto* capi = dynamic_cast<CEngineCAPI*>(engine.Get());
    ASSERT_NE(capi, nullptr);
    EXPECT_EQ(OriginalCode([&] { engine->SetPin("1234", true); }), 239);

    CKeyContainer generated;
    engine->GenerateKeyPair(generated, L"engine pair", AT_SIGNATURE, nullptr, 0, false, 0, true, true);
    EXPECT_EQ(generated.m_strContainerName, L"engine pair");
    EXPECT_EQ(generated.GetKeySpec(), AT_SIGNATURE);
    EXPECT_EQ(capi->GetCurrentContainer(), generated);
    EXPECT_TRUE(engine->HasKey(L"engine pair", AT_SIGNATURE, true, true));
    EXPECT_FALSE(engine->HasKey(L"engine pair", AT_KEYEXCHANGE, true, false));
    EXPECT_EQ(OriginalCode([&] { engine->HasKey(L"engine pair", AT_KEYEXCHANGE, true, true); }),
              static_cast<int>(NTE_NO_KEY));
    EXPECT_EQ(engine->GetContainerKeySpec(L"engine pair", true), AT_SIGNATURE);

    // Key spec 3 on a container with a signature pair only opens that pair.
    CKeyContainer opened;
    engine->OpenContainer(opened, L"engine pair", AT_KEYEXCHANGE | AT_SIGNATURE, nullptr, true, false);
    EXPECT_EQ(opened.GetKeySpec(), AT_SIGNATURE);

    CSubjectPublicKeyInfo info;
    engine->ExportPublicKeyInfo(info, opened, true);
    ASSERT_FALSE(info.IsEmpty());
    CBlob certificate;
    EXPECT_FALSE(engine->GetContainerCertificate(certificate, opened, true));
    const CBlob issued = CertificateFor(info.Encode());
    engine->SetContainerCertificate(opened, issued, true);
    ASSERT_TRUE(engine->GetContainerCertificate(certificate, opened, true));
    EXPECT_TRUE(certificate == issued);

    std::vector<CKeyContainer> containers;
    EXPECT_GE(engine->EnumContainers(containers, false, false), 1u);
    EXPECT_NE(std::find_if(containers.begin(), containers.end(),
                           [](const CKeyContainer& c) { return c.m_strContainerName == L"engine pair"; }),
              containers.end());

    engine->DeleteContainer(L"engine pair", AT_SIGNATURE, nullptr, true);
    EXPECT_FALSE(engine->HasKey(L"engine pair", AT_SIGNATURE, true, false));
    // The attached pair stays usable on the engine that had it; a fresh engine finds nothing.
    EXPECT_NO_THROW(engine->OpenContainer(opened, L"engine pair", AT_SIGNATURE, nullptr, true, false));
    RCIPtr<CEngine> fresh = CEngine::CreateEngine(Own(GetParam()), nullptr);
    EXPECT_EQ(OuterCode([&] { fresh->OpenContainer(opened, L"engine pair", AT_SIGNATURE, nullptr, true, false); }), 618);
    EXPECT_EQ(OriginalCode([&] { fresh->GetContainerKeySpec(L"engine pair", true); }),
              static_cast<int>(NTE_BAD_KEYSET));
}

INSTANTIATE_TEST_SUITE_P(OwnProviders, CapiEngineTypes,
                         ::testing::Values(kOwnRsaAesProviderName, kOwnGost2001ProviderName,
                                           kOwnGost2012_256ProviderName, kOwnGost2012_512ProviderName),
                         [](const auto& info) { return "P" + std::to_string(info.index); });

TEST_F(EngineTest, OpenSslEngineKeepsSealedKeysInTheUsersFolder)
{
    CProvInfo info;
    info.m_dwKind = PROVINFO_KIND_OPENSSL;
    RCIPtr<CEngine> engine = CEngine::CreateEngine(info, nullptr);
    CKeyContainer result;
    for (const wchar_t* bad : {L"", L"..", L".", L"a/b", L"../escape"}) {
        SCOPED_TRACE(testing::Message() << bad);
        EXPECT_EQ(OuterCode([&] { engine->GenerateKeyPair(result, bad, 0, nullptr, 0, false, 0, true, false); }), 617);
        EXPECT_EQ(OriginalCode([&] { engine->GenerateKeyPair(result, bad, 0, nullptr, 0, false, 0, true, false); }), 160);
        EXPECT_EQ(OriginalCode([&] { engine->DeleteContainer(bad, 0, nullptr, true); }), 160);
    }
    EXPECT_EQ(OriginalCode([&] { engine->DeleteContainer(nullptr, 0, nullptr, true); }), 160);

    std::vector<CKeyContainer> containers;
    EXPECT_EQ(engine->EnumContainers(containers, false, false), 0u); // no key folder yet

    engine->GenerateKeyPair(result, L"file key", 0, nullptr, 0, false, 0, true, true);
    const std::filesystem::path folder = velmora::test::TestRoot() / "user/data/openssl-keys/file key";
    EXPECT_EQ(CEngineOpenSSL::KeyFolder(), folder.parent_path());
    struct stat st {};
    ASSERT_EQ(::stat((folder / "rsa.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(velmora::test::ReadFile(folder / "rsa.key").substr(0, 4), "VDPB"); // sealed, not PEM

    CSubjectPublicKeyInfo publicKey;
    engine->ExportPublicKeyInfo(publicKey, result, true);
    EXPECT_EQ(publicKey.GetPublicKeyLength(), 2048u); // the default length
    CBlob certificate;
    EXPECT_FALSE(engine->GetContainerCertificate(certificate, result, true));
    const CBlob issued = CertificateFor(publicKey.Encode());
    engine->SetContainerCertificate(result, issued, true);
    ASSERT_TRUE(engine->GetContainerCertificate(certificate, result, true));
    EXPECT_TRUE(certificate == issued);
    ASSERT_EQ(::stat((folder / "rsa.cer").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(engine->EnumContainers(containers, false, false), 1u);
    EXPECT_TRUE(engine->HasKey(L"file key", 0, true, false));
    EXPECT_FALSE(engine->HasKey(L"File key", 0, true, false));
    engine->DeleteContainer(L"file key", 0, nullptr, true);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(OuterCode([&] { engine->SetContainerCertificate(result, issued, true); }), 619);
}

// The directory name inside an authority key id extension value.
CBlob AkiIssuer(const CCertExtension& extension, CBlob* keyId)
{
    const CBlob& value = extension.GetValue();
    DWORD size = 0;
    EXPECT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_AUTHORITY_KEY_ID2, value.GetData(),
                                    static_cast<DWORD>(value.GetSize()), 0, nullptr, nullptr, &size));
    std::vector<BYTE> buffer(size);
    EXPECT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_AUTHORITY_KEY_ID2, value.GetData(),
                                    static_cast<DWORD>(value.GetSize()), 0, nullptr, buffer.data(), &size));
    const auto* info = reinterpret_cast<const CERT_AUTHORITY_KEY_ID2_INFO*>(buffer.data());
    EXPECT_EQ(info->AuthorityCertIssuer.cAltEntry, 1u);
    EXPECT_EQ(info->AuthorityCertSerialNumber.cbData, 0u);
    keyId->assign(info->KeyId.pbData, info->KeyId.pbData + info->KeyId.cbData);
    const CERT_NAME_BLOB& name = info->AuthorityCertIssuer.rgAltEntry[0].DirectoryName;
    CBlob out;
    out.assign(name.pbData, name.pbData + name.cbData);
    return out;
}

CBlob NameDer(const wchar_t* text)
{
    DWORD size = 0;
    CertStrToNameW(X509_ASN_ENCODING, text, CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr);
    CBlob out;
    out.resize(size);
    CertStrToNameW(X509_ASN_ENCODING, text, CERT_X500_NAME_STR, nullptr, out.data(), &size, nullptr);
    return out;
}

TEST_F(EngineTest, StandardExtensionsOfSelfSignedCertificates)
{
    RCIPtr<CEngine> capi = CEngine::CreateEngine(Own(kOwnRsaAesProviderName), nullptr);
    CKeyContainer container;
    capi->GenerateKeyPair(container, L"extensions", AT_SIGNATURE, nullptr, 1024, false, 0, true, true);
    CSubjectPublicKeyInfo key;
    capi->ExportPublicKeyInfo(key, container, true);
    CDigestHash sha1(CALG_SHA1, 0, 0, 0);
    sha1.HashData(key.GetPublicKey().GetCryptBlob().GetBlob(), 0);
    CBlob expectedId;
    sha1.GetHashValue(expectedId, 0, false);
    const CCertName issuer(NameDer(L"CN=Leaf, O=Org"));

    CCertExtensions all = capi->GetStandardExtensions(key, issuer, 0xFFFFFFFF);
    ASSERT_EQ(all.size(), 3u);
    auto it = all.begin();
    EXPECT_EQ(it->GetObjId(), "2.5.29.14");
    EXPECT_EQ((++it)->GetObjId(), "2.5.29.35");
    CBlob keyId;
    EXPECT_TRUE(AkiIssuer(*it, &keyId) == NameDer(L"CN=Leaf, O=Org"));
    EXPECT_TRUE(keyId == expectedId);
    EXPECT_EQ((++it)->GetObjId(), "2.5.29.19");
    EXPECT_FALSE(it->GetCritical());

    EXPECT_TRUE(capi->GetStandardExtensions(key, issuer, 0).empty());
    CCertExtensions onlyConstraints = capi->GetStandardExtensions(key, issuer, CEngine::kBasicConstraintsExtension);
    ASSERT_EQ(onlyConstraints.size(), 1u);
    EXPECT_EQ(onlyConstraints.front().GetObjId(), "2.5.29.19");

    // The OpenSSL engines write names in the description's own order, and so name the issuer.
    CProvInfo info;
    info.m_dwKind = PROVINFO_KIND_OPENSSL;
    RCIPtr<CEngine> openssl = CEngine::CreateEngine(info, nullptr);
    CCertExtensions onlyAki = openssl->GetStandardExtensions(key, issuer, CEngine::kAuthorityKeyIdExtension);
    ASSERT_EQ(onlyAki.size(), 1u);
    EXPECT_TRUE(AkiIssuer(onlyAki.front(), &keyId) == NameDer(L"CN=Leaf, O=Org"));
    EXPECT_TRUE(keyId == expectedId);
    capi->DeleteContainer(L"extensions", AT_SIGNATURE, nullptr, true);
}

} // namespace
