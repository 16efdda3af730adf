// ctest-labels: unit
#include "core/crypto/tavi_CrlDistPoints.h"
#include "core/crypto/tavi_ObjCoDec.h"
#include "core/base/tavi_exception.h"

#include "support/blob_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velmora::test::Hex;
using velmora::test::OriginalCode;
using Tavi::CBlob;
using Tavi::CXMLNode;
using namespace Tavi::Crypto;

CBlob Tlv(unsigned char tag, const CBlob& content)
{
    CBlob out;
    out.push_back(tag);
    out.push_back(static_cast<unsigned char>(content.size()));
    return out.Append(content);
}

CBlob Text(const std::string& text) { return CBlob(text.data(), text.size()); }

// DistributionPoint with a full name of one URI.
CBlob UrlPoint(const std::string& url) { return Tlv(0x30, Tlv(0xA0, Tlv(0xA0, Tlv(0x86, Text(url))))); }

// The points re-encoded from the decoded objects' views.
CBlob EncodeViews(const CCrlDistPoints& points)
{
    std::vector<CRL_DIST_POINT> array;
    for (const CCrlDistPoint& point : points) {
        array.push_back(*point.GetCrlDistPoint());
    }
    CRL_DIST_POINTS_INFO info{static_cast<DWORD>(array.size()), array.data()};
    CBlob encoded;
    CObjCoDec::EncodeObject(X509_CRL_DIST_POINTS, &info, encoded);
    return encoded;
}

TEST(CCrlDistPoints, TwoUrlsDecodeAndShow)
{
    const CBlob der = Tlv(0x30, UrlPoint("http://a/1.crl").Append(UrlPoint("ldap://b/2.crl")));
    CCrlDistPoints points;
    points.Decode(der);
    ASSERT_EQ(points.size(), 2u);
    const CCertAltNameInfo& first = points.front().GetDistPointName().GetFullName();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.front().GetAltNameChoice(), static_cast<DWORD>(CERT_ALT_NAME_URL));
    EXPECT_EQ(first.front().GetURL(), L"http://a/1.crl");
    EXPECT_EQ(points.back().GetDistPointName().GetFullName().front().GetURL(), L"ldap://b/2.crl");
    EXPECT_EQ(EncodeViews(points), der);

    CXMLNode parent("P", L"");
    points.WriteToXMLTree(parent);
    const CXMLNode* element = parent.GetChild(0);
    EXPECT_EQ(element->GetName(), "CRLDistributionPoints");
    ASSERT_EQ(element->GetChildCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const CXMLNode* item = element->GetChild(i);
        EXPECT_EQ(item->GetName(), "DistributionPointItem");
        ASSERT_EQ(item->GetChildCount(), 1);
        EXPECT_NE(item->FindByPath("DistributionPoint/DistributionPointName/GeneralNames/UniformResourceIdentifier"),
                  nullptr);
    }
}

TEST(CCrlDistPoints, IssuerOnlyRelativeNameAndReasonsDecode)
{
    const CBlob issuerOnly = Tlv(0x30, Tlv(0xA2, Tlv(0x82, Text("ca.example"))));
    const CBlob relative =
        Tlv(0x30, Tlv(0xA0, Tlv(0xA1, Hex("30 09 06 03 55 04 03 0c 02 43 44"))).Append(Hex("81 02 05 60")));
    const CBlob der = Tlv(0x30, CBlob(issuerOnly).Append(relative));
    CCrlDistPoints points;
    points.Decode(der);
    ASSERT_EQ(points.size(), 2u);

    const CCrlDistPoint& first = points.front();
    EXPECT_TRUE(first.GetDistPointName().IsEmpty());
    EXPECT_EQ(first.GetCRLIssuer().front().GetDNSName(), L"ca.example");
    const CCrlDistPoint& second = points.back();
    EXPECT_EQ(second.GetDistPointName().GetDistPointNameChoice(), static_cast<DWORD>(CRL_DIST_POINT_ISSUER_RDN_NAME));
    EXPECT_EQ(second.GetDistPointName().GetIssuerRDN(), Hex("31 0b 30 09 06 03 55 04 03 0c 02 43 44"));
    EXPECT_EQ(OriginalCode([&] { second.GetDistPointName().GetFullName(); }), 508);
    EXPECT_EQ(second.GetReasonFlags().GetUnusedBits(), 5u);

    // Copies work for every kind of point and re-encode to the same bytes.
    CCrlDistPoints copy(points);
    EXPECT_EQ(EncodeViews(copy), der);

    CXMLNode parent("P", L"");
    points.WriteToXMLTree(parent);
    const CXMLNode* element = parent.GetChild(0);
    EXPECT_NE(element->GetChild(0)->FindByPath("CRLIssuer/GeneralNames/DNSName"), nullptr);
    EXPECT_EQ(element->GetChild(0)->FindByPath("DistributionPoint"), nullptr);
    EXPECT_NE(element->GetChild(1)->FindByPath("DistributionPoint/DistributionPointName/NameRelativeToCRLIssuer"),
              nullptr);
    EXPECT_NE(element->GetChild(1)->FindByPath("Reasons/BitString"), nullptr);
}

