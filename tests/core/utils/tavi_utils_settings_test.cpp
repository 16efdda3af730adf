// ctest-labels: unit
#include "core/utils/tavi_utils.h"

#include "core/profile/tavi_DictionaryStore.h"
#include "core/profile/tavi_ServiceProfile.h"
#include "core/profile/tavi_StoredPassword.h"
#include "core/base/tavi_exception.h"
#include "core/utils/tavi_utils_settings_fault.h"
#include "platform/registry/registry.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"
#include "support/temp_hive.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <list>

using namespace Tavi;
using namespace Tavi::TaviProfile;
using velmora::registry::RegKey;
using velmora::registry::Hive;

namespace {

const std::wstring kRoot = L"SOFTWARE\\QUOR Fenwick\\Harbinor";
const std::wstring kUser = kRoot + L"\\UI\\WebService";
const std::wstring kPolicy = L"SOFTWARE\\Policies\\Quor\\Harbinor\\UI\\WebService";
const std::wstring kHistory = kRoot + L"\\UI\\History\\";

CBlob SelfSignedDer()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("client"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    CBlob out(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

CWebServiceProfile Filled(const std::string& tag)
{
    CWebServiceProfile p;
    p.SetServiceAddress(L"https://ws.example/" + velmora::win::Utf8ToWide(tag));
    p.SetServiceAuthType(2);
    p.SetUserName(L"user-" + velmora::win::Utf8ToWide(tag));
    p.SetPassword("service-secret-" + tag);
    p.SetProxyAddress(L"http://proxy:3128");
    p.SetProxyAuthType(4);
    p.SetProxyUserName(L"proxy-user");
    p.SetProxyPassword("proxy-secret-" + tag);
    p.SetUseProxy(1);
    p.SetUseClientCertificate(1);
    p.SetClientCertificatePIN("pin-secret-" + tag);
    p.SetSynchronizeWithService(1);
    return p;
}

void ExpectSame(const CWebServiceProfile& a, const CWebServiceProfile& b)
{
    EXPECT_EQ(a.GetServiceAddress(), b.GetServiceAddress());
    EXPECT_EQ(a.GetServiceAuthType(), b.GetServiceAuthType());
    EXPECT_EQ(a.GetUserName(), b.GetUserName());
    EXPECT_EQ(a.GetPassword(), b.GetPassword());
    EXPECT_EQ(a.GetProxyAddress(), b.GetProxyAddress());
    EXPECT_EQ(a.GetProxyAuthType(), b.GetProxyAuthType());
    EXPECT_EQ(a.GetProxyUserName(), b.GetProxyUserName());
    EXPECT_EQ(a.GetProxyPassword(), b.GetProxyPassword());
    EXPECT_EQ(a.GetUseProxy(), b.GetUseProxy());
    EXPECT_EQ(a.GetUseClientCertificate(), b.GetUseClientCertificate());
    EXPECT_EQ(a.GetClientCertificate(), b.GetClientCertificate());
    EXPECT_EQ(a.GetClientCertificatePIN(), b.GetClientCertificatePIN());
    EXPECT_EQ(a.GetSynchronizeWithService(), b.GetSynchronizeWithService());
}

bool HasBytes(const std::vector<BYTE>& hay, const std::vector<BYTE>& needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        velmora::test::ClearHives();
        RegKey root;
        ASSERT_EQ(root.Create(HKEY_CURRENT_USER, kRoot), 0L);
    }
    void TearDown() override
    {
        detail::SetWebServiceSettingsWriteHook({});
        velmora::registry::SetHiveReadOnly(Hive::CurrentUser, false);
    }
    static CWebServiceProfile Load(bool policies)
    {
        CWebServiceProfile p;
        p.SetServiceAddress(L"stale");
        CUtils::LoadWebServiceSettings(p, policies);
        return p;
    }
};

TEST_F(Settings, StoreAndLoadRoundTripWithProtectedSecrets)
{
    CWebServiceProfile stored = Filled("a");
    stored.SetClientCertificate(SelfSignedDer());
    CUtils::StoreWebServiceSettings(stored);
    ExpectSame(Load(true), stored);

    // No secret lies in the registry in readable form, neither as UTF-8 nor as UTF-16.
    const auto snapshot = velmora::test::Snapshot(HKEY_CURRENT_USER, kUser);
    for (const std::string secret : {"service-secret-a", "proxy-secret-a", "pin-secret-a"}) {
        const std::vector<BYTE> utf8(secret.begin(), secret.end());
        const auto utf16 = velmora::win::WideToUtf16LeBytes(velmora::win::Utf8ToWide(secret));
        for (const auto& [name, value] : snapshot) {
            EXPECT_FALSE(HasBytes(value.data, utf8)) << secret << " in " << velmora::win::WideToUtf8(name);
            EXPECT_FALSE(HasBytes(value.data, utf16)) << secret << " in " << velmora::win::WideToUtf8(name);
        }
    }
    RegKey ssl;
    ASSERT_EQ(ssl.Open(HKEY_CURRENT_USER, kUser + L"\\ServiceSettings"), 0L);
    velmora::registry::RegValue password;
    ASSERT_EQ(ssl.QueryValue(L"Password", password), 0L);
    EXPECT_EQ(password.type, REG_BINARY);
}

TEST_F(Settings, StoreReplacesTheWholeKey)
{
    RegKey stray;
    ASSERT_EQ(stray.Create(HKEY_CURRENT_USER, kUser + L"\\Old"), 0L);
    ASSERT_EQ(stray.SetString(L"Left", L"over"), 0L);
    CWebServiceProfile p; // no client certificate, empty secrets
    p.SetClientCertificate(CBlob("garbage", 7)); // not a certificate: none is stored
    CUtils::StoreWebServiceSettings(p);
    EXPECT_FALSE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kUser + L"\\Old"));
    RegKey ssl;
    ASSERT_EQ(ssl.Open(HKEY_CURRENT_USER, kUser + L"\\SSLCert"), 0L);
    std::vector<BYTE> cert{1};
    ASSERT_EQ(ssl.QueryBinary(L"ClientCertificate", cert), 0L);
    EXPECT_TRUE(cert.empty());
    const CWebServiceProfile loaded = Load(false);
    EXPECT_TRUE(loaded.GetClientCertificate().empty());
    EXPECT_EQ(loaded.GetPassword(), "");
    EXPECT_EQ(loaded.GetServiceAddress(), L"");
}

