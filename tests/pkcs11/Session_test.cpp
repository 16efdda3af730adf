// ctest-labels: unit
// Sessions, objects, PIN requests and the object dump, against the scripted module of our own.
#include "pkcs11/Engine.h"
#include "pkcs11/Object.h"
#include "pkcs11/PinPrompt.h"
#include "pkcs11/Session.h"
#include "pkcs11/Slot.h"
#include "pkcs11/Utils.h"
#include "pkcs11_fixtures.h"
#include "support/blob_helpers.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using QuorPKCS11::CAttributes;
using QuorPKCS11::CEngine;
using QuorPKCS11::CObject;
using QuorPKCS11::CPinRequest;
using QuorPKCS11::CSession;
using QuorPKCS11::CSlot;
using velmora::test::OriginalCode;

namespace {

constexpr CK_FLAGS kRw = CKF_RW_SESSION | CKF_SERIAL_SESSION;

class Session : public velmora::test::FakeModuleTest {
protected:
    CSession Open(CK_SLOT_ID index = 0)
    {
        if (!m_engine.IsLoaded()) {
            m_engine.Open(ModulePath());
            m_engine.GetSlotList(m_slots, false, false);
        }
        return m_slots.at(index).OpenSession(kRw, nullptr);
    }

    CEngine m_engine;
    std::vector<CSlot> m_slots;
};

TEST_F(Session, SearchReadsTenHandlesAtATime)
{
    Script("objects 25\n");
    CSession session = Open();
    std::vector<CObject> found(3);
    EXPECT_EQ(session.FindObjects(found, CAttributes(), true), 25u);
    EXPECT_EQ(found.size(), 28u);
    const std::vector<std::string> expected = {"C_FindObjects n=10", "C_FindObjects n=10", "C_FindObjects n=5",
                                               "C_FindObjects n=0", "C_FindObjectsFinal"};
    std::vector<std::string> calls;
    for (const auto& c : Calls())
        if (c.rfind("C_FindObjects", 0) == 0 && c != "C_FindObjectsInit")
            calls.push_back(c);
    EXPECT_EQ(calls, expected);
    std::wstring label;
    ASSERT_TRUE(found[3].GetLabel(label));
    EXPECT_EQ(label, L"obj0");
    ASSERT_TRUE(found[27].GetLabel(label));
    EXPECT_EQ(label, L"obj24");
}

TEST_F(Session, SearchEndsAlsoAfterAnError)
{
    Script("objects 25\nfind-fail-call 2\n");
    CSession session = Open();
    std::vector<CObject> found;
    EXPECT_EQ(OriginalCode([&] { session.FindObjects(found, CAttributes(), false); }),
              static_cast<int>(CKR_DEVICE_ERROR));
    EXPECT_EQ(found.size(), 10u);
    EXPECT_EQ(CountCalls("C_FindObjectsFinal"), 1u);
    // The session is free for the next search.
    Script("objects 25\n");
    EXPECT_EQ(session.FindObjects().size(), 25u);
}

TEST_F(Session, SearchTemplateFromClassIdAndLabel)
{
    CSession session = Open();
    const std::wstring label = L"Сертификат";
    session.WriteCertificate(velmora::test::Hex("3003020105"), nullptr, &label, nullptr, false);
    const std::wstring id = L"01ab0c";
    session.WriteCertificate(velmora::test::Hex("3003020106"), &id, nullptr, nullptr, false);
    EXPECT_EQ(session.FindCertificates(nullptr, &label, nullptr).size(), 1u);
    auto byId = session.FindObjects(static_cast<long>(CKO_CERTIFICATE), &id, nullptr, nullptr);
    ASSERT_EQ(byId.size(), 1u);
    std::wstring text;
    EXPECT_TRUE(byId[0].GetId(text));
    EXPECT_EQ(text, L"01ab0c");
    Tavi::CBlob value;
    EXPECT_TRUE(byId[0].GetValue(value));
    EXPECT_EQ(velmora::test::HexText(value), "3003020106");
    EXPECT_EQ(session.FindObjects(-1, nullptr, nullptr, nullptr).size(), 2u);
    EXPECT_EQ(byId[0].GetAttribute(CKA_CLASS).getULong(), CKO_CERTIFICATE);
    EXPECT_EQ(byId[0].GetAttribute(CKA_TOKEN).getValue().size(), 1u);
    const std::wstring bad = L"zz";
    EXPECT_EQ(OriginalCode([&] { session.FindObjects(1, &bad, nullptr, nullptr); }), 13);
}

TEST_F(Session, ReplacingACertificateWithoutIdKeepsTheOtherKeysCertificates)
{
    CSession session = Open();
    const std::wstring idA = L"0a", idB = L"0b", labelC = L"C";
    session.WriteCertificate(velmora::test::Hex("300101"), &idA, nullptr, nullptr, false);
    session.WriteCertificate(velmora::test::Hex("300102"), &idB, nullptr, nullptr, false);
    session.WriteCertificate(velmora::test::Hex("300103"), nullptr, &labelC, nullptr, false);

    // No id and no label: nothing to match, nothing destroyed.
    session.WriteCertificate(velmora::test::Hex("300104"), nullptr, nullptr, nullptr, true);
    EXPECT_EQ(CountCalls("C_DestroyObject"), 0u);
    EXPECT_EQ(session.FindCertificates(nullptr, nullptr, nullptr).size(), 4u);

    // By label: only that key's certificate goes.
    session.WriteCertificate(velmora::test::Hex("300105"), nullptr, &labelC, nullptr, true);
    EXPECT_EQ(CountCalls("C_DestroyObject"), 1u);
    auto c = session.FindCertificates(nullptr, &labelC, nullptr);
    ASSERT_EQ(c.size(), 1u);
    Tavi::CBlob value;
    c[0].GetValue(value);
    EXPECT_EQ(velmora::test::HexText(value), "300105");

    // By id: the certificate with another id stays.
    session.WriteCertificate(velmora::test::Hex("300106"), &idA, nullptr, nullptr, true);
    EXPECT_EQ(session.FindCertificates(&idA, nullptr, nullptr).size(), 1u);
    EXPECT_EQ(session.FindCertificates(&idB, nullptr, nullptr).size(), 1u);
    EXPECT_EQ(session.FindCertificates(nullptr, nullptr, nullptr).size(), 4u);
}

TEST_F(Session, DestroyByTemplateChecksTheExpectedCount)
{
    Script("objects 2\n");
    CSession session = Open();
    CAttributes data;
    data.addULong(CKA_CLASS, CKO_DATA);
    EXPECT_EQ(OriginalCode([&] { session.DestroyObjects(data, 1); }), 1462);
    EXPECT_EQ(session.FindObjects().size(), 2u);
    session.DestroyObjects(data, 2);
    EXPECT_TRUE(session.FindObjects().empty());
}

TEST_F(Session, WriteProtectedUntilLogin)
{
    Script("write-protected-until-login\npin 31323334\n");
    CSession session = Open();
    CAttributes obj;
    obj.addULong(CKA_CLASS, CKO_DATA);
    try {
        session.CreateObject(obj);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).size(), 0u);
        EXPECT_EQ(Tavi::GetOriginalErrorCode(e), static_cast<int>(CKR_TOKEN_WRITE_PROTECTED));
        auto* c = dynamic_cast<const Tavi::CException*>(&e);
        ASSERT_NE(c, nullptr);
        EXPECT_NE(c->GetInfos().back().m_strMessage.find(L"PKCS#11: 0x000000e2"), std::wstring::npos);
    }
    session.Login(CKU_USER, L"1234");
    session.Login(CKU_USER, L"1234"); // already logged in counts as success
    CObject created = session.CreateObject(obj);
    EXPECT_EQ(created.GetAttribute(CKA_CLASS).getULong(), CKO_DATA);
}

