// ctest-labels: unit
// Module loading, sharing, slots and tokens, against the scripted module of our own.
#include "pkcs11/Engine.h"
#include "pkcs11/Errors.h"
#include "pkcs11/Slot.h"
#include "pkcs11/Utils.h"
#include "platform/registry/policy.h"
#include "pkcs11_fixtures.h"
#include "core/system/tavi_DllDirectoryHelper.h"
#include "support/blob_helpers.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using QuorPKCS11::CEngine;
using QuorPKCS11::CEngineImpl;
using QuorPKCS11::CSlot;
using QuorPKCS11::CTokenInfo;
using velmora::test::OriginalCode;

namespace {

class Engine : public velmora::test::FakeModuleTest {};

// The ids of every record of a failure, oldest last.
std::vector<std::wstring> Codes(const std::exception& e)
{
    std::vector<std::wstring> codes;
    if (auto* c = dynamic_cast<const Tavi::CException*>(&e))
        for (const auto& info : c->GetInfos())
            codes.push_back(info.m_strCode.substr(0, info.m_strCode.find(L' ')));
    return codes;
}

TEST_F(Engine, EnginesOfOneModuleShareItAndFinaliseOnce)
{
    const std::wstring key = CEngineImpl::GetModuleKey(ModulePath());
    EXPECT_EQ(key, L"/" + std::filesystem::path(ModulePath()).filename().wstring());
    {
        CEngine first;
        first.Open(ModulePath());
        CEngine second;
        // Another folder, the same file name: the same record, nothing loaded again.
        second.Open(L"/nonexistent/folder" + key);
        CEngine copy(first);
        EXPECT_EQ(CEngineImpl::GetModuleUseCount(key), 3);
        EXPECT_EQ(first.GetFunctionList(true), second.GetFunctionList(true));
        EXPECT_EQ(first.GetModuleHandle(), copy.GetModuleHandle());
        EXPECT_EQ(OriginalCode([&] { first.Open(ModulePath()); }), 116);
        CK_INFO info{};
        first.GetInfo(&info);
        EXPECT_EQ(info.cryptokiVersion.major, 2);
    }
    EXPECT_EQ(CountCalls("C_Initialize"), 1u);
    EXPECT_EQ(CountCalls("C_Finalize"), 1u);
    EXPECT_EQ(CEngineImpl::GetModuleUseCount(key), 0);
}

TEST_F(Engine, SlotsKeepTheModuleAfterTheEngineGoes)
{
    std::vector<CSlot> slots;
    {
        CEngine engine;
        engine.Open(ModulePath());
        engine.GetSlotList(slots, false, false);
    }
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(CountCalls("C_Finalize"), 0u);
    EXPECT_EQ(slots[0].GetTokenLabel(), L"Scripted token");
    slots.clear();
    EXPECT_EQ(CountCalls("C_Finalize"), 1u);
}

TEST_F(Engine, ModuleAlreadyInitialisedElsewhereIsAcceptedAndNotFinalised)
{
    Script("init-rv 191\n");
    {
        CEngine engine;
        engine.Open(ModulePath());
        EXPECT_TRUE(engine.IsLoaded());
    }
    EXPECT_EQ(CountCalls("C_Finalize"), 0u);
}

TEST_F(Engine, FailingFinaliseIsLoggedNotRaised)
{
    Script("finalize-rv 6\n");
    velmora::test::LogCapture log;
    {
        CEngine engine;
        engine.Open(ModulePath());
    }
    EXPECT_EQ(CountCalls("C_Finalize"), 1u);
    EXPECT_TRUE(log.Contains("(PKCS#11: 0x00000006)"));
    // The record went all the same: a new engine loads and initialises again.
    CEngine again;
    again.Open(ModulePath());
    EXPECT_EQ(CountCalls("C_Initialize"), 2u);
}

TEST_F(Engine, LoadFailuresNestTheirCauses)
{
    CEngine engine;
    try {
        engine.Open(L"/nonexistent/libnothing.so");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(Codes(e), (std::vector<std::wstring>{L"126", L"104", L"126"}));
    }
    EXPECT_FALSE(engine.IsLoaded());
    // A library without C_GetFunctionList: 126 over 104 over 102, and nothing stays registered.
    try {
        engine.Open(L"libz.so.1");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(Codes(e), (std::vector<std::wstring>{L"126", L"104", L"102"}));
    }
    EXPECT_EQ(CEngineImpl::GetModuleUseCount(L"libz.so.1"), 0);
    EXPECT_EQ(OriginalCode([] { CEngine(3); }), 109);
    EXPECT_EQ(OriginalCode([] { CEngine(-1).GetFunctionList(true); }), 106);
}

TEST_F(Engine, BareNamesAreLookedUpInTheRecordedFolderFirst)
{
    const std::filesystem::path module(ModulePath());
    Tavi::CDllDirectoryHelper folder(module.parent_path().wstring().c_str());
    CEngine engine;
    engine.Open(module.filename().wstring());
    EXPECT_TRUE(engine.IsLoaded());
    EXPECT_EQ(CEngineImpl::GetModuleUseCount(module.filename().wstring()), 1);
}

TEST_F(Engine, ModuleTableComesFromTheSettings)
{
    const std::filesystem::path module(ModulePath());
    auto table = CEngineImpl::GetModuleTable();
    EXPECT_EQ(table.at(2), L"librtpkcs11ecp.so");
    EXPECT_EQ(table.count(3), 0u);
    velmora::registry::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, std::wstring(velmora::registry::kSuiteRootKey) + L"\\PKCS11\\Modules"), 0);
    ASSERT_EQ(key.SetString(L"2", module.wstring()), 0);
    ASSERT_EQ(key.SetString(L"1", L""), 0);
    table = CEngineImpl::GetModuleTable();
    EXPECT_EQ(table.count(1), 0u);
    EXPECT_EQ(table.at(2), module.wstring());
    // Type 0 tries the table in order; the fake module (type 2) loads.
    CEngine any(0);
    EXPECT_TRUE(any.IsLoaded());
    CEngine byType(2);
    EXPECT_EQ(any.GetFunctionList(true), byType.GetFunctionList(true));
}

