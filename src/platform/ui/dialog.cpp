#include "platform/ui/dialog.h"

#include "platform/ui/artwork.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

namespace velmora::ui {

namespace {

// Dialog base units of a font: the average width of the Latin letters and the font's height.
QSize BaseUnits(const QFont& font)
{
    QFontMetrics metrics(font);
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int width = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    return QSize(std::max(width, 1), std::max(metrics.height(), 1));
}

} // namespace

QRect DialogUnitsToPixels(const QFont& font, int x, int y, int cx, int cy)
{
    QSize base = BaseUnits(font);
    auto px = [&](int v) { return (v * base.width() + 2) / 4; };
    auto py = [&](int v) { return (v * base.height() + 4) / 8; };
    return QRect(px(x), py(y), px(cx), py(cy));
}

QFont TemplateFont(const DialogTemplate& tmpl)
{
    QFont font = QApplication::font();
    QString family = QString::fromStdWString(tmpl.font);
    if (family != QLatin1String("MS Shell Dlg") && family != QLatin1String("MS Shell Dlg 2"))
        font.setFamilies({family, font.family()});
    if (tmpl.pointSize > 0)
        font.setPointSize(tmpl.pointSize);
    return font;
}

Dialog::Dialog(const DialogTemplate& tmpl, QWidget* parent) : QDialog(parent), m_templateId(tmpl.id)
{
    QFont font = TemplateFont(tmpl);
    setFont(font);
    setWindowTitle(QString::fromStdWString(tmpl.caption));
    setObjectName(QStringLiteral("dialog%1").arg(tmpl.id));
    QRect size = DialogUnitsToPixels(font, 0, 0, tmpl.cx, tmpl.cy);
    resize(size.size());
    for (const ControlDef& def : tmpl.controls)
        BuildControl(def, font);
}

Dialog::~Dialog() = default;

void Dialog::BuildControl(const ControlDef& def, const QFont& font)
{
    QString text = QString::fromStdWString(def.text);
    QWidget* widget = nullptr;
    switch (def.cls) {
    case ControlClass::PushButton:
    case ControlClass::DefPushButton: {
        auto* button = new QPushButton(text, this);
        button->setAutoDefault(false);
        button->setDefault(def.cls == ControlClass::DefPushButton);
        connect(button, &QPushButton::clicked, this, [this, id = def.id] { Dispatch(id, Notify::Clicked); });
        widget = button;
        break;
    }
    case ControlClass::Edit:
        if (def.style & kMultiLine) {
            auto* edit = new QPlainTextEdit(text, this);
            edit->setReadOnly(def.style & kReadOnly);
            connect(edit, &QPlainTextEdit::textChanged, this, [this, id = def.id] { Dispatch(id, Notify::Changed); });
            widget = edit;
        } else {
            auto* edit = new QLineEdit(text, this);
            edit->setReadOnly(def.style & kReadOnly);
            if (def.style & kPassword)
                edit->setEchoMode(QLineEdit::Password);
            connect(edit, &QLineEdit::textChanged, this, [this, id = def.id] { Dispatch(id, Notify::Changed); });
            widget = edit;
        }
        break;
    case ControlClass::Static: {
        auto* label = new QLabel(text, this);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
    }
    case ControlClass::Icon: {
        auto* label = new QLabel(this);
        QRect r = DialogUnitsToPixels(font, def.x, def.y, def.cx, def.cy);
        label->setPixmap(ArtworkPixmap(def.artwork, QSize(std::min(r.width(), r.height()), std::min(r.width(), r.height()))));
        widget = label;
        break;
    }
    case ControlClass::ComboBox: {
        auto* combo = new QComboBox(this);
        connect(combo, &QComboBox::currentIndexChanged, this, [this, id = def.id] { Dispatch(id, Notify::SelChange); });
        widget = combo;
        break;
    }
    case ControlClass::ListView: {
        auto* list = new QTreeWidget(this);
        list->setRootIsDecorated(false);
        list->setSelectionMode((def.style & kSingleSel) ? QAbstractItemView::SingleSelection
                                                         : QAbstractItemView::ExtendedSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setColumnCount(0);
        if (def.style & (kListMode | kIconView))
            list->setHeaderHidden(true);
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QTreeWidget::itemSelectionChanged, this, [this, id = def.id] { Dispatch(id, Notify::SelChange); });
        connect(list, &QTreeWidget::itemChanged, this, [this, id = def.id] { Dispatch(id, Notify::ItemChanged); });
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this, id = def.id] { Dispatch(id, Notify::DoubleClick); });
        connect(list, &QWidget::customContextMenuRequested, this, [this, list, id = def.id](const QPoint& p) {
            m_contextPoint = list->viewport()->mapToGlobal(p);
            Dispatch(id, Notify::RightClick);
        });
        connect(list->header(), &QHeaderView::sectionClicked, this, [this, id = def.id](int column) {
            auto it = m_columnHandlers.find(id);
            if (it != m_columnHandlers.end())
                it->second(column);
        });
        widget = list;
        break;
    }
    case ControlClass::RichEdit: {
        auto* edit = new QTextEdit(this);
        edit->setReadOnly(true);
        edit->setPlainText(text);
        widget = edit;
        break;
    }
    case ControlClass::CheckBox: {
        auto* box = new QCheckBox(text, this);
        connect(box, &QCheckBox::clicked, this, [this, id = def.id] { Dispatch(id, Notify::Clicked); });
        widget = box;
        break;
    }
    case ControlClass::GroupBox:
        widget = new QGroupBox(text, this);
        break;
    }
    widget->setFont(font);
    QRect rect = DialogUnitsToPixels(font, def.x, def.y, def.cx, def.cy);
    // A combo box's rectangle includes its drop-down list; the box itself is one line high.
    if (def.cls == ControlClass::ComboBox)
        rect.setHeight(widget->sizeHint().height());
    widget->setGeometry(rect);
    if (def.id != kNoControlId) {
        widget->setObjectName(QString::number(def.id));
        m_controls[def.id] = widget;
    }
    if (def.style & kDisabled)
        widget->setEnabled(false);
    if (def.style & kHidden)
        widget->hide();
    if (def.anchor)
        m_anchored.push_back({widget, def.anchor, widget->geometry()});
}

