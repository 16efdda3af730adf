// ctest-labels: unit
#include "core/profile/tavi_RegProfileStore.h"

#include "core/base/tavi_exception.h"
#include "core/profile/tavi_ProfileCertStores.h"
#include "core/profile/tavi_StoredPassword.h"
#include "platform/registry/registry.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"
#include "support/child_process.h"
#include "support/blob_helpers.h"
#include "support/log_capture.h"
#include "support/profile_values.h"
#include "support/run_command.h"
#include "support/temp_hive.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace Tavi;
using namespace Tavi::TaviProfile;
using velmora::registry::RegKey;
using velmora::registry::RegValue;
using velmora::test::ErrorChain;

namespace {

const std::wstring kStore = CRegProfileStore::kStoreKeyPath;
const std::wstring kArchive = CRegProfileStore::kArchiveKeyPath;

const std::string kCyrillicPin = "\xD0\x9F\xD0\xB8\xD0\xBD-\xD0\xBA\xD0\xBE\xD0\xB4"; // "Пин-код"

class RegProfileStoreTest : public ::testing::Test {
protected:
    void SetUp() override { velmora::test::ClearHives(); }
};

// Every stored value of the profile set to something other than its default.
void FillAllValues(CTaviProfile& p, int seed)
{
    velmora::test::FillProfileValues(p, seed);
    p.Name = L"Profile " + std::to_wstring(seed);
}

void FillPolicy(CPolicyProfile& policy)
{
    // Built-in policies with required OIDs on both signature groups and the encipher group.
    Crypto::COids sign;
    sign["1.2.643.2.2.34.6"] = L"Signing";
    policy.NewSignatureParams.CertificatePolicy.SetSignatureRequiredOIDs(sign);
    Crypto::COids verify;
    verify["1.3.6.1.5.5.7.3.4"] = L"E-mail";
    policy.VerifySignatureParams.CertificatePolicy.SetSignatureRequiredOIDs(verify);
    policy.NewSignatureParams.IncludeSignatureTime = 0;
    policy.NewSignatureParams.SignComment = L"approved";
    // A custom policy on the decipher group.
    auto& custom = policy.DecipherParams;
    custom.UsePolicy = L"{11111111-2222-3333-4444-555555555555}";
    custom.CertificatePolicy.EKUFlag = 3;
    custom.CertificatePolicy.EKURegExp = L"^1\\.2\\..*";
    custom.CertificatePolicy.AllowedAlgs = {L"1.2.643.7.1.1.1.1", L"1.2.840.113549.1.1.1"};
    custom.CertificatePolicy.RequiredEKUs = {L"1.3.6.1.5.5.7.3.2"};
    custom.CertificatePolicy.RestrictedAlgs = {L"1.2.840.113549.1.1.4"};
    custom.CertificatePolicy.KU_DigitalSignature = 1;
    custom.CertificatePolicy.KU_NonRepudiation = 1;
    // Own lists on the encipher group.
    policy.EncipherParams.UsePolicy.clear();
    policy.EncipherParams.AllowedAlgs = {L"AES", L"GOST 28147-89"};
    policy.EncipherParams.RestrictedAlgs = {L"DES"};
}

std::vector<std::wstring> Names(CTaviProfileStore& store)
{
    std::vector<std::wstring> names;
    unsigned count = 0;
    store.GetCount(count);
    for (unsigned i = 0; i < count; ++i) {
        CTaviProfile p;
        names.push_back(store.GetProfile(i, p).Name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A store whose n-th write (counting strings, numbers and blobs) fails.
class FailingStore : public CRegProfileStore {
public:
    explicit FailingStore(int failAt) : m_failAt(failAt) {}
    void WriteString(const std::wstring& n, const std::wstring& v) override
    {
        Count(n);
        CRegProfileStore::WriteString(n, v);
    }
    void WriteDWORD(const std::wstring& n, int v) override
    {
        Count(n);
        CRegProfileStore::WriteDWORD(n, v);
    }
    void WriteBinary(const std::wstring& n, const CBlob& v) override
    {
        Count(n);
        CRegProfileStore::WriteBinary(n, v);
    }
    std::wstring failedAt;

private:
    void Count(const std::wstring& name)
    {
        if (++m_writes == m_failAt) {
            failedAt = name;
            Check(ERROR_DISK_FULL);
        }
    }
    int m_failAt;
    int m_writes = 0;
};

TEST_F(RegProfileStoreTest, LoadOnAnEmptyHiveCreatesTheStoreKeys)
{
    CRegProfileStore store;
    EXPECT_EQ(store.IsLoaded(), 0);
    store.Load();
    EXPECT_EQ(store.IsLoaded(), 1);
    unsigned count = 99;
    EXPECT_EQ(store.GetCount(count), 0u);
    EXPECT_EQ(store.GetDefaultProfileID(), L"");
    EXPECT_EQ(store.HasOIDsDictionary(), 0);
    EXPECT_EQ(store.GetCrlUpdateEngine(), 1);
    EXPECT_TRUE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kStore));
    EXPECT_TRUE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kStore + L"\\DefaultSettings"));
    EXPECT_TRUE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kArchive));
    // Default settings at their defaults, with a serialized empty store of recipients.
    const CTaviProfile& d = store.GetDefaultSettings();
    EXPECT_EQ(d.RevocationTimeout, 60000);
    EXPECT_EQ(d.SignatureExtensionDer, L"sig");
    EXPECT_EQ(d.RecipientsCertificates, CreateEmptySerializedStore());

    store.Save();
    CRegProfileStore again;
    again.Load();
    EXPECT_EQ(again.HasOIDsDictionary(), 1);
}

