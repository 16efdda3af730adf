#include "core/cms/tavi_TempCryptFile.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/utils/tavi_utils.h"
#include "platform/win/errno_map.h"
#include "platform/win/unicode.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

TAVI_SOURCE_FILE("src/crypto/tavi_TempCryptFile")

namespace Tavi {

namespace {

std::string Narrow(const std::wstring& path) { return velmora::win::WideToUtf8(path); }
std::wstring Wide(const std::string& path) { return velmora::win::Utf8ToWide(path); }

template <class T>
[[noreturn]] void ThrowErrno(int err, const std::wstring& extra = {})
{
    TAVI_THROW(T, CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(err)), 2), extra);
}

// The start time of a process (field 22 of /proc/<pid>/stat); empty when it does not run.
std::string ProcessStartTime(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat))
        return {};
    // The command name (field 2) may hold spaces and parentheses: count from the last ')'.
    size_t pos = stat.rfind(')');
    if (pos == std::string::npos)
        return {};
    int field = 2;
    size_t i = pos + 1;
    while (i < stat.size() && field < 22) {
        if (stat[i] == ' ') {
            ++field;
            while (i + 1 < stat.size() && stat[i + 1] == ' ')
                ++i;
        }
        ++i;
    }
    size_t end = stat.find(' ', i);
    return stat.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

// Makes (or checks) a private folder: a real folder owned by us with mode 0700.
int MakePrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return EACCES;
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return errno;
    return 0;
}

// Removes a tree below a folder descriptor without following links. Returns 0 or an errno of
// the first folder that could not be listed.
int RemoveTreeAt(int parentFd, const char* name)
{
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        return err;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string child = entry->d_name;
        if (child == "." || child == "..")
            continue;
        struct stat st {};
        if (::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            RemoveTreeAt(fd, child.c_str());
        else
            ::unlinkat(fd, child.c_str(), 0);
    }
    ::closedir(dir);
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
    return 0;
}

std::string BaseFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp == '/') ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/velmora-" + std::to_string(::geteuid());
}

std::string OwnFolderName()
{
    const long pid = static_cast<long>(::getpid());
    return "p" + std::to_string(pid) + "-" + ProcessStartTime(pid);
}

std::once_flag s_folderOnce;
std::wstring s_folder;
int s_folderError = 0;

std::wstring HexNumber()
{
    std::uint32_t n = 0;
    while (::getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) {
    }
    wchar_t text[16];
    std::swprintf(text, 16, L"%X", n);
    return text;
}

} // namespace

void CTempCryptFile::SweepStaleFolders()
{
    const std::string base = BaseFolder();
    int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (baseFd < 0)
        return;
    DIR* dir = ::fdopendir(baseFd);
    if (!dir) {
        ::close(baseFd);
        return;
    }
    const std::string own = OwnFolderName();
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() < 2 || name[0] != 'p' || name == own)
            continue;
        size_t dash = name.find('-');
        if (dash == std::string::npos)
            continue;
        char* end = nullptr;
        long pid = std::strtol(name.c_str() + 1, &end, 10);
        if (end != name.c_str() + dash || pid <= 0)
            continue;
        // A folder is stale when its process is gone, or the pid now belongs to a later process.
        std::string start = ProcessStartTime(pid);
        if (!start.empty() && start == name.substr(dash + 1))
            continue;
        RemoveTreeAt(baseFd, name.c_str());
    }
    ::closedir(dir);
}

std::wstring CTempCryptFile::GetTempDirectory()
{
    std::call_once(s_folderOnce, [] {
        const std::string base = BaseFolder();
        int err = MakePrivateFolder(base);
        if (err == 0) {
            SweepStaleFolders();
            const std::string own = base + "/" + OwnFolderName();
            err = MakePrivateFolder(own);
            if (err == 0)
                s_folder = Wide(own + "/");
        }
        s_folderError = err;
    });
    if (s_folder.empty())
        ThrowErrno<CTempCryptFile>(s_folderError, L"GetTempPath() failed");
    return s_folder;
}

std::wstring CTempCryptFile::CreateUniqueFile(const std::wstring& folder, const wchar_t* prefix,
                                              const std::wstring& extension)
{
    std::wstring dir = folder;
    if (!dir.empty() && dir.back() != L'/')
        dir += L'/';
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = dir + prefix + HexNumber() + L".tmp" + extension;
        int fd = ::open(Narrow(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST)
            ThrowErrno<CTempCryptFile>(errno, FormatString(L"Creating temporary file %ls error", name.c_str()));
    }
    ThrowErrno<CTempCryptFile>(EEXIST);
}

std::wstring CTempCryptFile::MakeTempFileName() { return CreateUniqueFile(GetTempDirectory(), L"~tav", {}); }

bool CTempCryptFile::RemoveFile(const std::wstring& path)
{
    if (path.empty())
        return false;
    return ::unlink(Narrow(path).c_str()) == 0;
}

// ---- CTempFileHelper ---------------------------------------------------------------------

CTempFileHelper::~CTempFileHelper()
{
    if (m_nDeleteOnDestroy == 0) {
        m_files.clear();
        return;
    }
    while (!m_files.empty()) {
        const std::wstring name = m_files.back();
        try {
            EraseFile(name);
        } catch (const std::exception& e) {
            // The wipe was refused or failed: the file still goes, unwiped.
            LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
            RemoveFile(name);
        } catch (...) {
            RemoveFile(name);
        }
        m_files.pop_back();
    }
}

