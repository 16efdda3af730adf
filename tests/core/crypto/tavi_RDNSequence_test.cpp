// RDN alias and type tables, CRDNEntry and CRDNSequence: DER, XML and the numeric types.
#include "core/crypto/tavi_RDNSequence.h"
#include "core/xml/tavi_XMLNode.h"
#include "core/base/tavi_exception.h"
#include "platform/win/unicode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Tavi::Crypto;
using Tavi::CBlob;
using Tavi::CXMLNode;
using Bytes = std::vector<unsigned char>;

int RaisedCode(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Tavi::CException& e) {
        return Tavi::GetOriginalErrorCode(e);
    }
    return -1;
}

Bytes B(const CBlob& blob)
{
    return Bytes(blob.begin(), blob.end());
}

CBlob Utf16(const std::wstring& text)
{
    std::vector<std::uint8_t> bytes;
    velmora::win::AppendUtf16Le(bytes, text);
    return CBlob(bytes.data(), bytes.size());
}

CRDNEntry Entry(const std::string& oid, int type, const CBlob& value)
{
    CRDNEntry entry;
    entry.SetOid(oid);
    entry.SetType(type);
    entry.SetValue(value);
    return entry;
}

CBlob Text8(const std::string& bytes)
{
    return CBlob(bytes.data(), bytes.size());
}

TEST(RdnTables, Aliases)
{
    for (const wchar_t* alias : {L"cn", L"Cn", L"CN"}) {
        EXPECT_EQ("2.5.4.3", RdnAliasToOid(alias, false)) << alias;
    }
    EXPECT_EQ("1.2.643.3.131.1.1", RdnAliasToOid(L"\u0438\u043d\u043d", false)); // lower-case Cyrillic
    EXPECT_EQ("2.5.4.8", RdnAliasToOid(L"st", false));
    EXPECT_EQ("2.5.4.3", RdnAliasToOid(L"2.5.4.3", true));
    EXPECT_EQ(1168, RaisedCode([] { RdnAliasToOid(L"2.5.4.3", false); }));
    EXPECT_EQ(29u, RdnAlias2OidTable().size());

    EXPECT_EQ(L"S", OidToRdnAlias(std::string("2.5.4.8"), false));
    EXPECT_EQ(L"GN", OidToRdnAlias(std::wstring(L"2.5.4.42"), false));
    EXPECT_EQ(L"1.2.643.3.131.1.1", OidToRdnAlias(std::string("1.2.643.3.131.1.1"), true));
    EXPECT_EQ(1168, RaisedCode([] { OidToRdnAlias(std::string("1.2.643.3.131.1.1"), false); }));
    EXPECT_EQ(14u, RdnOid2AliasTable().size());
}

TEST(RdnTables, TypesAndAttributes)
{
    EXPECT_EQ(RDN_VT_PRINTABLE, RdnValueTypeFromName(L"PrintableString"));
    EXPECT_EQ(0, RdnValueTypeFromName(L"printablestring"));
    EXPECT_EQ(CERT_RDN_NUMERIC_STRING, RdnValueTypeToCertRdnType(RDN_VT_NUMERIC));
    EXPECT_EQ(0u, RdnValueTypeToCertRdnType(99));
    EXPECT_EQ(RDN_VT_UNIVERSAL, CertRdnTypeToRdnValueType(CERT_RDN_UNIVERSAL_STRING));
    EXPECT_EQ(RDN_VT_VISIBLE, CertRdnTypeToRdnValueType(CERT_RDN_VISIBLE_STRING));
    EXPECT_EQ(0, CertRdnTypeToRdnValueType(77));
    EXPECT_EQ(L"", RdnValueTypeCharset(99));
    EXPECT_EQ(RDN_ATTR_SNILS, RdnAttributeFromOid("1.2.643.100.3"));
    EXPECT_EQ(RDN_VT_NUMERIC, RdnAttributeValueType(RDN_ATTR_INN));
    EXPECT_EQ(RDN_VT_PRINTABLE, RdnAttributeValueType(RDN_ATTR_C));
    EXPECT_EQ("0.9.2342.19200300.100.1.25", RdnAttributeOid(RDN_ATTR_DC));
    EXPECT_EQ("", RdnAttributeOid(0));
    EXPECT_EQ(0, RdnAttributeFromOid("2.5.4.65"));
}

