// ctest-labels: unit
#include "core/base/tavi_Base64.h"
#include "core/base/tavi_exception.h"
#include "core/utils/tavi_utils.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"
#include "support/blob_helpers.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Tavi;
using namespace std::string_literals;

namespace {

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Plain RFC 4648 Base64, unbroken: the reference the engine's output is checked against.
std::string Reference64(const std::string& data)
{
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 | (unsigned char)data[i + 2];
        out += {a[v >> 18 & 63], a[v >> 12 & 63], a[v >> 6 & 63], a[v & 63]};
    }
    if (data.size() - i == 1) {
        unsigned v = (unsigned char)data[i] << 16;
        out += {a[v >> 18 & 63], a[v >> 12 & 63], '=', '='};
    } else if (data.size() - i == 2) {
        unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8;
        out += {a[v >> 18 & 63], a[v >> 12 & 63], a[v >> 6 & 63], '='};
    }
    return out;
}

// CR LF after every line of L characters and after a last incomplete line.
std::string BreakLines(const std::string& text, size_t L)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i += L)
        out += text.substr(i, L) + "\r\n";
    return out;
}

int Code(const CException& e) { return GetOriginalErrorCode(e); }

// Runs one engine call into a heap buffer of exactly the size the engine asked for, so that a
// write past it is caught by AddressSanitizer.
std::string RunExact(CBase64Engine& engine, const std::string& input, bool final)
{
    const size_t size = engine.GetOutputSize(input.size(), final);
    std::vector<unsigned char> out(size);
    const size_t n = engine.Process(input.data(), input.size(), out.data(), out.size(), final);
    EXPECT_LE(n, size);
    return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

std::string Decode(const std::vector<std::string>& chunks)
{
    CBase64Engine engine(true, 0);
    std::string out;
    for (size_t i = 0; i < chunks.size(); ++i)
        out += RunExact(engine, chunks[i], i + 1 == chunks.size());
    return out;
}

std::string MakePem(const std::string& der)
{
    return "-----BEGIN CERTIFICATE-----\r\n" + BreakLines(Reference64(der), 64) + "-----END CERTIFICATE-----\r\n";
}

} // namespace

TEST(Base64Engine, EncodeSizesAndOutputs)
{
    struct Case {
        const char* header;
        size_t lineLength;
        size_t expectedSize;
        std::string expected;
    } cases[] = {
        {nullptr, 0, 4, "YWJj"},
        {nullptr, 64, 6, "YWJj\r\n"},
        {"H", 0, 7, "H\r\nYWJj"},
        {"H", 64, 9, "H\r\nYWJj\r\n"},
        {"H\n", 0, 8, "H\nYWJj"}, // a header ending in a line feed gets no CR LF
    };
    for (const auto& c : cases) {
        CBase64Engine engine(true, 1);
        engine.SetArmour(c.header, nullptr);
        engine.SetLineLength(c.lineLength);
        EXPECT_EQ(engine.GetOutputSize(3, true), c.expectedSize) << c.lineLength;
        EXPECT_EQ(RunExact(engine, "abc", true), c.expected);
    }
}

TEST(Base64Engine, NinetySixBytesGiveTwoFullLines)
{
    CBase64Engine engine(true, 1);
    const std::string data = RandomBytes(96, 1);
    const std::string out = RunExact(engine, data, true);
    EXPECT_EQ(out, BreakLines(Reference64(data), 64));
    EXPECT_EQ(out.size(), 2u * 66);
}

// Every line length breaks its lines at that length, one-shot and chunk by chunk, and never
// writes past the size it reported.
TEST(Base64Engine, AnyLineLengthBreaksAtThatLength)
{
    for (size_t L : {1u, 4u, 5u, 63u, 64u, 65u, 76u, 100u}) {
        for (size_t n : {0u, 1u, 2u, 3u, 47u, 48u, 49u, 57u, 58u, 100u, 301u, 1000u}) {
            const std::string data = RandomBytes(n, static_cast<unsigned>(L * 1000 + n));
            const std::string expected = BreakLines(Reference64(data), L);
            CBase64Engine oneShot(true, 1);
            oneShot.SetLineLength(L);
            EXPECT_EQ(RunExact(oneShot, data, true), expected) << "L=" << L << " n=" << n;

            CBase64Engine chunked(true, 1);
            chunked.SetLineLength(L);
            std::string out;
            for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 2 + 1)
                out += RunExact(chunked, data.substr(at, step), false);
            out += RunExact(chunked, "", true);
            EXPECT_EQ(out, expected) << "chunked L=" << L << " n=" << n;
        }
    }
}

