// ctest-labels: unit
// The structure codec under CryptEncodeObjectEx/CryptDecodeObjectEx: exact bytes, round trips,
// CryptoAPI's representations, BER input, the two-call protocol and malformed input.
#include "platform/capi/oids.h"
#include "platform/capi/wincrypt.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include "capi_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

Bytes Hex(const char* text)
{
    Bytes out;
    int high = -1;
    for (const char* p = text; *p; ++p) {
        int v = -1;
        if (*p >= '0' && *p <= '9') v = *p - '0';
        else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
        else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
        if (v < 0) continue;
        if (high < 0) high = v;
        else { out.push_back(static_cast<BYTE>(high << 4 | v)); high = -1; }
    }
    return out;
}

std::string ToHex(const Bytes& b)
{
    std::string s;
    char buf[4];
    for (BYTE x : b) {
        std::snprintf(buf, sizeof(buf), "%02X ", x);
        s += buf;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

Bytes Encode(LPCSTR type, const void* info, DWORD flags = 0)
{
    DWORD size = 0;
    EXPECT_TRUE(CryptEncodeObjectEx(kEnc, type, info, flags, nullptr, nullptr, &size)) << std::hex << GetLastError();
    Bytes out(size);
    EXPECT_TRUE(CryptEncodeObjectEx(kEnc, type, info, flags, nullptr, out.data(), &size)) << std::hex << GetLastError();
    out.resize(size);
    return out;
}

DWORD EncodeError(LPCSTR type, const void* info, DWORD flags = 0, DWORD* location = nullptr)
{
    DWORD size = 0;
    SetLastError(0);
    EXPECT_FALSE(CryptEncodeObjectEx(kEnc, type, info, flags, nullptr, nullptr, &size));
    if (location) *location = size;
    return GetLastError();
}

// A decoded structure in a buffer of exactly the reported size, checked pointer by pointer.
struct Decoded {
    std::unique_ptr<BYTE[]> buffer;
    DWORD size = 0;
    template <class T>
    const T& As() const { return *reinterpret_cast<const T*>(buffer.get()); }
};

Decoded Decode(LPCSTR type, const Bytes& der, DWORD flags = 0)
{
    Decoded d;
    DWORD size = 0;
    EXPECT_TRUE(CryptDecodeObjectEx(kEnc, type, der.data(), static_cast<DWORD>(der.size()), flags, nullptr, nullptr,
                                    &size))
        << std::hex << GetLastError();
    // One byte short: ERROR_MORE_DATA and the size again.
    if (size > 1) {
        std::unique_ptr<BYTE[]> small(new BYTE[size]);
        DWORD shortSize = size - 1;
        SetLastError(0);
        EXPECT_FALSE(CryptDecodeObjectEx(kEnc, type, der.data(), static_cast<DWORD>(der.size()), flags, nullptr,
                                         small.get(), &shortSize));
        EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
        EXPECT_EQ(size, shortSize);
    }
    d.buffer.reset(new BYTE[size]);
    d.size = size;
    EXPECT_TRUE(CryptDecodeObjectEx(kEnc, type, der.data(), static_cast<DWORD>(der.size()), flags, nullptr,
                                    d.buffer.get(), &d.size))
        << std::hex << GetLastError();
    EXPECT_EQ(size, d.size);
    if (!IS_INTRESOURCE(type)) {
        return d;
    }
    capi_walk::Walker w(d.buffer.get(), d.size);
    capi_walk::WalkByType(reinterpret_cast<std::uintptr_t>(type), d.buffer.get(), w);
    EXPECT_TRUE(w.ok()) << "pointer outside the buffer: " << w.error();
    return d;
}

DWORD DecodeError(LPCSTR type, const Bytes& der)
{
    DWORD size = 0;
    SetLastError(0);
    EXPECT_FALSE(CryptDecodeObjectEx(kEnc, type, der.data(), static_cast<DWORD>(der.size()), 0, nullptr, nullptr,
                                     &size));
    return GetLastError();
}

// Decodes, re-encodes and expects the same bytes.
void ExpectRoundTrip(LPCSTR type, const Bytes& der, DWORD flags = 0)
{
    const Decoded d = Decode(type, der, flags);
    EXPECT_EQ(ToHex(der), ToHex(Encode(type, d.buffer.get(), flags)));
}

std::u16string U16(const char16_t* s) { return s; }

// ---- Exact bytes --------------------------------------------------------------------------------------

TEST(CapiCodec, KeyUsageTrimsTrailingZeroBits)
{
    struct Case {
        Bytes bits;
        const char* der;
    } cases[] = {
        {{0xA0}, "03 02 05 A0"},
        {{0x01, 0x80}, "03 03 07 01 80"}, // 0x8001 in memory order: encipher and decipher only
        {{0x86, 0x00}, "03 02 01 86"},
        {{0x00}, "03 01 00"},
        {{}, "03 01 00"},
    };
    for (auto& c : cases) {
        CRYPT_BIT_BLOB blob{static_cast<DWORD>(c.bits.size()), c.bits.data(), 0};
        EXPECT_EQ(ToHex(Hex(c.der)), ToHex(Encode(X509_KEY_USAGE, &blob))) << c.der;
        EXPECT_EQ(ToHex(Hex(c.der)), ToHex(Encode(szOID_KEY_USAGE, &blob))) << c.der;
    }
    const Decoded d = Decode(X509_KEY_USAGE, Hex("03 03 07 01 80"));
    const auto& bits = d.As<CRYPT_BIT_BLOB>();
    ASSERT_EQ(2u, bits.cbData);
    EXPECT_EQ(0x01, bits.pbData[0]);
    EXPECT_EQ(0x80, bits.pbData[1]);
    EXPECT_EQ(7u, bits.cUnusedBits);
}

TEST(CapiCodec, ExactEncodings)
{
    CERT_EXTENSIONS none{0, nullptr};
    EXPECT_EQ("30 00", ToHex(Encode(capi::X509_EXTENSIONS, &none)));

    // BMPString "User" from a zero-terminated UTF-16 text (cbData 0).
    const std::u16string user = U16(u"User");
    CERT_NAME_VALUE bmp{CERT_RDN_UNICODE_STRING, {0, reinterpret_cast<BYTE*>(const_cast<char16_t*>(user.c_str()))}};
    EXPECT_EQ("1E 08 00 55 00 73 00 65 00 72", ToHex(Encode(X509_UNICODE_ANY_STRING, &bmp)));

    const std::u16string abc = U16(u"ABC");
    CERT_NAME_VALUE utf8{CERT_RDN_UTF8_STRING,
                         {6, reinterpret_cast<BYTE*>(const_cast<char16_t*>(abc.data()))}};
    EXPECT_EQ("0C 03 41 42 43",
              ToHex(Encode(X509_UNICODE_NAME_VALUE, &utf8, CRYPT_UNICODE_NAME_ENCODE_ENABLE_UTF8_UNICODE_FLAG)));

    char oid[] = "2.999";
    LPSTR p = oid;
    EXPECT_EQ("06 02 88 37", ToHex(Encode(X509_OBJECT_IDENTIFIER, &p)));
    EXPECT_STREQ("2.999", Decode(X509_OBJECT_IDENTIFIER, Hex("06 02 88 37")).As<LPSTR>());

    char big[] = "2.25.329800735698586629295641978511506172918";
    p = big;
    const Bytes bigDer = Encode(X509_OBJECT_IDENTIFIER, &p);
    EXPECT_STREQ(big, Decode(X509_OBJECT_IDENTIFIER, bigDer).As<LPSTR>());

    CERT_BASIC_CONSTRAINTS2_INFO ca{TRUE, TRUE, 0};
    EXPECT_EQ("30 06 01 01 FF 02 01 00", ToHex(Encode(X509_BASIC_CONSTRAINTS2, &ca)));
    CERT_BASIC_CONSTRAINTS2_INFO leaf{FALSE, FALSE, 0};
    EXPECT_EQ("30 00", ToHex(Encode(szOID_BASIC_CONSTRAINTS2, &leaf)));

    BYTE serial[] = {0x80, 0x00}; // little-endian 0x0080: needs no sign octet beyond 00 80
    CRYPT_INTEGER_BLOB integer{2, serial};
    EXPECT_EQ("02 02 00 80", ToHex(Encode(X509_MULTI_BYTE_INTEGER, &integer)));
    BYTE redundant[] = {0x01, 0x00, 0x00};
    integer = {3, redundant};
    EXPECT_EQ("02 01 01", ToHex(Encode(X509_MULTI_BYTE_INTEGER, &integer)));
    BYTE unsignedValue[] = {0xFF};
    CRYPT_UINT_BLOB uint{1, unsignedValue};
    EXPECT_EQ("02 02 00 FF", ToHex(Encode(X509_MULTI_BYTE_UINT, &uint)));
    int minusOne = -1;
    EXPECT_EQ("02 01 FF", ToHex(Encode(X509_INTEGER, &minusOne)));
    int reason = CRL_REASON_KEY_COMPROMISE;
    EXPECT_EQ("0A 01 01", ToHex(Encode(szOID_CRL_REASON_CODE, &reason)));

    FILETIME t = velmora::win::UnixToFileTime(1700000000); // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(ToHex(Bytes{0x17, 0x0D}) + " " + ToHex(Bytes({'2', '3', '1', '1', '1', '4', '2', '2', '1', '3', '2', '0', 'Z'})),
              ToHex(Encode(X509_CHOICE_OF_TIME, &t)));
    FILETIME late = velmora::win::UnixToFileTime(2556144000); // 2051-01-01
    const Bytes gt = Encode(X509_CHOICE_OF_TIME, &late);
    EXPECT_EQ(0x18, gt[0]);
    EXPECT_EQ(std::string("20510101000000Z"), std::string(gt.begin() + 2, gt.end()));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_BAD_ENCODE), EncodeError(PKCS_UTC_TIME, &late));
}

