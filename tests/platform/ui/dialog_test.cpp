// The dialog layer: dialogs from control tables, the message map, value exchange, resize
// anchors, property sheets, the wizard frame, services and the GUI-thread calls.
#include "platform/ui/artwork.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/services.h"
#include "platform/ui/string_table.h"
#include "platform/ui/wizard_frame.h"
#include "support/qt_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <thread>

using namespace velmora::ui;

namespace {

DialogTemplate SampleTemplate()
{
    DialogTemplate t;
    t.id = 300;
    t.caption = L"Sample";
    t.cx = 200;
    t.cy = 100;
    t.controls = {
        {10, ControlClass::Edit, L"", 7, 7, 120, 14, 0, kSizeX},
        {11, ControlClass::Edit, L"", 7, 25, 120, 14, kPassword},
        {12, ControlClass::ComboBox, L"", 7, 43, 120, 60, kDisabled},
        {kNoControlId, ControlClass::Static, L"Label", 7, 60, 60, 10},
        {13, ControlClass::ListView, L"", 7, 70, 120, 20, kHidden | kSingleSel, kSizeX | kSizeY},
        {kIdOk, ControlClass::DefPushButton, L"OK", 140, 7, 50, 14, 0, kMoveX},
        {kIdCancel, ControlClass::PushButton, L"Cancel", 140, 25, 50, 14, 0, kMoveX},
    };
    return t;
}

class Sample : public Dialog {
public:
    Sample() : Dialog(SampleTemplate())
    {
        OnCommand(10, Notify::Changed, [this] { ++changes; });
        OnCommand(kIdOk, Notify::Clicked, [this] { EndDialog(kIdOk); });
        OnTimer([this](int id) { ticks.push_back(id); });
    }
    bool OnInitDialog() override
    {
        ++inits;
        UpdateData(false);
        return true;
    }
    void DoDataExchange(bool save) override { DdxText(10, name, save); }

