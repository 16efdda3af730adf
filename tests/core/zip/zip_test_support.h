// Helpers of the zip tests: a builder of hand-made (also hostile) archives, error-id checks and
// an argument-vector runner for the peer programs (unzip, zipinfo, zip, python3).
#pragma once

#include "core/base/tavi_exception.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace ziptest {

inline void Put16(std::string& s, uint32_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
inline uint32_t Get16(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8;
}
inline uint32_t Get32(const std::string& s, size_t at) { return Get16(s, at) | Get16(s, at + 2) << 16; }

inline std::string RawDeflate(const std::string& data, int level = 6)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline uint32_t Crc(const std::string& data)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// One entry of a hand-made archive. The overrides let a test lie in the headers.
struct RawEntry {
    RawEntry() = default;
    RawEntry(std::string n, std::string d, int m = 8, uint32_t f = 0)
        : name(std::move(n)), data(std::move(d)), method(m), flags(f)
    {
    }

    std::string name;
    std::string data;
    int method = 8;
    uint32_t flags = 0;
    uint32_t dosDate = (uint32_t(44) << 9 | 1 << 5 | 1) << 16; // 2024-01-01 00:00
    uint32_t externalAttributes = 0x20;
    uint32_t madeBy = 20; // "version made by": host in the high byte (0 DOS, 3 Unix)
    bool useCrc = false;
    uint32_t crc = 0;
    bool useUncompressed = false;
    uint32_t uncompressed = 0;
    bool useCompressed = false;
    uint32_t compressed = 0;
    bool localZeros = false; // CRC and sizes 0 in the local header (as with a data descriptor)
    std::string localExtra;  // the local header's extra field
    std::string payload;     // filled by Build: the stored bytes
};

struct RawZip {
    std::vector<RawEntry> entries;
    std::string prefix;  // data in front of the archive
    std::string comment; // archive comment
    bool writeEnd = true;

    std::string Build()
    {
        std::string out = prefix;
        const size_t base = prefix.size();
        std::string central;
        for (auto& e : entries) {
            e.payload = e.method == 8 ? RawDeflate(e.data) : e.data;
            const uint32_t crc = e.useCrc ? e.crc : Crc(e.data);
            const uint32_t comp = e.useCompressed ? e.compressed : uint32_t(e.payload.size());
            const uint32_t uncomp = e.useUncompressed ? e.uncompressed : uint32_t(e.data.size());
            const uint32_t offset = uint32_t(out.size() - base);
            Put32(out, 0x04034b50);
            Put16(out, 20);
            Put16(out, e.flags);
            Put16(out, e.method);
            Put32(out, e.dosDate);
            Put32(out, e.localZeros ? 0 : crc);
            Put32(out, e.localZeros ? 0 : comp);
            Put32(out, e.localZeros ? 0 : uncomp);
            Put16(out, uint32_t(e.name.size()));
            Put16(out, uint32_t(e.localExtra.size()));
            out += e.name;
            out += e.localExtra;
            out += e.payload;
            if (e.flags & 8) {
                Put32(out, 0x08074b50);
                Put32(out, crc);
                Put32(out, comp);
                Put32(out, uncomp);
            }
            Put32(central, 0x02014b50);
            Put16(central, e.madeBy);
            Put16(central, 20);
            Put16(central, e.flags);
            Put16(central, e.method);
            Put32(central, e.dosDate);
            Put32(central, crc);
            Put32(central, comp);
            Put32(central, uncomp);
            Put16(central, uint32_t(e.name.size()));
            Put16(central, 0);
            Put16(central, 0);
            Put16(central, 0);
            Put16(central, 0);
            Put32(central, e.externalAttributes);
            Put32(central, offset);
            central += e.name;
        }
        const uint32_t cdOffset = uint32_t(out.size() - base);
        out += central;
        if (writeEnd) {
            Put32(out, 0x06054b50);
            Put16(out, 0);
            Put16(out, 0);
            Put16(out, uint32_t(entries.size()));
            Put16(out, uint32_t(entries.size()));
            Put32(out, uint32_t(central.size()));
            Put32(out, cdOffset);
            Put16(out, uint32_t(comment.size()));
            out += comment;
        }
        return out;
    }
};

// The oldest (original) error id of a core exception raised by f; -1 when f does not raise one.
inline int ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return Tavi::GetOriginalErrorCode(e);
    }
    return -1;
}

struct RunResult {
    int status = -1;
    std::string out;
};

// Runs a program with an argument vector (never a shell), in a working folder, with a
// UTF-8 locale; stdout and stderr are captured together.
inline RunResult Run(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {})
{
    RunResult r;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0 && std::strncmp(*e, "LANG=", 5) != 0)
            env.emplace_back(*e);
    env.emplace_back("LC_ALL=C.UTF-8");
    env.emplace_back("LANG=C.UTF-8");
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return r;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            r.out.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Every file below a folder (relative paths), for "nothing was written" checks.
inline std::vector<std::string> ListTree(const std::filesystem::path& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        out.push_back(std::filesystem::relative(it->path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace ziptest
