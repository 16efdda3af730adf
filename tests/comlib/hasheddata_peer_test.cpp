// ctest-labels: peer
// HashedData digests against openssl dgst: SHA-256, and GOST R 34.11-2012 (256 and 512) with the
// gost engine, of a file (HashFile) and of text (Hash, whose bytes are the text's UTF-16LE).
#include "comlib_client.h"
#include "platform/win/unicode.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

namespace {

struct DigestCase {
    const char* name;
    const wchar_t* oid;
    std::vector<std::string> dgst; // openssl arguments before the file
};

const DigestCase kCases[] = {
    {"Sha256", L"2.16.840.1.101.3.4.2.1", {"dgst", "-sha256", "-r"}},
    {"Gost2012_256", L"1.2.643.7.1.1.2.2", {"dgst", "-engine", "gost", "-md_gost12_256", "-r"}},
    {"Gost2012_512", L"1.2.643.7.1.1.2.3", {"dgst", "-engine", "gost", "-md_gost12_512", "-r"}},
};

class HashedDataPeer : public ::testing::TestWithParam<DigestCase> {
protected:
    void SetUp() override
    {
        if (!velmora::test::HaveProgram("openssl"))
            GTEST_SKIP() << "openssl is not installed";
        comlib_test::RegisterProviders();
    }

    // openssl's hex digest of the file, or empty when the digest is not available.
    std::string OpenSsl(const std::filesystem::path& file)
    {
        std::vector<std::string> argv{"openssl"};
        argv.insert(argv.end(), GetParam().dgst.begin(), GetParam().dgst.end());
        argv.push_back(file.string());
        velmora::test::CommandResult result = velmora::test::RunCommand(argv);
        if (result.exitCode != 0)
            return {};
        return result.out.substr(0, result.out.find(' '));
    }

    std::string Ours(const std::function<HRESULT(IHashedData*)>& feed)
    {
        CComPtr<IHashedData> hashed = comlib_test::Create<IHashedData>(CLSID_HashedData);
        EXPECT_EQ(hashed->put_Algorithm(CComVariant(GetParam().oid)), S_OK);
        EXPECT_EQ(feed(hashed), S_OK);
        CComBSTR hex;
        EXPECT_EQ(hashed->get_Value(HEX_TYPE, &hex), S_OK);
        return velmora::win::WideToUtf8(comlib_test::Text(hex));
    }
};

} // namespace

TEST_P(HashedDataPeer, DigestsEqualOpenSsl)
{
    velmora::test::TempDir dir;
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += static_cast<char>((i * 7919) & 0xFF);
    velmora::test::WriteFile(dir / "data.bin", content);
    const std::string expected = OpenSsl(dir / "data.bin");
    if (expected.empty())
        GTEST_SKIP() << "openssl cannot compute this digest here";
    const CComBSTR path(velmora::win::Utf8ToWide((dir / "data.bin").string()).c_str());
    EXPECT_EQ(Ours([&](IHashedData* h) { return h->HashFile(path); }), expected);

    // Text: its UTF-16LE bytes, written for openssl, hashed in two pieces by us.
    const std::wstring text = L"Подпись и шифрование: 𝄞";
    const std::vector<std::uint8_t> utf16 = velmora::win::WideToUtf16LeBytes(text);
    velmora::test::WriteFile(dir / "text.bin", std::string(utf16.begin(), utf16.end()));
    const std::wstring head = text.substr(0, 7), tail = text.substr(7);
    EXPECT_EQ(Ours([&](IHashedData* h) {
                  HRESULT hr = h->Hash(CComBSTR(head.c_str()));
                  return FAILED(hr) ? hr : h->Hash(CComBSTR(tail.c_str()));
              }),
              OpenSsl(dir / "text.bin"));
}

INSTANTIATE_TEST_SUITE_P(Digests, HashedDataPeer, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