TEST_F(RegProfileStoreTest, EveryValuePinAndBothPolicyKindsSurviveSaveAndLoad)
{
    CTaviProfile profile;
    FillAllValues(profile, 1);
    profile.SignPIN = "";
    profile.DecryptPIN = "7";
    profile.EncryptPIN = kCyrillicPin;
    FillPolicy(profile.Policy);
    {
        CRegProfileStore store;
        store.Load();
        store.AddProfile(profile);
        store.SetDefaultProfile(profile);
        FillAllValues(store.GetDefaultSettings(), 2);
        store.Save();
    }
    CRegProfileStore store;
    store.Load();
    EXPECT_EQ(store.GetDefaultProfileID(), profile.ID);
    CTaviProfile read;
    ASSERT_TRUE(store.FindProfile(profile.ID, read));
    EXPECT_EQ(read.Name, profile.Name);
    velmora::test::ExpectSameProfileValues(read, profile);
    EXPECT_EQ(read.EncryptPIN, kCyrillicPin);
    EXPECT_EQ(read.DecryptPIN, "7");
    EXPECT_EQ(read.SignPIN, "");
    EXPECT_EQ(read.EncryptCryptoProviderName.second, 0) << "the provider number is not stored";

    const CPolicyProfile& p = read.Policy;
    EXPECT_EQ(p.DecipherParams.UsePolicy, profile.Policy.DecipherParams.UsePolicy);
    EXPECT_EQ(p.DecipherParams.GetAllowedAlgs(), profile.Policy.DecipherParams.CertificatePolicy.AllowedAlgs);
    EXPECT_EQ(p.DecipherParams.CertificatePolicy.RequiredEKUs, std::list<std::wstring>{L"1.3.6.1.5.5.7.3.2"});
    EXPECT_EQ(p.DecipherParams.GetRestrictedAlgs(), std::list<std::wstring>{L"1.2.840.113549.1.1.4"});
    EXPECT_EQ(p.DecipherParams.CertificatePolicy.EKUFlag, 3);
    EXPECT_EQ(p.DecipherParams.CertificatePolicy.EKURegExp, L"^1\\.2\\..*");
    EXPECT_EQ(p.DecipherParams.CertificatePolicy.KU_DigitalSignature, 1);
    EXPECT_EQ(p.DecipherParams.CertificatePolicy.KU_NonRepudiation, 1);
    EXPECT_EQ(p.DecipherParams.CertificatePolicy.KU_KeyCertSign, 0);
    EXPECT_EQ(p.EncipherParams.UsePolicy, L"");
    EXPECT_EQ(p.EncipherParams.GetAllowedAlgs(), (std::list<std::wstring>{L"AES", L"GOST 28147-89"}));
    EXPECT_EQ(p.EncipherParams.GetRestrictedAlgs(), std::list<std::wstring>{L"DES"});
    EXPECT_EQ(p.NewSignatureParams.IncludeSignatureTime, 0);
    EXPECT_EQ(p.VerifySignatureParams.VerifyIncludeSignatureTime, 1);
    EXPECT_EQ(p.NewSignatureParams.SignComment, L"approved");
    // Both signature groups share one built-in dictionary: each reads both entries.
    for (const auto* group : {&p.NewSignatureParams.CertificatePolicy, &p.VerifySignatureParams.CertificatePolicy}) {
        EXPECT_EQ(group->GetSignatureRequiredOIDs().size(), 2u);
        EXPECT_EQ(group->GetSignatureRequiredOIDs().at("1.3.6.1.5.5.7.3.4"), L"E-mail");
    }

    CTaviProfile expectedDefaults;
    FillAllValues(expectedDefaults, 2);
    velmora::test::ExpectSameProfileValues(store.GetDefaultSettings(), expectedDefaults);
    EXPECT_EQ(store.GetCrlUpdateEngine(), expectedDefaults.CrlUpdateEngine);
    // The default settings' policy lies below "DefaultSettings", never below a stray GUID key.
    std::vector<std::wstring> subKeys;
    RegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kStore), 0L);
    ASSERT_EQ(key.EnumSubKeys(subKeys), 0L);
    EXPECT_EQ(subKeys.size(), 3u) << "the profile, DefaultSettings and OIDsDictionary";
}