// The value representations agree with the codec: BMPString and UTF8String values as UTF-16LE,
// UniversalString values as 32-bit little-endian code points, 8-bit types as their octets.
TEST(RdnTables, ValueTextMatchesTheCodec)
{
    const std::wstring ivan = L"\u0418\u0432\u0430\u043d \U0001F600";
    EXPECT_EQ(B(Utf16(ivan)), B(RdnValueFromText(RDN_VT_BMP, ivan)));
    EXPECT_EQ(B(Utf16(ivan)), B(RdnValueFromText(RDN_VT_UTF8, ivan)));
    EXPECT_EQ((Bytes{0x18, 0x04, 0, 0, 0x00, 0xF6, 0x01, 0}),
              B(RdnValueFromText(RDN_VT_UNIVERSAL, L"\u0418\U0001F600")));
    EXPECT_EQ((Bytes{0xC8, 0xE2}), B(RdnValueFromText(RDN_VT_PRINTABLE, L"\u0418\u0432"))); // CP1251
    EXPECT_EQ(L"\u0418\u0432", RdnValueToText(RDN_VT_PRINTABLE, Text8("\xC8\xE2")));
    EXPECT_EQ(ivan, RdnValueToText(RDN_VT_UTF8, Utf16(ivan)));
    EXPECT_EQ(L"0a 0b", RdnValueToText(RDN_VT_ENCODED_BLOB, Text8("\x0a\x0b")));
    EXPECT_EQ((Bytes{0x0a, 0x0b}), B(RdnValueFromText(RDN_VT_ENCODED_BLOB, L"0a 0b")));
    EXPECT_NE(-1, RaisedCode([] { RdnValueFromText(RDN_VT_NUMERIC, L"\u0418"); }));
}

TEST(RdnSequence, MultiValuedRdnIsFlatAndEncodesBack)
{
    char cn[] = "2.5.4.3";
    char ou[] = "2.5.4.11";
    BYTE a = 'a';
    BYTE b = 'b';
    CERT_RDN_ATTR attrs[2] = {{cn, CERT_RDN_PRINTABLE_STRING, {1, &a}}, {ou, CERT_RDN_PRINTABLE_STRING, {1, &b}}};
    CERT_RDN rdn{2, attrs};
    CERT_NAME_INFO info{1, &rdn};
    CRDNSequence sequence(&info);
    ASSERT_EQ(2u, sequence.size());
    EXPECT_EQ("2.5.4.3", sequence[0].GetOid());
    EXPECT_EQ("2.5.4.11", sequence[1].GetOid());
    EXPECT_EQ(RDN_VT_PRINTABLE, sequence[1].GetType());
    EXPECT_FALSE(sequence[0].IsInPreviousRdn());
    EXPECT_TRUE(sequence[1].IsInPreviousRdn());
    // The RDN is written back as it was.
    const Bytes grouped{0x30, 0x16, 0x31, 0x14, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13,
                        0x01, 'a',  0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x0B, 0x13, 0x01, 'b'};
    EXPECT_EQ(grouped, B(sequence.Encode()));
    // Unmarked, each entry is an RDN of its own.
    sequence[1].SetInPreviousRdn(false);
    const Bytes separate{0x30, 0x18, 0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x01,
                         'a',  0x31, 0x0A, 0x30, 0x08, 0x06, 0x03, 0x55, 0x04, 0x0B, 0x13, 0x01, 'b'};
    EXPECT_EQ(separate, B(sequence.Encode()));
    // A mark on the first entry has no RDN to join.
    sequence[0].SetInPreviousRdn(true);
    EXPECT_EQ(separate, B(sequence.Encode()));
    EXPECT_EQ((Bytes{0x30, 0x00}), B(CRDNSequence().Encode()));
}

TEST(RdnSequence, DecodeKeepsBytesAndBadDerKeepsEntries)
{
    // PrintableString with CP1251 bytes, BMPString, UTF8String, NumericString, VisibleString,
    // UniversalString, IA5String.
    CRDNSequence sequence;
    sequence.push_back(Entry("2.5.4.10", RDN_VT_PRINTABLE, Text8("\xCE\xCE\xCE")));
    sequence.push_back(Entry("2.5.4.3", RDN_VT_BMP, Utf16(L"\u0418\u0432\u0430\u043d")));
    sequence.push_back(Entry("2.5.4.7", RDN_VT_UTF8, Utf16(L"\u041c\u043e\u0441\u043a\u0432\u0430")));
    sequence.push_back(Entry("1.2.643.100.3", RDN_VT_NUMERIC, Text8("12345678901")));
    sequence.push_back(Entry("1.2.3.4", RDN_VT_VISIBLE, Text8("vis")));
    sequence.push_back(Entry("2.5.4.4", RDN_VT_UNIVERSAL, RdnValueFromText(RDN_VT_UNIVERSAL, L"\u0416")));
    sequence.push_back(Entry("1.2.840.113549.1.9.1", RDN_VT_IA5, Text8("a@b.ru")));
    const CBlob der = sequence.Encode();
    CRDNSequence back(der);
    ASSERT_EQ(sequence.size(), back.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(sequence[i], back[i]) << i;
    }
    EXPECT_EQ(B(der), B(back.Encode()));

    const Bytes bad{0x30, 0x05, 0x31};
    EXPECT_NE(-1, RaisedCode([&] { back.Decode(CBlob(bad.data(), bad.size())); }));
    EXPECT_EQ(sequence.size(), back.size());
}