TEST_F(Settings, PoliciesOverrideUserValuesInOrder)
{
    CUtils::StoreWebServiceSettings(Filled("user"));
    // The user's policy: a password and a proxy switch; the machine's: the proxy switch only
    // and the address.
    RegKey userPolicy, machinePolicy;
    ASSERT_EQ(userPolicy.Create(HKEY_CURRENT_USER, kPolicy + L"\\ServiceSettings"), 0L);
    ASSERT_EQ(userPolicy.SetBinary(L"Password", ProtectStoredPassword("policy-secret")), 0L);
    ASSERT_EQ(userPolicy.SetString(L"ServiceAddress", L"https://user-policy"), 0L);
    RegKey userPolicyProxy;
    ASSERT_EQ(userPolicyProxy.Create(HKEY_CURRENT_USER, kPolicy + L"\\ProxySettings"), 0L);
    ASSERT_EQ(userPolicyProxy.SetDword(L"UseProxy", 1), 0L);
    ASSERT_EQ(userPolicyProxy.SetBinary(L"ProxyPassword", std::vector<BYTE>()), 0L); // empty: empty text
    ASSERT_EQ(machinePolicy.Create(HKEY_LOCAL_MACHINE, kPolicy + L"\\ProxySettings"), 0L);
    ASSERT_EQ(machinePolicy.SetDword(L"UseProxy", 0), 0L);
    RegKey machineService;
    ASSERT_EQ(machineService.Create(HKEY_LOCAL_MACHINE, kPolicy + L"\\ServiceSettings"), 0L);
    ASSERT_EQ(machineService.SetString(L"ServiceAddress", L"https://machine-policy"), 0L);

    const CWebServiceProfile without = Load(false);
    ExpectSame(without, Filled("user"));

    const CWebServiceProfile with = Load(true);
    EXPECT_EQ(with.GetServiceAddress(), L"https://machine-policy"); // machine > user policy > user
    EXPECT_EQ(with.GetPassword(), "policy-secret");                 // user policy > user
    EXPECT_EQ(with.GetProxyPassword(), "");                         // user policy's empty value
    EXPECT_EQ(with.GetUseProxy(), 0);                               // machine policy's 0 wins over 1
    EXPECT_EQ(with.GetUserName(), L"user-user");                    // no policy: the user's own
    EXPECT_EQ(with.GetClientCertificatePIN(), "pin-secret-user");
    EXPECT_EQ(with.GetSynchronizeWithService(), 1);

    // Only the address in a policy key changes only the address.
    CWebServiceProfile p;
    EXPECT_TRUE(CUtils::ReadWebServiceSettingsKey(HKEY_LOCAL_MACHINE, kPolicy, p) );
    EXPECT_FALSE(CUtils::ReadWebServiceSettingsKey(HKEY_LOCAL_MACHINE, kPolicy + L"\\Nothing", p));
    // Storing never writes a policy key.
    CUtils::StoreWebServiceSettings(Filled("again"));
    std::wstring address;
    ASSERT_EQ(machineService.QueryString(L"ServiceAddress", address), 0L);
    EXPECT_EQ(address, L"https://machine-policy");
}