TEST_F(RegProfileStoreTest, MissingValuesKeepDefaultsAndTheFolderRuleApplies)
{
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kStore + L"\\{A}"), 0L);
    ASSERT_EQ(key.SetString(L"ProfileName", L"bare"), 0L);
    ASSERT_EQ(key.SetString(L"DefaultPath", L"/home/u/out"), 0L);
    ASSERT_EQ(key.SetDword(L"SecurityControlMode", 0), 0L);
    ASSERT_EQ(key.SetString(L"Detach", L"1"), 0L); // of the wrong type
    RegKey other;
    ASSERT_EQ(other.Create(HKEY_CURRENT_USER, kStore + L"\\{B}"), 0L);
    ASSERT_EQ(other.SetString(L"ProfileName", L"with output"), 0L);
    ASSERT_EQ(other.SetString(L"DefaultPath", L"/d"), 0L);
    ASSERT_EQ(other.SetString(L"OutputFolder", L"/o"), 0L);
    RegKey noName;
    ASSERT_EQ(noName.Create(HKEY_CURRENT_USER, kStore + L"\\{C}"), 0L);

    velmora::test::LogCapture log;
    CRegProfileStore store;
    store.Load();
    EXPECT_EQ(Names(store), (std::vector<std::wstring>{L"bare", L"with output"}));
    CTaviProfile a, b;
    ASSERT_TRUE(store.FindProfile(L"{a}", a)) << "IDs compare without regard to case";
    EXPECT_EQ(a.OutputFolder, L"/home/u/out");
    EXPECT_EQ(a.SecurityControlMode, 1);
    EXPECT_EQ(a.Detach, 0);
    EXPECT_EQ(a.SignPEM, 1);
    EXPECT_EQ(a.RecipientsCertificates, CreateEmptySerializedStore());
    EXPECT_EQ(a.Policy.NewSignatureParams.IncludeSignatureTime, 0) << "no Policy key";
    EXPECT_EQ(a.Policy.DecipherParams.UsePolicy, CPolicyProfile::EncryptionPolicyID);
    EXPECT_TRUE(log.Contains("Detach") || !log.Events().empty());
    ASSERT_TRUE(store.FindProfile(L"{B}", b));
    EXPECT_EQ(b.OutputFolder, L"/o");
    EXPECT_EQ(b.SecurityControlMode, 0);
}