std::wstring CTempFileHelper::ChooseFolder(const wchar_t* folder) const
{
    std::wstring chosen = folder ? std::wstring(folder) : m_strTempDirectory;
    if (chosen.empty())
        chosen = GetTempDirectory();
    return chosen;
}

std::wstring CTempFileHelper::GetTempFileName()
{
    std::wstring name = MakeTempFileName();
    m_files.push_back(name);
    return name;
}

std::wstring CTempFileHelper::GetTempFileNameIn(const wchar_t* folder, const wchar_t* extension, std::uint32_t)
{
    std::wstring name;
    try {
        name = CreateUniqueFile(ChooseFolder(folder), L"~tav", extension ? extension : L"");
    } catch (const CException& e) {
        throw CExceptionImplEx<CTempFileHelper>(s_szTaviSourceFile, __LINE__,
                                                CErrorIdSpec(GetOriginalErrorCode(e), 2), e.GetInfo().m_strExtra);
    }
    m_files.push_back(name);
    return name;
}

bool CTempFileHelper::GetTempFileNameToBlob(CBlob& blob)
{
    try {
        std::wstring name = CreateUniqueFile(ChooseFolder(nullptr), L"~vm", {});
        std::vector<std::uint8_t> utf16 = velmora::win::WideToUtf16LeBytes(name);
        blob.assign(522, 0);
        std::copy_n(utf16.begin(), std::min<size_t>(utf16.size(), 520), blob.begin());
        m_files.push_back(name);
        return true;
    } catch (...) {
        blob.assign(522, 0);
        return false;
    }
}

std::wstring CTempFileHelper::MakeNamedTempFileName(const wchar_t* base, const wchar_t* extension)
{
    if (!base || !extension)
        return {};
    std::wstring folder = ChooseFolder(nullptr);
    if (!folder.empty() && folder.back() != L'/')
        folder += L'/';
    std::wstring name = folder + base + L"." + extension;
    int fd = ::open(Narrow(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        ThrowErrno<CTempFileHelper>(errno, FormatString(L"Creating temporary file %ls error", name.c_str()));
    ::close(fd);
    m_files.push_back(name);
    return name;
}

void CTempFileHelper::EraseFile(const std::wstring& path)
{
    struct stat st {};
    if (::lstat(Narrow(path).c_str(), &st) != 0)
        return;
    if (!S_ISREG(st.st_mode)) {
        // A link (or anything else put in its place) is removed, never followed.
        RemoveFile(path);
        return;
    }
    CUtils::WipeFile(path, nullptr, true, m_nWipePasses, nullptr);
}

void CTempFileHelper::DeleteFiles()
{
    if (m_nDeleteOnDestroy != 0) {
        while (!m_files.empty()) {
            struct stat st {};
            if (::lstat(Narrow(m_files.back()).c_str(), &st) == 0)
                EraseFile(m_files.back());
            m_files.pop_back();
        }
    }
    m_files.clear();
}

void CTempFileHelper::DeleteFile(const std::wstring& path)
{
    auto it = std::find(m_files.begin(), m_files.end(), path);
    if (it == m_files.end())
        return;
    m_files.erase(it);
    try {
        EraseFile(path);
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        RemoveFile(path);
    }
}

void CTempFileHelper::RemoveTempFolder(const wchar_t* folder)
{
    if (!folder || !*folder)
        TAVI_THROW(CTempFileHelper, CErrorIdSpec(123, 2));
    std::string root = Narrow(folder);
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0)
        ThrowErrno<CTempFileHelper>(errno);
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        TAVI_THROW(CTempFileHelper, CErrorIdSpec(267, 2));

    // Files first, with the wipe passes, folder by folder; then the folders, deepest first.
    std::vector<std::string> work{root};
    std::vector<std::string> visited;
    while (!work.empty()) {
        std::string path = work.back();
        work.pop_back();
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            ThrowErrno<CTempFileHelper>(errno);
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            int err = errno;
            ::close(fd);
            ThrowErrno<CTempFileHelper>(err);
        }
        std::vector<std::string> files;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat est {};
            if (::fstatat(fd, name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            std::string full = path + "/" + name;
            if (S_ISDIR(est.st_mode))
                work.push_back(full);
            else
                files.push_back(full);
        }
        ::closedir(dir);
        for (const std::string& file : files)
            EraseFile(Wide(file));
        visited.push_back(path);
    }
    for (auto it = visited.rbegin(); it != visited.rend(); ++it)
        ::rmdir(it->c_str());
}

// ---- Byte strings on streams ---------------------------------------------------------------

bool ReadStringFromStream(std::istream* in, std::string& out, long long count)
{
    try {
        if (!in || !*in)
            throw std::runtime_error("Invalid stream");
        out.clear();
        if (count == 0)
            return true;
        char c = 0;
        while ((count < 0 || static_cast<long long>(out.size()) < count) && in->get(c))
            out.push_back(c);
        return !out.empty();
    } catch (...) {
        return false;
    }
}

bool WriteStringToStream(std::ostream* out, const std::string& text)
{
    try {
        if (!out || !*out)
            throw std::runtime_error("Invalid stream");
        size_t put = 0;
        for (char c : text) {
            if (!out->good())
                break;
            out->put(c);
            if (out->good())
                ++put;
        }
        return put == text.size();
    } catch (...) {
        return false;
    }
}

} // namespace Tavi
