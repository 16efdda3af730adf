// ctest-labels: unit
// The name text grammar: CertStrToNameW, CertNameToStrW and CertRDNValueToStrW.
#include "platform/capi/name_str.h"
#include "platform/capi/oids.h"
#include "platform/capi/wincrypt.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

Bytes StrToName(const std::wstring& text, DWORD type)
{
    DWORD size = 0;
    LPCWSTR error = nullptr;
    EXPECT_TRUE(CertStrToNameW(kEnc, text.c_str(), type, nullptr, nullptr, &size, &error))
        << std::hex << GetLastError() << " at " << (error ? velmora::win::WideToUtf8(error) : "");
    Bytes out(size);
    EXPECT_TRUE(CertStrToNameW(kEnc, text.c_str(), type, nullptr, out.data(), &size, nullptr));
    out.resize(size);
    return out;
}

std::wstring NameToStr(const Bytes& der, DWORD type)
{
    CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), const_cast<BYTE*>(der.data())};
    const DWORD n = CertNameToStrW(kEnc, &blob, type, nullptr, 0);
    EXPECT_GT(n, 0u);
    std::wstring text(n, L'\0');
    EXPECT_EQ(n, CertNameToStrW(kEnc, &blob, type, text.data(), n));
    text.resize(n - 1);
    return text;
}

struct Attr {
    std::string oid;
    DWORD type;
    std::wstring text;
};

std::vector<std::vector<Attr>> Rdns(const Bytes& der)
{
    DWORD size = 0;
    CERT_NAME_INFO* info = nullptr;
    EXPECT_TRUE(CryptDecodeObjectEx(kEnc, X509_UNICODE_NAME, der.data(), static_cast<DWORD>(der.size()),
                                    CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size));
    std::vector<std::vector<Attr>> out;
    for (DWORD i = 0; info && i < info->cRDN; ++i) {
        out.emplace_back();
        for (DWORD a = 0; a < info->rgRDN[i].cRDNAttr; ++a) {
            const CERT_RDN_ATTR& x = info->rgRDN[i].rgRDNAttr[a];
            out.back().push_back({x.pszObjId, x.dwValueType,
                                  x.dwValueType == CERT_RDN_OCTET_STRING
                                      ? std::wstring()
                                      : velmora::win::Utf16LeBytesToWide(x.Value.pbData, x.Value.cbData)});
        }
    }
    LocalFree(info);
    return out;
}

TEST(CapiNameStr, ParsesKeysOidsQuotesAndMultiValuedRdns)
{
    const auto rdns = Rdns(StrToName(L" CN = Test ; o=\"Org, Inc.\" + OU=\"Say \"\"hi\"\"\", OID.1.2.3=x, 2.5.4.6=RU",
                                     CERT_X500_NAME_STR));
    ASSERT_EQ(4u, rdns.size());
    EXPECT_EQ("2.5.4.3", rdns[0][0].oid);
    EXPECT_EQ(L"Test", rdns[0][0].text);
    ASSERT_EQ(2u, rdns[1].size());
    // A multi-valued RDN is a DER SET: O (55 04 0A) sorts before OU (55 04 0B).
    EXPECT_EQ(L"Org, Inc.", rdns[1][0].text);
    EXPECT_EQ(L"Say \"hi\"", rdns[1][1].text);
    EXPECT_EQ("1.2.3", rdns[2][0].oid);
    EXPECT_EQ("2.5.4.6", rdns[3][0].oid);
    EXPECT_EQ(CERT_RDN_PRINTABLE_STRING, rdns[3][0].type);
}

TEST(CapiNameStr, ReverseAndNoPlusFlags)
{
    const auto forward = Rdns(StrToName(L"CN=Test, O=Org", CERT_X500_NAME_STR));
    const auto reversed = Rdns(StrToName(L"CN=Test, O=Org", CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG));
    ASSERT_EQ(2u, forward.size());
    ASSERT_EQ(2u, reversed.size());
    EXPECT_EQ("2.5.4.3", forward[0][0].oid);
    EXPECT_EQ("2.5.4.10", forward[1][0].oid);
    EXPECT_EQ("2.5.4.10", reversed[0][0].oid);
    EXPECT_EQ("2.5.4.3", reversed[1][0].oid);

    const auto noPlus = Rdns(StrToName(L"CN=a+b, O=c", CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG));
    ASSERT_EQ(2u, noPlus.size());
    EXPECT_EQ(L"a+b", noPlus[0][0].text);
}

