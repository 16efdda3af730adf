// ctest-labels: unit
// CryptoProviders and CryptoProvider: the supported and the system providers, items by index
// and by name, features, containers, and the dialogs they open.
#include "comlib/CryptoProvider.h"
#include "comlib/CryptoProviders.h"
#include "comlib/ProviderDialogs.h"
#include "comlib_client.h"
#include "platform/capi/cryptprov.h"
#include "platform/registry/regkey.h"

#include <gtest/gtest.h>

using comlib_test::Create;
using comlib_test::TakeErrorInfo;
using comlib_test::Text;

namespace {

const std::wstring kForeign = L"Foreign Test Provider";

std::vector<std::wstring> Names(ICryptoProviders* providers)
{
    std::vector<std::wstring> names;
    LONG count = 0;
    EXPECT_EQ(providers->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        CComPtr<ICryptoProvider> item;
        EXPECT_EQ(providers->get_Item(i, &item), S_OK);
        CComBSTR name;
        item->get_Name(&name);
        names.push_back(Text(name));
    }
    return names;
}

bool Has(const std::vector<std::wstring>& names, const std::wstring& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

class ProvidersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        comlib_test::RegisterProviders();
        // A provider the known-provider table does not name.
        velmora::registry::RegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, std::wstring(Tavi::Crypto::kProvidersKeyPath) + L"\\" + kForeign), 0);
        ASSERT_EQ(key.SetDword(L"Type", 1), 0);
    }
};

class RecordingDialogs : public IProviderDialogs {
public:
    void ShowProviderSheet(const Tavi::Crypto::CProvInfo& provider) override { shown.push_back(provider); }
    void ShowProvidersDialog() override { ++providersDialogs; }
    void ConnectRemovableKeyCarrier() override { ++wizards; }

    std::vector<Tavi::Crypto::CProvInfo> shown;
    int providersDialogs = 0;
    int wizards = 0;
};

} // namespace

TEST_F(ProvidersTest, SupportedAndSystemListsDifferByTheKnownTable)
{
    CComPtr<ICryptoProviders> supported = Create<ICryptoProviders>(CLSID_CryptoProviders);
    const std::vector<std::wstring> created = Names(supported);
    EXPECT_TRUE(Has(created, Tavi::Crypto::kOwnGost2012_256ProviderName));
    EXPECT_FALSE(Has(created, kForeign));

    CComPtr<ICryptoProviders> system;
    ASSERT_EQ(supported->get_SystemProviders(&system), S_OK);
    EXPECT_TRUE(Has(Names(system), kForeign));
    CComPtr<ICryptoProviders> again;
    ASSERT_EQ(system->get_SupportedProviders(&again), S_OK);
    EXPECT_EQ(Names(again), created);
    EXPECT_NE(again.p, supported.p); // a new collection each time
}

