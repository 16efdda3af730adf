// CCertUtil: names to text and back, RDN values to text, integer blobs to hexadecimal.
#include "core/crypto/tavi_CertUtil.h"
#include "core/base/tavi_exception.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Tavi::Crypto;
using Tavi::CBlob;

constexpr DWORD kX500 = CERT_X500_NAME_STR;

std::vector<int> Codes(const std::function<void()>& call)
{
    std::vector<int> codes;
    try {
        call();
    } catch (const Tavi::CException& e) {
        for (const auto& info : e.GetInfos()) {
            codes.push_back(static_cast<int>(std::wcstol(info.m_strCode.c_str(), nullptr, 10)));
        }
    }
    return codes;
}

std::wstring Text(const std::wstring& name, DWORD strType)
{
    CBlob der;
    CCertUtil::StringToName(name, der, kX500);
    CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), der.data()};
    return CCertUtil::NameToString(&blob, strType);
}

TEST(CertUtil, NameToStringRebuildsTheX500Form)
{
    struct Case {
        const wchar_t* name;
        DWORD type;
        const wchar_t* text;
    };
    const Case cases[] = {
        {L"CN=a + OU=b, O=c", kX500, L"CN=a, OU=b, O=c"},
        // Reversed down to the members of the multi-valued RDN.
        {L"CN=a + OU=b, O=c", kX500 | CERT_NAME_STR_REVERSE_FLAG, L"O=c, OU=b, CN=a"},
        {L"1.2.3.4=x, CN=\"q, r\"", kX500, L"1.2.3.4=x, CN=\"q, r\""},
        {L"INN=007700000000; OGRNIP=304500116000157", kX500 | CERT_NAME_STR_SEMICOLON_FLAG,
         L"INN=007700000000, OGRNIP=304500116000157"},
        // Other string types are CertNameToStrW's text.
        {L"CN=a + OU=b, O=c", CERT_SIMPLE_NAME_STR, L"a + b, c"},
        {L"CN=a, 1.2.3.4=x", CERT_OID_NAME_STR, L"2.5.4.3=a, 1.2.3.4=x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::wstring(c.text), Text(c.name, c.type)) << c.name << L" " << c.type;
    }
    EXPECT_EQ(L"", Text(L"", kX500));
    EXPECT_EQ((std::vector<int>{448, 160}), Codes([] { CCertUtil::NameToString(nullptr, kX500); }));
    const unsigned char bad[] = {0x30, 0x05, 0x31};
    CERT_NAME_BLOB badBlob{3, const_cast<BYTE*>(bad)};
    EXPECT_EQ(448, Codes([&] { CCertUtil::NameToString(&badBlob, kX500); }).front());
}

TEST(CertUtil, RdnValueToString)
{
    std::vector<BYTE> bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<BYTE>(i);
    }
    CERT_RDN_VALUE_BLOB value{20, bytes.data()};
    // Sixteen bytes to a line, each followed by a blank; only the blank at the very end goes.
    EXPECT_EQ(L"00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n10 11 12 13",
              CCertUtil::RdnValueToString(CERT_RDN_ENCODED_BLOB, &value));
    EXPECT_EQ(L"00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n10 11 12 13",
              CCertUtil::RdnValueToString(CERT_RDN_ANY_TYPE, &value));
    BYTE text[] = {'a', 'b'};
    CERT_RDN_VALUE_BLOB printable{2, text};
    EXPECT_EQ(L"ab", CCertUtil::RdnValueToString(CERT_RDN_PRINTABLE_STRING, &printable));
    BYTE utf16[] = {0x18, 0x04, 0x32, 0x04};
    CERT_RDN_VALUE_BLOB wide{4, utf16};
    EXPECT_EQ(L"\u0418\u0432", CCertUtil::RdnValueToString(CERT_RDN_UTF8_STRING, &wide));
    EXPECT_EQ((std::vector<int>{448, 160}), Codes([] { CCertUtil::RdnValueToString(CERT_RDN_ANY_TYPE, nullptr); }));
}

TEST(CertUtil, StringToNameReportsTheRestOfTheInput)
{
    CBlob der;
    try {
        CCertUtil::StringToName(L"CN=a, XX=b", der, kX500);
        FAIL() << "no error";
    } catch (const Tavi::CException& e) {
        ASSERT_EQ(2u, e.GetInfos().size());
        EXPECT_EQ(450, std::wcstol(e.GetInfos()[0].m_strCode.c_str(), nullptr, 10));
        EXPECT_EQ(static_cast<long>(CRYPT_E_INVALID_X500_STRING),
                  std::wcstol(e.GetInfos()[1].m_strCode.c_str(), nullptr, 10));
        EXPECT_EQ(L"XX=b", e.GetInfos()[1].m_strExtra);
    }
}

TEST(CertUtil, IntegerBlobs)
{
    BYTE serial[] = {0x01, 0x00, 0xAB};
    CRYPT_INTEGER_BLOB blob{3, serial};
    EXPECT_EQ(L"AB0001", IntegerBlobToHexString(&blob, L"%02X"));
    EXPECT_EQ(L"", IntegerBlobToHexString(nullptr, L"%02X"));
    const CBlob bytes = HexStringToBlob(L"AB0001", L"%02X");
    EXPECT_EQ((std::vector<unsigned char>{0xAB, 0x00, 0x01}), std::vector<unsigned char>(bytes.begin(), bytes.end()));
    const CBlob odd = HexStringToBlob(L"ABC", L"%02X");
    EXPECT_EQ((std::vector<unsigned char>{0x0A, 0xBC}), std::vector<unsigned char>(odd.begin(), odd.end()));
    EXPECT_TRUE(HexStringToBlob(L"", L"%02X").empty());
}

} // namespace
