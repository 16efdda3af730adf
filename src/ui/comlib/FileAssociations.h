// The file associations of the message editor on Linux, behind the calls the association dialog
// makes. The overlay lists are the registry values the file-manager integration reads; an
// association is a MIME type of ours for the extension (a shared-mime-info package with the glob
// "*.<ext>" in <data home>/mime/packages) and the message editor as its program in
// <data home>/applications/mimeapps.list (default application and added association). The data
// home is $XDG_DATA_HOME (~/.local/share), or $VELMORA_ROOT/user/share when that is set.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::dialogs {

class IFileAssociations {
public:
    virtual ~IFileAssociations() = default;
    // Whether the extension is in the overlay list of its kind (signature or encrypted files).
    virtual bool IsRegistered(const std::wstring& extension, bool signature) = 0;
    // Puts it into the list and gives it the suite's MIME type.
    virtual void Register(const std::wstring& extension, bool signature) = 0;
    // Makes the message editor the extension's program.
    virtual void SetToSigwright(const std::wstring& extension) = 0;
    // The extensions (without the dot) whose program is the message editor.
    virtual std::vector<std::wstring> OpenedWithSigwright() = 0;
    // Takes it out of the overlay list of its kind.
    virtual void RemoveFromList(const std::wstring& extension, bool signature) = 0;
    // When the extension has the suite's MIME type, removes that type; with takeOff also the
    // message editor's entries of it.
    virtual void RemoveSuiteClass(const std::wstring& extension, bool takeOff) = 0;
};

class CXdgFileAssociations : public IFileAssociations {
public:
    static constexpr const wchar_t* kOverlaysKey = L"Software\\QUOR Fenwick\\Harbinor\\UI\\Shell\\Overlays";
    static constexpr const char* kDesktopFile = "sigwright.desktop";

    static std::filesystem::path DataHome();
    static std::filesystem::path MimeAppsList();
    // The suite's MIME type of an extension ("application/x-velmora-p7s").
    static std::string MimeType(const std::wstring& extension);
    // Extensions are letters, digits, '-', '_' and '+' (1 to 32 of them, a leading dot dropped);
    // anything else is refused with 87, so an extension never reaches a path or a list unchecked.
    static std::string CheckedExtension(const std::wstring& extension);

    bool IsRegistered(const std::wstring& extension, bool signature) override;
    void Register(const std::wstring& extension, bool signature) override;
    void SetToSigwright(const std::wstring& extension) override;
    std::vector<std::wstring> OpenedWithSigwright() override;
    void RemoveFromList(const std::wstring& extension, bool signature) override;
    void RemoveSuiteClass(const std::wstring& extension, bool takeOff) override;
};

IFileAssociations& FileAssociations();
std::shared_ptr<IFileAssociations> SetFileAssociations(std::shared_ptr<IFileAssociations> associations);

} // namespace velmora::dialogs