TEST_F(Session, PinsReachTheModuleAsUtf8)
{
    const std::wstring pin = L"пароль";
    Script("pin " + velmora::test::HexOf("пароль") + "\n");
    CSession session = Open();
    velmora::test::LogCapture log;
    EXPECT_EQ(OriginalCode([&] { session.Login(CKU_USER, L"парол"); }), static_cast<int>(CKR_PIN_INCORRECT));
    session.Login(CKU_USER, pin);
    const std::string expected = "C_Login user=1 pin=" + velmora::test::HexOf("пароль") + " len=12";
    EXPECT_EQ(CountCalls(expected), 1u);
    // The PIN is never logged, in either form.
    for (const auto& m : log.Messages()) {
        EXPECT_EQ(m.find("пар"), std::string::npos) << m;
        EXPECT_EQ(m.find(velmora::test::HexOf("пар")), std::string::npos) << m;
    }
    EXPECT_EQ(OriginalCode([&] { session.Login(CKU_USER, std::wstring(1, static_cast<wchar_t>(0xD800))); }), 1113);
}

TEST_F(Session, EmptyPinGoesAsNull)
{
    CSession session = Open();
    EXPECT_EQ(OriginalCode([&] { session.Login(CKU_USER, L""); }), static_cast<int>(CKR_PIN_INCORRECT));
    EXPECT_EQ(CountCalls("C_Login user=1 pin=null len=0"), 1u);
}

