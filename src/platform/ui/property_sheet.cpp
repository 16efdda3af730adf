#include "platform/ui/property_sheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace velmora::ui {

PropertyPage::PropertyPage(const DialogTemplate& tmpl) : Dialog(tmpl)
{
    setWindowFlags(Qt::Widget);
    setMinimumSize(size());
}

void PropertyPage::SetModified(bool modified)
{
    m_modified = modified;
    if (m_sheet)
        m_sheet->PageModified();
}

void PropertyPage::Activate()
{
    if (!m_initialized) {
        m_initialized = true;
        RunInit();
    }
    OnSetActive();
}

PropertySheet::PropertySheet(const std::wstring& title, bool noApply, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromStdWString(title));
    m_tabs = new QTabWidget(this);
    m_ok = new QPushButton(tr("OK"), this);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_apply = new QPushButton(tr("Apply"), this);
    m_ok->setObjectName(QString::number(kIdOk));
    m_cancel->setObjectName(QString::number(kIdCancel));
    m_apply->setObjectName(QString::number(kIdApplyNow));
    m_ok->setDefault(true);
    m_apply->setEnabled(false);
    m_apply->setVisible(!noApply);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_apply);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, [this] { PressButton(kIdOk); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { PressButton(kIdCancel); });
    connect(m_apply, &QPushButton::clicked, this, [this] { PressButton(kIdApplyNow); });
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // Pages start when the sheet shows them, not when they are added.
        if (m_initDone && index >= 0 && index < PageCount())
            m_pages[index]->Activate();
    });
}

PropertySheet::~PropertySheet()
{
    for (const QPointer<PropertyPage>& page : m_guards) {
        if (page) {
            page->hide();
            page->setParent(nullptr);
            page->m_sheet = nullptr;
        }
    }
}

void PropertySheet::AddPage(PropertyPage* page)
{
    if (page->m_sheet && page->m_sheet != this) {
        // Hosted elsewhere before: it leaves that sheet's tabs.
        page->setParent(nullptr);
    }
    page->m_sheet = this;
    m_pages.push_back(page);
    m_guards.emplace_back(page);
    m_tabs->addTab(page, page->windowTitle());
}

void PropertySheet::SetActivePage(int index)
{
    int current = ActivePage();
    if (current >= 0 && current < PageCount() && current != index && !m_pages[current]->OnKillActive())
        return;
    m_tabs->setCurrentIndex(index);
    if (index >= 0 && index < PageCount())
        m_pages[index]->Activate();
}

int PropertySheet::ActivePage() const { return m_tabs->currentIndex(); }

void PropertySheet::PageModified()
{
    bool any = false;
    for (PropertyPage* page : m_pages)
        any = any || page->IsModified();
    m_apply->setEnabled(any);
}

void PropertySheet::Init()
{
    if (m_initDone)
        return;
    m_initDone = true;
    OnInitDialog();
    if (PageCount() > 0)
        SetActivePage(0);
}

void PropertySheet::Start()
{
    Init();
    show();
}

int PropertySheet::DoModal()
{
    // Not shown before exec: a dialog is modal only when it is shown by exec.
    Init();
    exec();
    return m_endCode;
}

bool PropertySheet::ApplyAll()
{
    int current = ActivePage();
    if (current >= 0 && !m_pages[current]->OnKillActive())
        return false;
    for (PropertyPage* page : m_pages) {
        if (!page->IsInitialized())
            continue;
        if (!page->OnApply())
            return false;
        page->m_modified = false;
    }
    PageModified();
    return true;
}

bool PropertySheet::PressButton(int id)
{
    switch (id) {
    case kIdOk:
        if (!ApplyAll())
            return false;
        End(kIdOk);
        return true;
    case kIdApplyNow:
        return m_apply->isEnabled() && ApplyAll();
    case kIdCancel:
        for (PropertyPage* page : m_pages)
            if (page->IsInitialized())
                page->OnReset();
        End(kIdCancel);
        return true;
    default:
        return false;
    }
}

void PropertySheet::reject() { PressButton(kIdCancel); }

void PropertySheet::End(int code)
{
    m_ended = true;
    m_endCode = code;
    done(code);
}

bool PropertySheet::SaveImage(const QString& path)
{
    ensurePolished();
    return grab().save(path, "PNG");
}

} // namespace velmora::ui
