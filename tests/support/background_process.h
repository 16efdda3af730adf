// A background program for peer tests (slapd, openssl s_server): started from an argument vector
// (no shell) with its output in a log file, stopped by its own process id when the object goes
// (SIGTERM, then SIGKILL after two seconds), and killed by the kernel if the test dies first.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velmora::test {

class BackgroundProcess {
public:
    // argv[0] is looked up in PATH unless it holds a '/'. Output and errors go to logFile.
    BackgroundProcess(const std::vector<std::string>& argv, const std::filesystem::path& logFile);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // True while the process has not exited.
    bool Running();
    void Stop();
    std::string Log() const;

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    std::filesystem::path m_log;
};

} // namespace velmora::test
