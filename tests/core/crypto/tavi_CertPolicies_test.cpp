// ctest-labels: unit
#include "core/crypto/tavi_CertPolicies.h"
#include "core/base/tavi_exception.h"

#include "support/blob_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velmora::test::Hex;
using Tavi::CBlob;
using Tavi::CXMLNode;
using namespace Tavi::Crypto;

// Policies 1.2.3 (CPS "http://a/" and a userNotice with explicitText "Hi") and 1.2.4 (no qualifiers).
const char kPoliciesWithQualifiers[] =
    "30 3a 30 31 06 02 2a 03 30 2b 30 15 06 08 2b 06 01 05 05 07 02 01 16 09 68 74 74 70 3a 2f 2f 61 2f "
    "30 12 06 08 2b 06 01 05 05 07 02 02 30 06 1a 04 48 69 21 21 30 05 06 03 2a 03 04";

TEST(CCertificatePolicies, DecodeThenEncodeKeepsQualifiers)
{
    const CBlob der = Hex(kPoliciesWithQualifiers);
    CCertificatePolicies policies;
    policies.Decode(der);
    ASSERT_EQ(policies.size(), 2u);
    const CCertificatePolicy& first = policies.front();
    EXPECT_EQ(first.GetPolicyId(), "1.2.3");
    ASSERT_EQ(first.GetQualifiers().size(), 2u);
    EXPECT_EQ(first.GetQualifiers().front().m_qualifierId, "1.3.6.1.5.5.7.2.1");
    EXPECT_EQ(first.GetQualifiers().front().m_qualifier, Hex("16 09 68 74 74 70 3a 2f 2f 61 2f"));
    EXPECT_EQ(first.GetPolicyInfo()->cPolicyQualifier, 2u);
    EXPECT_TRUE(policies.back().GetQualifiers().empty());
    EXPECT_EQ(policies.Encode(), der);

    // The XML form carries the qualifiers too, so the readable road keeps them.
    CXMLNode parent("P", L"");
    policies.WriteToXMLTree(parent);
    CCertificatePolicies read;
    read.ReadFromXML(*parent.GetChild(0));
    EXPECT_EQ(read.Encode(), der);

    // A copy outlives its source.
    auto* source = new CCertificatePolicies(policies);
    CCertificatePolicies copy(*source);
    delete source;
    EXPECT_EQ(copy.Encode(), der);
}

TEST(CCertificatePolicies, EmptyListsIdsAndFind)
{
    CCertificatePolicies policies;
    EXPECT_EQ(policies.Encode(), Hex("30 00"));
    policies.push_back(CCertificatePolicy(std::string("1.2.3")));
    policies.push_back(CCertificatePolicy(std::string("1.2.4")));
    policies.push_back(CCertificatePolicy(std::string("1.2.3")));
    std::vector<std::string> ids{"a", "b"};
    EXPECT_EQ(policies.GetPolicyIds(ids, false), 3u);
    EXPECT_EQ(ids.size(), 3u);
    ids = {"a", "b"};
    EXPECT_EQ(policies.GetPolicyIds(ids, true), 3u);
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(policies.FindPolicy("9.9"), policies.end());
    EXPECT_EQ(policies.FindPolicy("1.2.3"), policies.begin());
    EXPECT_EQ(policies.Encode(), Hex("30 12 30 04 06 02 2a 03 30 04 06 02 2a 04 30 04 06 02 2a 03"));
}

TEST(CCertificatePolicies, FailedDecodeLeavesTheList)
{
    CCertificatePolicies policies;
    policies.push_back(CCertificatePolicy(std::string("1.2.3")));
    EXPECT_ANY_THROW(policies.Decode(Hex("04 01 00")));
    ASSERT_EQ(policies.size(), 1u);
}

