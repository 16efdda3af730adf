// CCertName: name texts in each string type, attributes by id, the value cache and XML.
#include "core/crypto/tavi_certname.h"
#include "core/xml/tavi_XMLNode.h"
#include "core/base/tavi_exception.h"
#include "platform/win/unicode.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Tavi::Crypto;
using Tavi::CBlob;
using Tavi::CXMLNode;
using Bytes = std::vector<unsigned char>;

constexpr DWORD kX500 = CERT_X500_NAME_STR;
constexpr DWORD kReverse = CERT_NAME_STR_REVERSE_FLAG;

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

std::vector<std::string> Oids(const CCertName& name)
{
    std::vector<std::string> oids;
    for (const CRDNEntry& entry : name) {
        oids.push_back(entry.GetOid());
    }
    return oids;
}

// The codes of the records, newest first.
std::vector<int> Codes(const std::function<void()>& call, std::wstring* oldestExtra = nullptr)
{
    std::vector<int> codes;
    try {
        call();
    } catch (const Tavi::CException& e) {
        for (const auto& info : e.GetInfos()) {
            codes.push_back(static_cast<int>(std::wcstol(info.m_strCode.c_str(), nullptr, 10)));
        }
        if (oldestExtra != nullptr) {
            *oldestExtra = e.GetInfos().back().m_strExtra;
        }
    }
    return codes;
}

TEST(CertName, FromStringOrder)
{
    CCertName name;
    name.FromString(L"CN=Test, O=Org", kX500);
    EXPECT_EQ((std::vector<std::string>{"2.5.4.3", "2.5.4.10"}), Oids(name));
    name.FromString(L"CN=Test, O=Org", kX500 | kReverse);
    EXPECT_EQ((std::vector<std::string>{"2.5.4.10", "2.5.4.3"}), Oids(name));
    // A multi-valued RDN becomes one entry per attribute.
    CCertName multi(L"CN=a + OU=b, C=RU", kX500);
    EXPECT_EQ(3u, multi.size());
}

TEST(CertName, ToStringTable)
{
    CCertName name(L"CN=Ivan, OU=a + O=b, OID.1.2.3.4=\"x,y\", INN=007700000000, SNILS=12345678901, E=a@b.ru", kX500);
    struct Case {
        DWORD type;
        const wchar_t* text;
    };
    const Case cases[] = {
        {kX500, L"CN=Ivan, O=b, OU=a, 1.2.3.4=\"x,y\", INN=007700000000, SNILS=12345678901, E=a@b.ru"},
        {kX500 | kReverse, L"E=a@b.ru, SNILS=12345678901, INN=007700000000, 1.2.3.4=\"x,y\", OU=a, O=b, CN=Ivan"},
        // The other string types are CertNameToStrW's text, with the multi-valued RDN.
        {CERT_OID_NAME_STR, L"2.5.4.3=Ivan, 2.5.4.10=b + 2.5.4.11=a, 1.2.3.4=\"x,y\", 1.2.643.3.131.1.1=007700000000, "
                            L"1.2.643.100.3=12345678901, 1.2.840.113549.1.9.1=a@b.ru"},
        {CERT_SIMPLE_NAME_STR, L"Ivan, b + a, \"x,y\", 007700000000, 12345678901, a@b.ru"},
        {kX500 | CERT_NAME_STR_SEMICOLON_FLAG, L"CN=Ivan, O=b, OU=a, 1.2.3.4=\"x,y\", INN=007700000000, "
                                               L"SNILS=12345678901, E=a@b.ru"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::wstring(c.text), name.ToString(c.type)) << std::hex << c.type;
    }
    EXPECT_EQ(L"", CCertName().ToString(kX500));
}

// Values in each value type come out as the same text, and the text reads back to the name.
TEST(CertName, ToStringOfEachValueType)
{
    struct Case {
        const wchar_t* text;
        DWORD flags;
        DWORD certType;
    };
    const Case cases[] = {
        {L"CN=Ivan", 0, CERT_RDN_PRINTABLE_STRING},
        {L"CN=\u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432", 0, CERT_RDN_BMP_STRING},
        {L"CN=\u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432", CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG,
         CERT_RDN_UTF8_STRING},
        {L"E=a@b.ru", 0, CERT_RDN_IA5_STRING},
        {L"INN=007700000000", 0, CERT_RDN_NUMERIC_STRING},
        {L"CN=\"Smith, John\"", 0, CERT_RDN_PRINTABLE_STRING},
    };
    for (const Case& c : cases) {
        CCertName name(c.text, kX500 | c.flags);
        ASSERT_EQ(1u, name.size()) << c.text;
        EXPECT_EQ(c.certType, RdnValueTypeToCertRdnType(name[0].GetType())) << c.text;
        EXPECT_EQ(std::wstring(c.text), name.ToString(kX500)) << c.text;
        EXPECT_EQ(std::wstring(c.text), name.ToString(kX500 | kReverse)) << c.text;
        CCertName back(name.ToString(kX500), kX500 | c.flags);
        EXPECT_EQ(B(name.Encode()), B(back.Encode())) << c.text;
    }
}

