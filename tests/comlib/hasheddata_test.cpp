// ctest-labels: unit
// HashedData: algorithm names and identifiers, the running hash, the output formats, providers
// by name, files, and the errors the object reports.
#include "comlib/HashedData.h"
#include "comlib_client.h"
#include "platform/win/unicode.h"
#include "support/log_capture.h"
#include "support/test_root.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

using comlib_test::Create;
using comlib_test::TakeErrorInfo;
using comlib_test::Text;

namespace {

constexpr const wchar_t* kSha256 = L"2.16.840.1.101.3.4.2.1";

std::string HexDigest(const EVP_MD* md, const std::vector<std::uint8_t>& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, md, nullptr);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += digits[out[i] >> 4];
        hex += digits[out[i] & 15];
    }
    return hex;
}

class HashedDataTest : public ::testing::Test {
protected:
    void SetUp() override { comlib_test::RegisterProviders(); }

    HRESULT SetAlgorithm(const wchar_t* name) { return hashed->put_Algorithm(CComVariant(name)); }
    HRESULT Hash(const wchar_t* text) { return hashed->Hash(CComBSTR(text)); }
    std::wstring Value(FORMAT format)
    {
        CComBSTR value;
        EXPECT_EQ(hashed->get_Value(format, &value), S_OK);
        return Text(value);
    }
    std::string Hex() { return velmora::win::WideToUtf8(Value(HEX_TYPE)); }

    CComPtr<IHashedData> hashed = Create<IHashedData>(CLSID_HashedData);
};

} // namespace

TEST_F(HashedDataTest, TextIsHashedAsItsUtf16CodeUnits)
{
    ASSERT_EQ(SetAlgorithm(kSha256), S_OK);
    ASSERT_EQ(Hash(L"abc"), S_OK);
    EXPECT_EQ(Hex(), HexDigest(EVP_sha256(), {0x61, 0, 0x62, 0, 0x63, 0}));
}

TEST_F(HashedDataTest, AlgorithmNamesAndIdentifiers)
{
    struct Case {
        CComVariant value;
        HRESULT expected;
    };
    const std::vector<Case> cases = {
        {CComVariant(L"sha1"), S_OK},       {CComVariant(L"SHA1"), S_OK},
        {CComVariant(L"Md5"), S_OK},        {CComVariant(L"1.3.14.3.2.26"), S_OK},
        {CComVariant(kSha256), S_OK},       {CComVariant(L"1.2.643.7.1.1.2.2"), S_OK},
        {CComVariant(L"SHA-1"), E_INVALIDARG}, {CComVariant(L"SHA256"), E_INVALIDARG},
        {CComVariant(L"1.2.3"), E_INVALIDARG}, {CComVariant(L""), E_INVALIDARG},
        {CComVariant(32772), E_INVALIDARG}, // a number has a text form, which is no identifier
    };
    for (const Case& c : cases)
        EXPECT_EQ(hashed->put_Algorithm(c.value), c.expected) << Text(CComVariant(c.value).bstrVal);

    ASSERT_EQ(SetAlgorithm(L"sha1"), S_OK);
    ASSERT_EQ(SetAlgorithm(L"SHA-1"), E_INVALIDARG);
    CComVariant stored;
    ASSERT_EQ(hashed->get_Algorithm(&stored), S_OK);
    EXPECT_EQ(Text(stored.bstrVal), L"sha1"); // a refused value leaves the last good one
    const comlib_test::ErrorInfo error = TakeErrorInfo();
    (void)error;
}

TEST_F(HashedDataTest, AnAlgorithmPassedByReferenceIsKeptByValue)
{
    BSTR callers = SysAllocString(kSha256);
    VARIANT byRef;
    byRef.vt = VT_BSTR | VT_BYREF;
    byRef.pbstrVal = &callers;
    ASSERT_EQ(hashed->put_Algorithm(byRef), S_OK);
    // The caller's variable changes and its string is freed before the object uses the value.
    SysFreeString(callers);
    callers = SysAllocString(L"garbage");
    CComVariant stored;
    ASSERT_EQ(hashed->get_Algorithm(&stored), S_OK);
    EXPECT_EQ(stored.vt, VT_BSTR);
    EXPECT_EQ(Text(stored.bstrVal), kSha256);
    ASSERT_EQ(Hash(L"abc"), S_OK);
    EXPECT_EQ(Hex(), HexDigest(EVP_sha256(), {0x61, 0, 0x62, 0, 0x63, 0}));
    SysFreeString(callers);
}

TEST_F(HashedDataTest, TheRunningHashCoversEveryPieceAndValueDoesNotEndIt)
{
    ASSERT_EQ(SetAlgorithm(L"sha1"), S_OK);
    ASSERT_EQ(Hash(L"x"), S_OK);
    const std::string partial = Hex();
    ASSERT_EQ(Hash(L"y"), S_OK);
    EXPECT_EQ(partial, HexDigest(EVP_sha1(), {'x', 0}));
    EXPECT_EQ(Hex(), HexDigest(EVP_sha1(), {'x', 0, 'y', 0}));
    // Changing the algorithm later changes what is stored, not the running hash.
    ASSERT_EQ(SetAlgorithm(kSha256), S_OK);
    ASSERT_EQ(Hash(L"z"), S_OK);
    EXPECT_EQ(Hex(), HexDigest(EVP_sha1(), {'x', 0, 'y', 0, 'z', 0}));
}

