// ctest-labels: peer
// Signatures of our providers against openssl: what CryptSignHashW makes, reversed back, passes
// `openssl dgst -verify` (GOST through the gost engine), and CryptVerifySignatureW accepts
// openssl's signatures reversed.
#include "platform/capi/cryptprov.h"
#include "platform/win/lasterror.h"

#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
using velmora::test::RunCommand;

struct PeerCase {
    const char* name;
    DWORD type;
    ALG_ID hash;
    std::vector<std::string> digestArgs; // openssl dgst's digest and engine
    std::vector<std::string> genArgs;    // openssl genpkey's algorithm
};

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

class SignaturePeer : public ::testing::TestWithParam<PeerCase> {
protected:
    void SetUp() override
    {
        if (!velmora::test::HaveProgram("openssl"))
            GTEST_SKIP() << "openssl is not installed";
    }
    std::vector<std::string> Dgst(std::vector<std::string> tail) const
    {
        std::vector<std::string> argv = {"openssl", "dgst"};
        argv.insert(argv.end(), GetParam().digestArgs.begin(), GetParam().digestArgs.end());
        argv.insert(argv.end(), tail.begin(), tail.end());
        return argv;
    }
    velmora::test::TempDir dir;
    const std::string data = "the data that is signed\n";
};

TEST_P(SignaturePeer, OurSignatureReversedVerifiesWithOpenssl)
{
    const PeerCase& c = GetParam();
    const std::wstring container = std::wstring(L"peer ") + std::to_wstring(c.type);
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, container.c_str(), velmora::capi::OwnProviderName(c.type).c_str(), c.type, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, 0, &key)) << std::hex << GetLastError();

    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, c.hash, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0));
    DWORD size = 0;
    ASSERT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, nullptr, &size));
    Bytes signature(size);
    ASSERT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature.data(), &size));
    CryptDestroyHash(hash);
    std::reverse(signature.begin(), signature.end());

    DWORD infoSize = 0;
    ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &infoSize));
    Bytes info(infoSize);
    ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING,
                                         reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()), &infoSize));
    DWORD derSize = 0;
    ASSERT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.data(), 0, nullptr, nullptr, &derSize));
    Bytes der(derSize);
    ASSERT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.data(), 0, nullptr, der.data(), &derSize));

    velmora::test::WriteFile(dir / "data", data);
    velmora::test::WriteFile(dir / "pub.der", Str(der));
    velmora::test::WriteFile(dir / "sig", Str(signature));
    const auto result = RunCommand(Dgst({"-verify", (dir / "pub.der").string(), "-keyform", "DER", "-signature",
                                         (dir / "sig").string(), (dir / "data").string()}));
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Verified OK"), std::string::npos) << result.out << result.err;

    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    ASSERT_TRUE(CryptAcquireContextW(&prov, container.c_str(), velmora::capi::OwnProviderName(c.type).c_str(), c.type, CRYPT_DELETEKEYSET));
}

TEST_P(SignaturePeer, OpensslSignatureReversedVerifiesHere)
{
    const PeerCase& c = GetParam();
    std::vector<std::string> gen = {"openssl", "genpkey"};
    gen.insert(gen.end(), c.genArgs.begin(), c.genArgs.end());
    gen.insert(gen.end(), {"-out", (dir / "key.pem").string()});
    auto result = RunCommand(gen);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> pub = {"openssl", "pkey"};
    if (c.type != PROV_RSA_AES)
        pub.insert(pub.end(), {"-engine", "gost"});
    pub.insert(pub.end(), {"-in", (dir / "key.pem").string(), "-pubout", "-outform", "DER", "-out",
                           (dir / "pub.der").string()});
    result = RunCommand(pub);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    velmora::test::WriteFile(dir / "data", data);
    result = RunCommand(Dgst({"-sign", (dir / "key.pem").string(), "-out", (dir / "sig").string(),
                              (dir / "data").string()}));
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const Bytes der = BytesOf(velmora::test::ReadFile(dir / "pub.der"));
    DWORD infoSize = 0;
    ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), static_cast<DWORD>(der.size()),
                                    0, nullptr, nullptr, &infoSize));
    Bytes info(infoSize);
    ASSERT_TRUE(CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), static_cast<DWORD>(der.size()),
                                    0, nullptr, info.data(), &infoSize));
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, velmora::capi::OwnProviderName(c.type).c_str(), c.type, CRYPT_VERIFYCONTEXT));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptImportPublicKeyInfo(prov, X509_ASN_ENCODING, reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()),
                                         &key))
        << std::hex << GetLastError();
    Bytes signature = BytesOf(velmora::test::ReadFile(dir / "sig"));
    std::reverse(signature.begin(), signature.end());
    for (const bool intact : {true, false}) {
        HCRYPTHASH hash = 0;
        ASSERT_TRUE(CryptCreateHash(prov, c.hash, 0, 0, &hash));
        const std::string text = intact ? data : data + "!";
        ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), 0));
        EXPECT_EQ(CryptVerifySignatureW(hash, signature.data(), static_cast<DWORD>(signature.size()), key, nullptr, 0),
                  intact ? TRUE : FALSE)
            << std::hex << GetLastError();
        CryptDestroyHash(hash);
    }
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
}

