// CZip: listing and extraction.
//
// Extraction stays inside its destination: names are split on "/" and "\" and refused when they
// are absolute, hold an empty, "." or ".." component or NUL; every folder is created and opened
// relative to the opened destination (mkdirat/openat with O_NOFOLLOW), so a link planted in the
// destination is never followed; each file is written under a temporary name in its folder and
// renamed over the final name only when its CRC matched.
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
#include <cstdio>
#include <random>
#include <unordered_set>

TAVI_SOURCE_FILE("src/tavi_Zip")

namespace Tavi {

using namespace zipdetail;

namespace {

[[noreturn]] void ThrowErrno(int line, int err, const std::wstring& extra)
{
    throw CExceptionImplEx<CZip>(s_szTaviSourceFile, line,
                                 CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(err)), 2), extra);
}

// Closes a descriptor on every path.
class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() { reset(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// A temporary file created exclusively in a folder: "<dir>/.velmora-unzip-XXXXXXXX".
int CreateTempAt(int dirFd, std::string& name)
{
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, ".velmora-unzip-%08x%04x", rd(), counter.fetch_add(1) & 0xFFFF);
        const int fd = ::openat(dirFd, buffer, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            name = buffer;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool RatioTooHigh(const ZIP_ENTRY_INFO& info, DWORD maxRatio)
{
    if (info.method != Z_DEFLATED || info.uncompressedSize == 0)
        return false;
    return std::uint64_t(info.uncompressedSize) > std::uint64_t(maxRatio) * std::max<DWORD>(info.compressedSize, 1);
}

} // namespace

// ---- Names ---------------------------------------------------------------------------------

bool CZip::SplitSafeEntryName(const std::wstring& name, std::vector<std::wstring>& components)
{
    components.clear();
    if (name.empty() || name.find(L'\0') != std::wstring::npos)
        return false;
    if (name[0] == L'/' || name[0] == L'\\')
        return false;
    if (name.size() >= 2 && name[1] == L':' &&
        ((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z')))
        return false;
    std::wstring part;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == L'/' || name[i] == L'\\') {
            if (part.empty() || part == L"." || part == L"..")
                return false;
            components.push_back(part);
            part.clear();
        } else {
            part.push_back(name[i]);
        }
    }
    return true;
}

bool CZip::IsFolderName(const std::wstring& name)
{
    return !name.empty() && (name.back() == L'/' || name.back() == L'\\');
}

bool CZip::IsSelected(const std::wstring& name, const std::vector<std::wstring>& selection)
{
    if (selection.empty())
        return true;
    std::wstring backslashed = name;
    std::replace(backslashed.begin(), backslashed.end(), L'/', L'\\');
    return std::any_of(selection.begin(), selection.end(),
                       [&](const std::wstring& item) { return item == name || item == backslashed; });
}

const std::vector<CZip::Entry>& CZip::Entries()
{
    if (m_entriesRead)
        return m_entries;
    m_entries.clear();
    m_unpack.GoToFirstFile();
    if (m_unpack.GetEntryCount() > 0) {
        do {
            Entry e;
            m_unpack.GetCurrentFileInfo(&e.info);
            e.name = ZipNameToWide(m_unpack.GetCurrentFileName(), e.info.flags, e.info.versionMadeBy);
            m_entries.push_back(std::move(e));
        } while (m_unpack.GoToNextFile());
    }
    m_entriesRead = true;
    return m_entries;
}

void CZip::CheckNoOverlap(const std::vector<Entry>& entries)
{
    std::uint64_t used = 0;
    for (const auto& e : entries)
        used += kZipLocalHeaderSize + e.info.nameLength + std::uint64_t(e.info.compressedSize);
    if (used > m_unpack.GetDirectoryOffset())
        TAVI_THROW(CZip, CErrorIdSpec(ZIP_E_BAD_ARCHIVE, 0), L"The archive's entries overlap");
}

// ---- Listing -------------------------------------------------------------------------------

void CZip::GetArchiveFiles(std::vector<std::wstring>& names)
{
    names.clear();
    if (m_state == STATE_CLOSED)
        return;
    SwitchMode(STATE_UNPACKING);
    for (const auto& e : Entries())
        names.push_back(e.name);
}

void CZip::GetArchiveFiles(std::list<std::wstring>& names)
{
    std::vector<std::wstring> v;
    GetArchiveFiles(v);
    names.assign(v.begin(), v.end());
}

void CZip::GetFolderContent(const std::wstring& prefix, std::vector<CUnzipFileInfo>& children)
{
    children.clear();
    if (m_state == STATE_CLOSED)
        return;
    SwitchMode(STATE_UNPACKING);
    const size_t L = prefix.size();
    std::unordered_set<std::wstring> folders; // the folder children listed so far, by path
    for (const auto& e : Entries()) {
        const std::wstring& name = e.name;
        // A child needs at least one character after the prefix.
        if (!prefix.empty() && !(name.size() >= L + 1 && name.compare(0, L, prefix) == 0))
            continue;
        const size_t p = name.find(L'/', L);
        CUnzipFileInfo child;
        child.m_info = e.info;
        if (p == std::wstring::npos) {
            child.m_isFolder = 0;
            child.m_name = name.substr(L);
            child.m_path = name;
        } else {
            child.m_isFolder = 1;
            child.m_name = name.substr(L, p - L);
            child.m_path = name.substr(0, p + 1);
            if (child.m_name.empty())
                continue; // "dir//x": no nameless folder
            if (!folders.insert(child.m_path).second)
                continue;
        }
        children.push_back(std::move(child));
    }
}

// ---- Extraction ----------------------------------------------------------------------------

void CZip::ComputeEntryWeights(std::vector<double>& portions, const std::vector<std::wstring>& selection)
{
    std::vector<std::pair<std::wstring, std::uint64_t>> sizes;
    for (const auto& e : Entries())
        if (!IsFolderName(e.name) && IsSelected(e.name, selection))
            sizes.emplace_back(e.name, e.info.uncompressedSize);
    LogWeights(sizes, portions);
}

void CZip::Extract(const std::wstring& destination, const std::vector<std::wstring>& selection, bool keepTree)
{
    if (m_state == STATE_CLOSED)
        return;
    if (destination.empty())
        TAVI_THROW(CZip, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2), L"No destination folder");
    SwitchMode(STATE_UNPACKING);

    // Everything is checked before anything is written.
    const std::vector<Entry>& entries = Entries();
    CheckNoOverlap(entries);
    std::vector<std::vector<std::wstring>> parts(entries.size());
    std::vector<bool> chosen(entries.size(), false);
    std::vector<std::pair<std::wstring, std::uint64_t>> sizes;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (IsFolderName(e.name) || !IsSelected(e.name, selection))
            continue;
        if (!SplitSafeEntryName(e.name, parts[i]))
            TAVI_THROW(CZip, CErrorIdSpec(ZIP_E_BAD_ARCHIVE, 0), L"Unsafe entry name: " + e.name);
        if (RatioTooHigh(e.info, m_blobLimits.maxRatio))
            TAVI_THROW(CZip, CErrorIdSpec(ZIP_E_LIMIT, 0), L"Impossible compression ratio: " + e.name);
        chosen[i] = true;
        sizes.emplace_back(e.name, e.info.uncompressedSize);
    }
    std::vector<double> portions;
    if (m_progress)
        LogWeights(sizes, portions);

    std::wstring dest = destination;
    if (dest.back() != L'/')
        dest.push_back(L'/');
    CreateFolders(dest);
    CFd destFd(::open(NarrowPath(dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (destFd.get() < 0)
        ThrowErrno(__LINE__, errno, destination);

    double done = 0;
    size_t k = 0;
    m_unpack.GoToFirstFile();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            m_unpack.GoToNextFile();
        if (!chosen[i])
            continue;
        CheckCancel();
        const double portion = m_progress ? portions[k] : 0.0;
        SetProgressValue(done);
        ExtractEntry(destFd.get(), parts[i], keepTree, entries[i].info, done, portion);
        done += portion;
        SetProgressValue(done);
        ++k;
    }
}

void CZip::ExtractEntry(int destinationFd, const std::vector<std::wstring>& components, bool keepTree,
                        const ZIP_ENTRY_INFO& info, double base, double portion)
{
    const std::wstring& leafWide = components.back();
    const std::string leaf = NarrowPath(leafWide);
    // The folders, each created and opened below the previous one without following links.
    CFd dir(::dup(destinationFd));
    if (dir.get() < 0)
        ThrowErrno(__LINE__, errno, leafWide);
    if (keepTree) {
        for (size_t j = 0; j + 1 < components.size(); ++j) {
            const std::string part = NarrowPath(components[j]);
            if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
                ThrowErrno(__LINE__, errno, components[j]);
            const int next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                ThrowErrno(__LINE__, errno, L"Cannot enter folder (a link is not followed): " + components[j]);
            dir.reset(next);
        }
    }

    std::string tempName;
    CFd file(CreateTempAt(dir.get(), tempName));
    if (file.get() < 0)
        ThrowErrno(__LINE__, errno, leafWide);
    try {
        m_unpack.OpenCurrentFile();
        std::vector<unsigned char> piece(kZipPieceSize);
        const DWORD total = info.uncompressedSize;
        DWORD remaining = total;
        while (remaining > 0) {
            CheckCancel();
            const DWORD want = std::min<DWORD>(remaining, kZipPieceSize);
            const DWORD got = m_unpack.ReadCurrentFile(piece.data(), want);
            if (got == 0)
                TAVI_THROW(CZip, CErrorIdSpec(ZIP_E_SHORT_ENTRY, 0), leafWide);
            if (!WriteAll(file.get(), piece.data(), got))
                ThrowErrno(__LINE__, errno, leafWide);
            remaining -= got;
            if (m_progress)
                SetProgressValue(base + portion * double(total - remaining) / double(total));
        }
        m_unpack.CloseCurrentFile(); // CRC check: 606
        if (info.externalAttributes & kZipAttrReadOnly) {
            struct stat st {};
            if (::fstat(file.get(), &st) == 0)
                ::fchmod(file.get(), st.st_mode & ~mode_t(0222));
        }
        if (::fsync(file.get()) != 0)
            ThrowErrno(__LINE__, errno, leafWide);
        if (::close(file.release()) != 0)
            ThrowErrno(__LINE__, errno, leafWide);
        // renameat replaces a link of that name itself; it never writes through it.
        if (::renameat(dir.get(), tempName.c_str(), dir.get(), leaf.c_str()) != 0)
            ThrowErrno(__LINE__, errno, leafWide);
    } catch (...) {
        file.reset();
        ::unlinkat(dir.get(), tempName.c_str(), 0);
        try {
            m_unpack.CloseCurrentFile();
        } catch (...) {
        }
        throw;
    }
}

void CZip::ExtractFiles(const std::vector<std::wstring>& names, const std::wstring& destination)
{
    if (!names.empty())
        Extract(destination, names, true);
}

void CZip::ExtractFile(const std::wstring& name, const std::wstring& destination)
{
    Extract(destination, std::vector<std::wstring>{name}, true);
}

void CZip::ExtractToBlobs(std::vector<CBlob>& blobs)
{
    if (m_state == STATE_CLOSED)
        return;
    SwitchMode(STATE_UNPACKING);

    // The caps hold before anything is inflated.
    const ZIP_LIMITS& limits = m_blobLimits;
    const std::vector<Entry>& entries = Entries();
    if (entries.size() > limits.maxEntries)
        TAVI_THROW(CZip, CErrorIdSpec(ZIP_E_LIMIT, 0),
                   FormatString(L"%zu entries (limit %u)", entries.size(), limits.maxEntries));
    CheckNoOverlap(entries);
    std::uint64_t total = 0;
    for (const auto& e : entries) {
        if (e.info.uncompressedSize > limits.maxEntrySize)
            TAVI_THROW(CZip, CErrorIdSpec(ZIP_E_LIMIT, 0),
                       FormatString(L"Entry %ls declares %u bytes (limit %llu)", e.name.c_str(),
                                    e.info.uncompressedSize, static_cast<unsigned long long>(limits.maxEntrySize)));
        if (RatioTooHigh(e.info, limits.maxRatio))
            TAVI_THROW(CZip, CErrorIdSpec(ZIP_E_LIMIT, 0), L"Impossible compression ratio: " + e.name);
        total += e.info.uncompressedSize;
    }
    if (total > limits.maxTotalSize)
        TAVI_THROW(CZip, CErrorIdSpec(ZIP_E_LIMIT, 0),
                   FormatString(L"The entries declare %llu bytes (limit %llu)", static_cast<unsigned long long>(total),
                                static_cast<unsigned long long>(limits.maxTotalSize)));

    m_unpack.GoToFirstFile();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            m_unpack.GoToNextFile();
        const DWORD size = entries[i].info.uncompressedSize;
        CBlob blob;
        blob.reserve(size);
        m_unpack.OpenCurrentFile();
        std::vector<unsigned char> piece(kZipPieceSize);
        DWORD remaining = size;
        while (remaining > 0) {
            const DWORD got = m_unpack.ReadCurrentFile(piece.data(), std::min<DWORD>(remaining, kZipPieceSize));
            if (got == 0) {
                m_unpack.CloseCurrentFile();
                TAVI_THROW(CZip, CErrorIdSpec(ZIP_E_SHORT_ENTRY, 0), entries[i].name);
            }
            blob.Append(piece.data(), got);
            remaining -= got;
        }
        m_unpack.CloseCurrentFile();
        blobs.push_back(std::move(blob));
    }
}

void CZip::ExtractToBlobs(std::list<CBlob>& blobs)
{
    std::vector<CBlob> v;
    ExtractToBlobs(v);
    for (auto& b : v)
        blobs.push_back(std::move(b));
}

} // namespace Tavi