TEST_F(RegProfileStoreTest, AFailureAtTheFortiethWriteLeavesTheOldContentWhole)
{
    {
        CRegProfileStore store;
        store.Load();
        for (int i = 0; i < 3; ++i) {
            CTaviProfile p;
            FillAllValues(p, i + 1);
            FillPolicy(p.Policy);
            store.AddProfile(p);
        }
        store.SetDefaultProfile(1);
        store.Save();
        store.Load(); // creates the archive key again
    }
    const auto before = velmora::test::Snapshot(HKEY_CURRENT_USER, L"SOFTWARE\\QUOR Fenwick\\Harbinor");
    ASSERT_GT(before.size(), 250u);

    FailingStore store(40);
    store.Load();
    store.RemoveProfile(0);
    CTaviProfile changed;
    FillAllValues(changed, 9);
    store.AddProfile(changed);
    const auto chain = ErrorChain([&] { store.Save(); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), 148);
    EXPECT_EQ(chain.back(), ERROR_DISK_FULL);
    EXPECT_FALSE(store.failedAt.empty());
    EXPECT_EQ(velmora::test::Snapshot(HKEY_CURRENT_USER, L"SOFTWARE\\QUOR Fenwick\\Harbinor"), before);

    CRegProfileStore read;
    read.Load();
    EXPECT_EQ(Names(read), (std::vector<std::wstring>{L"Profile 1", L"Profile 2", L"Profile 3"}));
}

TEST_F(RegProfileStoreTest, DefaultIdAndProfileNamesAsTheRegistryHoldsThem)
{
    struct Case {
        const char* what;
        DWORD type;
        std::vector<BYTE> data;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {"DWORD", REG_DWORD, {1, 0, 0, 0}, L""},
        {"zero bytes", REG_SZ, {}, L""},
        {"one byte", REG_SZ, {0x41}, L""},
        {"names no profile", REG_SZ, {'{', 0, 'X', 0, '}', 0, 0, 0}, L"{X}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        velmora::test::ClearHives();
        RegKey store;
        ASSERT_EQ(store.Create(HKEY_CURRENT_USER, kStore), 0L);
        ASSERT_EQ(store.SetValue(L"DefaultProfileID", c.type, c.data.data(), c.data.size()), 0L);
        RegKey expand;
        ASSERT_EQ(expand.Create(HKEY_CURRENT_USER, kStore + L"\\{E}"), 0L);
        ASSERT_EQ(expand.SetString(L"ProfileName", L"%HOME%", REG_EXPAND_SZ), 0L);
        RegKey defaults;
        ASSERT_EQ(defaults.Create(HKEY_CURRENT_USER, kStore + L"\\DefaultSettings"), 0L);
        ASSERT_EQ(defaults.SetString(L"ProfileName", L"never a profile"), 0L);
        CRegProfileStore profiles;
        profiles.Load();
        EXPECT_EQ(profiles.GetDefaultProfileID(), c.expected);
        EXPECT_EQ(Names(profiles), std::vector<std::wstring>{L"%HOME%"});
        profiles.Save();
        std::wstring written;
        RegKey saved;
        ASSERT_EQ(saved.Open(HKEY_CURRENT_USER, kStore), 0L);
        ASSERT_EQ(saved.QueryString(L"DefaultProfileID", written), 0L);
        EXPECT_EQ(written, c.expected);
    }
    // An empty store saves its three keys and no archive key.
    velmora::test::ClearHives();
    CRegProfileStore empty;
    empty.Load();
    empty.Save();
    std::vector<std::wstring> subKeys;
    RegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kStore), 0L);
    ASSERT_EQ(key.EnumSubKeys(subKeys), 0L);
    EXPECT_EQ(subKeys, (std::vector<std::wstring>{L"DefaultSettings", L"OIDsDictionary"}));
    EXPECT_FALSE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kArchive));
}

TEST_F(RegProfileStoreTest, SaveWithoutLoadStartsFromAnEmptyRegistry)
{
    CRegProfileStore store;
    CTaviProfile p;
    p.Name = L"first";
    store.AddProfile(p);
    store.Save();
    CRegProfileStore read;
    read.Load();
    EXPECT_EQ(Names(read), std::vector<std::wstring>{L"first"});
}

