// ctest-labels: unit
#include "core/base/tavi_blob.h"
#include "core/base/tavi_exception.h"
#include "platform/win/unicode.h"
#include "support/log_capture.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tavi;
using namespace std::string_literals;
using velmora::test::ReadFile;
using velmora::test::TempDir;
using velmora::test::WriteFile;
namespace fs = std::filesystem;

namespace {

CBlob B(const std::string& bytes) { return CBlob(bytes.data(), bytes.size()); }
std::string S(const CBlob& b) { return b.ToString(); }

std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii)
        out += {c, '\0'};
    return out;
}

std::wstring W(const fs::path& p) { return velmora::win::Utf8ToWide(p.string()); }

// The original (oldest) record's id and the number of records, for the wrapping checks.
struct Failure {
    int code = 0;
    size_t records = 0;
    std::wstring newestExtra;
    std::wstring oldestExtra;
};

template <class F>
Failure Catch(F&& f)
{
    try {
        f();
    } catch (const CException& e) {
        return {GetOriginalErrorCode(e), e.GetInfos().size(), e.GetInfos().front().m_strExtra,
                e.GetInfos().back().m_strExtra};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

const std::string kDer("\x30\x03\x02\x01\x05", 5);

} // namespace

TEST(Blob, Comparisons)
{
    struct Case {
        std::string a, b;
        int order; // -1 a < b, 0 equal, 1 a > b
    } cases[] = {
        {"\xFF\xFF"s, "\x00\x00\x00"s, -1},
        {"\x01\xFF"s, "\x02\x00"s, -1},
        {"abc"s, "abc"s, 0},
        {""s, ""s, 0},
        {"\x80"s, "\x7F"s, 1}, // unsigned bytes
    };
    for (const auto& c : cases) {
        const CBlob a = B(c.a), b = B(c.b);
        EXPECT_EQ(a == b, c.order == 0);
        EXPECT_EQ(a != b, c.order != 0);
        EXPECT_EQ(a < b, c.order < 0);
        EXPECT_EQ(a > b, c.order > 0);
        EXPECT_EQ(a <= b, c.order <= 0);
        EXPECT_EQ(a >= b, c.order >= 0);
    }
}

TEST(Blob, DecodeForms)
{
    const std::string b64 = "MAMCAQU=";
    const std::string pem = "-----BEGIN X-----\r\nMAMCAQU=\r\n-----END X-----\r\n";
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
        bool wasBase64;
    } cases[] = {
        {"DER", kDer, kDer, false},
        {"Base64", b64, kDer, true},
        {"UTF-16 Base64", Utf16(b64), kDer, true},
        {"PEM", pem, kDer, true},
        {"UTF-16 PEM", Utf16(pem), kDer, true},
        {"leading blanks", " \r\n" + b64, kDer, true},
        {"UTF-16 leading blanks", Utf16("\r\n " + b64), kDer, true},
        {"text not starting with M", "YWJjZA==", "YWJjZA==", false},
        {"UTF-16 with BOM", "\xFF\xFE" + Utf16("MAMC"), "\xFF\xFE" + Utf16("MAMC"), false},
        {"UTF-16 plain text", Utf16("hello"), "hello", false},
    };
    velmora::test::LogCapture log("Tavi", 30000);
    for (const auto& c : cases) {
        CBlob blob;
        bool wasBase64 = !c.wasBase64;
        blob.Decode(c.input.data(), c.input.size(), false, &wasBase64);
        EXPECT_EQ(S(blob), c.expected) << c.name;
        EXPECT_EQ(wasBase64, c.wasBase64) << c.name;
    }
    EXPECT_TRUE(log.Messages().empty());
}

TEST(Blob, DecodeUtf16BeyondTheBmpBecomesUtf8)
{
    // "a", U+1F600 as a surrogate pair, "x": narrow text is UTF-8.
    const std::string input = "a\0\x3D\xD8\x00\xDEx\0"s;
    CBlob blob;
    blob.Decode(input.data(), input.size());
    EXPECT_EQ(S(blob), "a\xF0\x9F\x98\x80x");
}