TEST_F(Engine, EnginesForEveryTokenTypeThatLoads)
{
    const std::filesystem::path module(ModulePath());
    velmora::registry::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, std::wstring(velmora::registry::kSuiteRootKey) + L"\\PKCS11\\Modules"), 0);
    for (const wchar_t* type : {L"1", L"4", L"8"})
        ASSERT_EQ(key.SetString(type, L"libvelmora-missing-module.so"), 0);
    ASSERT_EQ(key.SetString(L"2", module.filename().wstring()), 0);
    velmora::test::LogCapture log;
    // Bare names from a module folder.
    std::vector<CEngine> engines = QuorPKCS11::CUtils::CreateEngines(module.parent_path().wstring().c_str());
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_TRUE(engines[0].IsLoaded());
    EXPECT_TRUE(log.Contains("libvelmora-missing-module.so"));
    // Nothing loads at all: 126 with nothing inside.
    ASSERT_EQ(key.SetString(L"2", L"libvelmora-missing-module.so"), 0);
    engines.clear();
    try {
        CEngine any(0);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(Codes(e), std::vector<std::wstring>{L"126"});
    }
}

TEST_F(Engine, SlotListIsReadAgainWhenItGrows)
{
    Script("slots 2\ngrow-slots\n");
    CEngine engine;
    engine.Open(ModulePath());
    std::vector<CSlot> slots;
    engine.GetSlotList(slots, false, false);
    EXPECT_EQ(slots.size(), 3u);
    EXPECT_EQ(CountCalls("C_GetSlotList buffer=1"), 2u);
}

TEST_F(Engine, TokenInsertionAndRemovalAreSeen)
{
    Script("slots 2\nabsent 1\n");
    CEngine engine;
    engine.Open(ModulePath());
    std::vector<CSlot> all, present;
    engine.GetSlotList(all, false, false);
    engine.GetSlotList(present, true, false);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(present.size(), 1u);
    EXPECT_FALSE(all[1].IsTokenPresent());

    Script("slots 2\n"); // inserted
    EXPECT_TRUE(all[1].IsTokenPresent());
    engine.GetSlotList(present, true, true);
    EXPECT_EQ(present.size(), 3u);

    Script("slots 2\nabsent 0\nabsent 1\n"); // both removed
    EXPECT_FALSE(all[0].IsTokenPresent());
    engine.GetSlotList(present, true, false);
    EXPECT_TRUE(present.empty());
    EXPECT_EQ(OriginalCode([&] { all[0].GetTokenLabel(); }), static_cast<int>(CKR_TOKEN_NOT_PRESENT));
}

