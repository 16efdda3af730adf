// ctest-labels: unit
#include "core/crypto/tavi_ExtKeyUsage.h"
#include "core/base/tavi_exception.h"

#include "support/blob_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

using velmora::test::Hex;
using velmora::test::OriginalCode;
using Tavi::CBlob;
using Tavi::CException;
using Tavi::CXMLNode;
using namespace Tavi::Crypto;

TEST(CCertExtentedKeyUsage, AddUsageSplitsOutsideQuotesAndAppends)
{
    CCertExtentedKeyUsage usage;
    EXPECT_EQ(usage.AddUsage(std::string("1.3.6.1.5.5.7.3.1;1.3.6.1.5.5.7.3.2"), std::string(";")), 2u);
    EXPECT_EQ(usage.AddUsage(std::wstring(L"\"a;b\";c"), std::wstring(L";")), 2u);
    const std::list<std::string> expected{"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2", "\"a;b\"", "c"};
    EXPECT_EQ(static_cast<const std::list<std::string>&>(usage), expected);
    EXPECT_EQ(usage.AddUsage(std::wstring(), std::wstring(L";")), 0u);

    std::list<std::string> target{"x", "y"};
    EXPECT_EQ(usage.GetUsages(target, true), 4u);
    EXPECT_EQ(target.size(), 6u);
    EXPECT_EQ(usage.GetUsages(target, false), 4u);
    EXPECT_EQ(target, expected);
}

TEST(CCertExtentedKeyUsage, ViewIsBuiltOnDemandAndCopiesOwnTheirs)
{
    CCertExtentedKeyUsage usage;
    usage.BuildView();
    EXPECT_EQ(usage.GetEnhKeyUsage()->cUsageIdentifier, 0u);
    EXPECT_EQ(usage.GetEnhKeyUsage()->rgpszUsageIdentifier, nullptr);

    usage.push_back(szKP_SERVER_AUTH);
    usage.push_back(szKP_OCSP_SIGNING);
    usage.BuildView();
    ASSERT_EQ(usage.GetEnhKeyUsage()->cUsageIdentifier, 2u);
    EXPECT_STREQ(usage.GetEnhKeyUsage()->rgpszUsageIdentifier[0], szKP_SERVER_AUTH);
    EXPECT_STREQ(usage.GetEnhKeyUsage()->rgpszUsageIdentifier[1], szKP_OCSP_SIGNING);

    auto* copy = new CCertExtentedKeyUsage(usage);
    EXPECT_EQ(copy->GetEnhKeyUsage()->cUsageIdentifier, 0u);
    copy->BuildView();
    CCertExtentedKeyUsage fromView(copy->GetEnhKeyUsage());
    delete copy;
    EXPECT_EQ(fromView.size(), 2u);

    // Set appends to what is there.
    fromView.Set(usage.GetEnhKeyUsage());
    EXPECT_EQ(fromView.size(), 4u);
}

TEST(CCertExtentedKeyUsage, EncodeDecodeAndExtension)
{
    CCertExtentedKeyUsage empty;
    EXPECT_EQ(empty.Encode(), Hex("30 00"));
    empty.Decode(Hex("30 00"));
    EXPECT_TRUE(empty.empty());

    CCertExtentedKeyUsage usage;
    usage.push_back(szKP_SERVER_AUTH);
    usage.push_back(szKP_CLIENT_AUTH);
    const CBlob der = Hex("30 14 06 08 2b 06 01 05 05 07 03 01 06 08 2b 06 01 05 05 07 03 02");
    EXPECT_EQ(usage.Encode(), der);

    CCertExtentedKeyUsage decoded;
    decoded.push_back("1.2.3");
    decoded.Decode(der);
    EXPECT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded.back(), szKP_CLIENT_AUTH);

    const CCertExtension ext = usage.ToExtension(true);
    EXPECT_EQ(ext.GetObjId(), "2.5.29.37");
    EXPECT_TRUE(ext.GetCritical());
    EXPECT_EQ(ext.GetValue(), der);

    EXPECT_NE(OriginalCode([&] { decoded.Decode(Hex("04 00")); }), -100);
}

TEST(CCertExtentedKeyUsage, XmlForm)
{
    CCertExtentedKeyUsage usage;
    usage.push_back("1.2.3");
    usage.push_back("1.2.4");
    CXMLNode parent("Parent", L"");
    usage.WriteToXMLTree(parent);
    const CXMLNode* element = parent.GetChild(0);
    EXPECT_EQ(element->GetName(), "ExtendedKeyUsage");
    ASSERT_EQ(element->GetChildCount(), 2);
    EXPECT_EQ(element->GetChild(0)->GetName(), "KeyPurposeId");
    EXPECT_EQ(element->GetChild(1)->GetValue(), L"1.2.4");

    CXMLNode any("Whatever", L"");
    any.AddChild(CXMLNode("KeyPurposeId", L""));
    any.AddChild(CXMLNode("Other", L"9.9"));
    any.AddChild(CXMLNode("KeyPurposeId", L"1.3.6.1.5.5.7.3.4"));
    CCertExtentedKeyUsage read;
    read.push_back("1.1");
    read.ReadFromXML(any);
    EXPECT_EQ(read, (std::list<std::string>{"1.1", "1.3.6.1.5.5.7.3.4"}));
}

