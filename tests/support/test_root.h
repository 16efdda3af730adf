// Test isolation: every test program runs with VELMORA_ROOT set to a fresh temporary folder, so
// that no test touches the real home, /etc or /var. TempDir gives a test its own folder below it.
#pragma once

#include <filesystem>
#include <string>

namespace velmora::test {

// The VELMORA_ROOT of this test program.
const std::filesystem::path& TestRoot();

// Points TMPDIR at the folder "tmp" below the test root (created), so that the temporary files of
// the code under test stay inside the test root.
void UseTempFolderInTestRoot();

// A fresh folder below the test root, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Sets or clears a file's immutable flag: the one way to make a write fail for root. False where the
// file system or the rights do not allow it.
bool SetImmutable(const std::filesystem::path& path, bool on);

// Writes bytes to a file (creating parent folders) / reads a whole file.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

} // namespace velmora::test
