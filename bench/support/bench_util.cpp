#include "bench/support/bench_util.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace velmora::bench {

std::uint64_t SizeFromEnv(const char* variable, std::uint64_t fallback)
{
    const char* env = std::getenv(variable);
    if (!env || !*env)
        return fallback;
    char* end = nullptr;
    const std::uint64_t v = std::strtoull(env, &end, 10);
    switch (end ? *end : 0) {
    case 'k': case 'K': return v << 10;
    case 'm': case 'M': return v << 20;
    case 'g': case 'G': return v << 30;
    default: return v;
    }
}

long VmHwmKiB()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

long RunProgram(const std::vector<std::string>& args, std::string* out)
{
    if (args.empty())
        return -1;
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipefd[2] = {-1, -1};
    if (out && pipe(pipefd) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out) {
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        close(pipefd[1]);
        if (spawned == 0) {
            char buf[4096];
            for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
                out->append(buf, static_cast<std::size_t>(n));
        }
        close(pipefd[0]);
    }
    if (spawned != 0)
        return -1;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

std::filesystem::path MakeScratchFolder(const char* folderVariable, const char* prefix)
{
    const char* base = std::getenv(folderVariable);
    if (!base || !*base)
        base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    const char* made = mkdtemp(buf.data());
    return made ? std::filesystem::path(made) : std::filesystem::path();
}

bool WritePatternFile(const std::filesystem::path& path, std::uint64_t size)
{
    std::ofstream f(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::uint64_t done = 0; done < size && f; done += block.size()) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
            const std::uint64_t v = (done + i) * 0x9e3779b97f4a7c15ull;
            std::memcpy(block.data() + i, &v, 8);
        }
        f.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
    }
    f.close();
    return static_cast<bool>(f);
}

} // namespace velmora::bench
