// Dialog: a QDialog built from its control table, with a message map (command, notification and
// timer handlers by control id), value exchange with the controls and resize anchors.
//
// Every control gets its id as objectName ("1003"), so code and tests find it by id. Handlers run
// on the GUI thread; OnInitDialog runs once, before the dialog is first shown.
#pragma once

#include "platform/ui/dialog_template.h"

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QTimer;
class QTreeWidget;

namespace velmora::ui {

// Notifications a handler can be bound to.
enum class Notify {
    Clicked,     // buttons, check boxes
    Changed,     // edit text changed
    SelChange,   // combo box or list view selection changed
    ItemChanged, // list view row changed (check box ticked or cleared)
    DoubleClick, // list view
    RightClick,  // list view (the handler gets the cursor position through LastContextPoint)
};

// Pixels of a rectangle in dialog units under the font (base units from its average character
// width and its height, as dialog units are defined).
QRect DialogUnitsToPixels(const QFont& font, int x, int y, int cx, int cy);
// The font of a template: its point size over the application's family ("MS Shell Dlg" and other
// names of fonts that Linux lacks fall back to it).
QFont TemplateFont(const DialogTemplate& tmpl);

class Dialog : public QDialog {
public:
    explicit Dialog(const DialogTemplate& tmpl, QWidget* parent = nullptr);
    ~Dialog() override;

    int TemplateId() const { return m_templateId; }

    // The control of that id (null when there is none or it is not a T).
    QWidget* Control(int id) const;
    template <class T>
    T* ControlAs(int id) const
    {
        return qobject_cast<T*>(Control(id));
    }
    void EnableControl(int id, bool enable);
    bool IsControlEnabled(int id) const;
    void SetControlText(int id, const std::wstring& text);
    std::wstring GetControlText(int id) const;

    // Message map.
    void OnCommand(int id, Notify code, std::function<void()> handler);
    void OnColumnClick(int id, std::function<void(int column)> handler);
    void OnTimer(std::function<void(int timerId)> handler);
    // WM_CLOSE (the close box): by default the command of IDCANCEL, if bound, else the end with
    // IDCANCEL. Esc runs the command of IDCANCEL when one is bound; EscapeIgnored leaves it alone.
    void OnClose(std::function<void()> handler) { m_onClose = std::move(handler); }
    void SetEscapeIgnored(bool ignored) { m_escapeIgnored = ignored; }
    // Runs the handler bound to the command (tests and keyboard use); false when none is bound.
    bool SendCommand(int id, Notify code = Notify::Clicked);
    QPoint LastContextPoint() const { return m_contextPoint; }

    void SetTimer(int timerId, int milliseconds);
    void KillTimer(int timerId);
    bool IsTimerActive(int timerId) const;
    // Runs the timer handler once now, as a tick would (tests).
    void TickTimer(int timerId);

    // Value exchange: DoDataExchange(save) calls DdxText for its controls; save reads them into
    // the members, !save writes the members into the controls.
    bool UpdateData(bool save);
    void DdxText(int id, std::wstring& value, bool save);

    // Resize anchors: active once enabled; the dialog's size at that moment is the reference.
    void EnableResize(bool enable);
    bool IsResizeEnabled() const { return m_resizeEnabled; }

    // Runs the initialisation once (OnInitDialog), then shows the dialog modally and returns the
    // end code. Start() does the same without blocking (the caller pumps the events).
    int DoModal();
    void Start();
    void EndDialog(int code);
    bool IsEnded() const { return m_ended; }
    int EndCode() const { return m_endCode; }

    // The dialog drawn into a picture (offscreen platforms too).
    bool SaveImage(const QString& path);

    // Esc: the command of IDCANCEL (see SetEscapeIgnored).
    void reject() override;

protected:
    virtual bool OnInitDialog() { return true; }
    virtual void DoDataExchange(bool /*save*/) {}
    void RunInit();

    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControl(const ControlDef& def, const QFont& font);
    void Dispatch(int id, Notify code);
    void ApplyAnchors();

    struct Anchored {
        QWidget* widget;
        unsigned anchor;
        QRect base;
    };

    int m_templateId;
    std::map<int, QWidget*> m_controls;
    std::map<std::pair<int, int>, std::function<void()>> m_handlers;
    std::map<int, std::function<void(int)>> m_columnHandlers;
    std::function<void(int)> m_timerHandler;
    std::function<void()> m_onClose;
    std::map<int, QTimer*> m_timers;
    std::vector<Anchored> m_anchored;
    QSize m_baseSize;
    bool m_resizeEnabled = false;
    bool m_initDone = false;
    bool m_escapeIgnored = false;
    bool m_ended = false;
    int m_endCode = 0;
    QPoint m_contextPoint;
};

} // namespace velmora::ui
