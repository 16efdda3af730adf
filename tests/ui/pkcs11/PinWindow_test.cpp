// ctest-labels: peer
// The PIN window over SoftHSM2 tokens: the token list filled by the timer, OK and the minimum PIN
// length, the PIN proven by a login, wrong PINs and the attempts left, and GetPin as the callback.
#include "pkcs11/Engine.h"
#include "pkcs11/Errors.h"
#include "pkcs11/PinPrompt.h"
#include "pkcs11/Slot.h"
#include "pkcs11/pkcs11_fixtures.h"
#include "platform/ui/services.h"
#include "support/blob_helpers.h"
#include "support/qt_app.h"
#include "ui/InstallDialogs.h"
#include "ui/pkcs11/PinWindow.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace QuorPKCS11;
using velmora::ui::kIdCancel;
using velmora::ui::kIdOk;

namespace {

constexpr HRESULT kWrongChv = static_cast<HRESULT>(0x8010006B);
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x8010006E);

class PinWindowTest : public velmora::test::SoftHsmTest {
protected:
    void SetUp() override
    {
        velmora::test::QtApp();
        SoftHsmTest::SetUp();
        if (IsSkipped())
            return;
        m_services = std::make_shared<velmora::ui::ScriptedServices>();
        m_previous = velmora::ui::SetServices(m_services);
    }
    void TearDown() override
    {
        if (m_services)
            velmora::ui::SetServices(m_previous);
    }

    // The slots of the initialised tokens (SoftHSM2 also offers a free slot with a blank token).
    std::vector<CSlot> Slots()
    {
        if (!m_engine.IsLoaded())
            m_engine.Open(std::filesystem::path(velmora::test::kSoftHsmModule).wstring());
        std::vector<CSlot> all, slots;
        m_engine.GetSlotList(all, true, false);
        for (const CSlot& slot : all) {
            CTokenInfo info;
            slot.GetTokenInfo(&info);
            if (info.flags & CKF_TOKEN_INITIALIZED)
                slots.push_back(slot);
        }
        return slots;
    }

    // A started window over the slots, for a user login without key lookup.
    void Open(CPinWindow& w, std::vector<CSlot>& slots, int keyLookup = 0)
    {
        w.SetSlots(&slots);
        w.SetUserType(CKU_USER);
        w.SetPinRequest(CPinRequest(-1, keyLookup));
        w.Start();
    }
    static void TypePin(CPinWindow& w, const char* pin) { w.ControlAs<QLineEdit>(CPinWindow::kIdPin)->setText(pin); }

    CEngine m_engine;
    std::shared_ptr<velmora::ui::ScriptedServices> m_services;
    std::shared_ptr<velmora::ui::IUiServices> m_previous;
};

TEST_F(PinWindowTest, TokenListedAfterOneTickAndOkFollowsTheMinimumPinLength)
{
    InitToken("First");
    InitToken("Second");
    std::vector<CSlot> slots = Slots();
    ASSERT_EQ(slots.size(), 2u);
    CPinWindow w;
    Open(w, slots);
    auto* tokens = w.ControlAs<QComboBox>(CPinWindow::kIdTokens);
    EXPECT_EQ(tokens->count(), 0); // empty until the first tick
    EXPECT_TRUE(w.IsTimerActive(CPinWindow::kTimerId));
    EXPECT_TRUE(w.IsCollapsed());
    EXPECT_TRUE(tokens->isEnabled()); // more than one slot
    w.TickTimer(CPinWindow::kTimerId);
    ASSERT_EQ(tokens->count(), 2);
    EXPECT_EQ(tokens->currentIndex(), 0);
    QStringList items{tokens->itemText(0), tokens->itemText(1)};
    items.sort();
    EXPECT_TRUE(items[0].startsWith("First (") && items[1].startsWith("Second (")) << items.join(",").toStdString();
    EXPECT_EQ(w.GetControlText(CPinWindow::kIdAttempts), L"3");
    EXPECT_FALSE(w.GetControlText(CPinWindow::kIdDetails).empty());

    CTokenInfo info;
    slots[0].GetTokenInfo(&info);
    ASSERT_GT(info.ulMinPinLen, 1u);
    TypePin(w, std::string(info.ulMinPinLen - 1, '1').c_str());
    EXPECT_FALSE(w.IsControlEnabled(kIdOk));
    TypePin(w, std::string(info.ulMinPinLen, '1').c_str());
    EXPECT_TRUE(w.IsControlEnabled(kIdOk));
    // The PIN edit echoes bullets, and the PIN is never written back into it.
    EXPECT_EQ(w.ControlAs<QLineEdit>(CPinWindow::kIdPin)->echoMode(), QLineEdit::Password);

    w.SaveImage(velmora::test::PicturePath("pin_window"));
    w.ControlAs<QPushButton>(CPinWindow::kIdShowDetails)->click();
    EXPECT_FALSE(w.IsCollapsed());
    w.SaveImage(velmora::test::PicturePath("pin_window_details"));
}