TEST_F(Session, LoginThroughAPrompt)
{
    CSession session = Open();
    int asked = 0;
    int context = 7;
    void* expectedContext = &context;
    auto prompt = [&](std::vector<CSlot>& slots, CPinRequest* request, CK_USER_TYPE user, void* ctx) {
        ++asked;
        EXPECT_EQ(slots.size(), 1u);
        EXPECT_EQ(request->GetSlotIndex(), 0);
        EXPECT_EQ(request->GetKeyLookup(), -1);
        EXPECT_EQ(user, CKU_USER);
        EXPECT_EQ(ctx, expectedContext);
        return std::wstring(L"1234");
    };
    session.Login(CKU_USER, prompt, &context);
    EXPECT_EQ(asked, 1);

    // Without a callback and without a registered prompt: a clear error, no login sent.
    ClearCalls();
    CSession other = Open();
    try {
        other.Login(CKU_USER, QuorPKCS11::PinCallback(), nullptr);
        FAIL();
    } catch (const std::exception& e) {
        auto* c = dynamic_cast<const Tavi::CException*>(&e);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->GetInfo().m_strCode.substr(0, 3), L"117");
        EXPECT_EQ(Tavi::GetOriginalErrorCode(e), 50);
    }
    EXPECT_EQ(CountCalls("C_Login"), 0u);

    // A registered default prompt is used; the caller's parameter is not meant for it.
    QuorPKCS11::SetDefaultPinCallback(prompt);
    expectedContext = nullptr;
    CSession third = Open();
    third.Logout();
    third.Login(CKU_USER, QuorPKCS11::PinCallback(), &context);
    EXPECT_EQ(asked, 2);
    QuorPKCS11::SetDefaultPinCallback({});
}

TEST_F(Session, SessionsShareOneHandleUntilTheLastCopyGoes)
{
    Script("objects 1\n");
    {
        CSession session = Open();
        std::vector<CObject> objects = session.FindObjects();
        CSession copy = session;
        session = CSession();
        copy.Release();
        EXPECT_EQ(CountCalls("C_CloseSession"), 0u);
        std::wstring label;
        EXPECT_TRUE(objects[0].GetLabel(label));
        objects.clear();
        EXPECT_EQ(CountCalls("C_CloseSession"), 1u);
    }
    CSession empty;
    EXPECT_EQ(OriginalCode([&] { empty.Logout(); }), 5023);
    EXPECT_EQ(OriginalCode([&] { empty.GetSlot(true); }), 5023);
    CObject loose;
    EXPECT_EQ(OriginalCode([&] { loose.GetSize(); }), 5023);
}