TEST(Blob, DecodeWithoutFooterWarnsAndDecodes)
{
    const std::string pem = "-----BEGIN X-----\r\nMAMCAQU=";
    velmora::test::LogCapture log("Tavi", 30000);
    CBlob blob;
    blob.Decode(pem.data(), pem.size());
    EXPECT_EQ(S(blob), kDer);
    EXPECT_TRUE(log.Contains("Invalid Base64 footer: \"MAMCAQU=\"?"));
    log.Clear();
    blob.Decode(pem.data(), pem.size(), true);
    EXPECT_TRUE(log.Messages().empty());
}

TEST(Blob, DecodeFailures)
{
    CBlob blob;
    auto tooShort = Catch([&] { blob.Decode("MAM", 3); });
    EXPECT_EQ(tooShort.code, 13);
    EXPECT_EQ(tooShort.records, 2u); // 461 wrapping 13
    EXPECT_EQ(tooShort.oldestExtra, L"Empty or data is too less");
    EXPECT_EQ(Catch([&] { blob.Decode(nullptr, 5); }).code, 13);
    bool was = true;
    blob.Assign("x", 1);
    blob.Decode(nullptr, 0, false, &was);
    EXPECT_TRUE(blob.empty());
    EXPECT_FALSE(was);
}

TEST(Blob, HexForms)
{
    EXPECT_EQ(S(CBlob().FromHex("0x0A-bc d")), std::string("\x00\xAB\xCD", 3));
    EXPECT_EQ(S(CBlob().FromHex(" \t0XFF\r\n00")), std::string("\xFF\x00", 2));
    EXPECT_EQ(S(CBlob().FromHex("")), "");
    for (const char* bad : {"0a0x", "0g", "12 0x34"}) {
        auto f = Catch([&] { CBlob().FromHex(bad); });
        EXPECT_EQ(f.code, 13) << bad;
    }

    std::string bytes;
    for (int i = 0; i < 17; ++i)
        bytes += static_cast<char>(i);
    const CBlob b = B(bytes);
    EXPECT_EQ(b.ToHex(16, "%02x ", " "), "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n10");
    EXPECT_EQ(b.ToHex(0, "%02X", nullptr), "000102030405060708090A0B0C0D0E0F10");
    EXPECT_EQ(b.ToHex(-1, "%02x", nullptr), b.ToHex(0, "%02x", nullptr));
    EXPECT_EQ(CBlob().ToHex(), "");
    EXPECT_EQ(CBlob().FromHex(b.ToHex()), b);
    // Formats that are too wide or would read arguments that are not there.
    const char* badFormats[] = {"%040x", "%s", "%02x%02x", "%ld", "%n", nullptr};
    for (const char* bad : badFormats) {
        auto f = Catch([&] { (void)b.ToHex(16, bad, " "); });
        EXPECT_EQ(f.code, 444) << (bad ? bad : "null");
    }
}