TEST_F(Settings, AProtectedValueThatDoesNotOpenIsSkipped)
{
    CUtils::StoreWebServiceSettings(Filled("x"));
    RegKey service;
    ASSERT_EQ(service.Open(HKEY_CURRENT_USER, kUser + L"\\ServiceSettings", KEY_READ | KEY_WRITE), 0L);
    ASSERT_EQ(service.SetBinary(L"Password", std::vector<BYTE>(40, 0x55)), 0L);
    const CWebServiceProfile loaded = Load(false);
    EXPECT_EQ(loaded.GetPassword(), "");
    EXPECT_EQ(loaded.GetProxyPassword(), "proxy-secret-x");
    EXPECT_EQ(loaded.GetUserName(), L"user-x");
}

TEST_F(Settings, AFailedStoreLeavesTheOldSettingsWhole)
{
    CUtils::StoreWebServiceSettings(Filled("old"));
    const auto before = velmora::test::Snapshot(HKEY_CURRENT_USER, kUser);
    ASSERT_FALSE(before.empty());

    // A write that fails midway (after the old key was removed and several values written).
    for (const std::wstring failing : {L"ServiceAddress", L"ProxyPassword", L"SynchronizeWithService"}) {
        detail::SetWebServiceSettingsWriteHook(
            [&](const std::wstring& name) -> LONG { return name == failing ? ERROR_DISK_FULL : 0; });
        EXPECT_THROW(CUtils::StoreWebServiceSettings(Filled("new")), CException);
        EXPECT_EQ(velmora::test::Snapshot(HKEY_CURRENT_USER, kUser), before) << velmora::win::WideToUtf8(failing);
    }
    detail::SetWebServiceSettingsWriteHook({});

    // A hive that cannot be written.
    velmora::registry::SetHiveReadOnly(Hive::CurrentUser, true);
    EXPECT_THROW(CUtils::StoreWebServiceSettings(Filled("new")), CException);
    velmora::registry::SetHiveReadOnly(Hive::CurrentUser, false);
    EXPECT_EQ(velmora::test::Snapshot(HKEY_CURRENT_USER, kUser), before);
    ExpectSame(Load(false), Filled("old"));
}