TEST_F(Session, CopiesOnManyThreadsCloseTheSessionOnce)
{
    Script("objects 3\n");
    {
        CSession session = Open();
        std::vector<CObject> objects = session.FindObjects();
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([objects] {
                for (int i = 0; i < 300; ++i) {
                    std::vector<CObject> copies = objects;
                    std::wstring label;
                    EXPECT_TRUE(copies[static_cast<size_t>(i) % copies.size()].GetLabel(label));
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(CountCalls("C_CloseSession"), 0u);
    }
    EXPECT_EQ(CountCalls("C_CloseSession"), 1u);
}

TEST_F(Session, AttributeReadsFollowTheSizeRule)
{
    Script("objects 1\nclass-size 16\n");
    CSession session = Open();
    CObject o = session.FindObjects().at(0);
    EXPECT_EQ(OriginalCode([&] { o.GetAttribute(CKA_CLASS); }), 1462);
    Script("objects 1\nclass-size 4\n");
    EXPECT_EQ(o.GetAttribute(CKA_CLASS).getULong(), CKO_DATA); // a short value is filled up
    QuorPKCS11::CAttribute missing(CKA_SUBJECT);
    EXPECT_FALSE(o.GetAttributeValue(missing, false));
    EXPECT_EQ(OriginalCode([&] { o.GetAttributeValue(missing, true); }), static_cast<int>(CKR_ATTRIBUTE_TYPE_INVALID));
    std::wstring id = L"unchanged";
    EXPECT_FALSE(o.GetId(id));
    EXPECT_EQ(id, L"unchanged");
    QuorPKCS11::CObject stale(&session, 999);
    EXPECT_EQ(OriginalCode([&] { stale.GetAttributeValue(missing, false); }),
              static_cast<int>(CKR_OBJECT_HANDLE_INVALID));
}

TEST(ObjectNames, ClassesAndKeyTypes)
{
    EXPECT_STREQ(CObject::GetClassName(1, false), L"CKO_CERTIFICATE");
    EXPECT_STREQ(CObject::GetKeyTypeName(0x30, false), L"CKK_GOSTR3410");
    EXPECT_STREQ(CObject::GetKeyTypeName(0xCE534351, false), L"CKK_NETSCAPE_PKCS8");
    velmora::test::LogCapture log;
    EXPECT_STREQ(CObject::GetClassName(0x80000000, false), L"<description for CKO is absent>");
    EXPECT_EQ(CObject::GetKeyTypeName(0x27, true), nullptr);
    EXPECT_TRUE(log.Contains("Unprocessed CKO code 0x80000000"));
    EXPECT_TRUE(log.Contains("Unprocessed CKK code 0x00000027"));
}

TEST_F(Session, FindTokenAndLoginLooksForTheKey)
{
    Script("slots 3\nabsent 0\n");
    CSession second = Open(2);
    CAttributes key;
    key.addULong(CKA_CLASS, CKO_PUBLIC_KEY).addString(CKA_LABEL, "mine");
    second.CreateObject(key);

    CPinRequest request(-1, 0);
    request.SetKeyLabel(L"mine");
    EXPECT_TRUE(QuorPKCS11::CUtils::FindTokenAndLogin(m_slots, request, L"", CKU_USER));
    EXPECT_EQ(request.GetSlotIndex(), 2);
    EXPECT_EQ(CountCalls("C_Login"), 0u);

    request.SetKeyLabel(L"other");
    EXPECT_FALSE(QuorPKCS11::CUtils::FindTokenAndLogin(m_slots, request, L"1234", CKU_USER));
    EXPECT_EQ(request.GetSlotIndex(), 2);

    request.SetKeyLabel(L"mine");
    EXPECT_EQ(OriginalCode([&] { QuorPKCS11::CUtils::FindTokenAndLogin(m_slots, request, L"bad", CKU_USER); }),
              static_cast<int>(CKR_PIN_INCORRECT));
    CPinRequest none(-1, 0);
    EXPECT_EQ(OriginalCode([&] { QuorPKCS11::CUtils::FindTokenAndLogin(m_slots, none, L"", CKU_USER); }), 160);
}

TEST(PinRequests, DefaultPromptGetsTheMemoryCheckAndAFreshRequest)
{
    std::vector<CSlot> slots;
    int seenCheck = -1;
    CPinRequest seen(5, 5);
    QuorPKCS11::SetDefaultPinCallback([&](std::vector<CSlot>&, CPinRequest* request, CK_USER_TYPE, void* context) {
        seenCheck = *static_cast<int*>(context);
        seen = *request;
        request->SetSlotIndex(0);
        return std::wstring(L"pin");
    });
    EXPECT_EQ(QuorPKCS11::CUtils::GetPin(slots, nullptr, CKU_USER, {}, nullptr, 1), L"pin");
    EXPECT_EQ(seenCheck, 1);
    EXPECT_EQ(seen.GetSlotIndex(), -1);
    EXPECT_EQ(seen.GetKeyLookup(), -1);
    // A caller's own prompt gets the caller's context unchanged.
    int mine = 42;
    auto own = [&](std::vector<CSlot>&, CPinRequest*, CK_USER_TYPE, void* context) {
        EXPECT_EQ(context, &mine);
        return std::wstring(L"own");
    };
    CPinRequest request(-1, 0);
    EXPECT_EQ(QuorPKCS11::CUtils::GetPin(slots, &request, CKU_USER, own, &mine, 1), L"own");
    QuorPKCS11::SetDefaultPinCallback({});
    EXPECT_EQ(OriginalCode([&] { QuorPKCS11::CUtils::GetPin(slots, nullptr, CKU_USER, {}, nullptr, 0); }), 50);
}

TEST_F(Session, OpenSessionWithPinUsesTheChosenSlot)
{
    Script("slots 2\n");
    Open();
    auto choose = [](std::vector<CSlot>& slots, CPinRequest* request, CK_USER_TYPE, void*) {
        EXPECT_EQ(slots.size(), 2u);
        request->SetSlotIndex(1);
        return std::wstring(L"1234");
    };
    CSession session = QuorPKCS11::CUtils::OpenSessionWithPin(&m_slots, CKU_USER, choose, nullptr, kRw, nullptr);
    EXPECT_EQ(session.GetSlot(true).GetId(), 1u);
    EXPECT_EQ(CountCalls("C_Login user=1"), 1u);
    EXPECT_EQ(OriginalCode([] { QuorPKCS11::CUtils::OpenSessionWithPin(nullptr, CKU_USER, {}, nullptr, kRw, nullptr); }),
              160);
    auto nowhere = [](std::vector<CSlot>&, CPinRequest*, CK_USER_TYPE, void*) { return std::wstring(L"1234"); };
    EXPECT_EQ(OriginalCode([&] { QuorPKCS11::CUtils::OpenSessionWithPin(&m_slots, CKU_USER, nowhere, nullptr, kRw,
                                                                        nullptr); }),
              160);
    std::vector<CEngine> engines{m_engine};
    CSession any = QuorPKCS11::CUtils::OpenSessionOnAnyToken(engines, CKU_USER, choose, nullptr, kRw, nullptr);
    EXPECT_TRUE(any.IsOpen());
}

} // namespace