TEST_F(ProvidersTest, ItemsByIndexAndByName)
{
    CComPtr<ICryptoProviders> providers = Create<ICryptoProviders>(CLSID_CryptoProviders);
    LONG count = 0;
    ASSERT_EQ(providers->get_Count(&count), S_OK);
    ASSERT_GT(count, 0);

    CComPtr<ICryptoProvider> first, second, last;
    ASSERT_EQ(providers->get_Item(0, &first), S_OK);
    ASSERT_EQ(providers->get_Item(0, &second), S_OK);
    EXPECT_NE(first.p, second.p); // a new object per call
    ASSERT_EQ(providers->get_Item(count - 1, &last), S_OK);
    for (LONG bad : {LONG(-1), count}) {
        CComPtr<ICryptoProvider> none;
        EXPECT_EQ(providers->get_Item(bad, &none), E_INVALIDARG);
        EXPECT_EQ(TakeErrorInfo().description, L"Invalid index (0x80070057)");
    }
    EXPECT_EQ(providers->get_Item(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(TakeErrorInfo().description, L"Invalid argument (0x80070057)");

    CComBSTR name;
    first->get_Name(&name);
    CComVariant found;
    ASSERT_EQ(providers->get_Provider(name, &found), S_OK);
    ASSERT_EQ(found.vt, VT_DISPATCH);
    ASSERT_NE(found.pdispVal, nullptr);

    // Other letter case, an empty name and an unknown name give Nothing; a null name is refused.
    std::wstring upper = Text(name);
    for (auto& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    for (const std::wstring& other : {upper, std::wstring(), kForeign}) {
        CComVariant nothing;
        ASSERT_EQ(providers->get_Provider(CComBSTR(other.c_str()), &nothing), S_OK);
        EXPECT_EQ(nothing.vt, VT_DISPATCH);
        EXPECT_EQ(nothing.pdispVal, nullptr);
    }
    CComVariant refused;
    EXPECT_EQ(providers->get_Provider(nullptr, &refused), E_INVALIDARG);
}

TEST_F(ProvidersTest, AClientMadeProviderIsEmpty)
{
    CComPtr<ICryptoProvider> provider = Create<ICryptoProvider>(CLSID_CryptoProvider);
    CComBSTR name;
    ASSERT_EQ(provider->get_Name(&name), S_OK);
    EXPECT_EQ(Text(name), L"");
    LONG features = -1;
    ASSERT_EQ(provider->get_Features(&features), S_OK);
    EXPECT_EQ(features, 0);
    EXPECT_EQ(provider->DeleteContainer(CComBSTR(L"c")), E_INVALIDARG);
    const comlib_test::ErrorInfo error = TakeErrorInfo();
    EXPECT_EQ(error.description, L"Incorrect object state (0x80070057)");
    EXPECT_EQ(error.guid, IID_ICryptoProvider);
    EXPECT_EQ(provider->DeleteContainer(nullptr), E_INVALIDARG);
    EXPECT_EQ(provider->get_Name(nullptr), E_INVALIDARG);
    CComVariant containers;
    ASSERT_EQ(provider->get_Containers(CSP_FLAGS{}, &containers), S_OK);
    EXPECT_EQ(containers.vt, VT_ARRAY | VT_VARIANT);
    LONG upper = 0;
    SafeArrayGetUBound(containers.parray, 1, &upper);
    EXPECT_EQ(upper, -1); // empty
}

TEST_F(ProvidersTest, FeaturesComeFromTheDescription)
{
    CComPtr<ICryptoProvider> provider = Create<ICryptoProvider>(CLSID_CryptoProvider);
    CComPtr<CCryptoProvider> impl = velmora::com::ImplementationOf<CCryptoProvider>(provider);
    ASSERT_TRUE(impl);
    Tavi::Crypto::CProvInfo info(75, L"Some Provider");
    info.m_dwKeySpec = 3 | 4; // bits beyond the two key kinds are not features
    info.m_bExportableKeys = true;
    info.m_bConnectRemovableKeyCarrier = true;
    impl->SetProvInfo(info);
    LONG features = 0;
    ASSERT_EQ(provider->get_Features(&features), S_OK);
    EXPECT_EQ(features, 51);
    info.m_bExportableKeys = false;
    info.m_dwKeySpec = 2;
    impl->SetProvInfo(info);
    ASSERT_EQ(provider->get_Features(&features), S_OK);
    EXPECT_EQ(features, 34);
}

TEST_F(ProvidersTest, DisplayShowsTheInstalledDescriptionElseItsOwn)
{
    CComPtr<ICryptoProvider> provider = Create<ICryptoProvider>(CLSID_CryptoProvider);
    EXPECT_EQ(provider->Display(), E_NOTIMPL); // no dialog layer yet

    auto dialogs = std::make_shared<RecordingDialogs>();
    SetProviderDialogs(dialogs);
    CComPtr<CCryptoProvider> impl = velmora::com::ImplementationOf<CCryptoProvider>(provider);
    impl->SetProvInfo(Tavi::Crypto::CProvInfo(80, L"Uninstalled Provider"));
    ASSERT_EQ(provider->Display(), S_OK);
    impl->SetProvInfo(Tavi::Crypto::CProvInfo(80, Tavi::Crypto::kOwnGost2012_256ProviderName));
    ASSERT_EQ(provider->Display(), S_OK);
    ASSERT_EQ(dialogs->shown.size(), 2u);
    EXPECT_EQ(dialogs->shown[0].m_strName, L"Uninstalled Provider");
    EXPECT_EQ(dialogs->shown[1].m_strName, Tavi::Crypto::kOwnGost2012_256ProviderName);
    EXPECT_FALSE(dialogs->shown[1].m_HashAlgs.empty()); // read with its algorithms

    CComPtr<ICryptoProviders> providers = Create<ICryptoProviders>(CLSID_CryptoProviders);
    EXPECT_EQ(providers->Display(), S_OK);
    EXPECT_EQ(providers->ConnectRemovableKeyCarrierWizard(), S_OK);
    EXPECT_EQ(dialogs->providersDialogs, 1);
    EXPECT_EQ(dialogs->wizards, 1);
    SetProviderDialogs(nullptr);
}

TEST_F(ProvidersTest, KeyContainersAreListedAndDeleted)
{
    const std::wstring name = Tavi::Crypto::kOwnGost2012_256ProviderName;
    HCRYPTPROV context = 0;
    ASSERT_TRUE(CryptAcquireContextW(&context, L"box-1", name.c_str(), PROV_GOST_2012_256, CRYPT_NEWKEYSET));
    CryptReleaseContext(context, 0);

    CComPtr<ICryptoProviders> providers = Create<ICryptoProviders>(CLSID_CryptoProviders);
    CComVariant found;
    ASSERT_EQ(providers->get_Provider(CComBSTR(name.c_str()), &found), S_OK);
    CComQIPtr<ICryptoProvider> provider(found.pdispVal);
    ASSERT_TRUE(provider);

    auto list = [&](CSP_FLAGS flags) {
        std::vector<std::wstring> names;
        CComVariant containers;
        EXPECT_EQ(provider->get_Containers(flags, &containers), S_OK);
        LONG upper = -1;
        SafeArrayGetUBound(containers.parray, 1, &upper);
        for (LONG i = 0; i <= upper; ++i) {
            CComVariant item;
            SafeArrayGetElement(containers.parray, &i, &item);
            names.push_back(Text(item.bstrVal));
        }
        return names;
    };
    const std::vector<std::wstring> names = list(CSP_FLAGS{});
    EXPECT_TRUE(Has(names, L"box-1"));
    EXPECT_EQ(list(CSP_FLAG_UNIQUE_NAME).size(), names.size()); // same order, unique names

    EXPECT_EQ(provider->DeleteContainer(CComBSTR(L"box-1")), S_OK);
    HCRYPTPROV gone = 0;
    EXPECT_FALSE(CryptAcquireContextW(&gone, L"box-1", name.c_str(), PROV_GOST_2012_256, 0));
    EXPECT_EQ(provider->DeleteContainer(CComBSTR(L"box-1")), E_FAIL); // the engine's failure
}
