// ctest-labels: unit
#include "core/profile/tavi_TaviProfile.h"

#include "core/base/tavi_exception.h"
#include "core/profile/tavi_RegProfileStore.h"
#include "core/profile/tavi_TspProfile.h"
#include "core/utils/tavi_utils.h"
#include "platform/registry/registry.h"
#include "support/temp_hive.h"
#include "support/test_ctl.h"

#include <gtest/gtest.h>

using namespace Tavi;
using namespace Tavi::TaviProfile;
using velmora::registry::RegKey;

namespace {

const std::wstring kStore = CRegProfileStore::kStoreKeyPath;

class PolicyRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { velmora::test::ClearHives(); }
};

TEST(ProfileRecord, DefaultsIdentityAndClear)
{
    CTaviProfile a, b;
    EXPECT_EQ(a.ID.size(), 38u);
    EXPECT_NE(a.ID, b.ID);
    EXPECT_EQ(a.ID, CUtils::ToUpper(a.ID));
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Name, GetResourceErrorText(103));

    a.Description = L"x";
    a.RevocationTimeout = 5;
    a.SignatureExtensionBase64 = L"p7s";
    a.EmailInfo.SetIsNeedOpenEmailClient(0);
    a.InputFiles = {L"b", L"a", L"b"};
    a.Policy.NewSignatureParams.SignComment = L"kept";
    a.Ctls = {velmora::test::MakeTestCtl("TWO", 1700000000, nullptr),
              velmora::test::MakeTestCtl("ONE", 1700000000, nullptr)};
    CTaviProfile copy = a;
    EXPECT_EQ(copy.InputFiles, (std::list<std::wstring>{L"b", L"a", L"b"}));
    ASSERT_EQ(copy.Ctls.size(), 2u);
    EXPECT_EQ(velmora::test::CtlBytes(copy.Ctls[0]), velmora::test::CtlBytes(a.Ctls[0]));
    EXPECT_EQ(velmora::test::CtlBytes(copy.Ctls[1]), velmora::test::CtlBytes(a.Ctls[1]));
    a.Clear();
    EXPECT_TRUE(a.Ctls.empty());
    EXPECT_EQ(copy.Ctls.size(), 2u) << "the copy owns its trust lists";
    EXPECT_TRUE(a.ID.empty());
    EXPECT_TRUE(a.Name.empty());
    EXPECT_TRUE(a.Description.empty());
    EXPECT_TRUE(a.InputFiles.empty());
    EXPECT_EQ(a.RevocationTimeout, 60000);
    EXPECT_EQ(a.CTLVerificationLevel, 2);
    EXPECT_EQ(a.SignIncludeCertificates, 2);
    EXPECT_EQ(a.SignatureExtensionBase64, L"sig");
    EXPECT_EQ(a.EncryptedExtensionDer, L"enc");
    EXPECT_EQ(a.EmailInfo.GetIsNeedOpenEmailClient(), 1);
    EXPECT_EQ(a.Policy.NewSignatureParams.SignComment, L"kept") << "Clear leaves the policy";
}

TEST(ProfileRecord, IdsCompareWithoutCaseAndMustNameOneKey)
{
    EXPECT_TRUE(SameId(L"{ab-CD}", L"{AB-cd}"));
    EXPECT_FALSE(SameId(L"{ab}", L"{abc}"));
    EXPECT_TRUE(IsUsableId(L"{34F11A3A-737C-4567-AFB2-9718E48FF56E}"));
    EXPECT_FALSE(IsUsableId(L""));
    EXPECT_FALSE(IsUsableId(L"a\\b"));
    EXPECT_FALSE(IsUsableId(std::wstring(256, L'x')));
}

