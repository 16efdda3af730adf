// The signer report of a signer built in memory: the element tree, the decoded attribute values
// and the optional status provider and time-stamp writer.
#include "core/cms/tavi_Signer.h"

#include "core/xml/tavi_XMLNode.h"
#include "support/blob_helpers.h"

#include <gtest/gtest.h>

using Tavi::CBlob;
using Tavi::CXMLNode;
using Tavi::Crypto::CCryptAttribute;
using Tavi::Crypto::CCryptBlob;
using Tavi::Crypto::CSigner;
using velmora::test::Hex;

namespace {

void AddAttribute(CSigner& signer, const char* oid, const CBlob& value, bool signedAttribute = true)
{
    CCryptAttribute attribute;
    attribute.SetObjId(oid);
    attribute.emplace_back(value);
    (signedAttribute ? signer.GetSignedAttributes() : signer.GetUnsignedAttributes()).push_back(attribute);
}

std::string Text(const CXMLNode* node) { return node ? Tavi::ToAnsi(node->GetValue()) : "<missing>"; }

// The Value element of the attribute with that OID (the first one).
const CXMLNode* ValueOf(const CXMLNode& signature, const std::string& oid)
{
    const CXMLNode* attributes = signature.FindByPath("Attributes");
    for (int i = 0; attributes && i < attributes->GetChildCount(); ++i)
        if (Text(attributes->GetChild(i)->FindByPath("OID")) == oid)
            return attributes->GetChild(i)->FindByPath("Value");
    return nullptr;
}

struct TextCase {
    const wchar_t* comment;
    const wchar_t* resource;
    const wchar_t* usage;
    const char* expectedUsageName; // null: no Usage element
};

class SignerReportTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(SignerReportTexts, CombinedTextAttributeIsDecodedWithTheUsageName)
{
    const TextCase c = GetParam();
    CSigner signer;
    signer.SetComment(c.comment);
    signer.SetResource(c.resource);
    signer.SetSignUsage(c.usage);
    signer.GetSignedAttributes() = signer.BuildAuthenticatedAttributes();

    CXMLNode root("Signatures", L"");
    signer.WriteToXML(root, L"");
    const CXMLNode& signature = *root.GetChild(0);
    const CXMLNode* value = ValueOf(signature, "1.3.6.1.4.1.311.2.1.120");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(Text(value->FindByPath("Comments/Comment")), Tavi::ToAnsi(c.comment));
    EXPECT_EQ(Text(value->FindByPath("Comments/Resource")), Tavi::ToAnsi(c.resource));
    EXPECT_EQ(Text(value->FindByPath("Comments/SignUsage/UsageOID")), Tavi::ToAnsi(c.usage));
    const CXMLNode* name = value->FindByPath("Comments/SignUsage/Usage");
    if (c.expectedUsageName)
        EXPECT_EQ(Text(name), c.expectedUsageName);
    else
        EXPECT_EQ(name, nullptr);
    // The individual text attributes are plain DER values.
    EXPECT_NE(ValueOf(signature, "1.2.643.2.45.1.1.1")->FindByPath("DerValue"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Texts, SignerReportTexts,
                         ::testing::Values(TextCase{L"Note", L"file:a.txt", L"1.2.643.3.131.1.1", "INN"},
                                           TextCase{L"Other", L"file:b.txt", L"1.2.3.4", nullptr}));

TEST(SignerReport, ElementsAndDecodedValuesOfASignerWithoutMessage)
{
    CSigner signer;
    signer.SetIncludeSigningTime(true);
    FILETIME time{};
    const std::uint64_t ticks = 132223104000000000ULL; // 2020-01-01 00:00:00 UTC
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    signer.SetSigningTime(time);
    signer.SetHashAlgorithm("2.16.840.1.101.3.4.2.1");
    signer.GetSignedAttributes() = signer.BuildAuthenticatedAttributes();
    AddAttribute(signer, "1.2.840.113549.1.9.3", Hex("06092a864886f70d010701"));
    AddAttribute(signer, "1.2.840.113549.1.9.4", Hex("0411000102030405060708090a0b0c0d0e0f10"));
    AddAttribute(signer, "1.2.3.4", Hex("0500"));
    AddAttribute(signer, "1.2.840.113549.1.9.16.2.14", Hex("3003020101"), false);
    signer.SetSigningTime(FILETIME{});
    int statusCalls = 0;
    signer.SetStatusProvider([&](CSigner&, const std::wstring& source, int, int&) {
        EXPECT_EQ(source, L"file:x");
        ++statusCalls;
    });

    CXMLNode root("Signatures", L"");
    signer.WriteToXML(root, L"file:x");
    ASSERT_EQ(root.GetChildCount(), 1);
    const CXMLNode& signature = *root.GetChild(0);
    EXPECT_EQ(Text(signature.FindByPath("Version")), "1");
    EXPECT_EQ(Text(signature.FindByPath("HashAlg")), "2.16.840.1.101.3.4.2.1");
    for (const char* absent : {"Issuer", "SerialNumber", "SignerCertificate", "HashEncAlg", "EncryptedHash",
                               "CounterSignatures"})
        EXPECT_EQ(signature.FindByPath(absent), nullptr) << absent;
    // A provider that leaves every status at -1 still gives the Status element.
    EXPECT_EQ(statusCalls, 3);
    ASSERT_NE(signature.FindByPath("Status"), nullptr);
    EXPECT_EQ(signature.FindByPath("Status")->GetChildCount(), 0);

    EXPECT_EQ(Text(ValueOf(signature, "1.2.840.113549.1.9.5")->FindByPath("UTCTime")), "200101000000Z");
    EXPECT_EQ(signer.GetSigningTime()->dwLowDateTime, time.dwLowDateTime);
    EXPECT_EQ(Text(ValueOf(signature, "1.2.840.113549.1.9.3")->FindByPath("OID")), "1.2.840.113549.1.7.1");
    // 17 bytes: a first line of 16 groups ending in a space, then the last group alone.
    EXPECT_EQ(Text(ValueOf(signature, "1.2.840.113549.1.9.4")->FindByPath("EncryptedHash/Binary")),
              "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n10");
    EXPECT_EQ(Text(ValueOf(signature, "1.2.3.4")->FindByPath("DerValue")), "05 00");
    EXPECT_EQ(Text(ValueOf(signature, "1.2.840.113549.1.9.16.2.14")->FindByPath("TimeStamp")), "30 03 02 01 01");

    // A time-stamp writer renders the token itself.
    signer.SetTimeStampWriter([](const CBlob& token, CXMLNode& node) {
        node.AddChild(CXMLNode("Stamp", static_cast<unsigned int>(token.size())));
    });
    CXMLNode again("Signatures", L"");
    signer.WriteToXML(again, L"file:x");
    EXPECT_EQ(Text(ValueOf(*again.GetChild(0), "1.2.840.113549.1.9.16.2.14")->FindByPath("Stamp")), "5");
}

TEST(SignerReport, ABrokenCombinedTextAttributeIsWrittenAsItsDerValue)
{
    CSigner signer;
    AddAttribute(signer, "1.3.6.1.4.1.311.2.1.120", Hex("0403010203"));
    CXMLNode root("Signatures", L"");
    signer.WriteToXML(root, L"");
    const CXMLNode* value = ValueOf(*root.GetChild(0), "1.3.6.1.4.1.311.2.1.120");
    EXPECT_EQ(value->FindByPath("Comments"), nullptr);
    EXPECT_EQ(Text(value->FindByPath("DerValue")), "04 03 01 02 03");
}

} // namespace