TEST(Blob, ToBase64LineRules)
{
    std::string b48(48, 'x'), b49(49, 'x');
    const std::string line48 = CBlob(b48.data(), 48).ToBase64(nullptr, nullptr, 0);
    ASSERT_EQ(line48.size(), 64u);
    struct Case {
        std::string data;
        const char* header;
        const char* footer;
        int lineLength;
        std::string expected;
    } cases[] = {
        {"abc", nullptr, nullptr, 0, "YWJj"},
        {"abc", nullptr, nullptr, -1, "YWJj"},
        {"abc", nullptr, nullptr, 64, "YWJj\r\n"},
        {b48, nullptr, nullptr, 64, line48 + "\r\n"},
        {b49, nullptr, nullptr, 64, line48 + "\r\neA==\r\n"},
        {"abc", "-----BEGIN X-----", "-----END X-----", 64, "-----BEGIN X-----\r\nYWJj\r\n-----END X-----\r\n"},
        {"", nullptr, nullptr, 64, ""},
        {"", "-----BEGIN X-----", "-----END X-----", 64, "-----BEGIN X-----\r\n-----END X-----\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(B(c.data).ToBase64(c.header, c.footer, c.lineLength), c.expected) << c.lineLength;
    EXPECT_EQ(B("abc").ToBase64(64, "H", "F"), B("abc").ToBase64("H", "F", 64));
}

TEST(Blob, ToBase64OtherLineLengthsHaveExactLines)
{
    std::mt19937 rng(4);
    std::string data(1000, '\0');
    for (auto& c : data)
        c = static_cast<char>(rng());
    const std::string flat = B(data).ToBase64(nullptr, nullptr, 0);
    for (int L : {76, 100, 65, 1}) {
        std::string expected;
        for (size_t i = 0; i < flat.size(); i += L)
            expected += flat.substr(i, L) + "\r\n";
        const std::string got = B(data).ToBase64("-----BEGIN X-----", "-----END X-----", L);
        EXPECT_EQ(got, "-----BEGIN X-----\r\n" + expected + "-----END X-----\r\n") << L;
    }
}

TEST(Blob, FromBase64)
{
    const std::string data = "\x00\x01\xFE\xFF"s + "some bytes";
    const std::string unbroken = B("abc").ToBase64("-----BEGIN X-----", "-----END X-----", 0);
    const struct Case {
        const char* what;
        std::string text;
        std::string bytes;
    } cases[] = {
        {"blanks and a header line", "  \r\n-----BEGIN X-----\r\nYWJj", "abc"},
        {"a blank inside", "YW Jj", "abc"},
        {"only blanks", " \r\n", ""},
        {"stops at NUL", std::string("YWJj\0YWJj", 9), "abc"},
        {"own encoding", B(data).ToBase64(), data},
        // The footer's letters are not data.
        {"full PEM text", "-----BEGIN X-----\nYWJj\n-----END X-----\n", "abc"},
        {"full PEM text, CR LF", "-----BEGIN X-----\r\nYWJj\r\n-----END X-----\r\n", "abc"},
        {"footer line after blanks", "YWJj\n  -----END X-----\n", "abc"},
        {"footer without header", "YWJj\n-----END X-----", "abc"},
        {"own PEM text", B(data).ToBase64("-----BEGIN X-----", "-----END X-----", 64), data},
        {"unbroken Base64 with its footer on the line", unbroken, "abc"},
        {"header and footer only", "-----BEGIN X-----\n-----END X-----\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(CBlob().FromBase64(c.text)), c.bytes) << c.what;
}

// ---- Content operations ------------------------------------------------------------------

TEST(Blob, ContentOperations)
{
    const struct Case {
        const char* what;
        std::string start;
        std::function<void(CBlob&)> op;
        std::string result;
    } cases[] = {
        {"Assign bytes", "old", [](CBlob& b) { b.Assign("xyz", 3); }, "xyz"},
        {"Assign a null pointer with a size", "old", [](CBlob& b) { b.Assign(nullptr, 5); }, ""},
        {"Assign size 0", "old", [](CBlob& b) { b.Assign("xyz", 0); }, ""},
        {"Assign a range of its own bytes", "abcdef", [](CBlob& b) { b.Assign(b.GetData() + 2, 3); }, "cde"},
        {"Assign narrow text", "old", [](CBlob& b) { b.Assign("hi"s, false); }, "hi"},
        {"Assign narrow text with terminator", "", [](CBlob& b) { b.Assign("hi"s, true); }, "hi\0"s},
        {"Assign wide text", "", [](CBlob& b) { b.Assign(L"h\u0416"s, false); }, "h\0\x16\x04"s},
        {"Assign wide text with terminator", "", [](CBlob& b) { b.Assign(L"h"s, true); }, "h\0\0\0"s},
        {"Append bytes", "ab", [](CBlob& b) { b.Append("cd", 2); }, "abcd"},
        {"Append nothing", "ab", [](CBlob& b) { b.Append("cd", 0); }, "ab"},
        {"Append a null pointer", "ab", [](CBlob& b) { b.Append(nullptr, 4); }, "ab"},
        {"Append to empty", "", [](CBlob& b) { b.Append("cd", 2); }, "cd"},
        {"Append itself (grows)", "abc", [](CBlob& b) { b.Append(b); }, "abcabc"},
        {"Append itself (in place)", "abc",
         [](CBlob& b) {
             b.reserve(100);
             b.Append(b);
         },
         "abcabc"},
        {"Append a range of its own bytes", "abcd", [](CBlob& b) { b.Append(b.GetData() + 1, 2); }, "abcdbc"},
        {"Reverse", "abcd", [](CBlob& b) { b.Reverse(); }, "dcba"},
        {"Reverse odd", "abc", [](CBlob& b) { b.Reverse(); }, "cba"},
        {"Reverse empty", "", [](CBlob& b) { b.Reverse(); }, ""},
        {"ReverseTo another blob", "abc",
         [](CBlob& b) {
             CBlob target = B("something longer");
             b.ReverseTo(target);
             b = target;
         },
         "cba"},
        {"ReverseTo itself", "abc", [](CBlob& b) { b.ReverseTo(b); }, "cba"},
        {"Resize grows with zeros", "ab", [](CBlob& b) { b.Resize(4); }, "ab\0\0"s},
        {"Resize shrinks", "abcd", [](CBlob& b) { b.Resize(1); }, "a"},
        {"Resize to 0", "abcd", [](CBlob& b) { b.Resize(0); }, ""},
        {"Clear", "abcd", [](CBlob& b) { b.Clear(); }, ""},
        {"GetBuffer resizes and is writable", "ab",
         [](CBlob& b) {
             unsigned char* p = b.GetBuffer(3);
             ASSERT_EQ(p, b.GetData());
             p[2] = 'z';
         },
         "ab" "z"},
        {"GetBuffer of 0 is null", "ab", [](CBlob& b) { EXPECT_EQ(b.GetBuffer(0), nullptr); }, ""},
        {"operator+", "ab", [](CBlob& b) { b = b + B("cd"); }, "abcd"},
        {"operator+ leaves its operands", "ab",
         [](CBlob& b) {
             const CBlob other = B("cd");
             const CBlob sum = b + other;
             EXPECT_EQ(S(sum), "abcd");
             EXPECT_EQ(S(other), "cd");
         },
         "ab"},
        {"operator+=", "ab", [](CBlob& b) { b += B("cd"); }, "abcd"},
        {"operator+= itself", "ab", [](CBlob& b) { b += b; }, "abab"},
        {"operator= itself", "ab",
         [](CBlob& b) {
             CBlob& same = b;
             b = same;
         },
         "ab"},
    };
    for (const auto& c : cases) {
        CBlob b = B(c.start);
        c.op(b);
        EXPECT_EQ(S(b), c.result) << c.what;
        EXPECT_EQ(b.GetSize(), c.result.size()) << c.what;
        EXPECT_EQ(b.GetData() == nullptr, c.result.empty()) << c.what;
    }
}

TEST(Blob, ToWStringReadsUtf16LowByteFirst)
{
    const struct Case {
        std::string bytes;
        std::wstring text;
    } cases[] = {
        {"", L""},
        {"a", L""},                           // an odd last byte is ignored
        {"a\0b\0c"s, L"ab"},                  // 5 bytes give 2 characters
        {"\x16\x04\x3D\xD8\x00\xDE"s, L"\u0416\U0001F600"}, // a surrogate pair
        {"\0\0x\0"s, L"\0x"s},                // zero units kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(B(c.bytes).ToWString(), c.text) << c.bytes.size();
}

// ---- Files --------------------------------------------------------------------------------

class BlobFile : public ::testing::Test {
protected:
    TempDir dir;
    fs::path Path(const std::string& name) const { return dir / name; }
    size_t EntryCount() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir.path()), {})); }
};

TEST_F(BlobFile, LoadWithMaximumAndMinimum)
{
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += static_cast<char>(i);
    WriteFile(Path("f"), hundred);
    CBlob b;
    b.LoadFromFile(W(Path("f")), 0, 10);
    EXPECT_EQ(S(b), hundred.substr(0, 10));
    b.LoadFromFile(W(Path("f")));
    EXPECT_EQ(S(b), hundred);
    b.LoadFromFile(W(Path("f")), 100);

    auto tooShort = Catch([&] { b.LoadFromFile(W(Path("f")), 101); });
    EXPECT_EQ(tooShort.code, 541);
    EXPECT_EQ(tooShort.records, 2u);
    EXPECT_EQ(tooShort.newestExtra, L"Reading file " + W(Path("f")) + L" error");
}

TEST_F(BlobFile, LoadOpenFailuresAreNotWrapped)
{
    CBlob b;
    auto missing = Catch([&] { b.LoadFromFile(W(Path("missing"))); });
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.records, 1u);
    EXPECT_EQ(missing.newestExtra, L"Opening file " + W(Path("missing")) + L" for input error");

    // A folder and a FIFO are refused (the FIFO without blocking on a writer).
    fs::create_directory(Path("sub"));
    EXPECT_EQ(Catch([&] { b.LoadFromFile(W(Path("sub"))); }).code, 267);
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    auto fifo = Catch([&] { b.LoadFromFile(W(Path("fifo"))); });
    EXPECT_EQ(fifo.code, 50);
    EXPECT_EQ(fifo.records, 1u);
}