TEST(CertName, NationalIdentifiersAreNumeric)
{
    CCertName name(L"CN=x, INN=007700000000, OGRN=1027700000000, SNILS=12345678901", kX500);
    ASSERT_EQ(4u, name.size());
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(RDN_VT_NUMERIC, name[i].GetType()) << i;
    }
    // Given by its Cyrillic keyword too.
    CCertName cyrillic(L"\u0418\u041d\u041d=007700000000", kX500);
    ASSERT_EQ(1u, cyrillic.size());
    EXPECT_EQ("1.2.643.3.131.1.1", cyrillic[0].GetOid());
    EXPECT_EQ(RDN_VT_NUMERIC, cyrillic[0].GetType());
    EXPECT_EQ(L"INN=007700000000", cyrillic.ToString(kX500));
}

TEST(CertName, SetAttributeValue)
{
    CCertName name(L"CN=Old, O=Org", kX500);
    name.SetAttributeValue(L"\u0418\u0432\u0430\u043d", RDN_ATTR_CN);
    name.SetAttributeValue(L"New", RDN_ATTR_CN);
    ASSERT_EQ(2u, name.size());
    EXPECT_EQ("2.5.4.3", name[0].GetOid());
    EXPECT_EQ(RDN_VT_BMP, name[0].GetType());
    EXPECT_EQ(B(Utf16(L"New")), B(name[0].GetValue()));

    name.SetAttributeValue(L"007700000000", RDN_ATTR_INN);
    ASSERT_EQ(3u, name.size());
    EXPECT_EQ("1.2.643.3.131.1.1", name[2].GetOid());
    EXPECT_EQ(RDN_VT_NUMERIC, name[2].GetType());
    EXPECT_EQ((Bytes{'0', '0', '7', '7', '0', '0', '0', '0', '0', '0', '0', '0'}), B(name[2].GetValue()));

    const Bytes before = B(name.Encode());
    EXPECT_FALSE(Codes([&] { name.SetAttributeValue(L"\u0418\u041d\u041d", RDN_ATTR_INN); }).empty());
    EXPECT_EQ(before, B(name.Encode()));
    EXPECT_EQ(L"CN=New, O=Org, INN=007700000000", name.ToString(kX500));
}

// Each entry is read in its own value type: a PrintableString or NumericString value is 8-bit
// text, BMPString and UTF8String values UTF-16.
TEST(CertName, GetAttributeValueUsesTheEntrysType)
{
    CCertName name(L"CN=Ivan, O=\u041e\u041e\u041e, L=\u041c\u043e\u0441\u043a\u0432\u0430, C=RU, SNILS=12345678901",
                   kX500);
    ASSERT_EQ(RDN_VT_PRINTABLE, name[0].GetType());
    EXPECT_EQ(L"Ivan", name.GetAttributeValue(RDN_ATTR_CN));
    EXPECT_EQ(L"\u041e\u041e\u041e", name.GetAttributeValue(RDN_ATTR_O));
    EXPECT_EQ(L"RU", name.GetAttributeValue(RDN_ATTR_C));
    EXPECT_EQ(L"12345678901", name.GetAttributeValue(RDN_ATTR_SNILS));
    CCertName utf8(L"L=\u041c\u043e\u0441\u043a\u0432\u0430", kX500 | CERT_NAME_STR_ENABLE_UTF8_UNICODE_FLAG);
    ASSERT_EQ(RDN_VT_UTF8, utf8[0].GetType());
    EXPECT_EQ(L"\u041c\u043e\u0441\u043a\u0432\u0430", utf8.GetAttributeValue(RDN_ATTR_L));
    // A PrintableString holding code page 1251 bytes (as older certificates have them).
    CCertName legacy;
    CRDNEntry entry;
    entry.SetOid("2.5.4.10");
    entry.SetType(RDN_VT_PRINTABLE);
    entry.SetValue(CBlob("\xCE\xCE\xCE", 3));
    legacy.push_back(entry);
    EXPECT_EQ(L"\u041e\u041e\u041e", legacy.GetAttributeValue(RDN_ATTR_O));
    EXPECT_EQ(L"", legacy.GetAttributeValue(RDN_ATTR_SNILS));
}

// The text handed out follows the name: a changed or removed attribute never reads stale.
TEST(CertName, GetAttributeValueIsNeverStale)
{
    CCertName name(L"CN=First, SNILS=12345678901", kX500);
    const std::wstring& cn = name.GetAttributeValue(RDN_ATTR_CN);
    EXPECT_EQ(L"First", cn);
    name.SetAttributeValue(L"Second", RDN_ATTR_CN);
    EXPECT_EQ(L"Second", name.GetAttributeValue(RDN_ATTR_CN));
    EXPECT_EQ(L"Second", cn); // the same reference, refreshed
    EXPECT_EQ(L"12345678901", name.GetAttributeValue(RDN_ATTR_SNILS));
    name.FromString(L"CN=Other", kX500);
    EXPECT_EQ(L"", name.GetAttributeValue(RDN_ATTR_SNILS));
    EXPECT_EQ(L"Other", name.GetAttributeValue(RDN_ATTR_CN));
}