    std::wstring name = L"initial";
    int inits = 0;
    int changes = 0;
    std::vector<int> ticks;
};

class DialogLayer : public ::testing::Test {
protected:
    void SetUp() override { velmora::test::QtApp(); }
};

TEST_F(DialogLayer, ControlsComeFromTheTableByIdWithTheirStyles)
{
    Sample d;
    EXPECT_EQ(d.windowTitle(), "Sample");
    ASSERT_NE(d.ControlAs<QLineEdit>(10), nullptr);
    EXPECT_EQ(d.ControlAs<QLineEdit>(10)->objectName(), "10");
    EXPECT_EQ(d.ControlAs<QLineEdit>(11)->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(d.IsControlEnabled(12));
    EXPECT_TRUE(d.ControlAs<QTreeWidget>(13)->isHidden());
    EXPECT_TRUE(d.ControlAs<QPushButton>(kIdOk)->isDefault());
    EXPECT_EQ(d.Control(99), nullptr);
    // Dialog units follow the font: the edit is 120/200 of the dialog's width, the buttons lie right of it.
    QRect edit = d.Control(10)->geometry();
    EXPECT_NEAR(double(edit.width()) / d.width(), 120.0 / 200.0, 0.03);
    EXPECT_GT(d.Control(kIdOk)->geometry().left(), edit.right());
    QRect pixels = DialogUnitsToPixels(d.font(), 0, 0, 8, 8);
    EXPECT_EQ(pixels.height(), QFontMetrics(d.font()).height());
}

TEST_F(DialogLayer, MessageMapExchangeAndEnd)
{
    Sample d;
    d.Start();
    EXPECT_EQ(d.inits, 1);
    EXPECT_EQ(d.GetControlText(10), L"initial");
    d.ControlAs<QLineEdit>(10)->setText("typed");
    EXPECT_GE(d.changes, 2);
    d.UpdateData(true);
    EXPECT_EQ(d.name, L"typed");
    d.SetTimer(1, 100000);
    EXPECT_TRUE(d.IsTimerActive(1));
    d.TickTimer(1);
    EXPECT_EQ(d.ticks, std::vector<int>{1});
    d.ControlAs<QPushButton>(kIdOk)->click();
    EXPECT_TRUE(d.IsEnded());
    EXPECT_EQ(d.EndCode(), kIdOk);
    EXPECT_FALSE(d.IsTimerActive(1)); // timers stop with the dialog
}

TEST_F(DialogLayer, EscapeAndCloseBox)
{
    Sample d;
    d.Start();
    d.reject(); // no handler for IDCANCEL: ends with IDCANCEL
    EXPECT_EQ(d.EndCode(), kIdCancel);

    Sample kept;
    kept.SetEscapeIgnored(true);
    int closed = 0;
    kept.OnClose([&] { ++closed; kept.EndDialog(0); });
    kept.Start();
    kept.reject();
    EXPECT_FALSE(kept.IsEnded());
    kept.close();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(kept.EndCode(), 0);
}

TEST_F(DialogLayer, ResizeAnchorsMoveAndSize)
{
    Sample d;
    d.Start();
    d.EnableResize(true);
    QRect edit = d.Control(10)->geometry();
    QRect ok = d.Control(kIdOk)->geometry();
    QRect pwd = d.Control(11)->geometry();
    d.resize(d.width() + 40, d.height() + 30);
    EXPECT_EQ(d.Control(10)->geometry().width(), edit.width() + 40);
    EXPECT_EQ(d.Control(kIdOk)->geometry().left(), ok.left() + 40);
    EXPECT_EQ(d.Control(11)->geometry(), pwd);
}

class CountingPage : public PropertyPage {
public:
    explicit CountingPage(int id, bool refuse = false) : PropertyPage(Tmpl(id)), refuse(refuse) {}
    static DialogTemplate Tmpl(int id)
    {
        return DialogTemplate{id, L"Page " + std::to_wstring(id), 100, 60, L"MS Shell Dlg", 8,
                              {{20, ControlClass::Edit, L"", 5, 5, 80, 14}}};
    }
    bool OnInitDialog() override { return ++inits, true; }
    bool OnApply() override { return ++applies, !refuse; }
    void OnReset() override { ++resets; }
    bool refuse;
    int inits = 0, applies = 0, resets = 0;
};

TEST_F(DialogLayer, PropertySheetApplyModifiedAndReset)
{
    CountingPage a(1), b(2);
    PropertySheet sheet(L"Sheet");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.Start();
    EXPECT_EQ(a.inits, 1);
    EXPECT_EQ(b.inits, 0); // pages start when first shown
    auto* apply = sheet.findChild<QPushButton*>(QString::number(kIdApplyNow));
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(apply->isEnabled());
    a.SetModified();
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_TRUE(sheet.PressButton(kIdApplyNow));
    EXPECT_EQ(a.applies, 1);
    EXPECT_FALSE(a.IsModified());
    EXPECT_FALSE(apply->isEnabled());
    sheet.SetActivePage(1);
    EXPECT_EQ(b.inits, 1);
    EXPECT_TRUE(sheet.PressButton(kIdCancel));
    EXPECT_EQ(a.resets, 1);
    EXPECT_EQ(b.resets, 1);
    EXPECT_EQ(sheet.EndCode(), kIdCancel);
}

TEST_F(DialogLayer, PageThatRefusesKeepsTheSheetOpenAndPagesMoveBetweenSheets)
{
    CountingPage refusing(1, true);
    PropertySheet first(L"First", true);
    first.AddPage(&refusing);
    first.Start();
    EXPECT_FALSE(first.PressButton(kIdOk));
    EXPECT_FALSE(first.IsEnded());
    EXPECT_TRUE(first.findChild<QPushButton*>(QString::number(kIdApplyNow))->isHidden());

    CountingPage page(5);
    PropertySheet host(L"Host");
    host.AddPage(&page);
    EXPECT_EQ(page.Sheet(), &host);
    host.Start();
    EXPECT_TRUE(host.PressButton(kIdOk));
    EXPECT_EQ(page.applies, 1);
    EXPECT_EQ(host.EndCode(), kIdOk);
}

TEST_F(DialogLayer, WizardFrameButtonsAndPages)
{
    WizardFrame frame(L"Wizard");
    frame.AddPage({new QLabel("welcome"), L"Welcome", L"", true});
    frame.AddPage({new QLabel("step"), L"Step", L"Choose", false});
    std::vector<std::string> pressed;
    frame.onNext = [&] { pressed.push_back("next"); frame.ShowPage(1); frame.SetButtons(true, false, true); };
    frame.onBack = [&] { pressed.push_back("back"); };
    frame.onFinish = [&] { pressed.push_back("finish"); frame.End(kIdOk); };
    frame.show();
    EXPECT_FALSE(frame.PressButton(kIdWizBack)); // disabled on the first page
    EXPECT_TRUE(frame.findChild<QWidget*>("banner")->isHidden());
    EXPECT_TRUE(frame.PressButton(kIdWizNext));
    EXPECT_EQ(frame.CurrentPage(), 1);
    EXPECT_FALSE(frame.findChild<QWidget*>("banner")->isHidden());
    EXPECT_TRUE(frame.findChild<QWidget*>("watermark")->isHidden());
    EXPECT_FALSE(frame.PressButton(kIdWizNext)); // Finish has replaced it
    EXPECT_TRUE(frame.PressButton(kIdWizBack));
    EXPECT_TRUE(frame.PressButton(kIdWizFinish));
    EXPECT_EQ(pressed, (std::vector<std::string>{"next", "back", "finish"}));
    EXPECT_EQ(frame.result(), kIdOk);
}

TEST_F(DialogLayer, ScriptedServicesAnswerAndRecord)
{
    auto scripted = std::make_shared<ScriptedServices>();
    auto previous = SetServices(scripted);
    scripted->answers = {kIdAnswerYes};
    EXPECT_EQ(Services().MessageBox(nullptr, L"Go on?", L"Q", kMbYesNo), kIdAnswerYes);
    EXPECT_EQ(Services().MessageBox(nullptr, L"Again?", L"Q", kMbYesNo), kIdAnswerNo); // script spent
    FileDialogRequest request;
    EXPECT_FALSE(Services().GetSaveFileName(nullptr, request));
    scripted->files = {L"/tmp/x.sig"};
    EXPECT_TRUE(Services().GetSaveFileName(nullptr, request));
    EXPECT_EQ(request.chosen, L"/tmp/x.sig");
    EXPECT_EQ(scripted->Count("message"), 2u);
    EXPECT_EQ(scripted->calls[0].text, L"Go on?");
    SetServices(previous);
}

TEST(DesktopCommands, ArgumentVectorsCarryTextAsOneArgument)
{
    EXPECT_EQ(ShellOpenCommand(L"/tmp/a b;rm -rf ~.pdf"), (std::vector<std::string>{"xdg-open", "/tmp/a b;rm -rf ~.pdf"}));
    EXPECT_EQ(ShellOpenCommand(L"--help"), (std::vector<std::string>{"xdg-open", "./--help"}));
    MailRequest mail{{L"-x@example.org"}, L"Subj", L"", {L"/tmp/f.p7s"}};
    EXPECT_EQ(MailCommand(mail), (std::vector<std::string>{"xdg-email", "--subject", "Subj", "--attach", "/tmp/f.p7s",
                                                           "--", "-x@example.org"}));
    EXPECT_EQ(PrintCommand(L"-f"), (std::vector<std::string>{"lp", "--", "-f"}));
}

TEST_F(DialogLayer, WorkersAskTheGuiThread)
{
    std::atomic<bool> onGui{false};
    int answer = 0;
    std::thread worker([&] {
        answer = AskGuiThread<int>([&] {
            onGui = IsGuiThread();
            return 42;
        });
    });
    // Pump until the worker's blocking request has been served.
    while (answer == 0)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_TRUE(onGui);
    EXPECT_EQ(answer, 42);

    int queued = 0;
    std::thread second([&] { RunOnGuiThread([&] { ++queued; }, false); });
    second.join();
    EXPECT_EQ(queued, 0);
    QApplication::processEvents();
    EXPECT_EQ(queued, 1);
}

TEST_F(DialogLayer, StringTablesAndArtwork)
{
    RegisterStrings("TestModule", {{5, L"Five"}});
    EXPECT_EQ(LoadUiString("TestModule", 5), L"Five");
    EXPECT_EQ(LoadUiString("TestModule", 6), L"");
    EXPECT_EQ(LoadUiString("Other", 5), L"");
    for (const char* name : {"token", "warning", "association", "container", "floppy", "banner", "watermark"}) {
        QImage image = ArtworkPixmap(name, QSize(32, 32)).toImage();
        ASSERT_FALSE(image.isNull()) << name;
        bool drawn = false;
        for (int y = 0; y < 32 && !drawn; ++y)
            for (int x = 0; x < 32 && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) != 0;
        EXPECT_TRUE(drawn) << name;
    }
    EXPECT_TRUE(ArtworkPixmap("none", QSize(16, 16)).isNull());
}

} // namespace