TEST(CapiNameStr, ChoosesValueTypes)
{
    const auto rdns = Rdns(StrToName(L"C=RU, CN=\u0418\u0432\u0430\u043d, E=a@b.ru, INN=007700000000, "
                                     L"SNILS=12345678901, OGRN=1027700000000, OGRNIP=304500116000157, CN=ok",
                                     CERT_X500_NAME_STR));
    ASSERT_EQ(8u, rdns.size());
    EXPECT_EQ(CERT_RDN_PRINTABLE_STRING, rdns[0][0].type);
    EXPECT_EQ(CERT_RDN_BMP_STRING, rdns[1][0].type);
    EXPECT_EQ(CERT_RDN_IA5_STRING, rdns[2][0].type);
    for (int i = 3; i <= 6; ++i) {
        EXPECT_EQ(CERT_RDN_NUMERIC_STRING, rdns[i][0].type) << i;
    }
    EXPECT_EQ(CERT_RDN_PRINTABLE_STRING, rdns[7][0].type);
    const auto utf8 = Rdns(StrToName(L"CN=\u0418\u0432\u0430\u043d", CERT_X500_NAME_STR | CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG));
    EXPECT_EQ(CERT_RDN_UTF8_STRING, utf8[0][0].type);
    const auto hex = Rdns(StrToName(L"1.2.3 = # AB CD 01", CERT_OID_NAME_STR));
    EXPECT_EQ(CERT_RDN_OCTET_STRING, hex[0][0].type);
    EXPECT_EQ(0u, Rdns(StrToName(L"", CERT_X500_NAME_STR)).size());
}

TEST(CapiNameStr, ReportsWhereTheTextIsWrong)
{
    struct Case {
        const wchar_t* text;
        std::size_t errorAt;
        DWORD code;
    } cases[] = {
        {L"CN=a, XX=b", 6, static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING)},
        {L"CN=a, O", 6, static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING)},
        {L"CN=\"open", 3, static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING)},
        {L"CN=\"a\"b", 6, static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING)},
        {L"CN=a, INN=12x4", 10, static_cast<DWORD>(CRYPT_E_INVALID_NUMERIC_STRING)},
        {L"C=\u0420\u0424", 2, static_cast<DWORD>(CRYPT_E_INVALID_PRINTABLE_STRING)},
        {L"OID.1.x=a", 0, static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING)},
    };
    for (const auto& c : cases) {
        DWORD size = 0;
        LPCWSTR error = nullptr;
        EXPECT_FALSE(CertStrToNameW(kEnc, c.text, CERT_X500_NAME_STR, nullptr, nullptr, &size, &error));
        EXPECT_EQ(c.code, GetLastError()) << velmora::win::WideToUtf8(c.text);
        ASSERT_NE(nullptr, error);
        EXPECT_EQ(c.errorAt, static_cast<std::size_t>(error - c.text)) << velmora::win::WideToUtf8(c.text);
    }
    DWORD size = 0;
    EXPECT_FALSE(CertStrToNameW(kEnc, L"CN=a", CERT_SIMPLE_NAME_STR, nullptr, nullptr, &size, nullptr));
}