TEST_F(RegProfileStoreTest, StoredPinsAreSealedAndRoundTrip)
{
    for (const std::string& pin : {std::string(""), std::string("x"), kCyrillicPin, std::string("123456")}) {
        SCOPED_TRACE(pin);
        velmora::test::ClearHives();
        CTaviProfile p;
        p.SignPIN = pin;
        CRegProfileStore store;
        store.AddProfile(p);
        store.Save();
        RegKey key;
        ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kStore + L"\\" + p.ID), 0L);
        std::vector<BYTE> raw;
        ASSERT_EQ(key.QueryBinary(L"SignPIN", raw), 0L);
        EXPECT_EQ(raw.empty(), pin.empty());
        if (!pin.empty()) {
            EXPECT_GT(raw.size(), 2 * pin.size() + 16) << "sealed, not scrambled in place";
        }
        if (pin.size() >= 3) { // a shorter one may occur in random bytes by chance
            const auto utf16 = velmora::win::WideToUtf16LeBytes(velmora::win::Utf8ToWide(pin));
            EXPECT_EQ(std::search(raw.begin(), raw.end(), pin.begin(), pin.end()), raw.end());
            EXPECT_EQ(std::search(raw.begin(), raw.end(), utf16.begin(), utf16.end()), raw.end());
        }
        CRegProfileStore read;
        read.Load();
        CTaviProfile back;
        ASSERT_TRUE(read.FindProfile(p.ID, back));
        EXPECT_EQ(back.SignPIN, pin);
    }
}

TEST_F(RegProfileStoreTest, RemovingAProfileNamedLikeAFileKeepsTheFile)
{
    const std::filesystem::path dir = velmora::test::TestRoot() / "files";
    std::filesystem::create_directories(dir);
    const std::filesystem::path userFile = dir / "report.pdf";
    const std::filesystem::path package = dir / "profiles[work].zip";
    std::ofstream(userFile) << "precious";
    std::ofstream(package) << "package";

    CRegProfileStore store;
    store.Load();
    CTaviProfile named;
    named.Name = ToWide(userFile.string());
    store.AddProfile(named);
    EXPECT_TRUE(store.open_StoreOfArchPath(ToWide(package.string())));
    EXPECT_FALSE(store.open_StoreOfArchPath(ToWide(package.string()))) << "registered once";
    store.Save();

    CRegProfileStore read;
    read.Load();
    EXPECT_EQ(Names(read), (std::vector<std::wstring>{ToWide(userFile.string()), L"[work].zip"}));
    CTaviProfile first;
    read.GetProfile(0, first);
    EXPECT_FALSE(read.IsArchiveEntry(first.ID)) << "a profile named like a file stays a profile";
    read.RemoveProfile(0);
    EXPECT_TRUE(std::filesystem::exists(userFile));
    // The archive entry survives a save as an entry, and removing it by index takes its package.
    read.Save();
    CRegProfileStore again;
    again.Load();
    ASSERT_EQ(Names(again), std::vector<std::wstring>{L"[work].zip"});
    again.RemoveProfile(0);
    EXPECT_FALSE(std::filesystem::exists(package));
    EXPECT_TRUE(std::filesystem::exists(userFile));
}

TEST_F(RegProfileStoreTest, IdsThatCannotNameOneKeyAreRefused)
{
    CRegProfileStore store;
    for (const std::wstring& id : {std::wstring(), std::wstring(L"a\\b"), std::wstring(300, L'x')}) {
        CTaviProfile p;
        p.ID = id;
        const auto chain = ErrorChain([&] { store.AddProfile(p); });
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain.front(), 142);
        EXPECT_EQ(chain.back(), ERROR_INVALID_PARAMETER);
    }
    CTaviProfile reserved;
    reserved.ID = L"defaultsettings";
    store.AddProfile(reserved);
    const auto chain = ErrorChain([&] { store.Save(); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), 148);
    EXPECT_FALSE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kStore)) << "nothing written";
}