// ---- History ----------------------------------------------------------------------------------

class History : public Settings {
protected:
    static std::list<std::wstring> Get(const std::wstring& list)
    {
        std::list<std::wstring> items{L"junk"};
        EXPECT_GE(CUtils::GetHistory(list, items), 0);
        return items;
    }
    static void PutDated(const std::wstring& list, const std::wstring& item, const std::wstring& date)
    {
        RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kHistory + list + L"\\" + item), 0L);
        if (!date.empty()) {
            ASSERT_EQ(key.SetString(L"Date", date), 0L);
        }
    }
};

TEST_F(History, NewestFirstTrimmedAtTheMaximum)
{
    for (int i = 1; i <= 8; ++i)
        ASSERT_TRUE(CUtils::AddToHistory(L"TypedEmails", L"user" + std::to_wstring(i) + L"@x", 7));
    EXPECT_EQ(Get(L"TypedEmails"), (std::list<std::wstring>{L"user8@x", L"user7@x", L"user6@x", L"user5@x",
                                                            L"user4@x", L"user3@x", L"user2@x"}));
    // Adding an item that is there moves it to the front.
    ASSERT_TRUE(CUtils::AddToHistory(L"TypedEmails", L"user3@x", 7));
    EXPECT_EQ(Get(L"TypedEmails").front(), L"user3@x");
    EXPECT_EQ(Get(L"TypedEmails").size(), 7u);
    // No maximum: nothing is trimmed.
    ASSERT_TRUE(CUtils::AddToHistory(L"TypedEmails", L"user9@x", 0));
    EXPECT_EQ(Get(L"TypedEmails").size(), 8u);
}

TEST_F(History, ItemsWithEqualDatesAreAllKept)
{
    const std::wstring same = L"2020.05.06 07:08:09";
    PutDated(L"ProxyUrls", L"a", same);
    PutDated(L"ProxyUrls", L"b", same);
    PutDated(L"ProxyUrls", L"c", same);
    PutDated(L"ProxyUrls", L"older", L"2019.01.01 00:00:00");
    PutDated(L"ProxyUrls", L"undated", L"");
    std::list<std::wstring> items;
    EXPECT_EQ(CUtils::GetHistory(L"ProxyUrls", items), 4);
    EXPECT_EQ(items, (std::list<std::wstring>{L"a", L"b", L"c", L"older"}));

    // Seven items of one (future) date and one new item: the item just added is kept (listed
    // last, by its date), one of the equal-dated ones goes, none is lost beyond the maximum.
    for (int i = 0; i < 7; ++i)
        PutDated(L"CaWsdlUrls", L"same" + std::to_wstring(i), L"2999.01.01 00:00:00");
    ASSERT_TRUE(CUtils::AddToHistory(L"CaWsdlUrls", L"new", 7));
    items = Get(L"CaWsdlUrls");
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items.back(), L"new");
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](auto& s) { return s.rfind(L"same", 0) == 0; }), 6);
}

TEST_F(History, BackslashesStayInTheItemAndMakeNoNestedKeys)
{
    for (const std::wstring item : {L"ca-host\\Issuing CA 1", L"100%5C", L"\\\\server\\share", L"50%"})
        ASSERT_TRUE(CUtils::AddToHistory(L"PKIRequestCAAddreses", item, 7)) << velmora::win::WideToUtf8(item);
    EXPECT_EQ(Get(L"PKIRequestCAAddreses"),
              (std::list<std::wstring>{L"50%", L"\\\\server\\share", L"100%5C", L"ca-host\\Issuing CA 1"}));
    // Every item is one key directly below the list.
    RegKey list;
    ASSERT_EQ(list.Open(HKEY_CURRENT_USER, kHistory + L"PKIRequestCAAddreses"), 0L);
    std::list<std::wstring> names;
    CUtils::EnumSubKeys(list.Get(), names);
    EXPECT_EQ(names.size(), 4u);
    for (const auto& name : names) {
        RegKey item;
        ASSERT_EQ(item.Open(list.Get(), name), 0L);
        std::vector<std::wstring> below;
        ASSERT_EQ(item.EnumSubKeys(below), 0L);
        EXPECT_TRUE(below.empty()) << velmora::win::WideToUtf8(name);
    }
}

