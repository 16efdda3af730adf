// Services the dialogs use and never reach directly: message boxes, file dialogs, opening files
// and addresses with the desktop's program, mail and printing. The process has one installed
// set; tests install ScriptedServices, which answers from a script and records every call.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace velmora::ui {

// Message-box styles and answers (the values the dialogs' callers know).
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbOkCancel = 0x1;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr unsigned kMbIconInformation = 0x40;
inline constexpr unsigned kMbDefButton2 = 0x100;
inline constexpr unsigned kMbSystemModal = 0x1000;
inline constexpr int kIdAnswerOk = 1;
inline constexpr int kIdAnswerCancel = 2;
inline constexpr int kIdAnswerYes = 6;
inline constexpr int kIdAnswerNo = 7;

struct FileDialogRequest {
    std::wstring title;
    // Pairs of description and patterns ("Signed files", "*.sig;*.p7s").
    std::vector<std::pair<std::wstring, std::wstring>> filters;
    std::wstring folder;
    std::wstring proposedName;
    bool confirmOverwrite = true; // save: ask before replacing an existing file
    std::wstring chosen;          // the answer
};

struct MailRequest {
    std::vector<std::wstring> to;
    std::wstring subject;
    std::wstring body;
    std::vector<std::wstring> attachments;
};

class IUiServices {
public:
    virtual ~IUiServices() = default;
    virtual int MessageBox(QWidget* owner, const std::wstring& text, const std::wstring& caption, unsigned style) = 0;
    // True with request.chosen set when the user chose a file.
    virtual bool GetOpenFileName(QWidget* owner, FileDialogRequest& request) = 0;
    virtual bool GetSaveFileName(QWidget* owner, FileDialogRequest& request) = 0;
    // Opens a file or address with the desktop's program for it.
    virtual bool ShellOpen(const std::wstring& target) = 0;
    virtual bool SendMail(const MailRequest& mail) = 0;
    virtual bool Print(QWidget* owner, const std::wstring& file) = 0;
};

// The installed services (the desktop ones when none was installed); Set returns the previous.
IUiServices& Services();
std::shared_ptr<IUiServices> SetServices(std::shared_ptr<IUiServices> services);

// The argument vectors the desktop services start (no shell is involved).
std::vector<std::string> ShellOpenCommand(const std::wstring& target);
std::vector<std::string> MailCommand(const MailRequest& mail);
std::vector<std::string> PrintCommand(const std::wstring& file);

class DesktopServices : public IUiServices {
public:
    int MessageBox(QWidget* owner, const std::wstring& text, const std::wstring& caption, unsigned style) override;
    bool GetOpenFileName(QWidget* owner, FileDialogRequest& request) override;
    bool GetSaveFileName(QWidget* owner, FileDialogRequest& request) override;
    bool ShellOpen(const std::wstring& target) override;
    bool SendMail(const MailRequest& mail) override;
    bool Print(QWidget* owner, const std::wstring& file) override;
};

// Answers from a script: message boxes take the next scripted answer (IDOK, or IDNO for a Yes/No
// box, when the script is empty); file dialogs the next scripted file name (none: cancelled).
class ScriptedServices : public IUiServices {
public:
    struct Call {
        std::string kind; // "message", "open", "save", "shell", "mail", "print"
        std::wstring text;
        std::wstring caption;
        unsigned style = 0;
    };

    int MessageBox(QWidget* owner, const std::wstring& text, const std::wstring& caption, unsigned style) override;
    bool GetOpenFileName(QWidget* owner, FileDialogRequest& request) override;
    bool GetSaveFileName(QWidget* owner, FileDialogRequest& request) override;
    bool ShellOpen(const std::wstring& target) override;
    bool SendMail(const MailRequest& mail) override;
    bool Print(QWidget* owner, const std::wstring& file) override;

    std::deque<int> answers;
    std::deque<std::wstring> files;
    std::vector<Call> calls;

    size_t Count(const std::string& kind) const;
};

} // namespace velmora::ui
