// ctest-labels: unit
// Hive files met in hostile or careless states: many processes making a new hive at once, hives a
// user may only read (with or without their side files), files that are no database or cannot be
// read, and values larger than the database stores.
#include "platform/registry/registry.h"
#include "platform/win/locations.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"
#include "support/child_process.h"
#include "support/run_command.h"
#include "support/temp_hive.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace velmora::registry;

namespace {

constexpr const char* kRootVariable = "VELMORA_HIVE_TEST_ROOT";
constexpr const char* kTagVariable = "VELMORA_HIVE_TEST_TAG";
constexpr const char* kStartVariable = "VELMORA_HIVE_TEST_START";
constexpr const wchar_t* kPolicyKey = L"SOFTWARE\\Policies\\Quor\\Harbinor";

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A folder below /tmp that an ordinary user may enter (the test root is private), removed with
// the object.
class SharedDir {
public:
    SharedDir()
    {
        std::string tmpl = "/tmp/velmora-hive-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
        fs::permissions(m_path, fs::perms(0755));
    }
    ~SharedDir()
    {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(m_path, ec))
            if (entry.is_directory(ec))
                fs::permissions(entry.path(), fs::perms(0755), ec);
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

std::string ThisProgram()
{
    return fs::read_symlink("/proc/self/exe").string();
}

} // namespace

// ---- Many processes making a new hive at once ----------------------------------------------------

// Waits for the common start time, then writes its tag into the user hive of the given root.
VELMORA_TEST_CHILD(FreshHiveWriter)
{
    const char* root = std::getenv(kRootVariable);
    const char* tag = std::getenv(kTagVariable);
    const char* start = std::getenv(kStartVariable);
    ASSERT_TRUE(root && tag && start);
    setenv("VELMORA_ROOT", root, 1);
    const long long at = std::atoll(start);
    while (NowNs() < at) {
    }
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\Race"), 0L);
    ASSERT_EQ(key.SetString(velmora::win::Utf8ToWide(tag), L"written"), 0L);
}

TEST(RegistryHive, EightProcessesMakingANewHiveAtOnceAllSucceed)
{
    constexpr int kProcesses = 8;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        velmora::test::TempDir root;
        const std::string start = std::to_string(NowNs() + 300'000'000); // in 0.3 s
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            std::vector<std::string> env;
            for (char** e = environ; *e; ++e)
                env.emplace_back(*e);
            env.push_back(std::string(kRootVariable) + "=" + root.path().string());
            env.push_back(std::string(kTagVariable) + "=p" + std::to_string(i));
            env.push_back(std::string(kStartVariable) + "=" + start);
            std::vector<char*> envp;
            for (auto& s : env)
                envp.push_back(s.data());
            envp.push_back(nullptr);
            std::string exe = ThisProgram();
            std::string child = velmora::test::ChildArgument("FreshHiveWriter");
            std::string brief = "--gtest_brief=1";
            char* argv[] = {exe.data(), child.data(), brief.data(), nullptr};
            pid_t pid = 0;
            ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
        }
        velmora::test::UseHiveRoot use(root.path());
        RegKey key;
        ASSERT_EQ(key.Open(HKEY_CURRENT_USER, L"Software\\Race"), 0L);
        std::vector<NamedValue> values;
        ASSERT_EQ(key.EnumValues(values), 0L);
        EXPECT_EQ(values.size(), static_cast<size_t>(kProcesses));
    }
}

// ---- Hives a user may only read ----------------------------------------------------------------

// Reads the machine policy as the user it runs as; prints "RESULT <read> <write> [<value>]".
VELMORA_TEST_CHILD(MachineHiveReader)
{
    const char* root = std::getenv(kRootVariable);
    ASSERT_TRUE(root);
    setenv("VELMORA_ROOT", root, 1);
    RegKey key;
    LONG read = key.Open(HKEY_LOCAL_MACHINE, kPolicyKey, KEY_READ);
    std::wstring value;
    if (read == 0)
        read = key.QueryString(L"Name", value);
    const LONG write = RegKey().Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\New");
    std::printf("RESULT %ld %ld [%s]\n", static_cast<long>(read), static_cast<long>(write),
                velmora::win::WideToUtf8(value).c_str());
    std::fflush(stdout);
}