TEST(RdnSequence, GetEncodedFollowsTheEntries)
{
    CRDNSequence sequence;
    sequence.push_back(Entry("2.5.4.3", RDN_VT_PRINTABLE, Text8("a")));
    const CERT_NAME_BLOB* first = sequence.GetEncoded();
    const Bytes firstBytes(first->pbData, first->pbData + first->cbData);
    const CERT_NAME_BLOB* second = sequence.GetEncoded();
    EXPECT_EQ(first, second);
    EXPECT_EQ(firstBytes, Bytes(second->pbData, second->pbData + second->cbData));
    sequence[0].SetValue(Text8("bb"));
    const CERT_NAME_BLOB* third = sequence.GetEncoded();
    EXPECT_EQ(B(sequence.Encode()), Bytes(third->pbData, third->pbData + third->cbData));
    EXPECT_NE(firstBytes, Bytes(third->pbData, third->pbData + third->cbData));
}

TEST(RdnSequence, EnforceNumericTypes)
{
    CRDNSequence sequence;
    sequence.push_back(Entry("1.2.643.100.3", RDN_VT_PRINTABLE, Text8("1")));
    sequence.push_back(Entry("1.2.643.100.3", RDN_VT_ANY, Text8("1")));
    sequence.push_back(Entry("2.5.4.3", RDN_VT_UTF8, Utf16(L"x")));
    sequence.push_back(Entry("2.5.4.6", RDN_VT_UTF8, Utf16(L"RU")));
    sequence.EnforceNumericTypes();
    EXPECT_EQ(RDN_VT_NUMERIC, sequence[0].GetType());
    EXPECT_EQ(RDN_VT_ANY, sequence[1].GetType());
    EXPECT_EQ(RDN_VT_UTF8, sequence[2].GetType());
    EXPECT_EQ(RDN_VT_UTF8, sequence[3].GetType());
}

// Every value type survives XML: the type is written and read, and the name encodes again to
// the same bytes.
TEST(RdnSequence, XmlRoundTripKeepsTypes)
{
    CRDNSequence sequence;
    sequence.push_back(Entry("2.5.4.6", RDN_VT_PRINTABLE, Text8("RU")));
    sequence.push_back(Entry("2.5.4.10", RDN_VT_PRINTABLE, Text8("\xCE\xCE\xCE"))); // CP1251
    sequence.push_back(Entry("1.2.840.113549.1.9.1", RDN_VT_IA5, Text8("a@b.ru")));
    sequence.push_back(Entry("2.5.4.3", RDN_VT_BMP, Utf16(L"\u0418\u0432\u0430\u043d")));
    sequence.push_back(Entry("2.5.4.7", RDN_VT_UTF8, Utf16(L"\u041c\u043e\u0441\u043a\u0432\u0430 \U0001F600")));
    sequence.push_back(Entry("1.2.643.3.131.1.1", RDN_VT_NUMERIC, Text8("007700000000")));
    sequence.push_back(Entry("2.5.4.11", RDN_VT_T61, Text8("caf\xE9")));
    sequence.push_back(Entry("2.5.4.4", RDN_VT_UNIVERSAL, RdnValueFromText(RDN_VT_UNIVERSAL, L"\u0416\U0001F600")));
    sequence.push_back(Entry("1.2.3.4", RDN_VT_ENCODED_BLOB, Text8("\x02\x01\x05")));
    sequence.push_back(Entry("1.2.3.5", RDN_VT_OCTET, Text8("\xAB\xCD")));
    sequence.push_back(Entry("1.2.3.6", RDN_VT_VISIBLE, Text8("vis")));
    sequence.back().SetInPreviousRdn(true);
    const CBlob der = sequence.Encode();

    CXMLNode root("Root", L"");
    sequence.WriteToXMLTree(root);
    const CXMLNode* element = root.FindByPath("RDNSequence");
    ASSERT_NE(nullptr, element);
    const CXMLNode* first = element->GetChild(0);
    EXPECT_EQ(L"PrintableString", first->FindByPath("Type")->GetValue());
    EXPECT_EQ(L"\u041e\u041e\u041e", element->GetChild(1)->FindByPath("Value")->GetValue());
    EXPECT_EQ(L"02 01 05", element->GetChild(8)->FindByPath("Value")->GetValue());

    CRDNSequence back;
    back.ReadFromXML(*element);
    ASSERT_EQ(sequence.size(), back.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(sequence[i], back[i]) << i;
    }
    EXPECT_EQ(B(der), B(back.Encode()));
}

