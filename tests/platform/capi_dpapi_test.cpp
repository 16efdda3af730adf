// ctest-labels: unit
#include "platform/capi/dpapi.h"

#include "platform/win/lasterror.h"
#include "platform/win/locations.h"
#include "platform/win/winerror.h"
#include "support/log_capture.h"
#include "support/temp_hive.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace velmora::capi;
using velmora::test::ScopedHiveRoot;

namespace {

std::vector<BYTE> Bytes(const std::string& s)
{
    return std::vector<BYTE>(s.begin(), s.end());
}

bool Contains(const std::vector<BYTE>& hay, const std::vector<BYTE>& needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

unsigned Mode(const std::filesystem::path& p)
{
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::vector<BYTE> Seal(const std::string& plain, const std::string& entropy = {}, const std::string& descr = {})
{
    std::vector<BYTE> blob;
    EXPECT_EQ(ProtectData(plain.data(), plain.size(), descr, entropy.data(), entropy.size(), blob), 0u);
    return blob;
}

DWORD Open(const std::vector<BYTE>& blob, std::vector<BYTE>& out, const std::string& entropy = {})
{
    return UnprotectData(blob.data(), blob.size(), entropy.data(), entropy.size(), out);
}

// Each test starts with a root of its own: no key file yet.
class DataProtection : public ::testing::Test {
protected:
    ScopedHiveRoot m_root;
};

TEST_F(DataProtection, RoundTripsWithEntropyAndDescription)
{
    for (const std::string& plain : {std::string(), std::string("x"), std::string("secret \xD0\x9F\xD0\xB0"),
                                    std::string(100000, 'a')}) {
        std::vector<BYTE> blob;
        ASSERT_EQ(ProtectData(plain.data(), plain.size(), "label", "salt", 4, blob), 0u);
        std::vector<BYTE> out;
        std::string description;
        ASSERT_EQ(UnprotectData(blob.data(), blob.size(), "salt", 4, out, &description), 0u);
        EXPECT_EQ(std::string(out.begin(), out.end()), plain);
        EXPECT_EQ(description, "label");
        if (plain.size() >= 4) {
            EXPECT_FALSE(Contains(blob, Bytes(plain))) << "plain text visible in the blob";
        }
    }
}

TEST_F(DataProtection, KeyFileIsPrivateMadeOnceAndEachBlobIsFresh)
{
    const auto a = Seal("same");
    const auto keyPath = DataProtectionKeyPath();
    EXPECT_EQ(keyPath.parent_path().parent_path(), velmora::win::UserDataDir());
    EXPECT_EQ(Mode(keyPath), 0600u);
    EXPECT_EQ(Mode(keyPath.parent_path()), 0700u);
    const std::string key = velmora::test::ReadFile(keyPath);
    const auto b = Seal("same");
    EXPECT_EQ(velmora::test::ReadFile(keyPath), key) << "the key must not change";
    EXPECT_NE(a, b) << "a fresh nonce per call";
    // No temporary files are left beside the key.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(keyPath.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(DataProtection, UnprotectNeverCreatesAKey)
{
    std::vector<BYTE> fake(64, 0), out;
    std::copy_n("VDPB\x01\x01", 6, fake.begin());
    EXPECT_EQ(Open(fake, out), NTE_BAD_KEY_STATE);
    EXPECT_FALSE(std::filesystem::exists(DataProtectionKeyPath()));
}

TEST_F(DataProtection, EveryChangedByteAndEveryShortenedBlobIsRefused)
{
    const auto blob = Seal("tamper me", "e", "d");
    std::vector<BYTE> out;
    for (size_t i = 0; i < blob.size(); ++i) {
        auto changed = blob;
        changed[i] ^= 0x01;
        EXPECT_NE(Open(changed, out, "e"), 0u) << "byte " << i;
        EXPECT_TRUE(out.empty());
    }
    for (size_t n = 0; n < blob.size(); ++n) {
        std::vector<BYTE> shortened(blob.begin(), blob.begin() + n);
        EXPECT_EQ(Open(shortened, out, "e"), static_cast<DWORD>(ERROR_INVALID_DATA)) << "length " << n;
    }
    auto longer = blob;
    longer.push_back(0);
    EXPECT_EQ(Open(longer, out, "e"), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(Open(blob, out, "other"), static_cast<DWORD>(ERROR_INVALID_DATA)) << "other entropy";
    EXPECT_EQ(Open(blob, out), static_cast<DWORD>(ERROR_INVALID_DATA)) << "no entropy";
    ASSERT_EQ(Open(blob, out, "e"), 0u);
}

TEST_F(DataProtection, ABlobOfAnotherKeyDoesNotOpen)
{
    const auto blob = Seal("mine");
    {
        ScopedHiveRoot other; // another user: a key file of its own
        std::vector<BYTE> out;
        EXPECT_EQ(Open(blob, out), NTE_BAD_KEY_STATE) << "no key file at all";
        Seal("theirs");
        EXPECT_EQ(Open(blob, out), NTE_BAD_KEY_STATE) << "another key file";
        EXPECT_TRUE(out.empty());
    }
    std::vector<BYTE> out;
    EXPECT_EQ(Open(blob, out), 0u);
}

TEST_F(DataProtection, ConcurrentFirstUseAgreesOnOneKey)
{
    constexpr int kThreads = 8;
    std::vector<std::vector<BYTE>> blobs(kThreads);
    std::vector<DWORD> results(kThreads, 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            const std::string plain = "thread " + std::to_string(i);
            results[i] = ProtectData(plain.data(), plain.size(), {}, nullptr, 0, blobs[i]);
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(results[i], 0u);
        std::vector<BYTE> out;
        ASSERT_EQ(Open(blobs[i], out), 0u) << "blob " << i << " sealed under a key that lost the race";
        EXPECT_EQ(std::string(out.begin(), out.end()), "thread " + std::to_string(i));
    }
}

// Hostile or careless states of the key file and its folder: what a read of a sealed blob answers,
// what stays on disk and what is logged. A planted FIFO must not block the reader.
TEST_F(DataProtection, UnsafeKeyFilesAreRefusedOrRepairedAndLogged)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* label;
        std::function<void(const fs::path& key)> plant;
        DWORD expected;
        const char* logged; // a WARN line holding this, or null for none
        std::function<void(const fs::path& key)> check;
    };
    const std::vector<Case> cases = {
        {"key file open to others",
         [](const fs::path& key) { ASSERT_EQ(::chmod(key.c_str(), 0644), 0); }, 0, "key file",
         [](const fs::path& key) { EXPECT_EQ(Mode(key), 0600u); }},
        {"key folder open to others",
         [](const fs::path& key) { ASSERT_EQ(::chmod(key.parent_path().c_str(), 0755), 0); }, 0, "key folder",
         [](const fs::path& key) { EXPECT_EQ(Mode(key.parent_path()), 0700u); }},
        {"private key file and folder", [](const fs::path&) {}, 0, nullptr, nullptr},
        {"a link in place of the key file",
         [](const fs::path& key) {
             const auto real = key.parent_path().parent_path() / "elsewhere.key";
             fs::rename(key, real);
             fs::create_symlink(real, key);
         },
         static_cast<DWORD>(ERROR_ACCESS_DENIED), nullptr, nullptr},
        {"a FIFO in place of the key file",
         [](const fs::path& key) {
             fs::remove(key);
             ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
         },
         static_cast<DWORD>(ERROR_ACCESS_DENIED), nullptr, nullptr},
        {"a folder in place of the key file",
         [](const fs::path& key) {
             fs::remove(key);
             fs::create_directory(key);
         },
         static_cast<DWORD>(ERROR_ACCESS_DENIED), nullptr, nullptr},
        {"a damaged key file",
         [](const fs::path& key) {
             fs::remove(key);
             velmora::test::WriteFile(key, "short");
             ::chmod(key.c_str(), 0600);
         },
         static_cast<DWORD>(ERROR_INVALID_DATA), nullptr,
         [](const fs::path& key) { EXPECT_EQ(velmora::test::ReadFile(key), "short"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedHiveRoot root; // a fresh key for each case
        const auto blob = Seal("x");
        const auto keyPath = DataProtectionKeyPath();
        c.plant(keyPath);
        velmora::test::LogCapture log("Tavi", 0);
        auto reading = std::async(std::launch::async, [&] {
            std::vector<BYTE> out;
            const DWORD rc = Open(blob, out);
            return std::make_pair(rc, out.empty());
        });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Unblock a reader stuck in open() so that the test can end, and fail.
            const int writer = ::open(keyPath.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            ADD_FAILURE() << "reading the key blocked";
        }
        const auto [rc, empty] = reading.get();
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(empty, c.expected != 0);
        bool warned = false;
        for (const auto& e : log.Events())
            warned = warned || (e.level == 30000 && e.message.find(c.logged ? c.logged : "\x01") != std::string::npos);
        EXPECT_EQ(warned, c.logged != nullptr);
        if (c.check)
            c.check(keyPath);
        fs::remove_all(keyPath.parent_path()); // a planted folder or FIFO does not outlive the case
    }
}

TEST_F(DataProtection, CryptoApiNamedCalls)
{
    BYTE plain[] = {'p', 'i', 'n'};
    BYTE salt[] = {1, 2};
    DATA_BLOB in{sizeof(plain), plain}, entropy{sizeof(salt), salt}, sealed{}, opened{};
    ASSERT_TRUE(CryptProtectData(&in, L"PIN \u0416", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sealed));
    LPWSTR description = nullptr;
    ASSERT_TRUE(CryptUnprotectData(&sealed, &description, &entropy, nullptr, nullptr, 0, &opened));
    EXPECT_EQ(std::wstring(description), L"PIN \u0416");
    ASSERT_EQ(opened.cbData, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(opened.pbData), 3), "pin");
    LocalFree(description);
    LocalFree(opened.pbData);

    sealed.pbData[sealed.cbData - 1] ^= 0x80;
    EXPECT_FALSE(CryptUnprotectData(&sealed, nullptr, &entropy, nullptr, nullptr, 0, &opened));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    LocalFree(sealed.pbData);

    EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &sealed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &sealed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
