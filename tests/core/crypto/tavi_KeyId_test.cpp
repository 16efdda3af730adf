// ctest-labels: unit
#include "core/crypto/tavi_KeyId.h"
#include "core/crypto/tavi_ObjCoDec.h"
#include "core/base/tavi_exception.h"

#include "support/blob_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmora::test::Hex;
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

const CXMLNode* Child(const CXMLNode& node, const char* name) { return node.FindByPath(name); }

TEST(CCertSubjectKeyId, EncodesAsOctetString)
{
    CBlob hash;
    for (unsigned char i = 0; i < 20; ++i) {
        hash.push_back(i);
    }
    CCertSubjectKeyId ski(CCryptBlob{hash});
    const CBlob der = ski.Encode();
    EXPECT_EQ(der, Tlv(0x04, hash));
    const CCertExtension ext = ski.ToExtension();
    EXPECT_EQ(ext.GetObjId(), "2.5.29.14");
    EXPECT_FALSE(ext.GetCritical());
    CCertSubjectKeyId decoded;
    decoded.Decode(der);
    EXPECT_EQ(decoded.GetKeyId().GetBlob(), hash);

    CXMLNode parent("P", L"");
    CCertSubjectKeyId(CCryptBlob(Hex("01 02"))).WriteToXMLTree(parent);
    EXPECT_EQ(parent.GetChild(0)->GetName(), "SubjectKeyIdentifier");
    EXPECT_EQ(parent.GetChild(0)->GetValue(), L"01 02");
}

TEST(CCertAuthorityKeyId2, KeyIdentifierOnly)
{
    const CBlob der = Hex("30 06 80 04 01 02 03 04");
    CCertAuthorityKeyId2 aki;
    aki.Decode(der);
    EXPECT_EQ(aki.GetKeyId().GetBlob(), Hex("01 02 03 04"));
    EXPECT_TRUE(aki.GetAuthorityCertIssuer().empty());
    EXPECT_TRUE(aki.GetAuthorityCertSerialNumber().IsEmpty());
    EXPECT_EQ(aki.Encode(), der);

    CXMLNode parent("P", L"");
    aki.WriteToXMLTree(parent);
    const CXMLNode* element = parent.GetChild(0);
    EXPECT_EQ(element->GetName(), "AuthorityKeyIdentifier");
    ASSERT_EQ(element->GetChildCount(), 1);
    EXPECT_EQ(element->GetChild(0)->GetName(), "KeyIdentifier");

    CCertAuthorityKeyId2 copy(aki);
    EXPECT_EQ(copy.Encode(), der);
}

TEST(CCertAuthorityKeyId2, IssuerAndSerialRoundTrip)
{
    // keyIdentifier 0a 0b, authorityCertIssuer { directoryName CN=CA }, serial 03 02 01 (DER order).
    const CBlob name = Hex("30 0d 31 0b 30 09 06 03 55 04 03 0c 02 43 41");
    const CBlob issuer = Tlv(0xA1, Tlv(0xA4, name));
    CBlob content = Hex("80 02 0a 0b");
    content.Append(issuer).Append(Hex("82 03 03 02 01"));
    const CBlob der = Tlv(0x30, content);

    auto* aki = new CCertAuthorityKeyId2;
    aki->Decode(der);
    EXPECT_EQ(aki->GetAuthorityCertSerialNumber().GetBlob(), Hex("01 02 03"));
    ASSERT_EQ(aki->GetAuthorityCertIssuer().size(), 1u);
    EXPECT_EQ(aki->Encode(), der);

    CXMLNode parent("P", L"");
    aki->WriteToXMLTree(parent);
    const CXMLNode* element = parent.GetChild(0);
    ASSERT_EQ(element->GetChildCount(), 3);
    EXPECT_EQ(Child(*element, "AuthorityCertSerialNumber")->GetValue(), L"030201");
    EXPECT_NE(element->FindByPath("AuthorityCertIssuer/GeneralNames/DirectoryName"), nullptr);

    // A copy made from the view outlives its source.
    CCertAuthorityKeyId2 copy(*aki);
    delete aki;
    EXPECT_EQ(copy.Encode(), der);
}