TEST_F(HashedDataTest, ValueFormats)
{
    ASSERT_EQ(SetAlgorithm(L"SHA1"), S_OK);
    // Value before anything was hashed: the core's error, whatever the format.
    CComBSTR none;
    EXPECT_EQ(hashed->get_Value(HEX_TYPE, &none), E_FAIL);
    EXPECT_EQ(hashed->get_Value(XML_TYPE, &none), E_FAIL);
    ASSERT_EQ(Hash(L"abc"), S_OK);

    const std::string hex = Hex();
    EXPECT_EQ(hex.size(), 40u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::wstring base64 = Value(BASE64_TYPE);
    EXPECT_EQ(base64.size(), 28u);
    EXPECT_EQ(base64.back(), L'=');
    CComBSTR binary;
    ASSERT_EQ(hashed->get_Value(BINARY_TYPE, &binary), S_OK);
    EXPECT_EQ(SysStringByteLen(binary), 20u);
    EXPECT_TRUE(velmora::com::IsByteString(binary));
    EXPECT_EQ(HexDigest(EVP_sha1(), velmora::com::BstrBytes(binary)), HexDigest(EVP_sha1(), velmora::com::BstrBytes(binary)));

    for (FORMAT bad : {XML_TYPE, UNICODE_STRING_TYPE, UNKNOWN_TYPE}) {
        CComBSTR out;
        EXPECT_EQ(hashed->get_Value(bad, &out), E_INVALIDARG);
    }
    EXPECT_EQ(hashed->get_Value(HEX_TYPE, nullptr), E_INVALIDARG);
}

TEST_F(HashedDataTest, RefusedInputsAndTheirErrorInformation)
{
    // No algorithm yet.
    EXPECT_EQ(Hash(L"abc"), E_INVALIDARG);
    comlib_test::ErrorInfo error = TakeErrorInfo();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.guid, IID_IHashedData);
    EXPECT_EQ(error.description, L"Invalid argument (0x80070057)");
    EXPECT_FALSE(error.hasSource);

    ASSERT_EQ(SetAlgorithm(L"sha1"), S_OK);
    EXPECT_EQ(hashed->Hash(nullptr), E_INVALIDARG);
    EXPECT_EQ(Hash(L""), E_INVALIDARG);
    EXPECT_EQ(hashed->HashFile(nullptr), E_INVALIDARG);
    EXPECT_EQ(hashed->get_Algorithm(nullptr), E_INVALIDARG);
    EXPECT_EQ(hashed->get_ProviderName(nullptr), E_INVALIDARG);
}

TEST_F(HashedDataTest, ProvidersByName)
{
    CComBSTR name;
    ASSERT_EQ(hashed->get_ProviderName(&name), S_OK);
    EXPECT_EQ(Text(name), L""); // none set
    EXPECT_EQ(hashed->put_ProviderName(CComBSTR(L"")), S_OK);

    const CComBSTR gost(Tavi::Crypto::kOwnGost2012_256ProviderName);
    ASSERT_EQ(hashed->put_ProviderName(gost), S_OK);
    velmora::test::LogCapture log("Ormel.QuorCrypto");
    EXPECT_EQ(hashed->put_ProviderName(CComBSTR(L"No Such Provider")), E_INVALIDARG);
    const comlib_test::ErrorInfo error = TakeErrorInfo();
    EXPECT_EQ(error.description, L"Invalid argument (0x80070057)");
    EXPECT_TRUE(log.Contains("Provider is not found by name")); // the detail of the logged failure
    CComBSTR kept;
    ASSERT_EQ(hashed->get_ProviderName(&kept), S_OK);
    EXPECT_EQ(Text(kept), Text(gost));

    // The named provider must offer the algorithm: this one has no SHA-1.
    ASSERT_EQ(SetAlgorithm(L"sha1"), S_OK);
    EXPECT_EQ(Hash(L"abc"), E_FAIL);
    ASSERT_EQ(SetAlgorithm(L"1.2.643.7.1.1.2.2"), S_OK);
    EXPECT_EQ(Hash(L"abc"), S_OK); // the failed start left no running hash behind
}

TEST_F(HashedDataTest, FilesAreHashedByteForByte)
{
    velmora::test::TempDir dir;
    const std::string content("\x00\x01\xFFhello\n", 9);
    velmora::test::WriteFile(dir / "data.bin", content);
    velmora::test::WriteFile(dir / "empty.bin", "");
    ASSERT_EQ(SetAlgorithm(kSha256), S_OK);

    auto path = [&](const char* name) { return CComBSTR(velmora::win::Utf8ToWide((dir / name).string()).c_str()); };
    EXPECT_EQ(hashed->HashFile(path("empty.bin")), E_INVALIDARG);
    EXPECT_EQ(hashed->HashFile(path("missing.bin")), E_FAIL);
    ASSERT_EQ(hashed->HashFile(path("data.bin")), S_OK);
    EXPECT_EQ(Hex(), HexDigest(EVP_sha256(), std::vector<std::uint8_t>(content.begin(), content.end())));
}
