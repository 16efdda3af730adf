// ctest-labels: unit
#include "core/base/tavi_OpenSSLErrors.h"

#include <gtest/gtest.h>

#include <openssl/asn1err.h>
#include <openssl/err.h>
#include <openssl/x509err.h>

#include <pthread.h>
#include <thread>

using namespace Tavi;

namespace {

std::wstring ThreadPrefix()
{
    return L"thread:" + std::to_wstring(static_cast<unsigned long>(pthread_self())) + L":";
}

std::vector<std::wstring> Lines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find(L'\n', start)) != std::wstring::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "every line ends in a line feed";
    return lines;
}

} // namespace

TEST(OpenSSLErrors, QueueBecomesOneLinePerErrorOldestFirst)
{
    ERR_clear_error();
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    ERR_raise(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
    const auto lines = Lines(GetOpenSSLErrorText());
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind(ThreadPrefix(), 0), 0u) << line;
    EXPECT_NE(lines[0].find(L"cert already in hash table"), std::wstring::npos);
    EXPECT_NE(lines[1].find(L"too long"), std::wstring::npos);
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_EQ(GetOpenSSLErrorText(), L"<There is no more details supplied>");
}

TEST(OpenSSLErrors, EachThreadReadsItsOwnQueue)
{
    ERR_clear_error();
    ERR_raise(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
    std::wstring other;
    std::wstring otherPrefix;
    std::thread t([&] {
        ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
        otherPrefix = ThreadPrefix();
        other = GetOpenSSLErrorText();
    });
    t.join();
    EXPECT_EQ(other.rfind(otherPrefix, 0), 0u);
    EXPECT_NE(other.find(L"hash table"), std::wstring::npos);
    const std::wstring mine = GetOpenSSLErrorText();
    EXPECT_EQ(mine.rfind(ThreadPrefix(), 0), 0u);
    EXPECT_EQ(mine.find(L"hash table"), std::wstring::npos);
}

TEST(OpenSSLErrors, TextHelpers)
{
    EXPECT_EQ(getSafeString(static_cast<const char*>(nullptr)), L"getSafeString : undefined string");
    EXPECT_EQ(getSafeString(static_cast<const wchar_t*>(nullptr)), L"getSafeString : undefined string");
    EXPECT_EQ(getSafeString("caf\xC3\xA9"), L"caf\u00e9");
    EXPECT_EQ(getSafeString(L"x"), L"x");
    EXPECT_EQ(GetNegativeCodeText(-2), L"Internal error");
    EXPECT_EQ(GetNegativeCodeText(-1), L"Unknown error");
    EXPECT_EQ(GetNegativeCodeText(5), L"Unknown error");
    EXPECT_EQ(FormatHex32(0x80090016u), L"0x80090016");
    EXPECT_EQ(FormatHex32(0xABu), L"0x000000ab");
}