TEST(CapiCodec, AlgorithmParametersStayAsGiven)
{
    // An identifier without parameters stays without; NULL parameters stay NULL.
    for (const char* der : {"30 13 30 05 06 03 2B 65 70 03 0A 00 01 02 03 04 05 06 07 08 09",
                            "30 1A 30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00 03 09 00 30 06 02 01 01 02 01 03"}) {
        ExpectRoundTrip(X509_PUBLIC_KEY_INFO, Hex(der));
    }
    const Decoded d = Decode(X509_PUBLIC_KEY_INFO, Hex("30 13 30 05 06 03 2B 65 70 03 0A 00 01 02 03 04 05 06 07 08 09"));
    EXPECT_STREQ("1.3.101.112", d.As<CERT_PUBLIC_KEY_INFO>().Algorithm.pszObjId);
    EXPECT_EQ(0u, d.As<CERT_PUBLIC_KEY_INFO>().Algorithm.Parameters.cbData);
}

// ---- Round trips of every family -----------------------------------------------------------------------------

TEST(CapiCodec, RoundTripsOfEveryStructType)
{
    struct Case {
        LPCSTR type;
        const char* der;
    } cases[] = {
        {capi::X509_EXTENSIONS, "30 1E 30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 05 A0 30 0C 06 03 55 1D 13 04 05 30 04 01 01 FF"},
        {X509_OCTET_STRING, "04 03 01 02 03"},
        {szOID_SUBJECT_KEY_IDENTIFIER, "04 02 AB CD"},
        {X509_BITS, "03 03 06 FF C0"},
        {X509_ENHANCED_KEY_USAGE, "30 14 06 08 2B 06 01 05 05 07 03 02 06 08 2B 06 01 05 05 07 03 04"},
        {X509_SEQUENCE_OF_ANY, "30 08 02 01 05 0C 03 41 42 43"},
        {PKCS_ATTRIBUTE, "30 10 06 09 2A 86 48 86 F7 0D 01 09 03 31 03 02 01 01"},
        {PKCS_ATTRIBUTES, "31 12 30 10 06 09 2A 86 48 86 F7 0D 01 09 03 31 03 02 01 01"},
        {X509_CERT_POLICIES,
         "30 3A 30 38 06 04 2A 03 04 05 30 30 30 13 06 08 2B 06 01 05 05 07 02 01 16 07 68 74 74 70 3A 2F 2F"
         " 30 19 06 08 2B 06 01 05 05 07 02 02 30 0D 1A 0B 55 73 65 72 20 6E 6F 74 69 63 65"},
        {capi::X509_NAME, "30 1C 31 0B 30 09 06 03 55 04 06 13 02 52 55 31 0D 30 0B 06 03 55 04 03 0C 04 D0 98 D0 92"},
        {X509_ALTERNATE_NAME,
         "30 4A 81 05 61 40 62 2E 63 82 03 61 2E 62 86 08 68 74 74 70 3A 2F 2F 78 87 04 7F 00 00 01 88 03 2A 03 04"
         " A4 0F 30 0D 31 0B 30 09 06 03 55 04 03 0C 02 43 4E A0 0E 06 03 2A 03 04 A0 07 0C 05 76 61 6C 75 65"
         " A3 02 05 00 A5 02 80 00"},
        {X509_AUTHORITY_KEY_ID2, "30 1A 80 02 01 02 A1 11 A4 0F 30 0D 31 0B 30 09 06 03 55 04 03 0C 02 43 41 82 01 05"},
        {X509_AUTHORITY_KEY_ID, "30 17 80 01 07 A1 0F 30 0D 31 0B 30 09 06 03 55 04 03 0C 02 43 41 82 01 05"},
        {X509_CRL_DIST_POINTS,
         "30 2D 30 14 A0 12 A0 10 86 0E 68 74 74 70 3A 2F 2F 63 2F 61 2E 63 72 6C 30 15 A0 0F A1 0D 30 0B 06 03 55 04 03"
         " 13 04 63 72 6C 31 81 02 05 60"},
        {X509_AUTHORITY_INFO_ACCESS, "30 16 30 14 06 08 2B 06 01 05 05 07 30 01 86 08 68 74 74 70 3A 2F 2F 6F"},
        {X509_CERTIFICATE_TEMPLATE, "30 0B 06 03 2A 03 04 02 01 64 02 01 03"},
        {PKCS_SMIME_CAPABILITIES, "30 14 30 08 06 06 2A 85 03 02 02 15 30 08 06 03 2A 03 04 02 01 08"},
        {X509_CHOICE_OF_TIME, "17 0D 32 33 31 31 31 34 32 32 31 33 32 30 5A"},
        {X509_ENUMERATED, "0A 01 06"},
        {X509_INTEGER, "02 02 FF 7F"},
        {X509_MULTI_BYTE_INTEGER, "02 09 00 FF 00 00 00 00 00 00 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        ExpectRoundTrip(c.type, Hex(c.der));
    }
}

TEST(CapiCodec, DecodedStructuresCarryCryptoApiRepresentations)
{
    // Extensions: OID, critical flag and the extnValue content.
    Decoded ext = Decode(capi::X509_EXTENSIONS,
                         Hex("30 1E 30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 05 A0 30 0C 06 03 55 1D 13 04 05 30 04 01 01 FF"));
    const auto& exts = ext.As<CERT_EXTENSIONS>();
    ASSERT_EQ(2u, exts.cExtension);
    EXPECT_STREQ("2.5.29.15", exts.rgExtension[0].pszObjId);
    EXPECT_TRUE(exts.rgExtension[0].fCritical);
    EXPECT_EQ("03 02 05 A0", ToHex(Bytes(exts.rgExtension[0].Value.pbData,
                                         exts.rgExtension[0].Value.pbData + exts.rgExtension[0].Value.cbData)));
    EXPECT_FALSE(exts.rgExtension[1].fCritical);

    // Integers are little-endian.
    Decoded serial = Decode(X509_MULTI_BYTE_INTEGER, Hex("02 03 01 02 03"));
    EXPECT_EQ("03 02 01", ToHex(Bytes(serial.As<CRYPT_INTEGER_BLOB>().pbData, serial.As<CRYPT_INTEGER_BLOB>().pbData + 3)));

    // Alternative names: wide text, raw directory name, otherName value DER.
    Decoded alt = Decode(szOID_SUBJECT_ALT_NAME2,
                         Hex("30 1D 81 05 61 40 62 2E 63 A4 0F 30 0D 31 0B 30 09 06 03 55 04 03 0C 02 43 4E 88 03 2A 03 04"));
    const auto& names = alt.As<CERT_ALT_NAME_INFO>();
    ASSERT_EQ(3u, names.cAltEntry);
    EXPECT_EQ(CERT_ALT_NAME_RFC822_NAME, names.rgAltEntry[0].dwAltNameChoice);
    EXPECT_STREQ(L"a@b.c", names.rgAltEntry[0].pwszRfc822Name);
    EXPECT_EQ(CERT_ALT_NAME_DIRECTORY_NAME, names.rgAltEntry[1].dwAltNameChoice);
    EXPECT_EQ(0x30, names.rgAltEntry[1].DirectoryName.pbData[0]);
    EXPECT_EQ(15u, names.rgAltEntry[1].DirectoryName.cbData);
    EXPECT_STREQ("1.2.3.4", names.rgAltEntry[2].pszRegisteredID);

    // Policies keep their qualifiers as DER.
    Decoded pol = Decode(szOID_CERT_POLICIES,
                         Hex("30 1F 30 1D 06 04 2A 03 04 05 30 15 30 13 06 08 2B 06 01 05 05 07 02 01 16 07 68 74 74 70 3A 2F 2F"));
    const auto& policies = pol.As<CERT_POLICIES_INFO>();
    ASSERT_EQ(1u, policies.cPolicyInfo);
    EXPECT_STREQ("1.2.3.4.5", policies.rgPolicyInfo[0].pszPolicyIdentifier);
    ASSERT_EQ(1u, policies.rgPolicyInfo[0].cPolicyQualifier);
    EXPECT_STREQ(szOID_PKIX_POLICY_QUALIFIER_CPS, policies.rgPolicyInfo[0].rgPolicyQualifier[0].pszPolicyQualifierId);
    EXPECT_EQ(0x16, policies.rgPolicyInfo[0].rgPolicyQualifier[0].Qualifier.pbData[0]);
}

TEST(CapiCodec, NameValuesPerStructType)
{
    // CN = "ИВ" as UTF8String, C = "RU" as PrintableString, a BMPString and a NumericString.
    const Bytes der = Hex("30 3B 31 0B 30 09 06 03 55 04 06 13 02 52 55 31 0D 30 0B 06 03 55 04 03 0C 04 D0 98 D0 92"
                          " 31 0D 30 0B 06 03 55 04 0A 1E 04 04 18 04 12 31 0E 30 0C 06 08 2A 85 03 03 81 03 01 01 12 00");
    const Decoded plain = Decode(capi::X509_NAME, der);
    const auto& name = plain.As<CERT_NAME_INFO>();
    ASSERT_EQ(4u, name.cRDN);
    const CERT_RDN_ATTR& c = name.rgRDN[0].rgRDNAttr[0];
    EXPECT_EQ(CERT_RDN_PRINTABLE_STRING, c.dwValueType);
    EXPECT_EQ("52 55", ToHex(Bytes(c.Value.pbData, c.Value.pbData + c.Value.cbData))); // the octets themselves
    const CERT_RDN_ATTR& cn = name.rgRDN[1].rgRDNAttr[0];
    EXPECT_EQ(CERT_RDN_UTF8_STRING, cn.dwValueType);
    EXPECT_EQ(L"\u0418\u0412", velmora::win::Utf16LeBytesToWide(cn.Value.pbData, cn.Value.cbData));
    const CERT_RDN_ATTR& o = name.rgRDN[2].rgRDNAttr[0];
    EXPECT_EQ(CERT_RDN_BMP_STRING, o.dwValueType);
    EXPECT_EQ(L"\u0418\u0412", velmora::win::Utf16LeBytesToWide(o.Value.pbData, o.Value.cbData));
    const CERT_RDN_ATTR& inn = name.rgRDN[3].rgRDNAttr[0];
    EXPECT_STREQ(szOID_INN, inn.pszObjId);
    EXPECT_EQ(CERT_RDN_NUMERIC_STRING, inn.dwValueType);
    EXPECT_EQ(0u, inn.Value.cbData);
    EXPECT_EQ(ToHex(der), ToHex(Encode(capi::X509_NAME, &name)));

    // The unicode form gives every string as UTF-16 and encodes back to the same bytes.
    const Decoded wide = Decode(X509_UNICODE_NAME, der);
    const CERT_RDN_ATTR& wc = wide.As<CERT_NAME_INFO>().rgRDN[0].rgRDNAttr[0];
    EXPECT_EQ(L"RU", velmora::win::Utf16LeBytesToWide(wc.Value.pbData, wc.Value.cbData));
    EXPECT_EQ(ToHex(der), ToHex(Encode(X509_UNICODE_NAME, &wide.As<CERT_NAME_INFO>())));

    // A value of a non-string type comes as CERT_RDN_ENCODED_BLOB and goes back unchanged.
    ExpectRoundTrip(capi::X509_NAME, Hex("30 0E 31 0C 30 0A 06 03 2A 03 04 30 03 02 01 05"));
    EXPECT_EQ(CERT_RDN_ENCODED_BLOB,
              Decode(capi::X509_NAME, Hex("30 0E 31 0C 30 0A 06 03 2A 03 04 30 03 02 01 05")).As<CERT_NAME_INFO>()
                  .rgRDN[0].rgRDNAttr[0].dwValueType);
}

TEST(CapiCodec, UnicodeNameChoosesValueTypes)
{
    struct Case {
        const char* oid;
        const char16_t* text;
        DWORD flags;
        BYTE tag;
    } cases[] = {
        {szOID_COMMON_NAME, u"Test", 0, 0x13},
        {szOID_COMMON_NAME, u"a@b", 0, 0x1E}, // '@' is not printable: BMPString by default
        {szOID_COMMON_NAME, u"\u0418\u0432\u0430\u043d", CRYPT_UNICODE_NAME_ENCODE_ENABLE_UTF8_UNICODE_FLAG, 0x0C},
        {szOID_COMMON_NAME, u"Test", CRYPT_UNICODE_NAME_ENCODE_FORCE_UTF8_UNICODE_FLAG, 0x0C},
        {szOID_COMMON_NAME, u"caf\u00e9", CRYPT_UNICODE_NAME_ENCODE_ENABLE_T61_UNICODE_FLAG, 0x14},
        {szOID_COUNTRY_NAME, u"RU", CRYPT_UNICODE_NAME_ENCODE_FORCE_UTF8_UNICODE_FLAG, 0x13},
        {szOID_RSA_emailAddr, u"a@b.c", 0, 0x16},
        {szOID_DOMAIN_COMPONENT, u"example", 0, 0x16},
        {szOID_INN, u"7700000000", 0, 0x12},
        {szOID_SNILS, u"12345678901", 0, 0x12},
        {szOID_OGRN, u"1027700000000", 0, 0x12},
    };
    for (const auto& c : cases) {
        std::u16string text = c.text;
        CERT_RDN_ATTR attr{const_cast<char*>(c.oid), CERT_RDN_ANY_TYPE,
                           {static_cast<DWORD>(text.size() * 2), reinterpret_cast<BYTE*>(text.data())}};
        CERT_RDN rdn{1, &attr};
        CERT_NAME_INFO info{1, &rdn};
        const Bytes der = Encode(X509_UNICODE_NAME, &info, c.flags);
        ASSERT_GT(der.size(), 2u);
        // 30 L 31 L 30 L 06 L <oid> <tag>
        const std::size_t oidLen = der[7];
        EXPECT_EQ(c.tag, der[8 + oidLen]) << c.oid;
    }

    // A letter in an INN is refused, with the place of the bad character.
    std::u16string bad = u"77a";
    CERT_RDN_ATTR attrs[2] = {
        {const_cast<char*>(szOID_COMMON_NAME), CERT_RDN_ANY_TYPE, {2, reinterpret_cast<BYTE*>(const_cast<char16_t*>(u"X"))}},
        {const_cast<char*>(szOID_INN), CERT_RDN_ANY_TYPE, {6, reinterpret_cast<BYTE*>(bad.data())}}};
    CERT_RDN rdns[2] = {{1, &attrs[0]}, {1, &attrs[1]}};
    CERT_NAME_INFO info{2, rdns};
    DWORD location = 0;
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_INVALID_NUMERIC_STRING), EncodeError(X509_UNICODE_NAME, &info, 0, &location));
    EXPECT_EQ(1u, GET_CERT_UNICODE_RDN_ERR_INDEX(location));
    EXPECT_EQ(0u, GET_CERT_UNICODE_ATTR_ERR_INDEX(location));
    EXPECT_EQ(2u, GET_CERT_UNICODE_VALUE_ERR_INDEX(location));
}

