// ctest-labels: unit
#include "platform/capi/dpapi.h"

#include "platform/win/lasterror.h"
#include "platform/win/locations.h"
#include "platform/win/winerror.h"
#include "support/temp_hive.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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

TEST_F(DataProtection, UnsafeKeyFilesAreRefusedOrTightened)
{
    const auto blob = Seal("x");
    const auto keyPath = DataProtectionKeyPath();
    std::vector<BYTE> out;
    // Rights of others are taken away.
    ASSERT_EQ(::chmod(keyPath.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(keyPath.parent_path().c_str(), 0755), 0);
    EXPECT_EQ(Open(blob, out), 0u);
    EXPECT_EQ(Mode(keyPath), 0600u);
    EXPECT_EQ(Mode(keyPath.parent_path()), 0700u);
    // A link in place of the key file is not followed.
    const auto real = keyPath.parent_path().parent_path() / "elsewhere.key";
    std::filesystem::rename(keyPath, real);
    std::filesystem::create_symlink(real, keyPath);
    EXPECT_EQ(Open(blob, out), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(out.empty());
    // A damaged key file is refused, not replaced.
    std::filesystem::remove(keyPath);
    velmora::test::WriteFile(keyPath, "short");
    std::vector<BYTE> sealed;
    EXPECT_EQ(ProtectData("y", 1, {}, nullptr, 0, sealed), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(velmora::test::ReadFile(keyPath), "short");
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