TEST(CCrlDistPoint, EmptyValuesAndSetters)
{
    CCrlDistPointName emptyName;
    EXPECT_TRUE(emptyName.IsEmpty());
    EXPECT_EQ(OriginalCode([&] { emptyName.GetFullName(); }), 508);
    CXMLNode parent("P", L"");
    EXPECT_EQ(OriginalCode([&] { emptyName.WriteToXMLTree(parent); }), 508);
    CCrlDistPointName nameCopy(emptyName);
    EXPECT_TRUE(nameCopy.IsEmpty());

    CCrlDistPoint empty;
    CCrlDistPoint copy(empty);
    EXPECT_TRUE(copy.GetDistPointName().IsEmpty());

    CRL_DIST_POINT_NAME unknown{};
    unknown.dwDistPointNameChoice = 7;
    EXPECT_EQ(OriginalCode([&] { CCrlDistPointName bad(&unknown); }), 507);

    CCertAltNameInfo names;
    names.push_back(CCertAltNameEntry(L"http://c/3.crl", CERT_ALT_NAME_URL));
    copy.SetDistPointName(CCrlDistPointName(names));
    CCrlDistPoint second(copy);
    EXPECT_EQ(second.GetDistPointName().GetFullName().front().GetURL(), L"http://c/3.crl");
    EXPECT_EQ(second.GetCrlDistPoint()->DistPointName.dwDistPointNameChoice, 1u);
    EXPECT_NE(second.GetCrlDistPoint()->DistPointName.FullName.rgAltEntry,
              copy.GetCrlDistPoint()->DistPointName.FullName.rgAltEntry);
}

TEST(CCertAuthorityInfoAccess, TwoDescriptionsInOrder)
{
    const CBlob caIssuers = Tlv(0x30, Hex("06 08 2b 06 01 05 05 07 30 02").Append(Tlv(0x86, Text("http://a/ca.crt"))));
    const CBlob ocsp = Tlv(0x30, Hex("06 08 2b 06 01 05 05 07 30 01").Append(Tlv(0x86, Text("http://a/ocsp"))));
    const CBlob der = Tlv(0x30, CBlob(caIssuers).Append(ocsp));
    CCertAuthorityInfoAccess access;
    access.Decode(der);
    ASSERT_EQ(access.size(), 2u);
    EXPECT_EQ(access.front().GetAccessMethod(), "1.3.6.1.5.5.7.48.2");
    EXPECT_EQ(access.front().GetAccessLocation().GetURL(), L"http://a/ca.crt");
    EXPECT_EQ(access.back().GetAccessMethod(), "1.3.6.1.5.5.7.48.1");
    EXPECT_EQ(access.back().GetAccessLocation().GetURL(), L"http://a/ocsp");

    // Re-encoded from the copies' views.
    CCertAuthorityInfoAccess copy(access);
    std::vector<CERT_ACCESS_DESCRIPTION> array;
    for (const CCertAccessDescription& d : copy) {
        array.push_back(*d.GetAccessDescription());
    }
    CERT_AUTHORITY_INFO_ACCESS info{static_cast<DWORD>(array.size()), array.data()};
    CBlob encoded;
    CObjCoDec::EncodeObject(X509_AUTHORITY_INFO_ACCESS, &info, encoded);
    EXPECT_EQ(encoded, der);

    CXMLNode parent("P", L"");
    access.WriteToXMLTree(parent);
    const CXMLNode* element = parent.GetChild(0);
    EXPECT_EQ(element->GetName(), "AuthorityInfoAccessSyntax");
    ASSERT_EQ(element->GetChildCount(), 2);
    EXPECT_EQ(element->GetChild(0)->GetName(), "AccessDescription");
    EXPECT_EQ(element->GetChild(0)->FindByPath("AccessMethod")->GetValue(), L"1.3.6.1.5.5.7.48.2");
    EXPECT_EQ(element->GetChild(1)->FindByPath("AccessLocation/UniformResourceIdentifier")->GetValue(),
              L"http://a/ocsp");

    CCertAccessDescription empty;
    EXPECT_EQ(OriginalCode([&] { empty.WriteToXMLTree(parent); }), 507);
}

} // namespace
