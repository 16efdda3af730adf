// ctest-labels: unit
// The COM module: registration records of its classes, its lock count, the start on first use,
// the method frame's error reporting, and the unload work that runs once.
#include "comlib/CertificateToolTipInfo.h"
#include "comlib/QuorCryptoModule.h"
#include "comlib_client.h"
#include "platform/registry/regkey.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using velmora::registry::KeyExists;

namespace {

bool ClassesKey(const std::wstring& path)
{
    return KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\" + path);
}

std::wstring ClassesValue(const std::wstring& path, const std::wstring& name = L"")
{
    velmora::registry::RegKey key;
    std::wstring value;
    if (key.Open(HKEY_CURRENT_USER, L"Software\\Classes\\" + path) != 0 || key.QueryString(name, value) != 0)
        return L"<missing>";
    return value;
}

} // namespace

TEST(QuorCryptoModule, RegistersAndUnregistersItsClasses)
{
    comlib_test::RegisterProviders();
    ASSERT_EQ(DllRegisterServer(), S_OK);
    const std::wstring hashed = L"CLSID\\{3081C592-66E6-48BC-82B3-3FA91A32D5E9}";
    EXPECT_EQ(ClassesValue(L"QuorCrypto.HashedData.1"), L"HashedData Class");
    EXPECT_EQ(ClassesValue(L"QuorCrypto.HashedData\\CurVer"), L"QuorCrypto.HashedData.1");
    EXPECT_EQ(ClassesValue(hashed + L"\\InprocServer32"), CQuorCryptoModule::Instance().ModulePath());
    EXPECT_EQ(ClassesValue(hashed, L"AppID"), L"{47BB3990-64A0-47EA-A5FB-2D78F2E96B58}");
    EXPECT_EQ(ClassesValue(hashed + L"\\TypeLib"), L"{C1753959-91DC-48D0-8C24-4065F65E60C8}");
    EXPECT_EQ(ClassesValue(L"AppID\\{47BB3990-64A0-47EA-A5FB-2D78F2E96B58}"), L"QuorCrypto");
    EXPECT_EQ(ClassesValue(L"AppID\\libQuorCrypto.so", L"AppID"), L"{47BB3990-64A0-47EA-A5FB-2D78F2E96B58}");
    EXPECT_EQ(ClassesValue(L"TypeLib\\{C1753959-91DC-48D0-8C24-4065F65E60C8}\\1.0"), L"QuorCrypto 1.0 Type Library");
    // CryptoProviders is safe for scripting, CryptoProvider is not.
    const std::wstring safe = L"\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}";
    EXPECT_TRUE(ClassesKey(L"CLSID\\{F77AD444-205E-4DF6-B5F7-C533F60E0BEC}" + safe));
    EXPECT_FALSE(ClassesKey(L"CLSID\\{8E3DAA0C-6A48-4AE9-BAB6-E7569083695F}" + safe));

    ASSERT_EQ(DllUnregisterServer(), S_OK);
    for (const wchar_t* name : {L"CryptoProvider", L"CryptoProviders", L"HashedData"}) {
        EXPECT_FALSE(ClassesKey(std::wstring(L"QuorCrypto.") + name));
        EXPECT_FALSE(ClassesKey(std::wstring(L"QuorCrypto.") + name + L".1"));
    }
    EXPECT_FALSE(ClassesKey(hashed));
    EXPECT_FALSE(ClassesKey(L"AppID\\{47BB3990-64A0-47EA-A5FB-2D78F2E96B58}"));
    EXPECT_TRUE(ClassesKey(L"CLSID"));
    EXPECT_TRUE(ClassesKey(L"AppID"));
}

TEST(QuorCryptoModule, ObjectsHoldTheModuleAndTheStartHasRun)
{
    comlib_test::RegisterProviders();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    {
        CComPtr<IHashedData> hashed = comlib_test::Create<IHashedData>(CLSID_HashedData);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        CComPtr<IClassFactory> factory;
        ASSERT_EQ(DllGetClassObject(CLSID_HashedData, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        CComPtr<IClassFactory> nothing;
        EXPECT_EQ(DllGetClassObject(CLSID_Profile, IID_IClassFactory, reinterpret_cast<void**>(&nothing)),
                  CLASS_E_CLASSNOTAVAILABLE);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    const auto& names = CQuorCryptoModule::Instance().CATypeNames();
    ASSERT_EQ(names.size(), 3u);
    const CQuorCryptoModule& module = CQuorCryptoModule::Instance();
    EXPECT_EQ(module.LoadString(names.at(CA_TYPE_CMS)), L"Microsoft CA");
    EXPECT_EQ(module.LoadString(names.at(CA_TYPE_CRYPTO_PRO)), L"CryptoPro CA");
    EXPECT_EQ(module.LoadString(names.at(CA_TYPE_WEB_SERVICE)), L"A web service");
}

TEST(QuorCryptoModule, AFailingMethodTracesLogsAndLeavesErrorInformation)
{
    comlib_test::RegisterProviders();
    CComPtr<ICryptoProvider> provider = comlib_test::Create<ICryptoProvider>(CLSID_CryptoProvider);
    velmora::test::LogCapture log("Ormel.QuorCrypto");
    EXPECT_EQ(provider->get_Name(nullptr), E_INVALIDARG);
    const std::vector<std::string> messages = log.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "[in] CCryptoProvider::get_Name()");
    EXPECT_EQ(messages[1], "[out] CCryptoProvider::get_Name()");
    EXPECT_NE(messages[2].find("Invalid argument"), std::string::npos);
    const comlib_test::ErrorInfo error = comlib_test::TakeErrorInfo();
    EXPECT_EQ(error.guid, IID_ICryptoProvider);
    EXPECT_EQ(error.description, L"Invalid argument (0x80070057)");
}

TEST(QuorCryptoModule, UnloadWorkRunsOnceAndNeverWhenAThreadEnds)
{
    std::atomic<int> runs{0};
    CQuorCryptoModule::Instance().AtUnload([&] { ++runs; });
    std::thread([] {
        CComPtr<IHashedData> hashed = comlib_test::Create<IHashedData>(CLSID_HashedData);
    }).join();
    EXPECT_EQ(runs.load(), 0);
    CQuorCryptoModule::Instance().Unload();
    CQuorCryptoModule::Instance().Unload();
    EXPECT_EQ(runs.load(), 1);
}

TEST(QuorCryptoModule, ToolTipInfoIsCopiedWhole)
{
    CCertificateToolTipInfo fresh;
    EXPECT_EQ(fresh.m_ObjectType, 1);
    EXPECT_EQ(fresh.m_nNumber, -1);
    CCertificateToolTipInfo info(3);
    for (size_t i = 0; i < CCertificateToolTipInfo::kTextParts; ++i)
        info.m_Texts[i] = L"part " + std::to_wstring(i);
    info.m_nNumber = 42;
    CCertificateToolTipInfo copy(info);
    EXPECT_EQ(copy.m_ObjectType, 3);
    EXPECT_EQ(copy.m_Texts, info.m_Texts);
    EXPECT_EQ(copy.m_nNumber, 42);
    fresh = info;
    EXPECT_EQ(fresh.m_Texts[6], L"part 6");
    EXPECT_EQ(fresh.m_nNumber, 42);
}
