// ctest-labels: unit
#include "core/cms/tavi_SessionKeyStream.h"

#include "platform/capi/algid.h"
#include "platform/capi/cryptprov.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"
#include "support/blob_helpers.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <sstream>
#include <string>
#include <vector>

using Tavi::CBlob;
using Tavi::CSessionKeyStream;
using velmora::test::ErrorChain;
using velmora::test::Hex;

namespace {

struct Chunk {
    std::string bytes;
    bool final;
};

std::vector<Chunk> EncryptAll(CSessionKeyStream& stream, const std::string& plain)
{
    std::istringstream in(plain);
    std::vector<Chunk> chunks;
    stream.Encrypt(&in, [&](const unsigned char* data, std::size_t size, bool final) {
        chunks.push_back({std::string(reinterpret_cast<const char*>(data), size), final});
        return true;
    });
    return chunks;
}

std::string Joined(const std::vector<Chunk>& chunks)
{
    std::string all;
    for (const auto& c : chunks)
        all += c.bytes;
    return all;
}

std::string DecryptAll(CSessionKeyStream& stream, const std::string& cipher)
{
    std::istringstream in(cipher);
    std::ostringstream out;
    stream.Decrypt(&in, &out);
    return out.str();
}

// CBC decryption without any padding removal: shows the padding bytes the stream wrote.
std::string RawCbcDecrypt(const EVP_CIPHER* cipher, const CBlob& key, const CBlob& iv, const std::string& data)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(data.size() + 32, '\0');
    int n = 0;
    int tail = 0;
    EXPECT_EQ(EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())),
              1);
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

const CBlob kKey24 = Hex("000102030405060708090A0B0C0D0E0F1011121314151617");
const CBlob kKey32 = Hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
const CBlob kIv8 = Hex("A0A1A2A3A4A5A6A7");
const CBlob kIv16 = Hex("B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF");

struct PaddingCase {
    const char* name;
    ALG_ID alg;
    std::size_t length;
    std::size_t expectedCipher; // total encrypted length
    std::string padding;        // the plain tail the stream appends
};

