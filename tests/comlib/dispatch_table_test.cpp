// ctest-labels: unit
// Every class of the module's object map serves exactly the DISPIDs its interface declares:
// created as a client creates it, its type information and its names are compared with the
// declared table (gaps included).
#include "comlib/QuorCryptoModule.h"
#include "comlib_client.h"
#include "platform/win/unicode.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

namespace {

enum Kind { M = INVOKE_FUNC, G = INVOKE_PROPERTYGET, P = INVOKE_PROPERTYPUT };
using Member = std::tuple<std::wstring, DISPID, int>;

// The declared members of each class's default interface, by the class's ProgID name.
const std::map<std::wstring, std::set<Member>> kDeclared = {
    {L"CryptoProvider",
     {{L"Display", 1, M}, {L"DeleteContainer", 2, M}, {L"Name", 3, G}, {L"Features", 4, G}, {L"Containers", 5, G}}},
    {L"CryptoProviders",
     {{L"Count", 1, G},
      {L"Item", 2, G},
      {L"Provider", 3, G},
      {L"Display", 4, M},
      {L"ConnectRemovableKeyCarrierWizard", 5, M},
      {L"SystemProviders", 6, G},
      {L"SupportedProviders", 7, G}}},
    {L"HashedData",
     {{L"Algorithm", 1, G},
      {L"Algorithm", 1, P},
      {L"ProviderName", 2, G},
      {L"ProviderName", 2, P},
      {L"Hash", 3, M},
      {L"HashFile", 4, M},
      {L"Value", 5, G}}},
};

} // namespace

TEST(DispatchTables, EveryRegisteredClassServesItsDeclaredDispids)
{
    comlib_test::RegisterProviders();
    const auto& classes = CQuorCryptoModule::Instance().Classes();
    ASSERT_FALSE(classes.empty());
    for (const velmora::com::ClassEntry& entry : classes) {
        const std::wstring name = entry.names.back();
        SCOPED_TRACE(velmora::win::WideToUtf8(name));
        auto declared = kDeclared.find(name);
        ASSERT_NE(declared, kDeclared.end()) << "a class without a declared table in this test";

        CComPtr<IDispatch> object = comlib_test::Create<IDispatch>(entry.clsid);
        ASSERT_TRUE(object);
        CComPtr<IUnknown> viaDefault;
        EXPECT_EQ(object->QueryInterface(entry.defaultInterface, reinterpret_cast<void**>(&viaDefault)), S_OK);

        CComPtr<ITypeInfo> info;
        ASSERT_EQ(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->guid, entry.defaultInterface);
        std::set<Member> served;
        for (UINT i = 0; i < attr->cFuncs; ++i) {
            FUNCDESC* desc = nullptr;
            ASSERT_EQ(info->GetFuncDesc(i, &desc), S_OK);
            CComBSTR memberName;
            info->GetDocumentation(desc->memid, &memberName, nullptr, nullptr, nullptr);
            served.emplace(comlib_test::Text(memberName), desc->memid, static_cast<int>(desc->invkind));
            info->ReleaseFuncDesc(desc);
        }
        info->ReleaseTypeAttr(attr);
        EXPECT_EQ(served, declared->second);

        // By-name lookup gives the same ids.
        for (const Member& member : declared->second) {
            DISPID id = DISPID_UNKNOWN;
            EXPECT_EQ(velmora::com::GetIDOfName(object, std::get<0>(member).c_str(), &id), S_OK);
            EXPECT_EQ(id, std::get<1>(member));
        }
        // The object map's table is the object's.
        ASSERT_NE(entry.dispatch, nullptr);
        EXPECT_EQ(entry.dispatch->Iid(), entry.defaultInterface);
    }
}

TEST(DispatchTables, ClassIdsAndProgIdsAreThoseOfTheTypeLibrary)
{
    const std::map<std::wstring, std::wstring> kClassIds = {
        {L"CryptoProvider", L"{8E3DAA0C-6A48-4AE9-BAB6-E7569083695F}"},
        {L"CryptoProviders", L"{F77AD444-205E-4DF6-B5F7-C533F60E0BEC}"},
        {L"HashedData", L"{3081C592-66E6-48BC-82B3-3FA91A32D5E9}"},
    };
    const std::map<std::wstring, std::wstring> kInterfaceIds = {
        {L"CryptoProvider", L"{D6D6A8C4-2E5E-41DD-9432-361926D46B24}"},
        {L"CryptoProviders", L"{32F50510-2813-4974-B0B2-98B2F2FCF327}"},
        {L"HashedData", L"{6012CF8A-6AEB-43F7-80BE-B072615496A5}"},
    };
    for (const velmora::com::ClassEntry& entry : CQuorCryptoModule::Instance().Classes()) {
        const std::wstring name = entry.names.back();
        EXPECT_EQ(velmora::win::GuidToString(entry.clsid), kClassIds.at(name));
        EXPECT_EQ(velmora::win::GuidToString(entry.defaultInterface), kInterfaceIds.at(name));
        for (const std::wstring& progId : {L"QuorCrypto." + name, L"QuorCrypto." + name + L".1"}) {
            CLSID found{};
            EXPECT_EQ(CLSIDFromProgID(progId.c_str(), &found), S_OK);
            EXPECT_EQ(found, entry.clsid);
        }
    }
}