TEST(CCertAuthorityKeyId2, SetPartsKeepsMembersAndViewInStep)
{
    CCertAuthorityKeyId2 aki;
    aki.SetKeyId(CCryptBlob(Hex("aa bb")));
    aki.SetAuthorityCertSerialNumber(CCryptBlob(Hex("01")));
    aki.SetParts(nullptr, nullptr, nullptr);
    EXPECT_TRUE(aki.GetKeyId().IsEmpty());
    EXPECT_EQ(aki.GetAuthorityKeyId2Info()->KeyId.cbData, 0u);
    EXPECT_TRUE(aki.GetAuthorityCertSerialNumber().IsEmpty());
    EXPECT_EQ(aki.Encode(), Hex("30 00"));

    const CCryptBlob keyId(Hex("01 02"));
    const CCryptBlob serial(Hex("05"));
    CCertAltNameInfo names;
    names.push_back(CCertAltNameEntry(L"ca.example", CERT_ALT_NAME_DNS_NAME));
    aki.SetParts(&keyId, &names, &serial);
    // The serial number set through the base's setter reaches the view that Encode uses.
    aki.SetCertSerialNumber(CCryptBlob(Hex("07 06 05 04 03 02 01")));
    CCertAuthorityKeyId2 decoded;
    decoded.Decode(aki.Encode());
    EXPECT_EQ(decoded.GetAuthorityCertSerialNumber().GetBlob(), Hex("07 06 05 04 03 02 01"));
    EXPECT_EQ(decoded.GetKeyId().GetBlob(), Hex("01 02"));
    EXPECT_EQ(decoded.GetAuthorityCertIssuer().front().GetDNSName(), L"ca.example");
}

TEST(CCertAuthorityKeyId2, Set2CopiesTheStructure)
{
    BYTE key[] = {1, 2, 3};
    BYTE serial[] = {9};
    CERT_AUTHORITY_KEY_ID2_INFO info{};
    info.KeyId = {3, key};
    info.AuthorityCertSerialNumber = {1, serial};
    CBlob expected;
    CObjCoDec::EncodeObject(X509_AUTHORITY_KEY_ID2, &info, expected);
    CCertAuthorityKeyId2 aki(&info);
    key[0] = 0xFF; // the structure given changes (or goes away): the object keeps its copy
    serial[0] = 0xFF;
    EXPECT_EQ(aki.Encode(), expected);
}

TEST(CCertAuthorityKeyId1, WithoutIssuerDecodesAndCopies)
{
    const CBlob der = Hex("30 09 80 02 0a 0b 82 03 03 02 01");
    CCertAuthorityKeyId1 aki;
    aki.Decode(der);
    EXPECT_TRUE(aki.GetCertIssuer().empty());
    EXPECT_EQ(aki.GetAuthorityKeyIdInfo()->CertIssuer.cbData, 0u);
    CCertAuthorityKeyId1 copy(aki);
    CBlob encoded;
    CObjCoDec::EncodeObject(X509_AUTHORITY_KEY_ID, copy.GetAuthorityKeyIdInfo(), encoded);
    EXPECT_EQ(encoded, der);

    CXMLNode parent("P", L"");
    copy.WriteToXMLTree(parent);
    EXPECT_EQ(Child(*parent.GetChild(0), "CertSerialNumber")->GetValue(), L"030201");
    EXPECT_EQ(Child(*parent.GetChild(0), "CertIssuer"), nullptr);

    CCertAuthorityKeyId1 empty;
    CCertAuthorityKeyId1 emptyCopy(empty);
    EXPECT_TRUE(emptyCopy.GetKeyId().IsEmpty());

    // An explicitly set empty issuer is present as the empty name.
    emptyCopy.SetCertIssuer(CCertName());
    ASSERT_EQ(emptyCopy.GetAuthorityKeyIdInfo()->CertIssuer.cbData, 2u);
    EXPECT_EQ(CBlob(emptyCopy.GetAuthorityKeyIdInfo()->CertIssuer.pbData, 2), Hex("30 00"));

    EXPECT_ANY_THROW(aki.Decode(Hex("04 00")));
}

} // namespace
