#include "platform/ui/services.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>

#include <mutex>

namespace velmora::ui {

namespace {

std::mutex g_mutex;
std::shared_ptr<IUiServices> g_services;

std::string Utf8(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }

bool StartDetached(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return false;
    QStringList args;
    for (size_t i = 1; i < argv.size(); ++i)
        args << QString::fromStdString(argv[i]);
    return QProcess::startDetached(QString::fromStdString(argv[0]), args);
}

QString FilterText(const FileDialogRequest& request)
{
    QStringList parts;
    for (const auto& [description, patterns] : request.filters) {
        QString p = QString::fromStdWString(patterns);
        p.replace(QLatin1Char(';'), QLatin1Char(' '));
        parts << QStringLiteral("%1 (%2)").arg(QString::fromStdWString(description), p);
    }
    return parts.join(QStringLiteral(";;"));
}

} // namespace

IUiServices& Services()
{
    std::lock_guard lock(g_mutex);
    if (!g_services)
        g_services = std::make_shared<DesktopServices>();
    return *g_services;
}

std::shared_ptr<IUiServices> SetServices(std::shared_ptr<IUiServices> services)
{
    std::lock_guard lock(g_mutex);
    std::swap(g_services, services);
    return services;
}

std::vector<std::string> ShellOpenCommand(const std::wstring& target)
{
    // xdg-open takes no "--": a relative name that begins with '-' is made "./-…" so that it
    // cannot be read as an option.
    std::string arg = Utf8(target);
    if (!arg.empty() && arg[0] == '-')
        arg = "./" + arg;
    return {"xdg-open", arg};
}

std::vector<std::string> MailCommand(const MailRequest& mail)
{
    std::vector<std::string> argv{"xdg-email"};
    if (!mail.subject.empty())
        argv.insert(argv.end(), {"--subject", Utf8(mail.subject)});
    if (!mail.body.empty())
        argv.insert(argv.end(), {"--body", Utf8(mail.body)});
    for (const std::wstring& file : mail.attachments)
        argv.insert(argv.end(), {"--attach", Utf8(file)});
    // Addresses follow the options; "--" keeps one that begins with '-' from being read as one.
    if (!mail.to.empty()) {
        argv.push_back("--");
        for (const std::wstring& to : mail.to)
            argv.push_back(Utf8(to));
    }
    return argv;
}

std::vector<std::string> PrintCommand(const std::wstring& file) { return {"lp", "--", Utf8(file)}; }

int DesktopServices::MessageBox(QWidget* owner, const std::wstring& text, const std::wstring& caption, unsigned style)
{
    QMessageBox box(owner);
    box.setText(QString::fromStdWString(text));
    box.setWindowTitle(QString::fromStdWString(caption));
    switch (style & 0xF0) {
    case kMbIconError: box.setIcon(QMessageBox::Critical); break;
    case kMbIconQuestion: box.setIcon(QMessageBox::Question); break;
    case kMbIconWarning: box.setIcon(QMessageBox::Warning); break;
    case kMbIconInformation: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    bool second = style & kMbDefButton2;
    switch (style & 0xF) {
    case kMbYesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(second ? QMessageBox::No : QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? kIdAnswerYes : kIdAnswerNo;
    case kMbOkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(second ? QMessageBox::Cancel : QMessageBox::Ok);
        return box.exec() == QMessageBox::Ok ? kIdAnswerOk : kIdAnswerCancel;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return kIdAnswerOk;
    }
}

bool DesktopServices::GetOpenFileName(QWidget* owner, FileDialogRequest& request)
{
    QString file = QFileDialog::getOpenFileName(owner, QString::fromStdWString(request.title),
                                                QString::fromStdWString(request.folder), FilterText(request));
    request.chosen = file.toStdWString();
    return !file.isEmpty();
}

bool DesktopServices::GetSaveFileName(QWidget* owner, FileDialogRequest& request)
{
    QString start = QString::fromStdWString(request.folder);
    if (!request.proposedName.empty())
        start = start.isEmpty() ? QString::fromStdWString(request.proposedName)
                                : start + QLatin1Char('/') + QString::fromStdWString(request.proposedName);
    for (;;) {
        // The overwrite question goes through the message-box service, like every other question.
        QString file = QFileDialog::getSaveFileName(owner, QString::fromStdWString(request.title), start,
                                                    FilterText(request), nullptr, QFileDialog::DontConfirmOverwrite);
        if (file.isEmpty())
            return false;
        if (request.confirmOverwrite && QFileInfo::exists(file) &&
            Services().MessageBox(owner, QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(file).toStdWString(),
                                  request.title, kMbYesNo | kMbIconWarning | kMbDefButton2) != kIdAnswerYes) {
            start = file;
            continue;
        }
        request.chosen = file.toStdWString();
        return true;
    }
}

bool DesktopServices::ShellOpen(const std::wstring& target) { return StartDetached(ShellOpenCommand(target)); }

bool DesktopServices::SendMail(const MailRequest& mail) { return StartDetached(MailCommand(mail)); }

bool DesktopServices::Print(QWidget*, const std::wstring& file) { return StartDetached(PrintCommand(file)); }

int ScriptedServices::MessageBox(QWidget*, const std::wstring& text, const std::wstring& caption, unsigned style)
{
    calls.push_back({"message", text, caption, style});
    if (answers.empty())
        return (style & 0xF) == kMbYesNo ? kIdAnswerNo : kIdAnswerOk;
    int answer = answers.front();
    answers.pop_front();
    return answer;
}

bool ScriptedServices::GetOpenFileName(QWidget*, FileDialogRequest& request)
{
    calls.push_back({"open", request.title, request.proposedName, 0});
    if (files.empty())
        return false;
    request.chosen = files.front();
    files.pop_front();
    return true;
}

bool ScriptedServices::GetSaveFileName(QWidget*, FileDialogRequest& request)
{
    calls.push_back({"save", request.title, request.proposedName, 0});
    if (files.empty())
        return false;
    request.chosen = files.front();
    files.pop_front();
    return true;
}

bool ScriptedServices::ShellOpen(const std::wstring& target)
{
    calls.push_back({"shell", target, L"", 0});
    return true;
}

bool ScriptedServices::SendMail(const MailRequest& mail)
{
    calls.push_back({"mail", mail.subject, mail.body, 0});
    return true;
}

bool ScriptedServices::Print(QWidget*, const std::wstring& file)
{
    calls.push_back({"print", file, L"", 0});
    return true;
}

size_t ScriptedServices::Count(const std::string& kind) const
{
    size_t n = 0;
    for (const Call& c : calls)
        n += c.kind == kind;
    return n;
}

} // namespace velmora::ui
