// ctest-labels: unit
#include "core/crypto/tavi_CertPolicies.h"
#include "core/crypto/tavi_ExtKeyUsage.h"
#include "core/crypto/tavi_ExtensionValueXml.h"
#include "core/crypto/tavi_PKIKeyUsage.h"

#include "support/blob_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmora::test::Hex;
using Tavi::CBlob;
using Tavi::CXMLNode;
using namespace Tavi::Crypto;

class ReadableExtensionValues : public ::testing::Test {
protected:
    void SetUp() override { InstallExtensionValueXml(); }

    // An "Extensions" element with one "Extension" given by OID, an optional "Critical" and a
    // readable "Value" holding the given children.
    static CXMLNode Readable(const std::string& oid, const std::vector<CXMLNode>& valueChildren,
                             const wchar_t* critical = nullptr)
    {
        CXMLNode extension("Extension", L"");
        extension.AddChild(CXMLNode("OID", oid.c_str()));
        if (critical != nullptr) {
            extension.AddChild(CXMLNode("Critical", critical));
        }
        CXMLNode value("Value", L"");
        for (const CXMLNode& child : valueChildren) {
            value.AddChild(child);
        }
        extension.AddChild(value);
        CXMLNode extensions("Extensions", L"");
        extensions.AddChild(extension);
        return extensions;
    }

    static CCertExtensions Read(const CXMLNode& element)
    {
        CCertExtensions extensions;
        extensions.ReadFromXML(element);
        return extensions;
    }

    static CXMLNode PoliciesElement()
    {
        CCertificatePolicies policies;
        policies.push_back(CCertificatePolicy(std::string("1.2.643.100.113.1")));
        CXMLNode parent("P", L"");
        policies.WriteToXMLTree(parent);
        return *parent.GetChild(0);
    }
};

TEST_F(ReadableExtensionValues, PoliciesAreCriticalUnlessToldOtherwise)
{
    const CCertExtensions byDefault = Read(Readable("2.5.29.32", {PoliciesElement()}));
    ASSERT_EQ(byDefault.size(), 1u);
    EXPECT_TRUE(byDefault.front().GetCritical());
    EXPECT_EQ(byDefault.front().GetValue(), Hex("30 0a 30 08 06 06 2a 85 03 64 71 01"));

    const CCertExtensions notCritical = Read(Readable("2.5.29.32", {PoliciesElement()}, L"False"));
    ASSERT_EQ(notCritical.size(), 1u);
    EXPECT_FALSE(notCritical.front().GetCritical());
}

TEST_F(ReadableExtensionValues, KeyUsageAlwaysCriticalTemplateNever)
{
    // The key usage's own element, as its class writes it.
    CXMLNode keyUsageParent("P", L"");
    CCertKeyUsage(CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_KEY_ENCIPHERMENT_KEY_USAGE).WriteToXMLTree(keyUsageParent);
    const CCertExtensions keyUsage = Read(Readable("2.5.29.15", {*keyUsageParent.GetChild(0)}, L"False"));
    ASSERT_EQ(keyUsage.size(), 1u);
    EXPECT_TRUE(keyUsage.front().GetCritical());
    EXPECT_EQ(keyUsage.front().GetValue(), Hex("03 02 05 a0"));

    const CCertExtensions templ =
        Read(Readable("1.3.6.1.4.1.311.20.2", {CXMLNode("CertTemplate", L"User")}, L"True"));
    ASSERT_EQ(templ.size(), 1u);
    EXPECT_FALSE(templ.front().GetCritical());
    EXPECT_EQ(templ.front().GetValue(), Hex("1e 08 00 55 00 73 00 65 00 72"));

    CXMLNode ekuParent("P", L"");
    CCertExtentedKeyUsage eku;
    eku.push_back(szKP_CLIENT_AUTH);
    eku.WriteToXMLTree(ekuParent);
    const CCertExtensions usage = Read(Readable("2.5.29.37", {*ekuParent.GetChild(0)}));
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_TRUE(usage.front().GetCritical());
    EXPECT_EQ(usage.front().GetValue(), eku.Encode());
}

TEST_F(ReadableExtensionValues, TwoChildrenAddNothingButSigningToolsAreRead)
{
    EXPECT_TRUE(Read(Readable("2.5.29.32", {PoliciesElement(), PoliciesElement()})).empty());
    EXPECT_TRUE(Read(Readable("1.2.3.4", {PoliciesElement()})).empty());

    CXMLNode entry("Entry", L"");
    entry.AddChild(CXMLNode("UTF8String", L"ABCDEF"));
    entry.AddChild(CXMLNode("Length", L"3"));
    const CCertExtensions tool = Read(Readable("1.2.643.100.111", {entry}, L"True"));
    ASSERT_EQ(tool.size(), 1u);
    EXPECT_FALSE(tool.front().GetCritical());
    EXPECT_EQ(tool.front().GetValue(), Hex("0C 03 41 42 43"));
}

TEST_F(ReadableExtensionValues, WritingShowsTheDecodedValue)
{
    const CCertExtension keyUsage = CCertKeyUsage(CERT_DIGITAL_SIGNATURE_KEY_USAGE).ToExtension();
    CXMLNode parent("P", L"");
    keyUsage.WriteToXMLTree(parent);
    const CXMLNode* element = parent.GetChild(0);
    const CXMLNode* value = element->FindByPath("Value");
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(value->GetChildCount(), 1);
    EXPECT_EQ(value->GetChild(0)->GetName(), "KeyUsage");
    CBlob der;
    element->FindByPath("DerValue")->GetValue(der, true);
    EXPECT_EQ(der, keyUsage.GetValue());

    // Shown by the class of the OID; others stay empty.
    struct Case {
        const char* oid;
        const char* der;
        const char* element;
    };
    const Case cases[] = {
        {"2.5.29.37", "30 0a 06 08 2b 06 01 05 05 07 03 02", "ExtendedKeyUsage"},
        {"2.5.29.32", "30 0a 30 08 06 06 2a 85 03 64 71 01", "CertificatePolicies"},
        {"2.5.29.14", "04 02 01 02", "SubjectKeyIdentifier"},
        {"2.5.29.35", "30 04 80 02 01 02", "AuthorityKeyIdentifier"},
        {"2.5.29.31", "30 0b 30 09 a0 07 a0 05 86 03 68 3a 2f", "CRLDistributionPoints"},
        {"1.3.6.1.5.5.7.1.1", "30 11 30 0f 06 08 2b 06 01 05 05 07 30 01 86 03 68 3a 2f", "AuthorityInfoAccessSyntax"},
        {"2.5.29.19", "30 03 01 01 ff", "BasicConstraints"},
    };
    for (const Case& c : cases) {
        CXMLNode node("Value", L"");
        WriteExtensionValueXml(c.oid, Hex(c.der), node);
        ASSERT_EQ(node.GetChildCount(), 1) << c.oid;
        EXPECT_EQ(node.GetChild(0)->GetName(), c.element) << c.oid;
    }
    CXMLNode other("Value", L"");
    WriteExtensionValueXml("1.2.3.4", Hex("05 00"), other);
    EXPECT_EQ(other.GetChildCount(), 0);
    EXPECT_ANY_THROW(WriteExtensionValueXml("2.5.29.37", Hex("04 00"), other));
}

} // namespace