namespace {

struct ReaderResult {
    long read = -1;
    std::string value;
    long write = -1;
};

// Runs the reader as an ordinary user: "nobody" when the tests run as root (root ignores file
// modes), else as ourselves.
ReaderResult ReadAsOrdinaryUser(const fs::path& root)
{
    setenv(kRootVariable, root.c_str(), 1);
    std::vector<std::string> argv;
    if (::geteuid() == 0)
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(ThisProgram());
    argv.push_back(velmora::test::ChildArgument("MachineHiveReader"));
    const auto result = velmora::test::RunCommand(argv);
    unsetenv(kRootVariable);
    ReaderResult r;
    const auto at = result.out.find("RESULT ");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    if (at == std::string::npos) {
        ADD_FAILURE() << "no result from the reader: " << result.out << result.err;
        return r;
    }
    std::istringstream in(result.out.substr(at + 7));
    in >> r.read >> r.write;
    const auto open = result.out.find('[', at);
    const auto close = result.out.find(']', open);
    if (open != std::string::npos && close != std::string::npos)
        r.value = result.out.substr(open + 1, close - open - 1);
    return r;
}

} // namespace

// A machine hive that is there is read, or fails with a clear error: never "not found" (2), which
// would make machine policies silently vanish.
TEST(RegistryHive, HivesAUserMayOnlyReadAreReadOrFailClearly)
{
    struct Case {
        const char* label;
        std::function<void(const fs::path& db)> damage;
        long read;
        const char* value;
        long write;
    };
    const auto removeSideFiles = [](const fs::path& db) {
        fs::remove(db.string() + "-wal");
        fs::remove(db.string() + "-shm");
    };
    const auto readOnly = [](const fs::path& p) { fs::permissions(p, fs::perms(0444)); };
    const auto lockFolder = [](const fs::path& db) { fs::permissions(db.parent_path(), fs::perms(0555)); };
    const std::vector<Case> cases = {
        {"with its side files, in a read-only folder",
         [&](const fs::path& db) {
             readOnly(db);
             readOnly(db.string() + "-wal");
             readOnly(db.string() + "-shm");
             lockFolder(db);
         },
         0, "policy", static_cast<long>(ERROR_ACCESS_DENIED)},
        {"copied without its side files",
         [&](const fs::path& db) {
             removeSideFiles(db);
             readOnly(db);
             lockFolder(db);
         },
         0, "policy", static_cast<long>(ERROR_ACCESS_DENIED)},
        {"a writable file in a read-only folder",
         [&](const fs::path& db) {
             removeSideFiles(db);
             fs::permissions(db, fs::perms(0666));
             lockFolder(db);
         },
         0, "policy", static_cast<long>(ERROR_ACCESS_DENIED)},
        {"a file that is no database",
         [&](const fs::path& db) {
             removeSideFiles(db);
             velmora::test::WriteFile(db, std::string(4096, 'G'));
             readOnly(db);
             lockFolder(db);
         },
         static_cast<long>(ERROR_BADDB), "", static_cast<long>(ERROR_BADDB)},
        {"a file the user may not read",
         [&](const fs::path& db) { fs::permissions(db, fs::perms(0)); }, static_cast<long>(ERROR_ACCESS_DENIED), "",
         static_cast<long>(ERROR_ACCESS_DENIED)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SharedDir shared;
        {
            velmora::test::UseHiveRoot use(shared.path());
            // Written on a thread of its own: its connection closes with the thread.
            std::thread([] {
                RegKey key;
                ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kPolicyKey), 0L);
                ASSERT_EQ(key.SetString(L"Name", L"policy"), 0L);
            }).join();
        }
        const fs::path db = shared.path() / "machine" / "config" / "registry.db";
        ASSERT_TRUE(fs::exists(db));
        fs::permissions(shared.path() / "machine", fs::perms(0755));
        fs::permissions(db.parent_path(), fs::perms(0755));
        c.damage(db);
        const ReaderResult r = ReadAsOrdinaryUser(shared.path());
        EXPECT_EQ(r.read, c.read);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.write, c.write);
    }
}

// ---- Values larger than the database stores ----------------------------------------------------

TEST(RegistryHive, AValueTooLargeForTheDatabaseIsRefusedAndTheOldOneStays)
{
    velmora::test::ClearHives();
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Large"), 0L);
    ASSERT_EQ(key.SetBinary(L"blob", std::vector<BYTE>{1, 2, 3}), 0L);
    // A billion bytes and one, mapped but never touched: the refusal must come before any copy.
    const size_t size = 1'000'000'001;
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(data, MAP_FAILED);
    EXPECT_EQ(key.SetBinary(L"blob", data, size), static_cast<LONG>(ERROR_FILE_TOO_LARGE));
    EXPECT_EQ(key.SetBinary(L"new", data, size), static_cast<LONG>(ERROR_FILE_TOO_LARGE));
    ::munmap(data, size);
    std::vector<BYTE> back;
    EXPECT_EQ(key.QueryBinary(L"blob", back), 0L);
    EXPECT_EQ(back, (std::vector<BYTE>{1, 2, 3}));
    EXPECT_EQ(key.QueryBinary(L"new", back), 2L);
}
