// CZip: life cycle, progress and packing. Unpacking is in tavi_ZipExtract.cpp.
#include "core/zip/tavi_Zip.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/errno_map.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>

TAVI_SOURCE_FILE("src/tavi_Zip")

namespace Tavi {

using namespace zipdetail;

namespace {

[[noreturn]] void ThrowErrno(int line, int err, const std::wstring& extra)
{
    throw CExceptionImplEx<CZip>(s_szTaviSourceFile, line,
                                 CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(err)), 2), extra);
}

std::wstring WidePath(const std::filesystem::path& p) { return velmora::win::Utf8ToWide(p.string()); }

// The folder components of an absolute, normalised path (the root "/" first).
std::vector<std::string> FolderComponents(const std::filesystem::path& file)
{
    std::vector<std::string> parts;
    for (const auto& part : file.parent_path())
        if (!part.empty())
            parts.push_back(part.string());
    return parts;
}

// Every "~" removed except one standing first.
std::wstring StripTildes(const std::wstring& name)
{
    std::wstring out;
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] != L'~' || i == 0)
            out.push_back(name[i]);
    return out;
}

} // namespace

// ---- Life cycle ----------------------------------------------------------------------------

CZip::CZip() = default;

CZip::~CZip()
{
    try {
        Close();
    } catch (...) {
    }
}

void CZip::Open(const std::wstring& archivePath)
{
    if (m_state != STATE_CLOSED)
        Close();
    m_archivePath = archivePath;
    m_state = STATE_OPEN;
}

void CZip::Close()
{
    if (m_state == STATE_CLOSED)
        return;
    try {
        Finish(std::wstring());
    } catch (...) {
        m_state = STATE_CLOSED;
        throw;
    }
    m_state = STATE_CLOSED;
}

void CZip::Finish(const std::wstring& comment)
{
    const int state = m_state;
    if (state == STATE_CLOSED)
        return;
    m_state = STATE_OPEN; // also after a failure: the writer has dropped its temporary file
    m_entries.clear();
    m_entriesRead = false;
    if (state == STATE_PACKING)
        m_pack.Close(comment.c_str());
    else if (state == STATE_UNPACKING)
        m_unpack.Close();
}

int CZip::SwitchMode(int mode)
{
    if (m_state == STATE_CLOSED)
        return 0;
    if (mode == m_state)
        return 1;
    Finish(std::wstring());
    switch (mode) {
    case STATE_PACKING:
        CreateFolders(m_archivePath);
        m_pack.Open(m_archivePath);
        break;
    case STATE_UNPACKING:
        m_entries.clear();
        m_entriesRead = false;
        m_unpack.Open(m_archivePath);
        break;
    case STATE_OPEN:
        break;
    default:
        return 0;
    }
    m_state = mode;
    return 1;
}

void CZip::AbortPack()
{
    m_pack.Abort();
    if (m_state == STATE_PACKING)
        m_state = STATE_OPEN;
}

void CZip::CheckCancel()
{
    if (m_cancel.load(std::memory_order_relaxed) != 0)
        TAVI_THROW(CZip, CErrorIdSpec(static_cast<int>(ERROR_CANCELLED), 2));
}

void CZip::SetProgressValue(double value)
{
    if (!m_progress)
        return;
    value = std::clamp(value, 0.0, 100.0);
    std::atomic_ref<double>(*m_progress).store(value, std::memory_order_relaxed);
}

double CZip::GetProgressValue() const
{
    return m_progress ? std::atomic_ref<double>(*m_progress).load(std::memory_order_relaxed) : 0.0;
}

void CZip::CreateFolders(const std::wstring& path)
{
    size_t sep = path.rfind(L'/');
    if (sep == std::wstring::npos)
        return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(NarrowPath(path.substr(0, sep + 1))), ec);
}

// ---- Progress ------------------------------------------------------------------------------

void CZip::LogWeights(const std::vector<std::pair<std::wstring, std::uint64_t>>& sizes, std::vector<double>& portions)
{
    auto logger = GetLogger();
    std::uint64_t total = 0;
    for (const auto& [name, size] : sizes) {
        total += size;
        LogString(s_szTaviSourceFile, __LINE__, logger, LOG_DEBUG,
                  FormatString(L"FileName: %ls, FileSize: %llu bytes", name.c_str(),
                               static_cast<unsigned long long>(size)));
    }
    portions.clear();
    const size_t n = sizes.size();
    for (size_t j = 0; j < n; ++j) {
        // Nothing to weigh by (all sizes zero): equal portions.
        const double portion = total ? double(sizes[j].second) * 100.0 / double(total) : 100.0 / double(n);
        portions.push_back(portion);
        LogString(s_szTaviSourceFile, __LINE__, logger, LOG_DEBUG,
                  FormatString(L"idx: %zu, weight: %f, portion: %f", j, double(sizes[j].second), portion));
    }
}