TEST_F(PinWindowTest, RightPinProvenByLoginAndChoiceWrittenBack)
{
    InitToken("Only");
    std::vector<CSlot> slots = Slots();
    CPinWindow w;
    Open(w, slots);
    w.TickTimer(CPinWindow::kTimerId);
    EXPECT_FALSE(w.ControlAs<QComboBox>(CPinWindow::kIdTokens)->isEnabled()); // a single slot
    TypePin(w, kUserPin);
    ASSERT_TRUE(w.IsControlEnabled(kIdOk));
    w.ControlAs<QPushButton>(kIdOk)->click();
    EXPECT_TRUE(w.IsEnded());
    EXPECT_EQ(w.EndCode(), kIdOk);
    EXPECT_EQ(w.GetResult(), S_OK);
    EXPECT_EQ(w.GetPinText(), L"123456");
    EXPECT_EQ(w.GetPinRequest().GetSlotIndex(), 0);
    EXPECT_EQ(m_services->Count("message"), 0u);
}

TEST_F(PinWindowTest, ThreeWrongPinsEndTheDialogWithWrongChv)
{
    InitToken("Only");
    std::vector<CSlot> slots = Slots();
    CPinWindow w;
    Open(w, slots);
    w.TickTimer(CPinWindow::kTimerId);
    for (const wchar_t* shown : {L"2", L"1"}) {
        TypePin(w, "000000");
        w.ControlAs<QPushButton>(kIdOk)->click();
        EXPECT_FALSE(w.IsEnded());
        EXPECT_EQ(w.GetResult(), kWrongChv);
        EXPECT_EQ(w.GetControlText(CPinWindow::kIdAttempts), shown);
    }
    TypePin(w, "000000");
    w.ControlAs<QPushButton>(kIdOk)->click();
    EXPECT_TRUE(w.IsEnded());
    EXPECT_EQ(w.EndCode(), CPinWindow::kEndAttemptsUsedUp);
    EXPECT_EQ(w.GetResult(), kWrongChv);
    ASSERT_EQ(m_services->Count("message"), 3u);
    EXPECT_EQ(m_services->calls[0].caption, L"Error");
}

TEST_F(PinWindowTest, NoTokenKeepsOkDisabledAndCancelSaysSo)
{
    std::vector<CSlot> none;
    CPinWindow empty;
    Open(empty, none);
    empty.TickTimer(CPinWindow::kTimerId);
    EXPECT_EQ(empty.ControlAs<QComboBox>(CPinWindow::kIdTokens)->count(), 0);
    TypePin(empty, "123456");
    EXPECT_FALSE(empty.IsControlEnabled(kIdOk));
    empty.ControlAs<QPushButton>(kIdCancel)->click();
    EXPECT_EQ(empty.EndCode(), kIdCancel);
    EXPECT_EQ(empty.GetResult(), kCancelled);
}

TEST_F(PinWindowTest, KeyLookupWithoutTheKeyKeepsOkDisabled)
{
    InitToken("Only");
    std::vector<CSlot> slots = Slots();
    CPinWindow w;
    w.SetSlots(&slots);
    w.SetUserType(CKU_USER);
    w.SetPinRequest(CPinRequest(L"", L"folder\\id_0a0b", -1, 1));
    w.Start();
    EXPECT_EQ(w.GetControlText(CPinWindow::kIdKey), L"folder\\id_0a0b");
    w.TickTimer(CPinWindow::kTimerId);
    TypePin(w, kUserPin);
    EXPECT_FALSE(w.IsControlEnabled(kIdOk));
    EXPECT_EQ(w.GetControlText(CPinWindow::kIdDetails).rfind(LoadResourceString(238, false), 0), 0u);
}

TEST_F(PinWindowTest, GetPinIsTheEnginesCallbackAndCancelRaises)
{
    InitToken("Only");
    velmora::dialogs::InstallDialogs();
    std::vector<CSlot> slots = Slots();
    CPinRequest request(-1, 0);
    // Drives the modal window once it is up: waits for the first tick, types the PIN and presses OK.
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* w = dynamic_cast<CPinWindow*>(QApplication::activeModalWidget());
        if (!w)
            return;
        w->TickTimer(CPinWindow::kTimerId);
        w->ControlAs<QLineEdit>(CPinWindow::kIdPin)->setText(kUserPin);
        w->ControlAs<QPushButton>(kIdOk)->click();
    });
    driver.start(20);
    // Asked from a worker: the window runs on the GUI thread, which pumps meanwhile.
    std::wstring pin;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        pin = GetDefaultPinCallback()(slots, &request, CKU_USER, nullptr);
        done = true;
    });
    while (!done)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(pin, L"123456");
    EXPECT_EQ(request.GetSlotIndex(), 0);

    QObject::disconnect(&driver, nullptr, nullptr, nullptr);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (auto* w = dynamic_cast<CPinWindow*>(QApplication::activeModalWidget()))
            w->ControlAs<QPushButton>(kIdCancel)->click();
    });
    EXPECT_EQ(velmora::test::OriginalCode([&] { CPinWindow::GetPin(slots, &request, CKU_USER, nullptr); }),
              static_cast<int>(kCancelled));
}

} // namespace