TEST_F(History, RefusalsAndMissingLists)
{
    EXPECT_FALSE(CUtils::AddToHistory(L"TypedEmails", L"", 7));
    EXPECT_FALSE(CUtils::AddToHistory(L"TypedEmails", std::wstring(L"a\0b", 3), 7));
    EXPECT_FALSE(CUtils::AddToHistory(L"TypedEmails", std::wstring(256, L'x'), 7));
    EXPECT_FALSE(CUtils::AddToHistory(L"Typed\\Emails", L"x", 7));
    std::list<std::wstring> items;
    EXPECT_EQ(CUtils::GetHistory(L"Nowhere", items), -1);

    // Without the suite's root key nothing is created.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, kRoot.c_str()), 0L);
    EXPECT_FALSE(CUtils::AddToHistory(L"TypedEmails", L"a@x", 7));
    EXPECT_FALSE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kRoot));
}

TEST_F(History, DeleteKeyTreeAndEnumSubKeys)
{
    RegKey parent;
    ASSERT_EQ(parent.Create(HKEY_CURRENT_USER, kRoot + L"\\T"), 0L);
    RegKey deep;
    ASSERT_EQ(deep.Create(parent.Get(), L"b\\c\\d"), 0L);
    ASSERT_EQ(deep.Create(parent.Get(), L"a"), 0L);
    std::list<std::wstring> names{L"junk"};
    CUtils::EnumSubKeys(parent.Get(), names);
    EXPECT_EQ(names, (std::list<std::wstring>{L"a", L"b"}));
    CUtils::DeleteKeyTree(parent.Get(), L"b");
    CUtils::EnumSubKeys(parent.Get(), names);
    EXPECT_EQ(names, (std::list<std::wstring>{L"a"}));

    for (const std::wstring name : {L"", L"missing"}) {
        try {
            CUtils::DeleteKeyTree(parent.Get(), name);
            ADD_FAILURE() << "no failure for '" << velmora::win::WideToUtf8(name) << "'";
        } catch (const CException& e) {
            ASSERT_GE(e.GetInfos().size(), 2u);
            EXPECT_EQ(e.GetInfos()[0].m_strCode, L"120");
            EXPECT_EQ(GetOriginalErrorCode(e), name.empty() ? 87 : 2);
        }
    }
    EXPECT_TRUE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kRoot + L"\\T\\a")) << "an empty name deletes nothing";
}

class CMemoryDictionaryStore : public COidsDictionaryStore {
public:
    void Load() override {}
    void Close() override {}
    void Save() override {}
};

TEST(DefaultDictionary, SixSignUsageEntries)
{
    CMemoryDictionaryStore store;
    CUtils::FillDefaultDictionary(store);
    ASSERT_EQ(store.GetCount(), 1u);
    CTaviDictionary d;
    store.GetDictionary(0, d);
    EXPECT_EQ(d.GetType(), SIGN_USAGE);
    EXPECT_EQ(d.size(), 6u);
    EXPECT_EQ(d.at("1.2.643.100.1"), L"OGRN");
    EXPECT_EQ(d.at("1.2.840.113549.1.9.1"), L"E-mail address");

    // Without the error-text catalogue all six texts are the same fallback: one entry.
    const std::wstring saved = GetErrorResourceFolder();
    velmora::test::TempDir empty;
    SetErrorResourceFolder(velmora::win::Utf8ToWide(empty.path().string()));
    CUtils::FillDefaultDictionary(store);
    SetErrorResourceFolder(saved);
    store.GetDictionary(1, d);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.begin()->first, Tavi::ToAnsi(kNoResourceText));
}

} // namespace