void CZip::ComputeFileWeights(const std::vector<std::wstring>& files, std::vector<double>& portions)
{
    std::vector<std::pair<std::wstring, std::uint64_t>> sizes;
    for (const auto& file : files) {
        struct stat st {};
        if (::stat(NarrowPath(file).c_str(), &st) != 0) {
            portions.assign(files.size(), files.empty() ? 0.0 : 100.0 / double(files.size()));
            return;
        }
        sizes.emplace_back(file, static_cast<std::uint64_t>(st.st_size));
    }
    LogWeights(sizes, portions);
}

// ---- Packing -------------------------------------------------------------------------------

void CZip::Archive(const std::vector<std::wstring>& files, bool keepTree, int level, const std::wstring& comment,
                   int method)
{
    if (m_state == STATE_CLOSED || files.empty())
        return;
    if (files.size() > kZipMaxEntries)
        TAVI_THROW(CZip, CErrorIdSpec(ZIP_E_LIMIT, 0),
                   FormatString(L"%zu files: more than 65,535 entries need zip64 (not supported)", files.size()));

    // Everything is checked before anything is written: every source exists, is a regular
    // file below 4 GiB and is not the archive itself.
    struct stat archiveStat {};
    const bool archiveExists = ::stat(NarrowPath(m_archivePath).c_str(), &archiveStat) == 0;
    std::vector<std::filesystem::path> paths;
    for (const auto& file : files) {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(NarrowPath(file)), ec);
        p = p.lexically_normal();
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0)
            ThrowErrno(__LINE__, errno, file);
        if (S_ISDIR(st.st_mode))
            TAVI_THROW(CZip, CErrorIdSpec(static_cast<int>(ERROR_DIRECTORY), 2), file);
        if (!S_ISREG(st.st_mode))
            TAVI_THROW(CZip, CErrorIdSpec(static_cast<int>(ERROR_ACCESS_DENIED), 2), file);
        if (static_cast<std::uint64_t>(st.st_size) > kZipMaxOffset)
            TAVI_THROW(CZip, CErrorIdSpec(ZIP_E_LIMIT, 0),
                       L"A file of 4 GiB or more needs zip64 (not supported): " + file);
        if (archiveExists && st.st_dev == archiveStat.st_dev && st.st_ino == archiveStat.st_ino)
            TAVI_THROW(CZip, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2),
                       L"The archive cannot pack itself: " + file);
        paths.push_back(p);
    }

    std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.native() < b.native(); });
    const size_t n = paths.size();
    std::vector<std::wstring> sorted;
    for (const auto& p : paths)
        sorted.push_back(WidePath(p));

    // The common folder: the longest run of whole leading folder components all paths share.
    m_commonFolder.clear();
    size_t common = 0;
    std::vector<std::vector<std::string>> folders;
    for (const auto& p : paths)
        folders.push_back(FolderComponents(p));
    if (keepTree && n > 1) {
        common = folders[0].size();
        for (const auto& f : folders) {
            size_t k = 0;
            while (k < common && k < f.size() && f[k] == folders[0][k])
                ++k;
            common = k;
        }
        std::filesystem::path c;
        for (size_t k = 0; k < common; ++k)
            c /= folders[0][k];
        m_commonFolder = WidePath(c);
        if (!m_commonFolder.empty() && m_commonFolder.back() != L'/')
            m_commonFolder.push_back(L'/');
    }
    // Folder entries count too: refuse before writing when the total cannot be held.
    if (keepTree && n > 1) {
        std::set<std::vector<std::string>> prefixes;
        for (const auto& f : folders)
            for (size_t k = common + 1; k <= f.size(); ++k)
                prefixes.emplace(f.begin() + static_cast<long>(common), f.begin() + static_cast<long>(k));
        if (n + prefixes.size() > kZipMaxEntries)
            TAVI_THROW(CZip, CErrorIdSpec(ZIP_E_LIMIT, 0), L"More than 65,535 entries need zip64 (not supported)");
    }

    std::vector<double> portions(n, 0.0);
    if (m_progress)
        ComputeFileWeights(sorted, portions);

    try {
        double done = 0;
        for (size_t k = 0; k < n; ++k) {
            CheckCancel();
            if (m_progress) {
                SetProgressValue(done);
                m_portion = portions[k];
            }
            std::wstring prefix;
            if (keepTree && n > 1) {
                std::wstring joined;
                for (size_t j = common; j < folders[k].size(); ++j) {
                    if (folders[k][j] == "/")
                        continue; // the root is no entry-name folder
                    joined += velmora::win::Utf8ToWide(folders[k][j]) + L"/";
                }
                prefix = joined;
            }
            AddFile(sorted[k], prefix, level, comment, keepTree, method);
            done += portions[k];
        }
        Finish(std::wstring());
    } catch (...) {
        m_portion = 0;
        AbortPack();
        throw;
    }
    m_portion = 0;
}