TEST(ConnectionProfiles, NumberingWordsAndDefaults)
{
    EXPECT_EQ(CAuthParams::TextToAuthType(L"ntlm"), 4);
    EXPECT_EQ(CTspProfile::CAuthParams::TextToAuthType(L"ntlm"), 3);
    EXPECT_EQ(COCSPProfile::CAuthParams::TextToAuthType(L"Kerberos"), 0);
    EXPECT_EQ(CAuthParams::AuthTypeToText(3), L"");
    EXPECT_EQ(CTspProfile::CAuthParams::AuthTypeToText(3), L"NTLM");
    EXPECT_EQ(CAuthParams::AuthTypeToText(8), L"NEGOTIATE");
    EXPECT_EQ(COCSPProfile::CAuthParams::AuthTypeToText(8), L"");
    EXPECT_EQ(CTspProfile::TextToHashAlg(L"gost3411"), 4);
    EXPECT_EQ(CTspProfile::TextToHashAlg(L"SHA256"), 0);
    EXPECT_EQ(CTspProfile::HashAlgToText(5), L"");
    EXPECT_EQ(CTspProfile::HashAlgToText(3), L"MD5");

    CTspProfile tsp;
    EXPECT_EQ(tsp.HashAlg, 4);
    EXPECT_EQ(tsp.IncludeTSACertificate, 1);
    EXPECT_EQ(tsp.UseNonce, 1);
    EXPECT_EQ(tsp.ID.size(), 38u);
    tsp.HashAlg = 0;
    tsp.TSA.m_password = "secret";
    tsp.Clear();
    EXPECT_TRUE(tsp.ID.empty());
    EXPECT_EQ(tsp.HashAlg, 4);
    EXPECT_TRUE(tsp.TSA.m_password.empty());
    EXPECT_NE(COCSPProfile().ID, COCSPProfile().ID);

    CServiceProfile service;
    service.SetClientCertificatePIN("1234");
    service.Clear();
    EXPECT_TRUE(service.GetClientCertificatePIN().empty()) << "Clear empties the PIN too";
    CWebServiceProfile web(service);
    EXPECT_EQ(web.GetSynchronizeWithService(), 0);
}

TEST(PolicyRecord, Defaults)
{
    CPolicyProfile p;
    EXPECT_EQ(p.DecipherParams.UsePolicy, CPolicyProfile::EncryptionPolicyID);
    EXPECT_EQ(p.EncipherParams.UsePolicy, CPolicyProfile::EncryptionPolicyID);
    EXPECT_EQ(p.NewSignatureParams.UsePolicy, CPolicyProfile::SignaturePolicyID);
    EXPECT_EQ(p.VerifySignatureParams.UsePolicy, CPolicyProfile::SignaturePolicyID);
    EXPECT_EQ(p.NewSignatureParams.IncludeSignatureTime, 1);
    EXPECT_EQ(p.VerifySignatureParams.VerifyIncludeSignatureTime, 1);
    EXPECT_TRUE(p.EncipherParams.GetAllowedAlgs().empty());
}

TEST_F(PolicyRegistryTest, WriteOfANewPolicyAndReadWithoutAPolicyKey)
{
    CRegistryPolicyReader().Write(L"{P}", CPolicyProfile());
    const std::wstring policy = kStore + L"\\{P}\\Policy";
    for (const wchar_t* sub : {L"\\Dechipher Parameters", L"\\Enchipher Parameters", L"\\New Signature",
                               L"\\Verify Signature",
                               L"\\Certificate Policies\\{34F11A3A-737C-4567-AFB2-9718E48FF56E}\\EKU",
                               L"\\Certificate Policies\\{9DD0C13A-4A68-43d9-BF5C-CEE99B44CAA3}\\EKU"})
        EXPECT_TRUE(velmora::registry::KeyExists(HKEY_CURRENT_USER, policy + sub)) << sub;
    EXPECT_FALSE(velmora::registry::KeyExists(HKEY_CURRENT_USER, policy + L"\\New Signature\\AllowedAlgs"));

    CPolicyProfile read;
    CRegistryPolicyReader().Read(L"{missing}", read);
    EXPECT_EQ(read.NewSignatureParams.IncludeSignatureTime, 0);
    EXPECT_EQ(read.VerifySignatureParams.VerifyIncludeSignatureTime, 0);
    EXPECT_EQ(read.NewSignatureParams.UsePolicy, CPolicyProfile::SignaturePolicyID);
}