TEST(CertName, AttributesInsideAMultiValuedRdn)
{
    CCertName name(L"CN=a + OU=b, O=c", kX500);
    const Bytes before = B(name.Encode());
    name.SetAttributeValue(L"z", RDN_ATTR_OU);
    ASSERT_EQ(3u, name.size());
    EXPECT_TRUE(name[1].IsInPreviousRdn());
    // OU is a BMPString now; the RDN keeps its two attributes.
    CCertName decoded(name.Encode());
    EXPECT_EQ(3u, decoded.size());
    EXPECT_TRUE(decoded[1].IsInPreviousRdn());
    EXPECT_EQ(L"z", decoded.GetAttributeValue(RDN_ATTR_OU));
    EXPECT_NE(before, B(name.Encode()));
}

// An entry of the any type (read from XML written without types) shows its UTF-8 text.
TEST(CertName, GetAttributeValueOfTheAnyType)
{
    CXMLNode element("DirectoryName", L"");
    CXMLNode sequence("RDNSequence", L"");
    CXMLNode entry("RDNEntry", L"");
    entry.AddChild(CXMLNode("OID", L"2.5.4.3"));
    entry.AddChild(CXMLNode("Value", L"\u0418\u0432\u0430\u043d"));
    sequence.AddChild(entry);
    element.AddChild(sequence);
    CCertName name;
    name.ReadFromXML(element);
    ASSERT_EQ(1u, name.size());
    EXPECT_EQ(RDN_VT_ANY, name[0].GetType());
    EXPECT_EQ(L"\u0418\u0432\u0430\u043d", name.GetAttributeValue(RDN_ATTR_CN));
    EXPECT_EQ(L"CN=\u0418\u0432\u0430\u043d", name.ToString(kX500));
}

TEST(CertName, SetStringErrors)
{
    CCertName name(L"CN=Keep", kX500);
    std::wstring extra;
    const std::vector<int> codes = Codes([&] { name.SetString(L"CN=a, INN=12x4", kX500); }, &extra);
    ASSERT_EQ(2u, codes.size());
    EXPECT_EQ(450, codes[0]);
    EXPECT_EQ(static_cast<int>(CRYPT_E_INVALID_NUMERIC_STRING), codes[1]);
    EXPECT_EQ(L"12x4", extra);
    EXPECT_EQ(L"CN=Keep", name.ToString(kX500));
}

TEST(CertName, XmlRoundTripKeepsTypesAndEncodes)
{
    CCertName name(L"C=RU, O=\"\u041e\u041e\u041e \"\"\u0420\u043e\u0433\u0430\"\", Inc\", CN=Ivan, "
                   L"INN=007700000000, E=a@b.ru",
                   kX500);
    name.SetAttributeValue(L"\u041c\u043e\u0441\u043a\u0432\u0430", RDN_ATTR_L);
    const Bytes der = B(name.Encode());
    CXMLNode root("Root", L"");
    name.WriteToXMLTree(root);
    const CXMLNode* element = root.FindByPath("DirectoryName");
    ASSERT_NE(nullptr, element);
    ASSERT_NE(nullptr, element->FindByPath("RDNSequence"));

    CCertName back;
    back.ReadFromXML(*element);
    ASSERT_EQ(name.size(), back.size());
    for (size_t i = 0; i < name.size(); ++i) {
        EXPECT_EQ(name[i], back[i]) << i;
    }
    EXPECT_EQ(der, B(back.Encode()));
    EXPECT_EQ(name.ToString(kX500), back.ToString(kX500));

    // The element's own name is not checked; without the sequence the name is empty.
    CXMLNode subject("Subject", L"");
    subject.AddChild(*element->FindByPath("RDNSequence"));
    CCertName fromSubject;
    fromSubject.ReadFromXML(subject);
    EXPECT_EQ(der, B(fromSubject.Encode()));
    back.ReadFromXML(CXMLNode("DirectoryName", L""));
    EXPECT_TRUE(back.empty());
}

TEST(CertName, CopiesAreIndependent)
{
    auto* source = new CCertName(L"CN=a, O=b", kX500);
    const CERT_NAME_BLOB* sourceBlob = source->GetEncoded();
    const Bytes der(sourceBlob->pbData, sourceBlob->pbData + sourceBlob->cbData);
    CCertName copy(*source);
    CCertName assigned;
    assigned.Assign(*source);
    delete source;
    EXPECT_EQ(der, B(copy.Encode()));
    EXPECT_EQ(der, B(assigned.Encode()));
    const CERT_NAME_BLOB* blob = copy.GetEncoded();
    EXPECT_EQ(der, Bytes(blob->pbData, blob->pbData + blob->cbData));
}

} // namespace