TEST(CapiNameStr, NameToStringForms)
{
    const Bytes der = StrToName(L"CN=Ivan, OU=a + O=b, OID.1.2.3.4=\"x,y\", INN=007700000000, E=a@b.ru, CN=\" pad\"",
                                CERT_X500_NAME_STR);
    struct Case {
        DWORD type;
        const wchar_t* text;
    } cases[] = {
        {CERT_X500_NAME_STR,
         L"CN=Ivan, O=b + OU=a, OID.1.2.3.4=\"x,y\", INN=007700000000, E=a@b.ru, CN=\" pad\""},
        {CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG,
         L"CN=\" pad\", E=a@b.ru, INN=007700000000, OID.1.2.3.4=\"x,y\", O=b + OU=a, CN=Ivan"},
        {CERT_OID_NAME_STR,
         L"2.5.4.3=Ivan, 2.5.4.10=b + 2.5.4.11=a, 1.2.3.4=\"x,y\", 1.2.643.3.131.1.1=007700000000, "
         L"1.2.840.113549.1.9.1=a@b.ru, 2.5.4.3=\" pad\""},
        {CERT_SIMPLE_NAME_STR, L"Ivan, b + a, \"x,y\", 007700000000, a@b.ru, \" pad\""},
        {CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG | CERT_NAME_STR_NO_PLUS_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG,
         L"CN=Ivan; O=b OU=a; OID.1.2.3.4=x,y; INN=007700000000; E=a@b.ru; CN= pad"},
        {CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG,
         L"CN=Ivan\r\nO=b + OU=a\r\nOID.1.2.3.4=\"x,y\"\r\nINN=007700000000\r\nE=a@b.ru\r\nCN=\" pad\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::wstring(c.text), NameToStr(der, c.type)) << std::hex << c.type;
    }
    // Text written in the X.500 form reads back to the same name.
    EXPECT_EQ(der, StrToName(NameToStr(der, CERT_X500_NAME_STR), CERT_X500_NAME_STR));
    // Quotes and empty values.
    const Bytes quoted = StrToName(L"CN=\"a\"\"b\", O=\"\"", CERT_X500_NAME_STR);
    EXPECT_EQ(L"CN=\"a\"\"b\", O=\"\"", NameToStr(quoted, CERT_X500_NAME_STR));
    EXPECT_EQ(L"", NameToStr({0x30, 0x00}, CERT_X500_NAME_STR));
}

TEST(CapiNameStr, ShortBuffersAndBadNames)
{
    const Bytes der = StrToName(L"CN=Test", CERT_X500_NAME_STR);
    CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), const_cast<BYTE*>(der.data())};
    wchar_t small[4];
    EXPECT_EQ(4u, CertNameToStrW(kEnc, &blob, CERT_X500_NAME_STR, small, 4));
    EXPECT_EQ(std::wstring(L"CN="), small);
    BYTE bad[] = {0x30, 0x05, 0x31};
    CERT_NAME_BLOB badBlob{3, bad};
    EXPECT_EQ(0u, CertNameToStrW(kEnc, &badBlob, CERT_X500_NAME_STR, nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_EOD), GetLastError());
    EXPECT_EQ(0u, CertNameToStrW(kEnc, nullptr, CERT_X500_NAME_STR, nullptr, 0));
}

TEST(CapiNameStr, RdnValueToText)
{
    BYTE printable[] = {'a', 'b'};
    CERT_RDN_VALUE_BLOB v{2, printable};
    wchar_t text[16];
    EXPECT_EQ(3u, CertRDNValueToStrW(CERT_RDN_PRINTABLE_STRING, &v, text, 16));
    EXPECT_EQ(std::wstring(L"ab"), text);
    const Bytes utf16 = velmora::win::WideToUtf16LeBytes(L"\u0418\u0432");
    v = {static_cast<DWORD>(utf16.size()), const_cast<BYTE*>(utf16.data())};
    EXPECT_EQ(3u, CertRDNValueToStrW(CERT_RDN_UTF8_STRING, &v, text, 16));
    EXPECT_EQ(std::wstring(L"\u0418\u0432"), text);
    BYTE octets[] = {0xAB, 0x01};
    v = {2, octets};
    EXPECT_EQ(6u, CertRDNValueToStrW(CERT_RDN_OCTET_STRING, &v, text, 16));
    EXPECT_EQ(std::wstring(L"#AB01"), text);
    EXPECT_EQ(3u, CertRDNValueToStrW(CERT_RDN_PRINTABLE_STRING, &v, nullptr, 0));
}

TEST(CapiNameStr, KeywordTable)
{
    EXPECT_EQ("2.5.4.3", capi::names::OidFromKey(L"cn"));
    EXPECT_EQ("1.2.643.3.131.1.1", capi::names::OidFromKey(L"\u0438\u043d\u043d")); // "инн"
    EXPECT_EQ("2.5.4.8", capi::names::OidFromKey(L"ST"));
    EXPECT_EQ(L"S", capi::names::KeyFromOid("2.5.4.8"));
    EXPECT_EQ(L"SNILS", capi::names::KeyFromOid(szOID_SNILS));
    EXPECT_EQ(L"", capi::names::KeyFromOid("1.2.3"));
}

} // namespace
