// ctest-labels: unit
// A module's object map: class objects, the lock count, creation by CLSID and ProgID, the
// registration records and their removal, and classes served by another module found through
// the registry.
#include "platform/com/com.h"
#include "platform/registry/regkey.h"
#include "platform/win/guid.h"
#include "platform/win/unicode.h"
#include "support/temp_hive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace velmora::com;
using velmora::registry::KeyExists;
using velmora::registry::RegKey;
using velmora::win::GuidToString;

namespace {

// {0F1E2D3C-4B5A-4968-8776-a5b4c3d2e1f0}
inline constexpr IID IID_ITicket{0x0F1E2D3C, 0x4B5A, 0x4968, {0x87, 0x76, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
struct ITicket : IDispatch {
    VELMORA_COM_INTERFACE(ITicket, IDispatch, IID_ITicket)
    VELMORA_DISPATCH_TABLE(ITicket)
    virtual HRESULT get_Number(LONG* pVal) = 0;
};
VELMORA_DISPATCH_TABLE_DEFINE(ITicket, L"ITicket", DispGet<&ITicket::get_Number>(1, L"Number"))

// {9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D}
inline constexpr CLSID CLSID_Ticket{0x9A8B7C6D, 0x5E4F, 0x4A3B, {0x8C, 0x2D, 0x1E, 0x0F, 0x9A, 0x8B, 0x7C, 0x6D}};
// {4D5E6F70-8192-4A3B-9C4D-5E6F70819203}
inline constexpr GUID LIBID_Test{0x4D5E6F70, 0x8192, 0x4A3B, {0x9C, 0x4D, 0x5E, 0x6F, 0x70, 0x81, 0x92, 0x03}};
// {7C8D9EAF-0B1C-4D2E-8F30-415263748596}
inline constexpr GUID APPID_Test{0x7C8D9EAF, 0x0B1C, 0x4D2E, {0x8F, 0x30, 0x41, 0x52, 0x63, 0x74, 0x85, 0x96}};
// {11223344-5566-4778-899A-ABBCCDDEEFF0}: registered nowhere
inline constexpr CLSID CLSID_Nowhere{0x11223344, 0x5566, 0x4778, {0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0}};

class CTicket : public CComObjectImpl<IDispatchImpl<ITicket>> {
public:
    using DefaultInterface = ITicket;
    HRESULT get_Number(LONG* pVal) override
    {
        *pVal = 17;
        return S_OK;
    }
};

const std::wstring kModulePath = L"/opt/test/libTicket.so";

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        velmora::test::ClearHives();
        // Two names: the first block's ProgIDs stay as further names of the class.
        module.AddClass(MakeClassEntry<CTicket>(module, CLSID_Ticket, {L"Pass", L"Ticket"}, true));
    }
    void TearDown() override { module.RevokeClassObjects(); }

    std::wstring Default(const std::wstring& path)
    {
        RegKey key;
        std::wstring value;
        if (key.Open(HKEY_CURRENT_USER, L"Software\\Classes\\" + path) != 0 || key.QueryString(L"", value) != 0)
            return L"<missing>";
        return value;
    }
    std::wstring Value(const std::wstring& path, const std::wstring& name)
    {
        RegKey key;
        std::wstring value;
        if (key.Open(HKEY_CURRENT_USER, L"Software\\Classes\\" + path) != 0 || key.QueryString(name, value) != 0)
            return L"<missing>";
        return value;
    }
    bool Exists(const std::wstring& path) { return KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\" + path); }

    CComModule module{CComModule::Identity{LIBID_Test, APPID_Test, L"Velmora", L"TicketModule", L"Test 1.0 Type Library"}};
};

} // namespace

TEST_F(ModuleTest, RegistrationWritesTheRecordsOfEveryNameAndRemovesThemAgain)
{
    const std::wstring clsid = L"CLSID\\" + GuidToString(CLSID_Ticket);
    ASSERT_EQ(module.RegisterServer(kModulePath), S_OK);

    EXPECT_EQ(Default(L"Velmora.Pass.1"), L"Pass Class");
    EXPECT_EQ(Default(L"Velmora.Pass.1\\CLSID"), GuidToString(CLSID_Ticket));
    EXPECT_EQ(Default(L"Velmora.Pass\\CurVer"), L"Velmora.Pass.1");
    EXPECT_EQ(Default(L"Velmora.Ticket"), L"Ticket Class");
    EXPECT_EQ(Default(L"Velmora.Ticket\\CLSID"), GuidToString(CLSID_Ticket));
    // The class key was written again by the last block.
    EXPECT_EQ(Default(clsid), L"Ticket Class");
    EXPECT_EQ(Value(clsid, L"AppID"), GuidToString(APPID_Test));
    EXPECT_EQ(Default(clsid + L"\\ProgID"), L"Velmora.Ticket.1");
    EXPECT_EQ(Default(clsid + L"\\VersionIndependentProgID"), L"Velmora.Ticket");
    EXPECT_TRUE(Exists(clsid + L"\\Programmable"));
    EXPECT_EQ(Default(clsid + L"\\InprocServer32"), kModulePath);
    EXPECT_EQ(Value(clsid + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(Default(clsid + L"\\TypeLib"), GuidToString(LIBID_Test));
    EXPECT_TRUE(Exists(clsid + L"\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"));
    EXPECT_EQ(Default(L"AppID\\" + GuidToString(APPID_Test)), L"TicketModule");
    EXPECT_EQ(Value(L"AppID\\libTicket.so", L"AppID"), GuidToString(APPID_Test));
    EXPECT_EQ(Default(L"TypeLib\\" + GuidToString(LIBID_Test) + L"\\1.0"), L"Test 1.0 Type Library");

    // Both names resolve, by the registry, to the class.
    for (const wchar_t* progId : {L"Velmora.Pass", L"Velmora.Pass.1", L"Velmora.Ticket", L"Velmora.Ticket.1"}) {
        CLSID found{};
        EXPECT_EQ(CLSIDFromProgID(progId, &found), S_OK) << progId;
        EXPECT_EQ(found, CLSID_Ticket);
    }

    // …and create it, through the class object of the loaded module.
    module.RegisterClassObjects();
    for (const wchar_t* progId : {L"Velmora.Pass", L"Velmora.Ticket"}) {
        CComPtr<ITicket> ticket;
        EXPECT_EQ(CreateInstance(progId, ticket), S_OK) << progId;
    }
    module.RevokeClassObjects();

    ASSERT_EQ(module.UnregisterServer(kModulePath), S_OK);
    for (const std::wstring& gone : {std::wstring(L"Velmora.Pass.1"), std::wstring(L"Velmora.Pass"),
                                     std::wstring(L"Velmora.Ticket.1"), std::wstring(L"Velmora.Ticket"), clsid,
                                     L"AppID\\" + GuidToString(APPID_Test), std::wstring(L"AppID\\libTicket.so"),
                                     L"TypeLib\\" + GuidToString(LIBID_Test)})
        EXPECT_FALSE(Exists(gone)) << velmora::win::WideToUtf8(gone);
    // The parents stay.
    EXPECT_TRUE(Exists(L"CLSID"));
    EXPECT_TRUE(Exists(L"AppID"));
    CLSID none{};
    EXPECT_EQ(CLSIDFromProgID(L"Velmora.Ticket", &none), CO_E_CLASSSTRING);
}

TEST_F(ModuleTest, ClassesOfALoadedModuleAreCreatedByEveryNameWithoutRegistration)
{
    module.RegisterClassObjects();
    EXPECT_TRUE(IsClassInstalled(L"Velmora.Pass"));
    EXPECT_TRUE(IsClassInstalled(L"Velmora.Ticket.1"));
    EXPECT_FALSE(IsClassInstalled(L"Velmora.Train"));
    for (const wchar_t* progId : {L"Velmora.Pass", L"Velmora.Ticket.1"}) {
        CComPtr<ITicket> ticket;
        ASSERT_EQ(CreateInstance(progId, ticket), S_OK) << progId;
        LONG number = 0;
        ticket->get_Number(&number);
        EXPECT_EQ(number, 17);
    }
    module.RevokeClassObjects();
    CComPtr<ITicket> gone;
    EXPECT_EQ(CreateInstance(L"Velmora.Ticket", gone), CO_E_CLASSSTRING);
}

TEST_F(ModuleTest, ObjectsAndServerLocksHoldTheModule)
{
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(module.GetClassObject(CLSID_Ticket, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(module.CanUnloadNow(), S_OK); // the cached class object holds nothing
    CComPtr<ITicket> ticket;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITicket, reinterpret_cast<void**>(&ticket)), S_OK);
    EXPECT_EQ(module.GetLockCount(), 1);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    factory->LockServer(TRUE);
    ticket.Release();
    EXPECT_EQ(module.GetLockCount(), 1);
    factory->LockServer(FALSE);
    EXPECT_EQ(module.CanUnloadNow(), S_OK);

    CComPtr<IUnknown> outer = MakeComObject<CTicket>()->GetUnknown();
    CComPtr<IUnknown> aggregated;
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&aggregated)),
              CLASS_E_NOAGGREGATION);
    CComPtr<IClassFactory> none;
    EXPECT_EQ(module.GetClassObject(CLSID_Nowhere, IID_IClassFactory, reinterpret_cast<void**>(&none)),
              CLASS_E_CLASSNOTAVAILABLE);
    CComPtr<IUnknown> nothing;
    EXPECT_EQ(CoCreateInstance(CLSID_Nowhere, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&nothing)),
              REGDB_E_CLASSNOTREG);
}