TEST_F(PolicyRegistryTest, ListsStopAtTheFirstGapAndCaseMakesACustomPolicy)
{
    const std::wstring group = kStore + L"\\{Q}\\Policy\\Verify Signature";
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, group), 0L);
    ASSERT_EQ(key.SetString(L"UsePolicy", L""), 0L);
    RegKey restricted;
    ASSERT_EQ(restricted.Create(HKEY_CURRENT_USER, group + L"\\RestrictedAlgs"), 0L);
    for (const wchar_t* n : {L"1", L"2", L"4"})
        ASSERT_EQ(restricted.SetString(n, std::wstring(L"alg") + n), 0L);
    RegKey other;
    ASSERT_EQ(other.Create(HKEY_CURRENT_USER, kStore + L"\\{Q}\\Policy\\New Signature"), 0L);
    ASSERT_EQ(other.SetString(L"UsePolicy", L"{34f11a3a-737c-4567-afb2-9718e48ff56e}"), 0L);
    RegKey custom;
    ASSERT_EQ(custom.Create(HKEY_CURRENT_USER,
                            kStore + L"\\{Q}\\Policy\\Certificate Policies\\{34f11a3a-737c-4567-afb2-9718e48ff56e}"),
              0L);
    ASSERT_EQ(custom.SetDword(L"EKU", 9), 0L);

    CPolicyProfile p;
    CRegistryPolicyReader().Read(L"{Q}", p);
    EXPECT_EQ(p.VerifySignatureParams.GetRestrictedAlgs(), (std::list<std::wstring>{L"alg1", L"alg2"}));
    EXPECT_EQ(p.NewSignatureParams.CertificatePolicy.EKUFlag, 9) << "a built-in ID in other case is a custom policy";
}

TEST_F(PolicyRegistryTest, UserOidsDictionary)
{
    CPolicyProfile::CUserOIDsDictionary d;
    EXPECT_EQ(d.KeyExists(), 0);
    Crypto::COids oids;
    oids["1.2.3"] = std::wstring(1500, L'n'); // longer than any fixed buffer
    d.SetOids(oids);
    d.Load(L"OIDsDictionary"); // no key: the entries stay
    EXPECT_EQ(d.GetCount(), 1u);
    d.Save();
    EXPECT_EQ(d.KeyExists(), 1);
    CPolicyProfile::CUserOIDsDictionary read;
    read.Load(L"OIDsDictionary");
    EXPECT_EQ(read.GetOids().at("1.2.3").size(), 1500u);
}

TEST_F(PolicyRegistryTest, ProfilesUserOidsMergeIntoAnEmptyStoreDictionary)
{
    for (const auto& [id, name] : {std::pair{L"{1}", L"earlier"}, std::pair{L"{2}", L"later"}}) {
        RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kStore + L"\\" + id), 0L);
        ASSERT_EQ(key.SetString(L"ProfileName", id), 0L);
        RegKey oids;
        ASSERT_EQ(oids.Create(HKEY_CURRENT_USER, kStore + L"\\" + id + L"\\Policy\\UserOIDs"), 0L);
        ASSERT_EQ(oids.SetString(L"1.2.643", name), 0L);
    }
    CRegProfileStore store;
    store.Load();
    EXPECT_EQ(store.GetUserOIDsDictionary().GetOids().at("1.2.643"), L"later");
    store.Save();
    CRegProfileStore again;
    again.Load();
    EXPECT_EQ(again.HasOIDsDictionary(), 1);
    EXPECT_EQ(again.GetUserOIDsDictionary().GetCount(), 1u);
}

} // namespace
