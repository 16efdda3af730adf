#include "ui/comlib/FileAssociations.h"

#include "core/base/tavi_exception.h"
#include "core/utils/tavi_utils.h"
#include "platform/registry/regkey.h"
#include "platform/registry/winreg.h"
#include "platform/win/output_file.h"
#include "platform/win/winerror.h"

#include <QString>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

TAVI_SOURCE_FILE("comlib/FileAssociations")

namespace velmora::dialogs {

namespace {

using Lines = std::vector<std::string>;

std::vector<std::wstring> SplitList(const std::wstring& text)
{
    std::vector<std::wstring> parts;
    std::wstring part;
    for (wchar_t c : text) {
        if (c == L',' || c == L';') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

std::wstring JoinList(const std::vector<std::wstring>& parts)
{
    std::wstring text;
    for (const std::wstring& p : parts)
        text += (text.empty() ? L"" : L";") + p;
    return text;
}

const wchar_t* ListValue(bool signature) { return signature ? L"RegisterExtensionSignature" : L"RegisterExtensionEncrypt"; }

std::vector<std::wstring> ReadList(bool signature)
{
    velmora::registry::RegKey key;
    std::wstring text;
    if (key.Open(HKEY_CURRENT_USER, CXdgFileAssociations::kOverlaysKey, KEY_READ) == ERROR_SUCCESS)
        key.QueryString(ListValue(signature), text);
    return SplitList(text);
}

void WriteList(bool signature, const std::vector<std::wstring>& parts)
{
    velmora::registry::RegKey key;
    LONG rc = key.Create(HKEY_CURRENT_USER, CXdgFileAssociations::kOverlaysKey);
    if (rc == ERROR_SUCCESS)
        rc = key.SetString(ListValue(signature), JoinList(parts));
    if (rc != ERROR_SUCCESS)
        TAVI_THROW(CXdgFileAssociations, Tavi::CErrorIdSpec(static_cast<int>(rc), 2));
}

Lines ReadLines(const std::filesystem::path& path)
{
    Lines lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void WriteFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    velmora::win::OutputFile out;
    int rc = out.Open(path);
    if (rc == 0)
        rc = out.Write(content.data(), content.size());
    if (rc == 0)
        rc = out.Commit();
    if (rc != 0)
        TAVI_THROW(CXdgFileAssociations, Tavi::CErrorIdSpec(rc, 2));
}

void WriteLines(const std::filesystem::path& path, const Lines& lines)
{
    std::string content;
    for (const std::string& line : lines)
        content += line + "\n";
    WriteFile(path, content);
}

// The section's range [begin, end) of lines after its header; end == begin == size when absent.
std::pair<size_t, size_t> Section(const Lines& lines, const std::string& name)
{
    size_t begin = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "[" + name + "]") {
            begin = i + 1;
            break;
        }
    }
    size_t end = begin;
    while (end < lines.size() && !(lines[end].size() > 0 && lines[end][0] == '['))
        ++end;
    return {begin, end};
}

std::vector<std::string> SplitDesktops(const std::string& value)
{
    std::vector<std::string> out;
    std::stringstream in(value);
    for (std::string item; std::getline(in, item, ';');)
        if (!item.empty())
            out.push_back(item);
    return out;
}

// Edits the value list of key in the section: with add, ours goes first; without, it leaves.
void EditEntry(Lines& lines, const std::string& section, const std::string& key, bool add)
{
    auto [begin, end] = Section(lines, section);
    if (begin == lines.size() && add) {
        lines.push_back("[" + section + "]");
        begin = end = lines.size();
    }
    const std::string desktop = CXdgFileAssociations::kDesktopFile;
    for (size_t i = begin; i < end; ++i) {
        if (lines[i].rfind(key + "=", 0) != 0)
            continue;
        std::vector<std::string> items = SplitDesktops(lines[i].substr(key.size() + 1));
        items.erase(std::remove(items.begin(), items.end(), desktop), items.end());
        if (add)
            items.insert(items.begin(), desktop);
        if (items.empty()) {
            lines.erase(lines.begin() + static_cast<long>(i));
        } else {
            std::string value;
            for (const std::string& item : items)
                value += item + ";";
            lines[i] = key + "=" + value;
        }
        return;
    }
    if (add)
        lines.insert(lines.begin() + static_cast<long>(end), key + "=" + desktop + ";");
}

std::filesystem::path PackagePath(const std::string& extension)
{
    return CXdgFileAssociations::DataHome() / "mime" / "packages" / ("velmora-" + extension + ".xml");
}

std::mutex g_mutex;
std::shared_ptr<IFileAssociations> g_associations;

} // namespace

std::filesystem::path CXdgFileAssociations::DataHome()
{
    if (const char* root = std::getenv("VELMORA_ROOT"); root && *root)
        return std::filesystem::path(root) / "user" / "share";
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return data;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".local" / "share";
}

std::filesystem::path CXdgFileAssociations::MimeAppsList() { return DataHome() / "applications" / "mimeapps.list"; }

std::string CXdgFileAssociations::CheckedExtension(const std::wstring& extension)
{
    std::wstring ext = extension;
    if (!ext.empty() && ext[0] == L'.')
        ext.erase(0, 1);
    bool ok = !ext.empty() && ext.size() <= 32 && std::all_of(ext.begin(), ext.end(), [](wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' ||
               c == L'_' || c == L'+';
    });
    if (!ok)
        TAVI_THROW(CXdgFileAssociations, Tavi::CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
    return QString::fromStdWString(Tavi::CUtils::ToLower(ext)).toStdString();
}

std::string CXdgFileAssociations::MimeType(const std::wstring& extension)
{
    return "application/x-velmora-" + CheckedExtension(extension);
}

bool CXdgFileAssociations::IsRegistered(const std::wstring& extension, bool signature)
{
    std::wstring wanted = Tavi::CUtils::ToLower(extension);
    for (const std::wstring& part : ReadList(signature))
        if (Tavi::CUtils::ToLower(part) == wanted)
            return true;
    return false;
}

void CXdgFileAssociations::Register(const std::wstring& extension, bool signature)
{
    std::string ext = CheckedExtension(extension);
    if (!IsRegistered(extension, signature)) {
        std::vector<std::wstring> list = ReadList(signature);
        list.push_back(extension);
        WriteList(signature, list);
    }
    WriteFile(PackagePath(ext),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
              "  <mime-type type=\"" + MimeType(extension) + "\">\n"
              "    <comment>" + std::string(signature ? "Signed file" : "Encrypted file") + "</comment>\n"
              "    <glob pattern=\"*." + ext + "\"/>\n"
              "  </mime-type>\n"
              "</mime-info>\n");
}

void CXdgFileAssociations::SetToSigwright(const std::wstring& extension)
{
    std::string type = MimeType(extension);
    Lines lines = ReadLines(MimeAppsList());
    EditEntry(lines, "Default Applications", type, true);
    EditEntry(lines, "Added Associations", type, true);
    WriteLines(MimeAppsList(), lines);
}

std::vector<std::wstring> CXdgFileAssociations::OpenedWithSigwright()
{
    std::vector<std::wstring> out;
    Lines lines = ReadLines(MimeAppsList());
    auto [begin, end] = Section(lines, "Default Applications");
    const std::string prefix = "application/x-velmora-";
    for (size_t i = begin; i < end; ++i) {
        size_t eq = lines[i].find('=');
        if (lines[i].rfind(prefix, 0) != 0 || eq == std::string::npos)
            continue;
        std::vector<std::string> items = SplitDesktops(lines[i].substr(eq + 1));
        if (!items.empty() && items.front() == kDesktopFile)
            out.push_back(QString::fromStdString(lines[i].substr(prefix.size(), eq - prefix.size())).toStdWString());
    }
    return out;
}

void CXdgFileAssociations::RemoveFromList(const std::wstring& extension, bool signature)
{
    std::vector<std::wstring> list = ReadList(signature);
    auto it = std::find(list.begin(), list.end(), extension);
    if (it == list.end())
        return;
    list.erase(it);
    WriteList(signature, list);
}

void CXdgFileAssociations::RemoveSuiteClass(const std::wstring& extension, bool takeOff)
{
    std::string ext = CheckedExtension(extension);
    std::error_code ec;
    if (!std::filesystem::remove(PackagePath(ext), ec) || !takeOff)
        return;
    std::string type = MimeType(extension);
    Lines lines = ReadLines(MimeAppsList());
    EditEntry(lines, "Default Applications", type, false);
    EditEntry(lines, "Added Associations", type, false);
    WriteLines(MimeAppsList(), lines);
}

IFileAssociations& FileAssociations()
{
    std::lock_guard lock(g_mutex);
    if (!g_associations)
        g_associations = std::make_shared<CXdgFileAssociations>();
    return *g_associations;
}

std::shared_ptr<IFileAssociations> SetFileAssociations(std::shared_ptr<IFileAssociations> associations)
{
    std::lock_guard lock(g_mutex);
    std::swap(g_associations, associations);
    return associations;
}

} // namespace velmora::dialogs
