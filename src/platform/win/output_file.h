// An output file written the safe way: the content goes to a new temporary file beside the
// target (created exclusively, mode 0600, never through a link), is synced, given its final
// permission bits and renamed over the target. The target is never truncated first; a write
// that fails or is abandoned removes the temporary file and leaves the target as it was.
//
// Functions return 0 or an errno value; callers turn it into their own error.
#pragma once

#include <filesystem>
#include <sys/types.h>

namespace velmora::win {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile(); // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Starts the temporary file for target. A target that is a link is resolved: writing goes to
    // the file it names. The final mode is the existing target's, else 0666 less the umask.
    // Fails with EISDIR for a folder and EOPNOTSUPP for another special file.
    int Open(const std::filesystem::path& target);

    // The mode the committed file gets, in place of the one Open chose (call after Open).
    void SetMode(mode_t mode) { m_mode = mode; }

    int Descriptor() const { return m_fd; }
    const std::filesystem::path& TemporaryPath() const { return m_temp; }
    const std::filesystem::path& Target() const { return m_target; }

    // Writes everything (retrying short writes and EINTR).
    int Write(const void* data, size_t size);

    // Syncs, sets the mode, closes and renames over the target. With noReplace an existing
    // target is not replaced: the commit fails with EEXIST instead.
    int Commit(bool noReplace = false);

    // Removes the temporary file now.
    void Abandon();

private:
    int m_fd = -1;
    mode_t m_mode = 0644;
    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    bool m_committed = false;
};

// The process umask, read without changing it (umask() itself races with other threads).
mode_t CurrentUmask();

// Syncs a folder's entries (after a rename into it).
void SyncFolder(const std::filesystem::path& folder);

} // namespace velmora::win
