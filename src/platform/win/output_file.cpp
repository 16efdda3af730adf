#include "platform/win/output_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace velmora::win {

mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
    return 022;
}

void SyncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Abandon()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_committed && !m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
}

int OutputFile::Open(const std::filesystem::path& targetIn)
{
    Abandon();
    m_committed = false;
    std::filesystem::path target = targetIn;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        auto linked = std::filesystem::weakly_canonical(target, ec);
        if (!ec)
            target = linked;
    }
    m_mode = 0666 & ~CurrentUmask();
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (!S_ISREG(st.st_mode))
            return EOPNOTSUPP;
        m_mode = st.st_mode & 07777;
    }
    if (!target.has_filename())
        return EISDIR;

    std::filesystem::path folder = target.parent_path();
    std::string base = target.filename().string();
    if (base.size() > 200) // leave room for the suffix within NAME_MAX
        base.resize(200);
    std::string pattern = ((folder.empty() ? std::filesystem::path(".") : folder) / ("." + base + ".tmp-XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    m_fd = fd;
    m_temp = pattern;
    m_target = target;
    return 0;
}

int OutputFile::Write(const void* data, size_t size)
{
    if (m_fd < 0)
        return EBADF;
    auto p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(m_fd, p, std::min<size_t>(size, size_t(1) << 30));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return put < 0 ? errno : ENOSPC;
        p += put;
        size -= static_cast<size_t>(put);
    }
    return 0;
}

int OutputFile::Commit(bool noReplace)
{
    if (m_fd < 0)
        return EBADF;
    if (::fchmod(m_fd, m_mode) != 0 || ::fsync(m_fd) != 0) {
        int err = errno;
        Abandon();
        return err;
    }
    int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        int err = errno;
        Abandon();
        return err;
    }
    int rc = noReplace ? ::renameat2(AT_FDCWD, m_temp.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE)
                       : ::rename(m_temp.c_str(), m_target.c_str());
    if (rc != 0) {
        int err = errno;
        Abandon();
        return err;
    }
    m_committed = true;
    SyncFolder(m_target.parent_path());
    return 0;
}

} // namespace velmora::win
