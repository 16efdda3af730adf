// ctest-labels: unit peer
// Our Base64 and PEM forms against real peers: coreutils base64 and openssl.
#include "core/base/tavi_Base64.h"
#include "core/base/tavi_blob.h"
#include "platform/win/unicode.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <random>

using namespace Tavi;
using velmora::test::ReadFile;
using velmora::test::RunCommand;
using velmora::test::TempDir;
using velmora::test::WriteFile;

namespace {

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string CrLfToLf(std::string text)
{
    std::erase(text, '\r');
    return text;
}

} // namespace

TEST(BlobPeer, Base64OutputMatchesCoreutils)
{
    if (!velmora::test::HaveProgram("base64"))
        GTEST_SKIP() << "base64 not installed";
    for (size_t n : {0u, 1u, 2u, 3u, 47u, 48u, 49u, 57u, 1000u, 4099u}) {
        const std::string data = RandomBytes(n, static_cast<unsigned>(n));
        const CBlob blob(data.data(), data.size());

        // Unbroken text decodes with base64 -d to the same bytes.
        const auto decoded = RunCommand({"base64", "-d"}, blob.ToBase64(nullptr, nullptr, 0));
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        EXPECT_EQ(decoded.out, data) << n;

        // Broken lines equal base64 -w <L> (which ends lines in LF where we write CR LF).
        for (int L : {64, 76}) {
            const auto encoded = RunCommand({"base64", "-w", std::to_string(L)}, data);
            ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
            const std::string ours = blob.ToBase64(nullptr, nullptr, L);
            EXPECT_EQ(CrLfToLf(ours), encoded.out) << "n=" << n << " L=" << L;
            const auto back = RunCommand({"base64", "-d"}, CrLfToLf(ours));
            EXPECT_EQ(back.out, data);
        }
    }
}

TEST(BlobPeer, OpensslPemDecodesToItsDer)
{
    if (!velmora::test::HaveProgram("openssl"))
        GTEST_SKIP() << "openssl not installed";
    TempDir dir;
    auto run = [&](const std::vector<std::string>& argv) {
        const auto r = RunCommand(argv, {}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << argv[1] << ": " << r.err;
    };
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=t", "-keyout", "k", "-out", "c"});
    run({"openssl", "x509", "-in", "c", "-outform", "PEM", "-out", "c.pem"});
    run({"openssl", "x509", "-in", "c", "-outform", "DER", "-out", "c.der"});
    const std::string pem = ReadFile(dir / "c.pem");
    const std::string der = ReadFile(dir / "c.der");
    ASSERT_GT(der.size(), 200u);

    CBlob blob;
    bool wasBase64 = false;
    blob.Decode(pem.data(), pem.size(), false, &wasBase64);
    EXPECT_TRUE(wasBase64);
    EXPECT_EQ(blob.ToString(), der);

    // The same file through the file load and the streaming engine, in uneven chunks.
    CBlob file;
    file.LoadFromFile(velmora::win::Utf8ToWide((dir / "c.pem").string()));
    CBase64Engine engine(true, 0);
    std::string streamed;
    const size_t first = 200;
    for (size_t at = 0, step = first; at < pem.size(); at += step, step = 37) {
        const std::string chunk = pem.substr(at, step);
        const unsigned char* out = nullptr;
        const size_t n = engine.Process(chunk.data(), chunk.size(), &out, at + step >= pem.size());
        streamed.append(reinterpret_cast<const char*>(out), n);
    }
    EXPECT_EQ(streamed, der);

    // And back: our PEM of the DER is accepted by openssl and gives the same certificate.
    CBlob(der.data(), der.size()).SaveToFile(velmora::win::Utf8ToWide((dir / "ours.der").string()));
    WriteFile(dir / "ours.pem", CBlob(der.data(), der.size()).ToBase64("-----BEGIN CERTIFICATE-----",
                                                                      "-----END CERTIFICATE-----", 64));
    run({"openssl", "x509", "-in", "ours.pem", "-outform", "DER", "-out", "again.der"});
    EXPECT_EQ(ReadFile(dir / "again.der"), der);
}