TEST_F(ModuleTest, AClassOfAnotherModuleIsLoadedFromItsRegistration)
{
    // libQuorCrypto.so, beside the test programs' folder, registered by hand as an in-process
    // server of its HashedData class; this program does not link it.
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    std::filesystem::path library = std::filesystem::path(self).parent_path().parent_path() / "lib" / "libQuorCrypto.so";
    ASSERT_TRUE(std::filesystem::exists(library)) << library;
    const std::wstring clsid = L"CLSID\\{3081C592-66E6-48BC-82B3-3FA91A32D5E9}";
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\Classes\\" + clsid + L"\\InprocServer32"), 0);
    ASSERT_EQ(key.SetString(L"", velmora::win::Utf8ToWide(library.string())), 0);
    RegKey progId;
    ASSERT_EQ(progId.Create(HKEY_CURRENT_USER, L"Software\\Classes\\QuorCrypto.HashedData\\CLSID"), 0);
    ASSERT_EQ(progId.SetString(L"", L"{3081C592-66E6-48BC-82B3-3FA91A32D5E9}"), 0);

    EXPECT_TRUE(IsClassInstalled(L"QuorCrypto.HashedData"));
    CComPtr<IDispatch> hashed;
    ASSERT_EQ(CreateInstance(L"QuorCrypto.HashedData", hashed), S_OK);
    DISPID id = 0;
    EXPECT_EQ(GetIDOfName(hashed, L"Algorithm", &id), S_OK);
    EXPECT_EQ(id, 1);
}
