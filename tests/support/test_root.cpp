#include "support/test_root.h"

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmora::test {

namespace {

std::filesystem::path& RootStorage()
{
    static std::filesystem::path root;
    return root;
}

class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        RootStorage() = tmpl;
        setenv("VELMORA_ROOT", tmpl.c_str(), 1);
        setenv("HOME", tmpl.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (RootStorage() / "user/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (RootStorage() / "user/data").c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(RootStorage(), ec);
    }
};

} // namespace

const std::filesystem::path& TestRoot() { return RootStorage(); }

void UseTempFolderInTestRoot()
{
    const std::filesystem::path folder = TestRoot() / "tmp";
    std::filesystem::create_directories(folder);
    ::setenv("TMPDIR", folder.c_str(), 1);
}

TempDir::TempDir()
{
    std::string tmpl = (TestRoot().empty() ? std::filesystem::temp_directory_path() : TestRoot()) / "tmp-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

bool SetImmutable(const std::filesystem::path& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace velmora::test

int main(int argc, char** argv)
{
    // Month and day names, case folding and number formats do not depend on the machine's locale.
    setenv("LC_ALL", "C.UTF-8", 1);
    // Started with a child helper's argument, the program runs that helper alone.
    bool unknownChild = false;
    ::testing::InitGoogleTest(&argc, argv);
    velmora::test::SelectChild(argc, argv, &unknownChild);
    if (unknownChild)
        return 2;
    ::testing::AddGlobalTestEnvironment(new velmora::test::RootEnvironment);
    return RUN_ALL_TESTS();
}