TEST(CapiCodec, MultiValuedRdnIsSortedAsDerSet)
{
    std::u16string a = u"b", b = u"a";
    CERT_RDN_ATTR attrs[2] = {
        {const_cast<char*>(szOID_ORGANIZATIONAL_UNIT_NAME), CERT_RDN_ANY_TYPE, {2, reinterpret_cast<BYTE*>(a.data())}},
        {const_cast<char*>(szOID_COMMON_NAME), CERT_RDN_ANY_TYPE, {2, reinterpret_cast<BYTE*>(b.data())}}};
    CERT_RDN rdn{2, attrs};
    CERT_NAME_INFO info{1, &rdn};
    const Bytes der = Encode(X509_UNICODE_NAME, &info);
    // CN (55 04 03) sorts before OU (55 04 0B).
    EXPECT_EQ("30 16 31 14 30 08 06 03 55 04 03 13 01 61 30 08 06 03 55 04 0B 13 01 62", ToHex(der));
}

// ---- BER input -------------------------------------------------------------------------------------------------

TEST(CapiCodec, AcceptsBerInput)
{
    // Indefinite lengths and a constructed OCTET STRING for the extension value.
    const Bytes ber = Hex("30 80 30 80 06 03 55 1D 0F 01 01 FF 24 80 04 02 03 02 04 02 05 A0 00 00 00 00 00 00");
    const Decoded d = Decode(capi::X509_EXTENSIONS, ber);
    const auto& exts = d.As<CERT_EXTENSIONS>();
    ASSERT_EQ(1u, exts.cExtension);
    EXPECT_EQ("03 02 05 A0", ToHex(Bytes(exts.rgExtension[0].Value.pbData, exts.rgExtension[0].Value.pbData + 4)));
    // Re-encoding gives DER.
    EXPECT_EQ("30 10 30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 05 A0", ToHex(Encode(capi::X509_EXTENSIONS, &exts)));
    // Long-form lengths where short ones would do.
    EXPECT_EQ(3u, Decode(X509_OCTET_STRING, Hex("04 81 03 01 02 03")).As<CRYPT_DATA_BLOB>().cbData);
    // A constructed BIT STRING.
    const Decoded bits = Decode(X509_BITS, Hex("23 80 03 02 00 FF 03 02 04 F0 00 00"));
    EXPECT_EQ(2u, bits.As<CRYPT_BIT_BLOB>().cbData);
    EXPECT_EQ(4u, bits.As<CRYPT_BIT_BLOB>().cUnusedBits);
}

