// ctest-labels: unit
// Transactions and concurrent writers: threads of one process and several processes.
#include "platform/registry/registry.h"
#include "platform/win/unicode.h"
#include "support/child_process.h"
#include "support/temp_hive.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace velmora::registry;
using velmora::test::ClearHives;
using velmora::test::Snapshot;

namespace {

constexpr const char* kChildTagVariable = "VELMORA_REGISTRY_TEST_CHILD";
constexpr const char* kChildRootVariable = "VELMORA_REGISTRY_TEST_ROOT";
constexpr int kRounds = 60;

class RegistryTransaction : public ::testing::Test {
protected:
    void SetUp() override { ClearHives(); }
};

std::wstring Name(int i)
{
    return L"Item" + std::to_wstring(i);
}

void MakeOldStore()
{
    for (int i = 0; i < 30; ++i) {
        RegKey item;
        ASSERT_EQ(item.Create(HKEY_CURRENT_USER, L"Software\\Store\\" + Name(i)), 0L);
        ASSERT_EQ(item.SetString(L"Name", L"old " + std::to_wstring(i)), 0L);
        ASSERT_EQ(item.SetDword(L"Index", static_cast<DWORD>(i)), 0L);
    }
}

// Rewrites the store: deletes the old tree and writes count items; write number failAt uses a
// name that the registry refuses. Returns the first failure, having rolled back.
LONG RewriteStore(int count, int failAt)
{
    RegTransaction tx(HKEY_CURRENT_USER);
    if (tx.Status())
        return tx.Status();
    if (LONG err = RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Store"))
        return err;
    int writes = 0;
    for (int i = 0; i < count; ++i) {
        RegKey item;
        if (LONG err = item.Create(HKEY_CURRENT_USER, L"Software\\Store\\" + Name(i)))
            return err;
        const std::wstring name = ++writes == failAt ? std::wstring(20000, L'n') : std::wstring(L"Name");
        if (LONG err = item.SetString(name, L"new"))
            return err;
    }
    return tx.Commit();
}

// One read-modify-write of a shared counter, plus a value of the writer's own.
void Increment(const std::wstring& tag, int round)
{
    RegTransaction tx(HKEY_CURRENT_USER);
    ASSERT_EQ(tx.Status(), 0L);
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Software\\Shared"), 0L);
    DWORD counter = 0;
    LONG err = key.QueryDword(L"Counter", counter);
    ASSERT_TRUE(err == 0 || err == 2) << err;
    ASSERT_EQ(key.SetDword(L"Counter", counter + 1), 0L);
    ASSERT_EQ(key.SetString(tag + L"-" + std::to_wstring(round), tag), 0L);
    ASSERT_EQ(tx.Commit(), 0L);
}

void CheckAllWriters(const std::vector<std::wstring>& tags)
{
    RegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, L"Software\\Shared"), 0L);
    DWORD counter = 0;
    ASSERT_EQ(key.QueryDword(L"Counter", counter), 0L);
    EXPECT_EQ(counter, tags.size() * kRounds);
    for (const auto& tag : tags) {
        for (int round = 0; round < kRounds; ++round) {
            std::wstring text;
            EXPECT_EQ(key.QueryString(tag + L"-" + std::to_wstring(round), text), 0L) << tag << round;
        }
    }
}

} // namespace

TEST_F(RegistryTransaction, AFailureAtThe40thWriteLeavesTheOldTreeWhole)
{
    MakeOldStore();
    const auto before = Snapshot(HKEY_CURRENT_USER, L"Software\\Store");
    ASSERT_EQ(before.size(), 1u + 30u * 3u);

    EXPECT_EQ(RewriteStore(100, 40), 87L);
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, L"Software\\Store"), before);

    // Without the failure the new tree replaces the old one entirely.
    EXPECT_EQ(RewriteStore(100, -1), 0L);
    const auto after = Snapshot(HKEY_CURRENT_USER, L"Software\\Store");
    EXPECT_EQ(after.size(), 1u + 100u * 2u);
    EXPECT_EQ(after.count(L"\\Item29|Index"), 0u);
}