// A file of 4 GiB and more is measured with 64 bits: the minimum is compared with the whole size
// and the maximum cuts the read (the file is sparse; nothing near 4 GiB is read or written).
TEST_F(BlobFile, SizesBeyondFourGiBUseSixtyFourBits)
{
    const std::uint64_t size = (std::uint64_t(1) << 32) + 3;
    {
        const int fd = ::open(Path("big").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "ABCD", 4), 4);
        const int rc = ::ftruncate(fd, static_cast<off_t>(size));
        ::close(fd);
        if (rc != 0)
            GTEST_SKIP() << "the file system refuses a 4 GiB sparse file";
    }
    CBlob b;
    b.LoadFromFile(W(Path("big")), static_cast<size_t>(size - 2), 16);
    EXPECT_EQ(S(b), std::string("ABCD") + std::string(12, '\0'));
    b.LoadFromFile(W(Path("big")), static_cast<size_t>(size), 6); // minimum equal to the size
    EXPECT_EQ(b.GetSize(), 6u);
    EXPECT_EQ(Catch([&] { b.LoadFromFile(W(Path("big")), static_cast<size_t>(size + 1), 16); }).code, 541);
}

TEST_F(BlobFile, SaveReplacesTheTargetAndKeepsItsMode)
{
    const fs::path target = Path("out.bin");
    WriteFile(target, "old content that is longer");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    B("new").SaveToFile(W(target));
    EXPECT_EQ(ReadFile(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(EntryCount(), 1u); // no temporary file left

    // A new file gets 0666 less the umask.
    const mode_t old = ::umask(027);
    B("x").SaveToFile(W(Path("fresh")));
    ::umask(old);
    ASSERT_EQ(::stat(Path("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    CBlob().SaveToFile(W(Path("empty")));
    EXPECT_EQ(ReadFile(Path("empty")), "");
}

TEST_F(BlobFile, SaveThroughALinkWritesTheLinkedFile)
{
    WriteFile(Path("real"), "old");
    fs::create_symlink("real", Path("link"));
    B("new").SaveToFile(W(Path("link")));
    EXPECT_TRUE(fs::is_symlink(Path("link")));
    EXPECT_EQ(ReadFile(Path("real")), "new");
}

TEST_F(BlobFile, SaveErrors)
{
    auto empty = Catch([] { B("x").SaveToFile(L""); });
    EXPECT_EQ(empty.code, 161);
    EXPECT_EQ(empty.newestExtra, L"Empty filename");
    EXPECT_EQ(Catch([] { B("x").SaveToFile(static_cast<const wchar_t*>(nullptr)); }).code, 161);

    auto noFolder = Catch([&] { B("x").SaveToFile(W(Path("none/out"))); });
    EXPECT_EQ(noFolder.code, ENOENT);
    EXPECT_EQ(noFolder.records, 1u);
    EXPECT_EQ(noFolder.newestExtra, L"Opening file " + W(Path("none/out")) + L" for output error");

    fs::create_directory(Path("sub"));
    EXPECT_EQ(Catch([&] { B("x").SaveToFile(W(Path("sub"))); }).code, EISDIR);
    EXPECT_TRUE(fs::is_directory(Path("sub")));
}

// A write that fails half-way leaves the old target whole and no temporary file behind.
TEST_F(BlobFile, FailedWriteKeepsTheOldTarget)
{
    const fs::path target = Path("keep");
    WriteFile(target, "precious");
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto f = Catch([&] { CBlob(5000).SaveToFile(W(target)); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(f.code, EFBIG);
    EXPECT_EQ(f.records, 2u);
    EXPECT_EQ(f.newestExtra, L"Writing file " + W(target) + L" error");
    EXPECT_EQ(f.oldestExtra, L"fwrite error");
    EXPECT_EQ(ReadFile(target), "precious");
    EXPECT_EQ(EntryCount(), 1u);
}