// ---- Malformed input ------------------------------------------------------------------------------------------------

TEST(CapiCodec, MalformedInputFailsWithAsn1Codes)
{
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_EOD), DecodeError(capi::X509_EXTENSIONS, Hex("30 05 30 03 06")));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_EOD), DecodeError(capi::X509_EXTENSIONS, Bytes()));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG), DecodeError(capi::X509_EXTENSIONS, Hex("31 00")));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_EOD), DecodeError(X509_OCTET_STRING, Hex("04 84 FF FF FF FF 00")));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT), DecodeError(X509_OBJECT_IDENTIFIER, Hex("06 02 2A 86")));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT), DecodeError(X509_BITS, Hex("03 02 08 FF")));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_NOEOD), DecodeError(X509_SEQUENCE_OF_ANY, Hex("30 80 02 01 01")));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT), DecodeError(X509_OCTET_STRING, Hex("04 80 00 00")));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT), DecodeError(X509_CHOICE_OF_TIME, Hex("17 0D 32 33 31 33 31 34 32 32 31 33 32 30 5A")));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_LARGE), DecodeError(X509_INTEGER, Hex("02 05 01 00 00 00 00")));
    // Nesting beyond the limit.
    Bytes deep;
    for (int i = 0; i < 200; ++i) {
        deep.push_back(0x30);
        deep.push_back(0x80);
    }
    deep.insert(deep.end(), 400, 0x00);
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_LARGE), DecodeError(X509_SEQUENCE_OF_ANY, deep));
    // Unknown struct types.
    DWORD size = 0;
    const Bytes any = Hex("30 00");
    EXPECT_FALSE(CryptDecodeObjectEx(kEnc, "1.2.3.4", any.data(), 2, 0, nullptr, nullptr, &size));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_FALSE(CryptDecodeObjectEx(kEnc, reinterpret_cast<LPCSTR>(std::uintptr_t(1000)), any.data(), 2, 0, nullptr,
                                     nullptr, &size));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST(CapiCodec, EveryTruncationOfValidInputFailsCleanly)
{
    const Bytes der = Hex("30 2D 30 14 A0 12 A0 10 86 0E 68 74 74 70 3A 2F 2F 63 2F 61 2E 63 72 6C 30 15 A0 0F A1 0D 30"
                          " 0B 06 03 55 04 03 13 04 63 72 6C 31 81 02 05 60");
    for (std::size_t n = 0; n < der.size(); ++n) {
        for (auto type : capi_walk::kAllTypes) {
            DWORD size = 0;
            const auto st = reinterpret_cast<LPCSTR>(type);
            if (CryptDecodeObjectEx(kEnc, st, der.data(), static_cast<DWORD>(n), 0, nullptr, nullptr, &size)) {
                std::unique_ptr<BYTE[]> buf(new BYTE[size]);
                ASSERT_TRUE(CryptDecodeObjectEx(kEnc, st, der.data(), static_cast<DWORD>(n), 0, nullptr, buf.get(), &size));
                capi_walk::Walker w(buf.get(), size);
                capi_walk::WalkByType(type, buf.get(), w);
                EXPECT_TRUE(w.ok()) << type << " " << n;
            }
        }
    }
}

