// The wizard frame view: banner (title, subtitle and artwork) over the interior pages, a
// watermark beside the exterior ones (welcome and completion), and Back, Next, Finish and Cancel.
// The frame only shows; the wizard engine drives it through the page index, the buttons' states
// and the callbacks of the buttons.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace velmora::ui {

inline constexpr int kIdWizBack = 0x3023;
inline constexpr int kIdWizNext = 0x3024;
inline constexpr int kIdWizFinish = 0x3025;

class WizardFrame : public QDialog {
public:
    struct Page {
        QWidget* widget = nullptr; // owned by the frame once added
        std::wstring title;
        std::wstring subtitle;
        bool exterior = false;
    };

    explicit WizardFrame(const std::wstring& caption, QWidget* parent = nullptr);

    int AddPage(const Page& page);
    void ShowPage(int index);
    int CurrentPage() const { return m_current; }
    // Which buttons are enabled; Finish replaces Next when finish is true.
    void SetButtons(bool back, bool next, bool finish);

    // What the buttons do; each returns nothing, the engine decides what follows.
    std::function<void()> onBack, onNext, onFinish, onCancel;
    // Runs a button as a click would (tests): false when it is hidden or disabled.
    bool PressButton(int id);

    void End(int code) { done(code); }

private:
    std::vector<Page> m_pages;
    QStackedWidget* m_stack;
    QWidget* m_banner;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_bannerArt;
    QLabel* m_watermark;
    QPushButton* m_back;
    QPushButton* m_next;
    QPushButton* m_finish;
    QPushButton* m_cancel;
    int m_current = -1;
};

} // namespace velmora::ui
