#include "platform/ui/wizard_frame.h"

#include "platform/ui/artwork.h"
#include "platform/ui/dialog_template.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace velmora::ui {

WizardFrame::WizardFrame(const std::wstring& caption, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromStdWString(caption));
    m_banner = new QWidget(this);
    m_banner->setObjectName(QStringLiteral("banner"));
    m_banner->setAutoFillBackground(true);
    QPalette palette = m_banner->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_banner->setPalette(palette);
    m_title = new QLabel(m_banner);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_subtitle = new QLabel(m_banner);
    m_subtitle->setWordWrap(true);
    m_bannerArt = new QLabel(m_banner);
    m_bannerArt->setPixmap(ArtworkPixmap("banner", QSize(48, 48)));
    auto* texts = new QVBoxLayout;
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    auto* bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->addLayout(texts, 1);
    bannerLayout->addWidget(m_bannerArt);

    m_watermark = new QLabel(this);
    m_watermark->setObjectName(QStringLiteral("watermark"));
    m_watermark->setPixmap(ArtworkPixmap("watermark", QSize(164, 314)));
    m_stack = new QStackedWidget(this);

    m_back = new QPushButton(tr("< Back"), this);
    m_next = new QPushButton(tr("Next >"), this);
    m_finish = new QPushButton(tr("Finish"), this);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_back->setObjectName(QString::number(kIdWizBack));
    m_next->setObjectName(QString::number(kIdWizNext));
    m_finish->setObjectName(QString::number(kIdWizFinish));
    m_cancel->setObjectName(QString::number(kIdCancel));
    connect(m_back, &QPushButton::clicked, this, [this] { PressButton(kIdWizBack); });
    connect(m_next, &QPushButton::clicked, this, [this] { PressButton(kIdWizNext); });
    connect(m_finish, &QPushButton::clicked, this, [this] { PressButton(kIdWizFinish); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { PressButton(kIdCancel); });

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    auto* body = new QHBoxLayout;
    body->addWidget(m_watermark);
    body->addWidget(m_stack, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {m_back, m_next, m_finish, m_cancel})
        buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_banner);
    layout->addLayout(body, 1);
    layout->addWidget(line);
    layout->addLayout(buttons);
    SetButtons(false, true, false);
}

int WizardFrame::AddPage(const Page& page)
{
    page.widget->setParent(m_stack);
    m_stack->addWidget(page.widget);
    m_pages.push_back(page);
    if (m_current < 0)
        ShowPage(0);
    return static_cast<int>(m_pages.size()) - 1;
}

void WizardFrame::ShowPage(int index)
{
    if (index < 0 || index >= static_cast<int>(m_pages.size()))
        return;
    m_current = index;
    const Page& page = m_pages[index];
    m_stack->setCurrentWidget(page.widget);
    m_title->setText(QString::fromStdWString(page.title));
    m_subtitle->setText(QString::fromStdWString(page.subtitle));
    // Exterior pages have the watermark and no banner; interior ones the banner only.
    m_banner->setVisible(!page.exterior);
    m_watermark->setVisible(page.exterior);
}

void WizardFrame::SetButtons(bool back, bool next, bool finish)
{
    m_back->setEnabled(back);
    m_next->setVisible(!finish);
    m_next->setEnabled(next);
    m_finish->setVisible(finish);
    m_finish->setEnabled(finish);
}

bool WizardFrame::PressButton(int id)
{
    QPushButton* button = id == kIdWizBack ? m_back : id == kIdWizNext ? m_next : id == kIdWizFinish ? m_finish
                                                    : id == kIdCancel ? m_cancel : nullptr;
    if (!button || !button->isEnabled() || button->isHidden())
        return false;
    const std::function<void()>& action = id == kIdWizBack ? onBack : id == kIdWizNext ? onNext
                                          : id == kIdWizFinish ? onFinish : onCancel;
    if (action)
        action();
    else if (id == kIdCancel)
        done(kIdCancel);
    else if (id == kIdWizFinish)
        done(kIdOk);
    return true;
}

} // namespace velmora::ui