TEST(Base64Engine, ArmourLinesAndEmptyInput)
{
    CBase64Engine engine(true, 1);
    engine.SetArmour("-----BEGIN X-----", "-----END X-----");
    EXPECT_EQ(RunExact(engine, "abc", true), "-----BEGIN X-----\r\nYWJj\r\n-----END X-----\r\n");

    // An empty input yields the armour lines alone.
    engine.SetMode(1);
    EXPECT_EQ(RunExact(engine, "", true), "-----BEGIN X-----\r\n-----END X-----\r\n");
    // ... and without armour lines nothing.
    CBase64Engine bare(true, 1);
    EXPECT_EQ(bare.GetOutputSize(0, true), 0u);
    EXPECT_EQ(RunExact(bare, "", true), "");
    // With line length 0 the footer follows the text on the same line.
    CBase64Engine flat(true, 1);
    flat.SetArmour(nullptr, "F");
    flat.SetLineLength(0);
    EXPECT_EQ(RunExact(flat, "abc", true), "YWJjF\r\n");
}

TEST(Base64Engine, RoomTooSmallIs87)
{
    CBase64Engine engine(true, 1);
    unsigned char out[5];
    try {
        engine.Process("abc", 3, out, sizeof out, true);
        FAIL() << "no error";
    } catch (const CException& e) {
        EXPECT_EQ(Code(e), 87);
        EXPECT_EQ(e.GetInfos().back().m_strTypeName, L"Tavi::CBase64Engine");
    }
}

// A PEM text decoded in chunks, split at every position of its body (inside groups and inside
// line breaks), gives the same bytes as one call.
TEST(Base64Engine, ChunkedPemDecodeEqualsOneShot)
{
    const std::string der = RandomBytes(300, 7);
    const std::string pem = MakePem(der);
    ASSERT_EQ(Decode({pem}), der);

    const size_t firstEnd = 29 + 140;                 // the header line and more than 128 characters
    const size_t lastStart = pem.find("-----END") - 6; // the last group of the body and the footer
    for (size_t cut = firstEnd + 1; cut < lastStart; ++cut) {
        const std::string got = Decode({pem.substr(0, firstEnd), pem.substr(firstEnd, cut - firstEnd),
                                        pem.substr(cut, lastStart - cut), pem.substr(lastStart)});
        ASSERT_EQ(got, der) << "cut at " << cut;
    }
    for (size_t step = 1; step <= 9; ++step) {
        std::vector<std::string> chunks{pem.substr(0, firstEnd)};
        for (size_t at = firstEnd; at < lastStart; at += step)
            chunks.push_back(pem.substr(at, std::min(step, lastStart - at)));
        chunks.push_back(pem.substr(lastStart));
        ASSERT_EQ(Decode(chunks), der) << "step " << step;
    }
}

TEST(Base64Engine, IncompleteGroupStaysPendingUntilTheNextChunk)
{
    CBase64Engine engine(true, 0);
    const std::string text = Reference64(RandomBytes(150, 3)); // 200 characters
    EXPECT_EQ(RunExact(engine, text.substr(0, 198), false).size(), 147u); // 49 groups; 2 characters wait
    EXPECT_EQ(RunExact(engine, text.substr(198), true).size(), 3u);
}

TEST(Base64Engine, FooterEndsTheStream)
{
    const std::string der = RandomBytes(120, 9);
    const std::string pem = MakePem(der);
    CBase64Engine engine(true, 0);
    EXPECT_EQ(RunExact(engine, pem, false), der); // the chunk holding the footer
    EXPECT_EQ(RunExact(engine, "YWJjYWJj", false), "");
    EXPECT_EQ(RunExact(engine, "YWJj", true), "");
}