TEST_F(Engine, TokenTextsAreTrimmedAndLegacyVendorsDecodedWithTheirCharset)
{
    // "Тест" in CP1251, on a token of a legacy vendor; the same bytes elsewhere are not UTF-8.
    const std::string legacyLabel = "d2e5f1f2";
    Script("slots 2\nmanufacturer 0 " + velmora::test::HexOf("Aladdin R.D.") + "\nlabel 0 " + legacyLabel +
           "\nlabel 1 " + legacyLabel + "\nmodel 1 " + velmora::test::HexOf(" Fake  ") + "\n");
    CEngine engine;
    engine.Open(ModulePath());
    std::vector<CSlot> slots;
    engine.GetSlotList(slots, false, false);
    CTokenInfo info;
    slots[0].GetTokenInfo(&info);
    EXPECT_EQ(info.label, L"Тест");
    EXPECT_EQ(info.manufacturerID, L"Aladdin R.D.");
    EXPECT_EQ(info.serialNumber, L"0001");
    EXPECT_EQ(info.hardwareVersion, 0x0102);
    EXPECT_EQ(info.ulFreePublicMemory, 32768u);
    EXPECT_EQ(OriginalCode([&] { slots[1].GetTokenInfo(&info); }), 87);

    QuorPKCS11::CSlotInfo slotInfo;
    slots[0].GetSlotInfo(&slotInfo);
    EXPECT_EQ(slotInfo.slotDescription, L"Scripted slot");
    EXPECT_TRUE(slotInfo.flags & CKF_TOKEN_PRESENT);
    slots[0].GetSlotInfo(nullptr);
}

TEST(TokenDescription, WarningsComeBeforeTheIdentity)
{
    CTokenInfo info;
    info.label = L"L";
    info.manufacturerID = L"M";
    info.model = L"O";
    info.serialNumber = L"S";
    info.flags = CKF_USER_PIN_INITIALIZED;
    const std::wstring base = info.GetDescription(1);
    EXPECT_NE(base.find(L"L"), std::wstring::npos);
    EXPECT_EQ(base.find(L"%"), std::wstring::npos);
    info.flags |= CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED;
    const std::wstring locked = QuorPKCS11::LoadResourceString(231, false);
    const std::wstring soLocked = QuorPKCS11::LoadResourceString(234, false);
    EXPECT_EQ(info.GetDescription(1), locked + L"\n\n" + base);
    EXPECT_EQ(info.GetDescription(0), locked + L"\n" + soLocked + L"\n\n" + base);
}

TEST(TokenTexts, Conversions)
{
    const unsigned char blanks[32] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(QuorPKCS11::CUtils::ToWide(blanks, 32, true), L"");
    const unsigned char cut[] = {'a', 'b', 0, 'c', ' '};
    EXPECT_EQ(QuorPKCS11::CUtils::ToWide(cut, sizeof cut, true), L"ab");
    CK_VERSION v{2, 1};
    EXPECT_EQ(QuorPKCS11::CUtils::VersionToWord(&v), 0x0102);
    EXPECT_EQ(OriginalCode([] { QuorPKCS11::CUtils::VersionToWord(nullptr); }), 160);
    unsigned char ards[32];
    std::memset(ards, ' ', 32);
    std::memcpy(ards, "ARDS", 4);
    EXPECT_TRUE(QuorPKCS11::CUtils::UsesAnsiText(ards, 32));
    EXPECT_FALSE(QuorPKCS11::CUtils::UsesAnsiText(ards, 31));
}

TEST_F(Engine, LabelLongerThanTheFieldIsRefused)
{
    CEngine engine;
    engine.Open(ModulePath());
    std::vector<CSlot> slots;
    engine.GetSlotList(slots, false, false);
    EXPECT_EQ(OriginalCode([&] { slots[0].InitToken("1234", std::string(33, 'x')); }), 1462);
}

TEST_F(Engine, ConcurrentEnginesCountTheirShares)
{
    CEngine base;
    base.Open(ModulePath());
    const std::wstring key = CEngineImpl::GetModuleKey(ModulePath());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                CEngine copy(base);
                std::vector<CSlot> slots;
                copy.GetSlotList(slots, true, false);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(CEngineImpl::GetModuleUseCount(key), 1);
    EXPECT_EQ(CountCalls("C_Initialize"), 1u);
}

} // namespace