TEST(CCertificatePolicy, XmlReadAndWrite)
{
    CXMLNode element("CertificatePolicies", L"");
    CXMLNode info("PolicyInformation", L"");
    info.AddChild(CXMLNode("policyIdentifier", L""));
    element.AddChild(info);
    element.AddChild(CXMLNode("Other", L"x"));
    CCertificatePolicies policies;
    policies.ReadFromXML(element);
    ASSERT_EQ(policies.size(), 1u);
    EXPECT_EQ(policies.front().GetPolicyId(), "");

    CXMLNode one("PolicyInformation", L"");
    one.AddChild(CXMLNode("policyIdentifier", L"1.2.643.100.113.1"));
    one.AddChild(CXMLNode("policyIdentifier", L""));
    CCertificatePolicy policy;
    policy.ReadFromXML(one);
    EXPECT_EQ(policy.GetPolicyId(), "1.2.643.100.113.1");
    EXPECT_STREQ(policy.GetPolicyInfo()->pszPolicyIdentifier, "1.2.643.100.113.1");
    CXMLNode parent("P", L"");
    policy.WriteToXMLTree(parent);
    const CXMLNode* written = parent.GetChild(0);
    EXPECT_EQ(written->GetName(), "PolicyInformation");
    ASSERT_EQ(written->GetChildCount(), 1);
    EXPECT_EQ(written->GetChild(0)->GetValue(), L"1.2.643.100.113.1");
}

CXMLNode Entry(const wchar_t* text, const wchar_t* length)
{
    CXMLNode entry("Entry", L"");
    if (text != nullptr) {
        entry.AddChild(CXMLNode("UTF8String", text));
    }
    if (length != nullptr) {
        entry.AddChild(CXMLNode("Length", length));
    }
    return entry;
}

TEST(CCertExtOfToolsQuorSign, EncodesTheSigningToolValues)
{
    struct Case {
        const char* oid;
        std::vector<CXMLNode> entries;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"1.2.643.100.112",
         {Entry(L"A", L"200"), Entry(L"BB", L"200"), Entry(L"C", L"100"), Entry(L"D", L"100")},
         "30 0D 0C 01 41 0C 02 42 42 0C 01 43 0C 01 44"},
        {"1.2.643.100.111", {Entry(L"ABCDEF", L"3")}, "0C 03 41 42 43"},
        {"1.2.643.100.111", {Entry(L"AB", L"300")}, "0C 02 41 42"},
        {"1.2.643.100.111", {}, "30 00"},
        {"1.2.643.100.112", {}, "30 00"},
        {"1.2.643.100.111", {Entry(nullptr, L"5")}, "0C 00"},
        // An entry without a Length of its own never runs past its text.
        {"1.2.643.100.112", {Entry(L"ABCDEF", L"6"), Entry(L"X", nullptr)}, "30 0b 0C 06 41 42 43 44 45 46 0C 01 58"},
        // Cyrillic text is written as UTF-8.
        {"1.2.643.100.111", {Entry(L"\u0421\u041a\u0417\u0418", L"100")}, "0C 08 D0 A1 D0 9A D0 97 D0 98"},
    };
    for (const Case& c : cases) {
        CXMLNode value("Value", L"");
        for (const CXMLNode& entry : c.entries) {
            value.AddChild(entry);
        }
        CBlob out;
        CCertExtOfToolsQuorSign().EncodeFromXML(value, out, c.oid);
        EXPECT_EQ(out, Hex(c.expected)) << c.oid << " " << c.expected;
    }

    // The flat form: UTF8String and Length directly under Value.
    CXMLNode flat("Value", L"");
    flat.AddChild(CXMLNode("UTF8String", L"ABC"));
    flat.AddChild(CXMLNode("Length", L"2"));
    CBlob out;
    CCertExtOfToolsQuorSign().EncodeFromXML(flat, out, "1.2.643.100.111");
    EXPECT_EQ(out, Hex("0C 02 41 42"));

    CXMLNode bad("Value", L"");
    bad.AddChild(Entry(L"A", L"x1"));
    EXPECT_ANY_THROW(CCertExtOfToolsQuorSign().EncodeFromXML(bad, out, "1.2.643.100.111"));
}

} // namespace