// openssl encrypts for the exchange pair's public key; the pair decrypts it (CryptoAPI byte order).
TEST(KeyExchangePeer, OpensslEncryptsForOurExchangeKey)
{
    if (!velmora::test::HaveProgram("openssl"))
        GTEST_SKIP() << "openssl is not installed";
    const std::wstring provider = velmora::capi::OwnProviderName(PROV_RSA_AES);
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, L"peer exchange", provider.c_str(), PROV_RSA_AES, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, 0, &key));
    DWORD infoSize = 0;
    ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &infoSize));
    Bytes info(infoSize);
    ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                         reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()), &infoSize));
    DWORD derSize = 0;
    ASSERT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.data(), 0, nullptr, nullptr, &derSize));
    Bytes der(derSize);
    ASSERT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.data(), 0, nullptr, der.data(), &derSize));
    velmora::test::TempDir dir;
    velmora::test::WriteFile(dir / "pub.der", Str(der));
    velmora::test::WriteFile(dir / "plain", "a session key");
    for (const bool oaep : {false, true}) {
        std::vector<std::string> argv = {"openssl", "pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey",
                                         (dir / "pub.der").string(), "-in", (dir / "plain").string(), "-out",
                                         (dir / "wrapped").string()};
        if (oaep)
            argv.insert(argv.end(), {"-pkeyopt", "rsa_padding_mode:oaep"});
        const auto result = RunCommand(argv);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        Bytes wrapped = BytesOf(velmora::test::ReadFile(dir / "wrapped"));
        std::reverse(wrapped.begin(), wrapped.end());
        DWORD length = static_cast<DWORD>(wrapped.size());
        ASSERT_TRUE(CryptDecrypt(key, 0, TRUE, oaep ? CRYPT_OAEP : 0, wrapped.data(), &length)) << std::hex << GetLastError();
        EXPECT_EQ(std::string(wrapped.begin(), wrapped.begin() + length), "a session key");
    }
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    CryptAcquireContextW(&prov, L"peer exchange", provider.c_str(), PROV_RSA_AES, CRYPT_DELETEKEYSET);
}

// A new exportable session key of a verify context, and its bytes in hex (from its PLAINTEXTKEYBLOB).
void NewSessionKey(DWORD type, ALG_ID alg, HCRYPTPROV& prov, HCRYPTKEY& key, std::string& hexKey)
{
    ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT));
    ASSERT_TRUE(CryptGenKey(prov, alg, CRYPT_EXPORTABLE, &key)) << std::hex << GetLastError();
    DWORD size = 0;
    ASSERT_TRUE(CryptExportKey(key, 0, PLAINTEXTKEYBLOB, 0, nullptr, &size));
    Bytes blob(size);
    ASSERT_TRUE(CryptExportKey(key, 0, PLAINTEXTKEYBLOB, 0, blob.data(), &size));
    DWORD length = 0;
    std::memcpy(&length, blob.data() + 8, sizeof(length));
    ASSERT_EQ(size, 8u + 4u + length);
    char hex[3];
    for (DWORD i = 12; i < size; ++i) {
        std::snprintf(hex, sizeof(hex), "%02x", blob[i]);
        hexKey += hex;
    }
}