TEST_F(RegProfileStoreTest, ListOperationsReportTheirIds)
{
    CRegProfileStore store;
    CTaviProfile out;
    EXPECT_EQ(ErrorChain([&] { store.RemoveProfile(0); }), (std::vector<int>{143, 106}));
    EXPECT_EQ(ErrorChain([&] { store.GetDefaultProfile(out); }), (std::vector<int>{109, 106}));
    CTaviProfile noId;
    noId.ID.clear();
    store.SetDefaultProfile(noId); // clears the default even on an empty store
    CTaviProfile a, b;
    store.AddProfile(a);
    store.AddProfile(b);
    b.Name = L"replaced";
    store.AddProfile(b);
    unsigned count = 0;
    EXPECT_EQ(store.GetCount(count), 2u);
    EXPECT_EQ(store.GetProfile(1, out).Name, L"replaced");
    EXPECT_EQ(ErrorChain([&] { store.GetProfile(2, out); }), (std::vector<int>{139, 105}));
    std::wstring id;
    EXPECT_EQ(ErrorChain([&] { store.GetProfileID(2, id); }), (std::vector<int>{140, 104}));
    EXPECT_EQ(ErrorChain([&] { store.RemoveProfile(-1); }), (std::vector<int>{143, 107}));
    EXPECT_EQ(ErrorChain([&] { store.GetDefaultProfile(out); }), (std::vector<int>{109, 109}));
    EXPECT_EQ(ErrorChain([&] { store.SetDefaultProfile(5); }), (std::vector<int>{144, 105}));
    store.SetDefaultProfile(1);
    store.RemoveProfile(a);
    EXPECT_EQ(store.GetDefaultProfileID(), b.ID) << "removing another profile keeps the default";
    store.RemoveProfile(0);
    EXPECT_EQ(store.GetDefaultProfileID(), L"");
}

// ---- Two processes saving at once -----------------------------------------------------------

constexpr int kRounds = 15;
constexpr int kProfilesPerWriter = 6;

std::vector<std::wstring> WriterNames(const std::string& writer)
{
    std::vector<std::wstring> names;
    for (int i = 0; i < kProfilesPerWriter; ++i)
        names.push_back(ToWide(writer + "-" + std::to_string(i)));
    return names;
}

// Run by the child processes only (the parent passes the hive folder and the writer's name).
VELMORA_TEST_CHILD(RegProfileStoreWriter)
{
    const char* root = std::getenv("VELMORA_PROFILE_CHILD_ROOT");
    const char* writer = std::getenv("VELMORA_PROFILE_CHILD_WRITER");
    ASSERT_TRUE(root && writer) << "started without its hive folder and writer";
    setenv("VELMORA_ROOT", root, 1);
    const auto mine = WriterNames(writer);
    const auto theirs = WriterNames(std::string(writer) == "A" ? "B" : "A");
    for (int round = 0; round < kRounds; ++round) {
        CRegProfileStore store;
        store.Load();
        const auto seen = Names(store);
        EXPECT_TRUE(seen.empty() || seen == mine || seen == theirs) << "a split store after round " << round;
        store.Clear();
        for (const auto& name : mine) {
            CTaviProfile p;
            FillAllValues(p, round);
            p.Name = name;
            store.AddProfile(p);
        }
        store.Save();
    }
}

TEST_F(RegProfileStoreTest, TwoProcessesSavingAtOnceLeaveAConsistentStore)
{
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string root = getenv("VELMORA_ROOT");
    std::vector<std::thread> children;
    velmora::test::CommandResult results[2];
    const char* writers[2] = {"A", "B"};
    for (int i = 0; i < 2; ++i) {
        children.emplace_back([&, i] {
            results[i] = velmora::test::RunCommand(
                {"env", "VELMORA_PROFILE_CHILD_ROOT=" + root, std::string("VELMORA_PROFILE_CHILD_WRITER=") + writers[i],
                 self, velmora::test::ChildArgument("RegProfileStoreWriter")});
        });
    }
    for (auto& t : children)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    CRegProfileStore store;
    store.Load();
    const auto seen = Names(store);
    EXPECT_TRUE(seen == WriterNames("A") || seen == WriterNames("B"));
}

} // namespace