void CZip::ArchiveAs(const std::map<std::wstring, std::wstring>& files, int level, const std::wstring& comment,
                     int method)
{
    for (const auto& [source, name] : files)
        AddFileAs(source, name, level, comment, method);
}

void CZip::AddFile(const std::wstring& source, const std::wstring& folderPrefix, int level,
                   const std::wstring& comment, bool strip, int method)
{
    const size_t slash = source.rfind(L'/');
    std::wstring own = slash == std::wstring::npos ? source : source.substr(slash + 1);
    if (strip)
        own = StripTildes(own);
    AddFileAs(source, folderPrefix + own, level, comment, method);
}

void CZip::AddFolderEntries(const std::wstring& folderPath)
{
    if (m_state == STATE_CLOSED)
        return;
    SwitchMode(STATE_PACKING);
    std::wstring path = folderPath;
    std::replace(path.begin(), path.end(), L'\\', L'/');
    if (!path.empty() && path.front() == L'/')
        TAVI_THROW(CZip, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2), folderPath);
    try {
        for (size_t i = 1; i < path.size(); ++i)
            if (path[i] == L'/')
                m_pack.AddFolder(path.substr(0, i + 1));
    } catch (...) {
        AbortPack();
        throw;
    }
}

void CZip::AddFileAs(const std::wstring& source, const std::wstring& entryName, int level,
                     const std::wstring& comment, int method)
{
    if (m_state == STATE_CLOSED)
        return;
    SwitchMode(STATE_PACKING);
    int fd = -1;
    try {
        fd = ::open(NarrowPath(source).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            ThrowErrno(__LINE__, errno, source);
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            ThrowErrno(__LINE__, errno, source);
        if (!S_ISREG(st.st_mode))
            TAVI_THROW(CZip, CErrorIdSpec(static_cast<int>(S_ISDIR(st.st_mode) ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED), 2),
                       source);
        const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        if (size > kZipMaxOffset)
            TAVI_THROW(CZip, CErrorIdSpec(ZIP_E_LIMIT, 0),
                       L"A file of 4 GiB or more needs zip64 (not supported): " + source);

        std::wstring name = entryName;
        std::replace(name.begin(), name.end(), L'\\', L'/');
        const size_t slash = name.rfind(L'/');
        if (slash != std::wstring::npos)
            AddFolderEntries(name.substr(0, slash + 1));

        ZIP_NEW_ENTRY_INFO info;
        info.m_externalAttributes = CZipPack::AttributesFromMode(st.st_mode);
        info.m_name = ZipNameFromWide(name, info.m_flags);
        m_pack.OpenEntry(info, level, comment.empty() ? nullptr : comment.c_str(), nullptr, 0, nullptr, 0, method);

        const double base = GetProgressValue();
        std::vector<unsigned char> piece(kZipPieceSize);
        std::uint64_t done = 0;
        for (;;) {
            CheckCancel();
            const ssize_t got = ::read(fd, piece.data(), piece.size());
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                ThrowErrno(__LINE__, errno, source);
            }
            if (got == 0)
                break;
            m_pack.Write(piece.data(), static_cast<DWORD>(got));
            done += static_cast<std::uint64_t>(got);
            if (m_progress && size)
                SetProgressValue(base + m_portion * double(std::min(done, size)) / double(size));
        }
        m_pack.CloseEntry();
        ::close(fd);
        fd = -1;
        if (m_progress)
            SetProgressValue(base + m_portion);
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        AbortPack();
        throw;
    }
}

} // namespace Tavi