TEST(Base64Engine, FinalLeftovers)
{
    const std::string der = RandomBytes(150, 11);
    const std::string body = BreakLines(Reference64(der), 64);
    // The footer in a chunk of its own right after a line break: the lone CR LF is accepted.
    EXPECT_EQ(Decode({"-----BEGIN X-----\r\n" + body.substr(0, body.size() - 2), "\r\n-----END X-----\r\n"}), der);
    // Trailing blanks alone in the last chunk are accepted as well.
    EXPECT_EQ(Decode({body, " \r\n"}), der);

    // An incomplete group of data characters at the end is an error.
    for (const std::vector<std::string>& chunks : {std::vector<std::string>{Reference64(der) + "YWJ"},
                                                   std::vector<std::string>{Reference64(der), "YW"}}) {
        try {
            Decode(chunks);
            FAIL() << "no error";
        } catch (const CException& e) {
            EXPECT_EQ(Code(e), 461);
        }
    }
}

TEST(Base64Engine, DerFirstChunkSwitchesToPassThrough)
{
    const std::string der("\x30\x82\x01\x0a\x02\x82\x01\x01\x00\xc3", 10);
    CBase64Engine engine(true, 0);
    EXPECT_EQ(RunExact(engine, der, false), der);
    int mode = -1;
    EXPECT_EQ(engine.GetMode(&mode), 0);
    EXPECT_EQ(RunExact(engine, "YWJj", false), "YWJj"); // later chunks are copied unchanged too
    EXPECT_EQ(RunExact(engine, "\x01\x02", true), "\x01\x02");
}

// Pass-through drops whatever the engine was doing: nothing pending, no armour lines written,
// every byte copied unchanged; a later SetMode starts a clean stream.
TEST(Base64Engine, SetPassThroughCopiesEveryByteFromAnyState)
{
    const struct Case {
        const char* what;
        std::function<void(CBase64Engine&)> before;
    } cases[] = {
        {"fresh engine", [](CBase64Engine&) {}},
        {"encoder with armour and pending bytes",
         [](CBase64Engine& e) {
             e.SetMode(1);
             e.SetArmour("-----BEGIN X-----", "-----END X-----");
             RunExact(e, "ab", false); // kept pending: less than a line
         }},
        {"decoder holding an incomplete group",
         [](CBase64Engine& e) {
             e.SetMode(0);
             EXPECT_EQ(RunExact(e, "-----BEGIN X-----\r\nYWJjZG", false), "abc");
         }},
        {"finished decoder",
         [](CBase64Engine& e) {
             e.SetMode(0);
             EXPECT_EQ(RunExact(e, "-----BEGIN X-----\r\nYWJjZGVm\r\n-----END X-----\r\n", false), "abcdef");
         }},
    };
    const std::string data = "YWJj\r\n-----END X-----\x00\xFF"s;
    for (const auto& c : cases) {
        CBase64Engine engine;
        c.before(engine);
        engine.SetPassThrough();
        int mode = 42;
        EXPECT_EQ(engine.GetMode(&mode), 0) << c.what;
        EXPECT_EQ(mode, 42) << c.what;
        EXPECT_EQ(engine.GetOutputSize(data.size(), false), data.size()) << c.what;
        EXPECT_EQ(RunExact(engine, data, false), data) << c.what;
        EXPECT_EQ(RunExact(engine, "", true), "") << c.what;
        EXPECT_EQ(RunExact(engine, "xyz", true), "xyz") << c.what; // a final call changes nothing
        engine.SetMode(0);
        EXPECT_EQ(RunExact(engine, "YWJj", true), "abc") << c.what;
    }
}

TEST(Base64Engine, StreamDecoder)
{
    unsigned char out[16];
    size_t room = 5; // one byte short of the six that two groups give
    EXPECT_EQ(CBase64Engine::DecodeStream("YWJjZGVm", 8, out, &room), -2);
    EXPECT_EQ(room, 3u);
    EXPECT_EQ(std::string((char*)out, 3), "abc");

    room = sizeof out;
    EXPECT_EQ(CBase64Engine::DecodeStream("YW\r\nJj ZG", 9, out, &room), 6); // "ZG" waits
    EXPECT_EQ(room, 3u);
    room = sizeof out;
    EXPECT_EQ(CBase64Engine::DecodeStream("YWI=\r\n", 6, out, &room), 6); // trailing breaks consumed
    EXPECT_EQ(std::string((char*)out, room), "ab");
    room = sizeof out;
    EXPECT_EQ(CBase64Engine::DecodeStream(nullptr, 4, out, &room), -1);
}

