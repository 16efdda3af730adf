// Runs an outside program from an argument vector (never through a shell), feeding it standard
// input and capturing its standard output and error. Used by the peer tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test {

struct CommandResult {
    int exitCode = -1;  // the exit status; 128 + signal when killed by one; -1 when it did not start
    std::string out;    // standard output
    std::string err;    // standard error (or why the program could not start)
};

// argv[0] is looked up in PATH. workdir, when given, is the child's working folder.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = {},
                         const std::filesystem::path& workdir = {});

// True when the program is found in PATH.
bool HaveProgram(const std::string& name);
// The path of the program: name itself when it holds a '/', else the first executable of that
// name in PATH; empty when there is none.
std::string FindProgram(const std::string& name);

} // namespace velmora::test
