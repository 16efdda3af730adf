// Property sheets and their pages. A page is a Dialog built from its template and hosted in a
// sheet's tab (any sheet: a page knows the sheet that hosts it now). The sheet has OK, Cancel and
// (unless NoApply) Apply; a page marks itself modified, and Apply is enabled while a page is.
// OK and Apply ask each initialised page to apply (a page that refuses keeps the sheet open);
// Cancel resets them.
#pragma once

#include "platform/ui/dialog.h"

#include <QDialog>
#include <QPointer>

#include <vector>

class QPushButton;
class QTabWidget;

namespace velmora::ui {

inline constexpr int kIdApplyNow = 0x3021;

class PropertySheet;

class PropertyPage : public Dialog {
public:
    explicit PropertyPage(const DialogTemplate& tmpl);

    void SetModified(bool modified = true);
    bool IsModified() const { return m_modified; }
    PropertySheet* Sheet() const { return m_sheet; }
    bool IsInitialized() const { return m_initialized; }

    // Called by the sheet. OnApply returns false to keep the sheet open.
    virtual bool OnSetActive() { return true; }
    virtual bool OnKillActive() { return true; }
    virtual bool OnApply() { return true; }
    virtual void OnReset() {}

private:
    friend class PropertySheet;
    void Activate();

    PropertySheet* m_sheet = nullptr;
    bool m_modified = false;
    bool m_initialized = false;
};

class PropertySheet : public QDialog {
public:
    explicit PropertySheet(const std::wstring& title, bool noApply = false, QWidget* parent = nullptr);
    // Hands the pages back to their owners.
    ~PropertySheet() override;

    // The page is shown in this sheet; the sheet does not own it.
    void AddPage(PropertyPage* page);
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    PropertyPage* Page(int index) const { return m_pages.at(index); }
    void SetActivePage(int index);
    int ActivePage() const;

    // Runs modally and returns IDOK or IDCANCEL; Start() shows it without blocking.
    int DoModal();
    void Start();
    // The buttons' actions (also for tests): OK applies and ends, Apply applies, Cancel resets and ends.
    bool PressButton(int id);
    bool IsEnded() const { return m_ended; }
    int EndCode() const { return m_endCode; }
    void PageModified();
    bool SaveImage(const QString& path);
    void reject() override;

protected:
    // Runs once before the sheet is first shown.
    virtual void OnInitDialog() {}

private:
    void Init();
    bool ApplyAll();
    void End(int code);

    std::vector<PropertyPage*> m_pages;
    std::vector<QPointer<PropertyPage>> m_guards;
    QTabWidget* m_tabs;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_apply;
    bool m_initDone = false;
    bool m_ended = false;
    int m_endCode = 0;
};

} // namespace velmora::ui