TEST(CCertExtentedKeyUsage, FlattenToChecksItsTarget)
{
    CCertExtentedKeyUsage usage;
    usage.push_back(szKP_EMAIL_PROTECTION);
    usage.push_back(szKP_IPSEC_IKE_INTERMEDIATE);
    const size_t size = usage.GetFlatSize();
    std::vector<std::max_align_t> storage(size / sizeof(std::max_align_t) + 1);
    auto* target = reinterpret_cast<CERT_ENHKEY_USAGE*>(storage.data());

    EXPECT_EQ(OriginalCode([&] { usage.FlattenTo(target, size - 1); }), 8);
    target->cUsageIdentifier = 5;
    EXPECT_EQ(OriginalCode([&] { usage.FlattenTo(target, size); }), 32000);
    EXPECT_EQ(OriginalCode([&] { usage.FlattenTo(nullptr, size); }), 32000);

    std::memset(storage.data(), 0, storage.size() * sizeof(std::max_align_t));
    const size_t used = usage.FlattenTo(target, size);
    EXPECT_EQ(used % 16, 0u);
    EXPECT_LE(used, size);
    ASSERT_EQ(target->cUsageIdentifier, 2u);
    EXPECT_STREQ(target->rgpszUsageIdentifier[1], szKP_IPSEC_IKE_INTERMEDIATE);
    const auto* begin = reinterpret_cast<const unsigned char*>(target);
    const auto* text = reinterpret_cast<const unsigned char*>(target->rgpszUsageIdentifier[1]);
    EXPECT_LT(text + std::strlen(szKP_IPSEC_IKE_INTERMEDIATE), begin + size);
}

TEST(CSmimeCapabilities, DecodeWriteAndReplace)
{
    // { {aes256-CBC}, {rc2-CBC, INTEGER 40} }
    const CBlob fixed = Hex("30 1c 30 0b 06 09 60 86 48 01 65 03 04 01 2a 30 0d 06 08 2a 86 48 86 f7 0d 03 02 02 01 28");
    CSmimeCapabilities caps;
    caps.Decode(fixed);
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_EQ(caps.front().GetObjId(), "2.16.840.1.101.3.4.1.42");
    EXPECT_TRUE(caps.front().GetParameters().IsEmpty());
    EXPECT_EQ(caps.back().GetParameters().GetBlob(), Hex("02 01 28"));

    CXMLNode parent("P", L"");
    caps.WriteToXMLTree(parent);
    const CXMLNode* element = parent.GetChild(0);
    EXPECT_EQ(element->GetName(), "SMIMECapabilities");
    ASSERT_EQ(element->GetChildCount(), 2);
    EXPECT_EQ(element->GetChild(0)->GetChildCount(), 1);
    ASSERT_EQ(element->GetChild(1)->GetChildCount(), 2);
    EXPECT_EQ(element->GetChild(1)->GetChild(1)->GetName(), "Parameters");
    EXPECT_EQ(element->GetChild(1)->GetChild(1)->GetValue(), L"02 01 28");

    // A copy outlives its source.
    auto* source = new CSmimeCapability(caps.back().GetSmimeCapability());
    CSmimeCapability copy(*source);
    delete source;
    EXPECT_STREQ(copy.GetSmimeCapability()->pszObjId, "1.2.840.113549.3.2");
    EXPECT_EQ(copy.GetSmimeCapability()->Parameters.cbData, 3u);

    CSmimeCapabilities three;
    three.Set(2, nullptr);
    EXPECT_TRUE(three.empty());
    three.push_back(copy);
    three.push_back(copy);
    three.push_back(copy);
    CRYPT_SMIME_CAPABILITY two[2] = {*copy.GetSmimeCapability(), *copy.GetSmimeCapability()};
    three.Set(2, two);
    EXPECT_EQ(three.size(), 2u);
}

TEST(CRevocationValues, DecodesCrlsAndOcspResponses)
{
    // RevocationValues { crlVals [0] { crl1, crl2 } }, the "CRLs" stand-ins being small SEQUENCEs.
    const CBlob crlsOnly = Hex("30 0e a0 0c 30 0a 30 03 02 01 01 30 03 02 01 02");
    CRevocationValues values;
    EXPECT_EQ(values.DecodeDer(crlsOnly.GetData(), crlsOnly.GetSize(), true), crlsOnly.GetSize());
    ASSERT_NE(values.GetCrls(), nullptr);
    ASSERT_EQ(values.GetCrls()->size(), 2u);
    EXPECT_EQ(values.GetCrls()->front(), Hex("30 03 02 01 01"));
    EXPECT_EQ(values.GetCrls()->back(), Hex("30 03 02 01 02"));
    EXPECT_EQ(values.GetOcspValues(), nullptr);

    const CBlob ocspOnly = Hex("30 09 a1 07 30 05 30 03 02 01 07");
    values.Decode(ocspOnly);
    EXPECT_EQ(values.GetCrls(), nullptr);
    ASSERT_NE(values.GetOcspValues(), nullptr);
    EXPECT_EQ(values.GetOcspValues()->front(), Hex("30 03 02 01 07"));

    // Indefinite outer length.
    const CBlob indefinite = Hex("30 80 a1 07 30 05 30 03 02 01 07 00 00");
    values.Decode(indefinite);
    EXPECT_EQ(values.GetOcspValues()->size(), 1u);

    EXPECT_TRUE(values.Encode().empty());
}

TEST(CRevocationValues, RefusesMalformedInputAndKeepsOldLists)
{
    CRevocationValues values;
    values.Decode(Hex("30 0e a0 0c 30 0a 30 03 02 01 01 30 03 02 01 02"));
    EXPECT_EQ(OriginalCode([&] { values.Decode(Hex("31 00")); }), 528);
    // A [0] element whose length runs past the input.
    EXPECT_EQ(OriginalCode([&] { values.Decode(Hex("30 04 a0 7f 30 00")); }), 528);
    // A truncated header.
    EXPECT_ANY_THROW(values.Decode(Hex("30")));
    ASSERT_NE(values.GetCrls(), nullptr);
    EXPECT_EQ(values.GetCrls()->size(), 2u);
}

} // namespace
