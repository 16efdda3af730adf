// The signer description a new signature is made from: its attributes in order, the room for the
// caller's attributes, and the copies it keeps in the buffer.
#include "core/cms/tavi_Signer.h"

#include "support/blob_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Tavi::CBlob;
using Tavi::CSmartBufferByte;
using Tavi::Crypto::CCryptAttribute;
using Tavi::Crypto::CSigner;

namespace {

std::vector<std::string> AuthOids(const CMSG_SIGNER_ENCODE_INFO& info)
{
    std::vector<std::string> oids;
    for (DWORD i = 0; i < info.cAuthAttr; ++i)
        oids.emplace_back(info.rgAuthAttr[i].pszObjId);
    return oids;
}

CCryptAttribute Attribute(const char* oid, const char* hexValue)
{
    CCryptAttribute attribute;
    attribute.SetObjId(oid);
    attribute.emplace_back(velmora::test::Hex(hexValue));
    return attribute;
}

TEST(SignerEncodeInfo, CarriesTheSignersAttributesInOrderAndTheCallersAfterThem)
{
    CSigner signer;
    signer.SetComment(L"A comment");
    signer.SetSignUsageDescription(L"Usage text");
    signer.SetIncludeSigningTime(true);
    signer.SetHashAlgorithm("2.16.840.1.101.3.4.2.1");
    const CBlob token = velmora::test::Hex("3003020101");
    signer.SetTimeStamp(CSigner::kTimeStampContent, &token);
    signer.GetSignedAttributes().push_back(Attribute("1.2.3.4", "0500"));
    signer.GetUnsignedAttributes().push_back(Attribute("1.2.3.5", "020101"));
    signer.GetUnsignedAttributes().push_back(Attribute("1.2.3.6", "020102"));

    CERT_INFO certInfo{};
    CSmartBufferByte buffer;
    const PCMSG_SIGNER_ENCODE_INFO info = signer.BuildSignerEncodeInfo(buffer, &certInfo, 7, AT_SIGNATURE);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->cbSize, sizeof(CMSG_SIGNER_ENCODE_INFO));
    EXPECT_EQ(info->pCertInfo, &certInfo);
    EXPECT_EQ(info->hCryptProv, 7u);
    EXPECT_EQ(info->dwKeySpec, static_cast<DWORD>(AT_SIGNATURE));
    EXPECT_STREQ(info->HashAlgorithm.pszObjId, "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(info->HashAlgorithm.Parameters.cbData, 0u);
    EXPECT_EQ(AuthOids(*info), (std::vector<std::string>{"1.3.6.1.4.1.311.2.1.120", "1.2.643.2.45.1.1.1",
                                                         "1.2.643.2.45.1.1.4", "1.2.840.113549.1.9.5",
                                                         "1.2.840.113549.1.9.16.2.20", "1.2.3.4"}));
    // The combined text attribute holds the comment and a blank for each empty text.
    const CRYPT_ATTRIBUTE& texts = info->rgAuthAttr[0];
    ASSERT_EQ(texts.cValue, 1u);
    EXPECT_EQ(CBlob(texts.rgValue[0].cbData, texts.rgValue[0].pbData),
              signer.BuildAuthenticatedAttributes().front().front().GetBlob());
    EXPECT_EQ(CBlob(info->rgAuthAttr[4].rgValue[0].cbData, info->rgAuthAttr[4].rgValue[0].pbData), token);
    ASSERT_EQ(info->cUnauthAttr, 2u);
    EXPECT_STREQ(info->rgUnauthAttr[1].pszObjId, "1.2.3.6");
    EXPECT_EQ(velmora::test::HexText(CBlob(info->rgUnauthAttr[1].rgValue[0].cbData, info->rgUnauthAttr[1].rgValue[0].pbData)),
              "020102");

    // Everything lives in the buffer: the signer may change or go.
    signer.SetHashAlgorithm("1.2.3");
    signer.GetSignedAttributes().clear();
    EXPECT_STREQ(info->HashAlgorithm.pszObjId, "2.16.840.1.101.3.4.2.1");
    EXPECT_STREQ(info->rgAuthAttr[5].pszObjId, "1.2.3.4");
}

TEST(SignerEncodeInfo, PlainSignerHasNoAttributesAndRoomForEight)
{
    CSigner signer;
    CSmartBufferByte buffer;
    const PCMSG_SIGNER_ENCODE_INFO info = signer.BuildSignerEncodeInfo(buffer, nullptr, 0, 0);
    EXPECT_EQ(info->cAuthAttr, 0u);
    EXPECT_NE(info->rgAuthAttr, nullptr);
    EXPECT_EQ(info->cUnauthAttr, 0u);
    EXPECT_STREQ(info->HashAlgorithm.pszObjId, "");

    // Ten caller attributes: 17 at most of the 18 entries are used, the last one stays zero.
    for (int i = 0; i < 10; ++i)
        signer.GetSignedAttributes().push_back(Attribute(("1.2.3." + std::to_string(i)).c_str(), "0500"));
    signer.SetComment(L"c");
    signer.SetResource(L"r");
    signer.SetSignUsage(L"u");
    signer.SetSignUsageDescription(L"d");
    signer.SetIncludeSigningTime(true);
    const CBlob token = velmora::test::Hex("3000");
    signer.SetTimeStamp(CSigner::kTimeStampContent, &token);
    const PCMSG_SIGNER_ENCODE_INFO full = signer.BuildSignerEncodeInfo(buffer, nullptr, 0, 0);
    EXPECT_EQ(full->cAuthAttr, 17u);
    EXPECT_EQ(full->rgAuthAttr[17].pszObjId, nullptr);
}

} // namespace
