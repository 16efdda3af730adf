// The PIN window over the scripted module: tokens pulled out and put back between ticks, a
// minimum PIN length of 0, and the free-memory question of GetPin.
#include "core/base/tavi_blob.h"
#include "pkcs11/Engine.h"
#include "pkcs11/Slot.h"
#include "pkcs11/pkcs11_fixtures.h"
#include "platform/ui/services.h"
#include "support/qt_app.h"
#include "ui/pkcs11/PinWindow.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using namespace QuorPKCS11;
using velmora::ui::kIdOk;

namespace {

class PinWindowScripted : public velmora::test::FakeModuleTest {
protected:
    void SetUp() override
    {
        velmora::test::QtApp();
        FakeModuleTest::SetUp();
        m_services = std::make_shared<velmora::ui::ScriptedServices>();
        m_previous = velmora::ui::SetServices(m_services);
    }
    void TearDown() override
    {
        velmora::ui::SetServices(m_previous);
        FakeModuleTest::TearDown();
    }
    std::vector<CSlot> AllSlots()
    {
        if (!m_engine.IsLoaded())
            m_engine.Open(ModulePath());
        std::vector<CSlot> slots;
        m_engine.GetSlotList(slots, false, false);
        return slots;
    }

    CEngine m_engine;
    std::shared_ptr<velmora::ui::ScriptedServices> m_services;
    std::shared_ptr<velmora::ui::IUiServices> m_previous;
};

TEST_F(PinWindowScripted, PulledTokensLeaveTheListAndItemZeroIsChosen)
{
    Script("slots 2\nlabel 1 5365636f6e64\n"); // slot 1 labelled "Second"
    std::vector<CSlot> slots = AllSlots();
    ASSERT_EQ(slots.size(), 2u);
    CPinWindow w;
    w.SetSlots(&slots);
    w.SetUserType(CKU_USER);
    w.SetPinRequest(CPinRequest(-1, 0));
    w.Start();
    auto* tokens = w.ControlAs<QComboBox>(CPinWindow::kIdTokens);
    w.TickTimer(CPinWindow::kTimerId);
    ASSERT_EQ(tokens->count(), 2);
    // A minimum PIN length of 0: OK is enabled with an empty PIN once a token is chosen.
    EXPECT_TRUE(w.IsControlEnabled(kIdOk));
    tokens->setCurrentIndex(1);
    EXPECT_EQ(tokens->itemData(1).toInt(), 1);

    Script("slots 2\nabsent 1\n");
    w.TickTimer(CPinWindow::kTimerId);
    ASSERT_EQ(tokens->count(), 1);
    EXPECT_EQ(tokens->currentIndex(), 0);
    EXPECT_EQ(tokens->itemData(0).toInt(), 0);

    Script("slots 2\nabsent 0\nabsent 1\n");
    w.TickTimer(CPinWindow::kTimerId);
    EXPECT_EQ(tokens->count(), 0);
    EXPECT_EQ(w.GetControlText(CPinWindow::kIdDetails), L"");
    EXPECT_FALSE(w.IsControlEnabled(kIdOk));

    Script("slots 2\nabsent 0\n");
    w.TickTimer(CPinWindow::kTimerId);
    ASSERT_EQ(tokens->count(), 1);
    EXPECT_TRUE(tokens->itemText(0).startsWith("Scripted token ("));
}

TEST_F(PinWindowScripted, FreeMemoryBelowTheLimitAsksAndYesChoosesAgain)
{
    struct Case {
        long freePublic;
        bool flagSet;
        std::deque<int> answers;
        size_t windows;
        size_t questions;
    } cases[] = {
        {4962, true, {}, 1, 0},
        {4961, true, {velmora::ui::kIdAnswerNo}, 1, 1},
        {4961, true, {velmora::ui::kIdAnswerYes, velmora::ui::kIdAnswerNo}, 2, 2},
        {4961, false, {}, 1, 0},
    };
    for (const Case& c : cases) {
        Script("free-public " + std::to_string(c.freePublic) + "\n");
        std::vector<CSlot> slots = AllSlots();
        m_services->calls.clear();
        m_services->answers = c.answers;
        size_t windows = 0;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* w = dynamic_cast<CPinWindow*>(QApplication::activeModalWidget());
            if (!w || w->IsEnded())
                return;
            ++windows;
            w->TickTimer(CPinWindow::kTimerId);
            w->ControlAs<QLineEdit>(CPinWindow::kIdPin)->setText("1234");
            w->ControlAs<QPushButton>(kIdOk)->click();
        });
        driver.start(10);
        int32_t flag = 1;
        CPinRequest request(-1, 0);
        std::wstring pin = CPinWindow::GetPin(slots, &request, CKU_USER, c.flagSet ? &flag : nullptr);
        EXPECT_EQ(pin, L"1234") << c.freePublic;
        EXPECT_EQ(windows, c.windows) << c.freePublic;
        EXPECT_EQ(m_services->Count("message"), c.questions) << c.freePublic;
    }
}

TEST(PinAttempts, FlagsLimitTheAttemptsShown)
{
    struct Case {
        int userType;
        CK_FLAGS flags;
        int count;
        int shown;
    } cases[] = {
        {CKU_USER, CKF_USER_PIN_INITIALIZED, 3, 3},
        {CKU_USER, 0, 3, 0}, // no user PIN yet
        {CKU_USER, CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_FINAL_TRY, 3, 1},
        {CKU_USER, CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_TO_BE_CHANGED, 2, 1},
        {CKU_USER, CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_FINAL_TRY, 0, 0},
        {CKU_USER, CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_LOCKED, 3, 0},
        {CKU_USER, CKF_USER_PIN_INITIALIZED | CKF_SO_PIN_LOCKED, 3, 3}, // the other PIN's flags
        {CKU_SO, 0, 3, 3},
        {CKU_SO, CKF_SO_PIN_FINAL_TRY, 3, 1},
        {CKU_SO, CKF_SO_PIN_TO_BE_CHANGED, 3, 1},
        {CKU_SO, CKF_SO_PIN_LOCKED, 3, 0},
        {-2, CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED, 3, 3}, // no user type: as counted
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPinWindow::AttemptsFor(c.userType, c.flags, c.count), c.shown) << c.userType << " " << c.flags;
}

TEST_F(PinWindowScripted, SecurityOfficerLoginsAreProvenAndCounted)
{
    // A window for the security officer logs in as the officer and ends after three failures.
    std::vector<CSlot> slots = AllSlots();
    CPinWindow w;
    w.SetSlots(&slots);
    w.SetUserType(CKU_SO);
    w.SetPinRequest(CPinRequest(-1, 0));
    w.Start();
    w.TickTimer(CPinWindow::kTimerId);
    for (int i = 0; i < 3; ++i) {
        w.ControlAs<QLineEdit>(CPinWindow::kIdPin)->setText("9999");
        w.ControlAs<QPushButton>(kIdOk)->click();
    }
    EXPECT_EQ(w.EndCode(), CPinWindow::kEndAttemptsUsedUp);
    EXPECT_EQ(CountCalls("C_Login user=0"), 3u);
}

} // namespace