class SessionKeyPadding : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(SessionKeyPadding, WritesTheSuitePaddingAndRemovesIt)
{
    const PaddingCase& c = GetParam();
    const bool gost = c.alg == CALG_G28147;
    CSessionKeyStream stream(c.alg, gost ? kKey32 : kKey24, kIv8);
    std::string plain(c.length, '\0');
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>('a' + i % 26);
    const auto chunks = EncryptAll(stream, plain);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_TRUE(chunks[0].final);
    const std::string cipher = Joined(chunks);
    EXPECT_EQ(cipher.size(), c.expectedCipher);
    if (!gost) {
        EXPECT_EQ(RawCbcDecrypt(EVP_des_ede3_cbc(), kKey24, kIv8, cipher), plain + c.padding);
    }
    EXPECT_EQ(DecryptAll(stream, cipher), plain);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionKeyPadding,
    ::testing::Values(PaddingCase{"TenBytesIn8ByteBlocks", CALG_3DES, 10, 16, std::string(5, '\0') + "\x05"},
                      PaddingCase{"SixteenBytesGainABlock", CALG_3DES, 16, 24, std::string(7, '\0') + "\x07"},
                      PaddingCase{"SevenBytesOneByte", CALG_3DES, 7, 8, std::string("\x00", 1)},
                      PaddingCase{"GostIsNotPadded", CALG_G28147, 10, 10, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionKeyStream, DamagedPaddingIsAnErrorAndNothingOfTheLastChunkIsWritten)
{
    CSessionKeyStream stream(CALG_3DES, kKey24, kIv8);
    const std::string cipher = Joined(EncryptAll(stream, std::string(10, 'x')));
    // Decrypting under another key gives random padding bytes: caught, never a crash or a short write.
    const CBlob otherKey = Hex("FF0102030405060708090A0B0C0D0E0F1011121314151617");
    int rejected = 0;
    for (unsigned char k = 0; k < 32; ++k) {
        CBlob key = otherKey;
        key[0] = k;
        CSessionKeyStream wrong(CALG_3DES, key, kIv8);
        std::istringstream in(cipher);
        std::ostringstream out;
        const auto chain = ErrorChain([&] { wrong.Decrypt(&in, &out); });
        if (!chain.empty()) {
            ++rejected;
            EXPECT_EQ(chain.front(), 548);
            EXPECT_EQ(static_cast<DWORD>(chain.back()), NTE_BAD_DATA);
            EXPECT_TRUE(out.str().empty());
        }
    }
    EXPECT_GT(rejected, 24); // a random last byte fits a block 1 time in 32, and zeros seldom
    // A cipher text that is not a whole number of blocks.
    std::istringstream cut(cipher.substr(0, 13));
    std::ostringstream out;
    EXPECT_EQ(static_cast<DWORD>(ErrorChain([&] { stream.Decrypt(&cut, &out); }).back()), NTE_BAD_DATA);
}

TEST(SessionKeyStream, StripPaddingChecksCountAndFiller)
{
    const unsigned char good[8] = {1, 2, 3, 4, 5, 0, 0, 2};
    EXPECT_EQ(CSessionKeyStream::StripPadding(good, 8, 8), 5u);
    const unsigned char nonZero[8] = {1, 2, 3, 4, 5, 9, 0, 2};
    EXPECT_THROW(CSessionKeyStream::StripPadding(nonZero, 8, 8), Tavi::CException);
    const unsigned char tooLong[8] = {1, 2, 3, 4, 5, 0, 0, 8};
    EXPECT_THROW(CSessionKeyStream::StripPadding(tooLong, 8, 8), Tavi::CException);
    const unsigned char whole[8] = {0, 0, 0, 0, 0, 0, 0, 7};
    EXPECT_EQ(CSessionKeyStream::StripPadding(whole, 8, 8), 0u);
}

TEST(SessionKeyStream, TwoMebibytesAreTwoChunksAndOnlyTheSecondIsPadded)
{
    CSessionKeyStream stream(CALG_AES_256, kKey32, kIv16);
    std::string plain(2 * CSessionKeyStream::kChunk, '\0');
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(i * 7 + i / 251);
    const auto chunks = EncryptAll(stream, plain);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_FALSE(chunks[0].final);
    EXPECT_TRUE(chunks[1].final);
    EXPECT_EQ(chunks[0].bytes.size(), CSessionKeyStream::kChunk);
    EXPECT_EQ(chunks[1].bytes.size(), CSessionKeyStream::kChunk + 16);
    EXPECT_EQ(DecryptAll(stream, Joined(chunks)), plain);
}

TEST(SessionKeyStream, EmptyInputFromItsPositionGivesNoOutput)
{
    CSessionKeyStream stream(CALG_AES_128, Hex("000102030405060708090A0B0C0D0E0F"), kIv16);
    std::istringstream in("already read");
    in.seekg(0, std::ios::end);
    int calls = 0;
    stream.Encrypt(&in, [&](const unsigned char*, std::size_t, bool) { return ++calls, true; });
    EXPECT_EQ(calls, 0);
    // Reading starts at the stream's position: the bytes before it are not part of the content.
    std::istringstream part("HEADERcontent");
    part.seekg(6);
    const auto chunks = EncryptAll(stream, "content");
    std::string got;
    stream.Encrypt(&part, [&](const unsigned char* d, std::size_t n, bool) { return got.append(reinterpret_cast<const char*>(d), n), true; });
    EXPECT_EQ(got, Joined(chunks));
}

TEST(SessionKeyStream, CallbackRefusalAndNullArgumentsAreErrors)
{
    CSessionKeyStream stream(CALG_3DES, kKey24, kIv8);
    std::istringstream in("some content");
    auto chain = ErrorChain([&] {
        stream.Encrypt(&in, [](const unsigned char*, std::size_t, bool) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        });
    });
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], 547);
    EXPECT_EQ(chain[1], static_cast<int>(ERROR_WRITE_FAULT));
    std::istringstream again("some content");
    chain = ErrorChain([&] { stream.Encrypt(&again, [](const unsigned char*, std::size_t, bool) { return false; }); });
    EXPECT_EQ(chain.back(), 1223); // no error left by the callback: a refusal, never "success"
    std::ostringstream out;
    EXPECT_EQ(ErrorChain([&] { stream.Decrypt(nullptr, &out); }).back(), 32000);
    EXPECT_EQ(ErrorChain([&] { stream.Decrypt(&again, nullptr); }).back(), 32000);
}

TEST(SessionKeyStream, ProviderSessionKeyRoundTripsAndMatchesItsOwnBytes)
{
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) << std::hex
                                                                                                   << GetLastError();
    HCRYPTKEY key = 0;
    // Not exportable, as a recipient's imported session key: the stream still takes its bytes.
    ASSERT_TRUE(CryptGenKey(prov, CALG_AES_256, 0, &key)) << std::hex << GetLastError();
    CSessionKeyStream stream(key);
    EXPECT_TRUE(stream.Padded());
    EXPECT_EQ(stream.BlockLength(), 16u);
    const std::string plain = "forty-two bytes of content for the stream.";
    const std::string cipher = Joined(EncryptAll(stream, plain));
    EXPECT_EQ(cipher.size(), 48u);
    CSessionKeyStream again(key);
    EXPECT_EQ(DecryptAll(again, cipher), plain);
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
}

} // namespace