TEST(RdnSequence, XmlChildOrderDoesNotMatter)
{
    CRDNEntry typeFirst;
    CRDNEntry valueFirst;
    CXMLNode a("RDNEntry", L"");
    a.AddChild(CXMLNode("OID", L"2.5.4.3"));
    a.AddChild(CXMLNode("Type", L"UTF8String"));
    a.AddChild(CXMLNode("Value", L"\u0418\u0432"));
    CXMLNode b("RDNEntry", L"");
    b.AddChild(CXMLNode("Value", L"\u0418\u0432"));
    b.AddChild(CXMLNode("Type", L"UTF8String"));
    b.AddChild(CXMLNode("OID", L"2.5.4.3"));
    typeFirst.ReadFromXML(a);
    valueFirst.ReadFromXML(b);
    EXPECT_EQ(typeFirst, valueFirst);
    EXPECT_EQ(RDN_VT_UTF8, valueFirst.GetType());
    EXPECT_EQ(B(Utf16(L"\u0418\u0432")), B(valueFirst.GetValue()));
}

// Entries written without a type (older files) still encode: the text is taken as UTF-8 and the
// encoder picks the type for the attribute.
TEST(RdnSequence, XmlWithoutTypeStillEncodes)
{
    CXMLNode element("RDNSequence", L"");
    for (const auto& [oid, value] : {std::pair<const wchar_t*, const wchar_t*>{L"2.5.4.3", L"\u0418\u0432\u0430\u043d"},
                                     {L"1.2.643.3.131.1.1", L"007700000000"},
                                     {L"2.5.4.6", L"RU"}}) {
        CXMLNode entry("RDNEntry", L"");
        entry.AddChild(CXMLNode("OID", oid));
        entry.AddChild(CXMLNode("Value", value));
        element.AddChild(entry);
    }
    CRDNSequence sequence;
    sequence.ReadFromXML(element);
    ASSERT_EQ(3u, sequence.size());
    EXPECT_EQ(RDN_VT_ANY, sequence[0].GetType());
    CRDNSequence decoded(sequence.Encode());
    ASSERT_EQ(3u, decoded.size());
    EXPECT_EQ(L"\u0418\u0432\u0430\u043d", RdnValueToText(decoded[0].GetType(), decoded[0].GetValue()));
    EXPECT_EQ(RDN_VT_NUMERIC, decoded[1].GetType());
    EXPECT_EQ(RDN_VT_PRINTABLE, decoded[2].GetType());
}

TEST(RdnSequence, XmlErrors)
{
    CRDNSequence sequence;
    sequence.push_back(Entry("2.5.4.3", RDN_VT_PRINTABLE, Text8("a")));
    EXPECT_EQ(87, RaisedCode([&] { sequence.ReadFromXML(CXMLNode("Name", L"")); }));
    EXPECT_TRUE(sequence.empty());
    CRDNEntry entry;
    EXPECT_EQ(87, RaisedCode([&] { entry.ReadFromXML(CXMLNode("Entry", L"")); }));

    // A value its type cannot hold is refused, keeping the entries read before it.
    CXMLNode element("RDNSequence", L"");
    CXMLNode good("RDNEntry", L"");
    good.AddChild(CXMLNode("OID", L"2.5.4.3"));
    good.AddChild(CXMLNode("Type", L"PrintableString"));
    good.AddChild(CXMLNode("Value", L"ok"));
    CXMLNode bad("RDNEntry", L"");
    bad.AddChild(CXMLNode("OID", L"1.2.643.3.131.1.1"));
    bad.AddChild(CXMLNode("Type", L"NumericString"));
    bad.AddChild(CXMLNode("Value", L"\u0418\u041d\u041d"));
    element.AddChild(good);
    element.AddChild(bad);
    try {
        sequence.ReadFromXML(element);
        FAIL() << "no error";
    } catch (const Tavi::CException& e) {
        EXPECT_EQ(L"Tavi::Crypto::CRDNSequence", e.GetInfos().front().m_strTypeName);
    }
    EXPECT_EQ(1u, sequence.size());
}

} // namespace