TEST_F(RegistryTransaction, NestedTransactionsCommitAndRollBackTheirOwnPart)
{
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Nested"), 0L);
    ASSERT_EQ(BeginTransaction(HKEY_CURRENT_USER), 0L);
    ASSERT_EQ(key.SetDword(L"A", 1), 0L);
    ASSERT_EQ(BeginTransaction(key.Get()), 0L); // any handle of the hive
    ASSERT_EQ(key.SetDword(L"B", 1), 0L);
    ASSERT_EQ(RollbackTransaction(HKEY_CURRENT_USER), 0L);
    ASSERT_EQ(key.SetDword(L"C", 1), 0L);
    {
        RegTransaction inner(HKEY_CURRENT_USER);
        ASSERT_EQ(inner.Status(), 0L);
        ASSERT_EQ(key.SetDword(L"D", 1), 0L);
        ASSERT_EQ(inner.Commit(), 0L);
    }
    {
        RegTransaction abandoned(HKEY_CURRENT_USER);
        ASSERT_EQ(key.SetDword(L"E", 1), 0L);
    } // rolled back by the destructor
    ASSERT_EQ(CommitTransaction(HKEY_CURRENT_USER), 0L);
    EXPECT_EQ(CommitTransaction(HKEY_CURRENT_USER), 1L);
    EXPECT_EQ(RollbackTransaction(HKEY_CURRENT_USER), 1L);

    std::vector<NamedValue> values;
    ASSERT_EQ(key.EnumValues(values), 0L);
    std::vector<std::wstring> names;
    for (const auto& v : values)
        names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"C", L"D"}));

    // An outer rollback undoes what an inner commit kept.
    {
        RegTransaction outer(HKEY_CURRENT_USER);
        RegTransaction inner(HKEY_CURRENT_USER);
        ASSERT_EQ(key.SetDword(L"F", 1), 0L);
        ASSERT_EQ(inner.Commit(), 0L);
        ASSERT_EQ(outer.Rollback(), 0L);
    }
    DWORD d = 0;
    EXPECT_EQ(key.QueryDword(L"F", d), 2L);
}

TEST_F(RegistryTransaction, OtherThreadsSeeNothingBeforeTheCommit)
{
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Isolation"), 0L);
    ASSERT_EQ(key.SetDword(L"v", 1), 0L);

    std::promise<void> written, looked;
    std::promise<DWORD> during;
    std::thread other([&] {
        written.get_future().wait();
        RegKey k;
        DWORD d = 0;
        during.set_value(k.Open(HKEY_CURRENT_USER, L"Isolation") == 0 && k.QueryDword(L"v", d) == 0 ? d : 0);
        looked.set_value();
    });
    {
        RegTransaction tx(HKEY_CURRENT_USER);
        ASSERT_EQ(tx.Status(), 0L);
        ASSERT_EQ(key.SetDword(L"v", 2), 0L);
        written.set_value();
        looked.get_future().wait();
        ASSERT_EQ(tx.Commit(), 0L);
    }
    other.join();
    EXPECT_EQ(during.get_future().get(), 1u);
    std::thread after([&] {
        DWORD d = 0;
        RegKey k;
        ASSERT_EQ(k.Open(HKEY_CURRENT_USER, L"Isolation"), 0L);
        EXPECT_EQ(k.QueryDword(L"v", d), 0L);
        EXPECT_EQ(d, 2u);
    });
    after.join();
}

TEST_F(RegistryTransaction, ThreadsWritingAtOnceLoseNothing)
{
    std::vector<std::wstring> tags;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        tags.push_back(L"thread" + std::to_wstring(t));
        threads.emplace_back([tag = tags.back()] {
            for (int round = 0; round < kRounds; ++round)
                Increment(tag, round);
        });
    }
    for (auto& t : threads)
        t.join();
    CheckAllWriters(tags);
}

// The writer run in child processes by the next test.
VELMORA_TEST_CHILD(RegistryWriter)
{
    const char* tag = std::getenv(kChildTagVariable);
    const char* root = std::getenv(kChildRootVariable);
    ASSERT_TRUE(tag && root) << "started without its tag and root";
    setenv("VELMORA_ROOT", root, 1);
    for (int round = 0; round < kRounds; ++round)
        Increment(velmora::win::Utf8ToWide(tag), round);
}

TEST_F(RegistryTransaction, ProcessesWritingAtOnceLoseNothing)
{
    const std::string root = std::getenv("VELMORA_ROOT");
    std::vector<pid_t> children;
    std::vector<std::wstring> tags{L"parent"};
    for (int i = 0; i < 2; ++i) {
        const std::string tag = "child" + std::to_string(i);
        tags.push_back(velmora::win::Utf8ToWide(tag));
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.push_back(std::string(kChildTagVariable) + "=" + tag);
        env.push_back(std::string(kChildRootVariable) + "=" + root);
        std::vector<char*> envp;
        for (auto& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string exe = "/proc/self/exe";
        std::string child = velmora::test::ChildArgument("RegistryWriter");
        char* argv[] = {exe.data(), child.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
        children.push_back(pid);
    }
    for (int round = 0; round < kRounds; ++round)
        Increment(L"parent", round);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    CheckAllWriters(tags);
}