// ---- Protocol --------------------------------------------------------------------------------------------------------

TEST(CapiCodec, AllocFlagsAndShortBuffers)
{
    CERT_BASIC_CONSTRAINTS2_INFO bc{TRUE, FALSE, 0};
    BYTE* encoded = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(CryptEncodeObjectEx(kEnc, X509_BASIC_CONSTRAINTS2, &bc, CRYPT_ENCODE_ALLOC_FLAG, nullptr, &encoded, &size));
    EXPECT_EQ("30 03 01 01 FF", ToHex(Bytes(encoded, encoded + size)));
    LocalFree(encoded);

    BYTE small[2];
    size = sizeof(small);
    EXPECT_FALSE(CryptEncodeObject(kEnc, X509_BASIC_CONSTRAINTS2, &bc, small, &size));
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    EXPECT_EQ(5u, size);

    const Bytes der = Hex("30 03 01 01 FF");
    CERT_BASIC_CONSTRAINTS2_INFO* decoded = nullptr;
    ASSERT_TRUE(CryptDecodeObjectEx(kEnc, szOID_BASIC_CONSTRAINTS2, der.data(), 5, CRYPT_DECODE_ALLOC_FLAG, nullptr,
                                    &decoded, &size));
    EXPECT_TRUE(decoded->fCA);
    EXPECT_FALSE(decoded->fPathLenConstraint);
    LocalFree(decoded);

    // The plain decoder writes the structure at the start of the caller's buffer.
    std::vector<std::max_align_t> buffer(8);
    size = static_cast<DWORD>(buffer.size() * sizeof(std::max_align_t));
    ASSERT_TRUE(CryptDecodeObject(kEnc, X509_BASIC_CONSTRAINTS2, der.data(), 5, 0, buffer.data(), &size));
    EXPECT_EQ(sizeof(CERT_BASIC_CONSTRAINTS2_INFO), size);
    EXPECT_TRUE(reinterpret_cast<CERT_BASIC_CONSTRAINTS2_INFO*>(buffer.data())->fCA);

    // A raw element that is not one whole element is refused.
    BYTE junk[] = {0x02, 0x05, 0x01};
    CRYPT_ATTR_BLOB value{3, junk};
    CRYPT_ATTRIBUTE attr{const_cast<char*>("1.2.3"), 1, &value};
    EXPECT_NE(0u, EncodeError(PKCS_ATTRIBUTE, &attr));
    char badOid[] = "1.2.x";
    attr.pszObjId = badOid;
    value = {2, junk};
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_ERROR), EncodeError(PKCS_ATTRIBUTE, &attr));
}

} // namespace