QWidget* Dialog::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void Dialog::EnableControl(int id, bool enable)
{
    if (QWidget* w = Control(id))
        w->setEnabled(enable);
}

bool Dialog::IsControlEnabled(int id) const
{
    QWidget* w = Control(id);
    return w && w->isEnabled();
}

void Dialog::SetControlText(int id, const std::wstring& value)
{
    QWidget* w = Control(id);
    QString text = QString::fromStdWString(value);
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
        plain->setPlainText(text);
    else if (auto* rich = qobject_cast<QTextEdit*>(w))
        rich->setPlainText(text);
    else if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(w))
        group->setTitle(text);
    else if (auto* combo = qobject_cast<QComboBox*>(w))
        combo->setCurrentText(text);
}

std::wstring Dialog::GetControlText(int id) const
{
    QWidget* w = Control(id);
    QString text;
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        text = edit->text();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
        text = plain->toPlainText();
    else if (auto* rich = qobject_cast<QTextEdit*>(w))
        text = rich->toPlainText();
    else if (auto* label = qobject_cast<QLabel*>(w))
        text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        text = button->text();
    else if (auto* group = qobject_cast<QGroupBox*>(w))
        text = group->title();
    else if (auto* combo = qobject_cast<QComboBox*>(w))
        text = combo->currentText();
    return text.toStdWString();
}

void Dialog::OnCommand(int id, Notify code, std::function<void()> handler)
{
    m_handlers[{id, static_cast<int>(code)}] = std::move(handler);
}

void Dialog::OnColumnClick(int id, std::function<void(int)> handler) { m_columnHandlers[id] = std::move(handler); }

void Dialog::OnTimer(std::function<void(int)> handler) { m_timerHandler = std::move(handler); }

void Dialog::Dispatch(int id, Notify code)
{
    auto it = m_handlers.find({id, static_cast<int>(code)});
    if (it != m_handlers.end() && it->second) {
        auto handler = it->second; // a handler may rebind itself
        handler();
    }
}

bool Dialog::SendCommand(int id, Notify code)
{
    auto it = m_handlers.find({id, static_cast<int>(code)});
    if (it == m_handlers.end() || !it->second)
        return false;
    auto handler = it->second;
    handler();
    return true;
}

void Dialog::SetTimer(int timerId, int milliseconds)
{
    QTimer*& timer = m_timers[timerId];
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, timerId] { TickTimer(timerId); });
    }
    timer->start(milliseconds);
}

void Dialog::KillTimer(int timerId)
{
    auto it = m_timers.find(timerId);
    if (it != m_timers.end())
        it->second->stop();
}

bool Dialog::IsTimerActive(int timerId) const
{
    auto it = m_timers.find(timerId);
    return it != m_timers.end() && it->second->isActive();
}

void Dialog::TickTimer(int timerId)
{
    if (m_timerHandler)
        m_timerHandler(timerId);
}

bool Dialog::UpdateData(bool save)
{
    DoDataExchange(save);
    return true;
}

void Dialog::DdxText(int id, std::wstring& value, bool save)
{
    if (save)
        value = GetControlText(id);
    else
        SetControlText(id, value);
}

void Dialog::EnableResize(bool enable)
{
    if (enable && !m_resizeEnabled) {
        m_baseSize = size();
        for (Anchored& a : m_anchored)
            a.base = a.widget->geometry();
    }
    m_resizeEnabled = enable;
}

void Dialog::ApplyAnchors()
{
    int dx = width() - m_baseSize.width();
    int dy = height() - m_baseSize.height();
    for (const Anchored& a : m_anchored) {
        QRect r = a.base;
        if (a.anchor & kMoveX)
            r.translate(dx, 0);
        if (a.anchor & kMoveY)
            r.translate(0, dy);
        if (a.anchor & kSizeX)
            r.setWidth(std::max(0, r.width() + dx));
        if (a.anchor & kSizeY)
            r.setHeight(std::max(0, r.height() + dy));
        a.widget->setGeometry(r);
    }
}

void Dialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (m_resizeEnabled)
        ApplyAnchors();
}

void Dialog::RunInit()
{
    if (m_initDone)
        return;
    m_initDone = true;
    m_ended = false;
    OnInitDialog();
}

int Dialog::DoModal()
{
    RunInit();
    if (m_ended)
        return m_endCode;
    exec();
    return m_endCode;
}

void Dialog::Start()
{
    RunInit();
    if (!m_ended)
        show();
}

void Dialog::EndDialog(int code)
{
    m_ended = true;
    m_endCode = code;
    for (auto& [id, timer] : m_timers)
        timer->stop();
    done(code);
}

void Dialog::reject()
{
    // Esc: the command of IDCANCEL when the map has one.
    if (m_escapeIgnored)
        return;
    if (!SendCommand(kIdCancel))
        EndDialog(kIdCancel);
}

void Dialog::closeEvent(QCloseEvent* event)
{
    if (m_ended) {
        event->accept();
        return;
    }
    event->ignore();
    if (m_onClose)
        m_onClose();
    else if (!SendCommand(kIdCancel))
        EndDialog(kIdCancel);
}

bool Dialog::SaveImage(const QString& path)
{
    ensurePolished();
    return grab().save(path, "PNG");
}

} // namespace velmora::ui