// A GOST 28147-89 session key of the GOST provider encrypts as the gost engine's gost89 cipher does
// with the same key and a zero IV.
TEST(SessionKeyPeer, Gost28147MatchesOpenssl)
{
    if (!velmora::test::HaveProgram("openssl"))
        GTEST_SKIP() << "openssl is not installed";
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    std::string hexKey;
    ASSERT_NO_FATAL_FAILURE(NewSessionKey(PROV_GOST_2012_256, CALG_G28147, prov, key, hexKey));
    ASSERT_EQ(hexKey.size(), 64u);
    const std::string plain = "twenty-nine bytes of content!";
    Bytes data(plain.begin(), plain.end());
    DWORD length = static_cast<DWORD>(data.size());
    data.resize(64);
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, data.data(), &length, static_cast<DWORD>(data.size())));
    data.resize(length);

    velmora::test::TempDir dir;
    velmora::test::WriteFile(dir / "plain", plain);
    const auto result = RunCommand({"openssl", "enc", "-engine", "gost", "-gost89", "-K", hexKey, "-iv",
                                    "0000000000000000", "-in", (dir / "plain").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, Str(data));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
}

// An AES session key streamed in whole blocks (Final FALSE) and finished with Final TRUE writes
// what `openssl enc` reads, and reads back what it writes: one PKCS#5 padding, at the end only.
TEST(SessionKeyPeer, ChunkedAesMatchesOpensslEnc)
{
    if (!velmora::test::HaveProgram("openssl"))
        GTEST_SKIP() << "openssl is not installed";
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    std::string hexKey;
    ASSERT_NO_FATAL_FAILURE(NewSessionKey(PROV_RSA_AES, CALG_AES_256, prov, key, hexKey));
    ASSERT_EQ(hexKey.size(), 64u);
    const std::string iv(32, '0');
    std::string plain;
    for (int i = 0; i < 70; ++i)
        plain += static_cast<char>('a' + i % 26);

    // Ours, in three calls: 32 + 32 bytes streamed, 6 bytes final.
    Bytes cipherText;
    for (const auto& [offset, count, final] : {std::tuple{0, 32, FALSE}, {32, 32, FALSE}, {64, 6, TRUE}}) {
        Bytes chunk = BytesOf(plain.substr(static_cast<size_t>(offset), static_cast<size_t>(count)));
        DWORD length = static_cast<DWORD>(chunk.size());
        chunk.resize(chunk.size() + 16);
        ASSERT_TRUE(CryptEncrypt(key, 0, final, 0, chunk.data(), &length, static_cast<DWORD>(chunk.size())));
        cipherText.insert(cipherText.end(), chunk.begin(), chunk.begin() + length);
    }
    ASSERT_EQ(cipherText.size(), 80u);
    velmora::test::TempDir dir;
    velmora::test::WriteFile(dir / "ours", Str(cipherText));
    auto result = RunCommand({"openssl", "enc", "-d", "-aes-256-cbc", "-K", hexKey, "-iv", iv, "-in",
                              (dir / "ours").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, plain);

    // openssl's, decrypted in two streamed calls and a final one.
    velmora::test::WriteFile(dir / "plain", plain);
    result = RunCommand({"openssl", "enc", "-aes-256-cbc", "-K", hexKey, "-iv", iv, "-in", (dir / "plain").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Bytes theirs = BytesOf(result.out);
    ASSERT_EQ(theirs.size(), 80u);
    std::string decrypted;
    for (const auto& [offset, count, final] : {std::tuple{0, 16, FALSE}, {16, 48, FALSE}, {64, 16, TRUE}}) {
        Bytes chunk(theirs.begin() + offset, theirs.begin() + offset + count);
        DWORD length = static_cast<DWORD>(chunk.size());
        ASSERT_TRUE(CryptDecrypt(key, 0, final, 0, chunk.data(), &length)) << std::hex << GetLastError();
        EXPECT_EQ(length, final ? 6u : static_cast<DWORD>(count));
        decrypted += Str(Bytes(chunk.begin(), chunk.begin() + length));
    }
    EXPECT_EQ(decrypted, plain);
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, SignaturePeer,
    ::testing::Values(
        PeerCase{"Rsa2048", PROV_RSA_AES, CALG_SHA_256, {"-sha256"}, {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}},
        PeerCase{"Gost2012_256",
                 PROV_GOST_2012_256,
                 CALG_GR3411_2012_256,
                 {"-engine", "gost", "-md_gost12_256"},
                 {"-engine", "gost", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A"}},
        PeerCase{"Gost2012_512",
                 PROV_GOST_2012_512,
                 CALG_GR3411_2012_512,
                 {"-engine", "gost", "-md_gost12_512"},
                 {"-engine", "gost", "-algorithm", "gost2012_512", "-pkeyopt", "paramset:A"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
