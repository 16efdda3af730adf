// Helpers every benchmark needs: the input size from the environment, this process's peak memory,
// and running a program (a peer such as openssl, or this benchmark again as a child) to its end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::bench {

// The size named by the environment variable (bytes, or with a k/m/g suffix), else the fallback.
std::uint64_t SizeFromEnv(const char* variable, std::uint64_t fallback);

// This process's peak resident size in KiB since it started or since the last ResetPeak.
long VmHwmKiB();
void ResetPeak();

// Runs the program (searched in PATH) with the arguments, its standard error discarded and its
// standard output captured into out when given, else discarded. Returns the child's maximum
// resident size in KiB, or -1 when it could not start or did not exit with 0.
long RunProgram(const std::vector<std::string>& args, std::string* out = nullptr);

// A new private folder under the one the environment variable names, else TMPDIR, else /tmp, named
// <prefix>-XXXXXX; empty when it cannot be made.
std::filesystem::path MakeScratchFolder(const char* folderVariable, const char* prefix);

// Writes size bytes of a fixed, non-repeating pattern (so that nothing compresses or dedupes it)
// to the file; false when the file cannot be written.
bool WritePatternFile(const std::filesystem::path& path, std::uint64_t size);

} // namespace velmora::bench