TEST(Base64Engine, TolerantDecoder)
{
    size_t room = 0;
    EXPECT_TRUE(CBase64Engine::DecodeTolerant("YW=Jj\r\nYQ", 9, nullptr, &room)); // count only
    EXPECT_EQ(room, 4u);
    unsigned char out[2];
    room = sizeof out;
    EXPECT_FALSE(CBase64Engine::DecodeTolerant("YWJj", 4, out, &room)); // counting goes on
    EXPECT_EQ(room, 3u);
    room = 8;
    unsigned char big[8];
    EXPECT_TRUE(CBase64Engine::DecodeTolerant("YWJj\0YWJj", 9, big, &room)); // NUL at a group start stops
    EXPECT_EQ(room, 3u);
}

TEST(Base64Test, IsBase64Data)
{
    const std::string pemCert = "-----BEGIN CERTIFICATE-----\r\n" + BreakLines(Reference64(RandomBytes(200, 5)), 64) +
                                "-----END CERTIFICATE-----\r\n";
    const std::string longText = Reference64(RandomBytes(300, 6));
    struct Case {
        std::string data;
        bool base64;
        bool armoured;
    } cases[] = {
        {pemCert, true, true},
        {std::string("\x30\x03\x02\x01\x05", 5), false, false},
        {"YWJ", false, false},
        {"YWI=", false, false},           // short text ending in padding
        {"YWJjYQ==", false, false},
        {longText, true, false},          // long Base64, no padding in the first 128 bytes
        {"  \r\n" + longText, true, false},
        {"YWJj\tYWJj", false, false},     // tabs stay and break the count
    };
    for (const auto& c : cases) {
        bool armoured = !c.armoured;
        EXPECT_EQ(CUtils::IsBase64Data(c.data.data(), c.data.size(), &armoured), c.base64) << c.data.substr(0, 20);
        if (c.base64) {
            EXPECT_EQ(armoured, c.armoured);
        }
    }
    EXPECT_FALSE(CUtils::IsBase64Data(nullptr, 0));
}

// The file form looks at the first 128 bytes only.
TEST(Base64Test, IsBase64File)
{
    velmora::test::TempDir dir;
    const std::string longText = Reference64(RandomBytes(300, 7));
    const struct Case {
        const char* what;
        std::string content;
        bool base64;
        bool armoured;
    } cases[] = {
        {"PEM certificate", MakePem(RandomBytes(300, 8)), true, true},
        {"DER", "\x30\x82\x01\x0a\x02\x82\x01\x01\x00\xc3"s, false, false},
        {"long Base64", longText, true, false},
        {"Base64 head, garbage after 128 bytes", longText.substr(0, 128) + "\x01\x02!!", true, false},
        {"padding within the first 128 bytes", "YWI=", false, false},
        {"empty file", "", false, false},
        {"blanks only", " \r\n\r\n", false, false},
    };
    for (const auto& c : cases) {
        const auto path = dir / "probe";
        velmora::test::WriteFile(path, c.content);
        bool armoured = !c.armoured;
        EXPECT_EQ(CUtils::IsBase64File(velmora::win::Utf8ToWide(path.string()), &armoured), c.base64) << c.what;
        if (c.base64) {
            EXPECT_EQ(armoured, c.armoured) << c.what;
        }
        EXPECT_EQ(CUtils::IsBase64File(velmora::win::Utf8ToWide(path.string()), nullptr), c.base64) << c.what;
    }
    EXPECT_EQ(velmora::test::OriginalCode(
                  [&] { CUtils::IsBase64File(velmora::win::Utf8ToWide((dir / "missing").string())); }),
              static_cast<int>(ERROR_FILE_NOT_FOUND));
}
