// ctest-labels: unit peer
#include "core/cms/tavi_Signer.h"

#include "support/blob_helpers.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using Tavi::CBlob;
using Tavi::Crypto::CCryptAttribute;
using Tavi::Crypto::CCryptAttributes;
using Tavi::Crypto::CSigner;
using velmora::test::OriginalCode;
using velmora::test::RunCommand;

namespace {

FILETIME FromUnix(std::int64_t seconds)
{
    const auto ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

std::vector<std::string> Oids(const CCryptAttributes& attributes)
{
    std::vector<std::string> oids;
    for (const auto& attribute : attributes)
        oids.push_back(attribute.GetObjId());
    return oids;
}

const CBlob& ValueOf(const CCryptAttributes& attributes, const std::string& oid)
{
    for (const auto& attribute : attributes) {
        if (attribute.GetObjId() == oid)
            return attribute.front().GetBlob();
    }
    throw std::runtime_error("no attribute " + oid);
}

CSigner ReadBack(CCryptAttributes attributes)
{
    attributes.BuildView();
    CSigner signer;
    signer.ReadSignedAttributes(*attributes.GetCryptAttributes());
    return signer;
}

CCryptAttribute Attribute(const std::string& oid, std::vector<CBlob> values)
{
    CCryptAttribute attribute;
    attribute.SetObjId(oid);
    for (auto& value : values)
        attribute.emplace_back(value);
    return attribute;
}

CBlob Bytes(std::initializer_list<unsigned char> bytes) { return CBlob(std::data(bytes), bytes.size()); }

} // namespace

struct TextCase {
    std::wstring comment, resource, usage, description;
    std::vector<std::string> oids;
    // What a reader gets back: the combined attribute keeps " " for the empty texts.
    std::wstring readComment, readResource, readUsage;
};

TEST(Signer, TextAttributesRoundTrip)
{
    const std::string all = "1.3.6.1.4.1.311.2.1.120";
    const TextCase cases[] = {
        {L"", L"", L"", L"", {}, L"", L"", L""},
        {L"", L"", L"", L"why", {"1.2.643.2.45.1.1.4"}, L"", L"", L""},
        {L"Comment", L"", L"", L"", {all, "1.2.643.2.45.1.1.1"}, L"Comment", L" ", L" "},
        {L"", L"file:a.txt", L"1.2.3", L"", {all, "1.2.643.2.45.1.1.2", "1.2.643.2.45.1.1.3"}, L" ",
         L"file:a.txt", L"1.2.3"},
        {L"Кириллица ü", L"r", L"u", L"d",
         {all, "1.2.643.2.45.1.1.1", "1.2.643.2.45.1.1.2", "1.2.643.2.45.1.1.3", "1.2.643.2.45.1.1.4"},
         L"Кириллица ü", L"r", L"u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.oids.size(), '*'));
        CSigner signer;
        signer.SetComment(c.comment);
        signer.SetResource(c.resource);
        signer.SetSignUsage(c.usage);
        signer.SetSignUsageDescription(c.description);
        const CCryptAttributes built = signer.BuildAuthenticatedAttributes();
        EXPECT_EQ(Oids(built), c.oids);
        const CSigner read = ReadBack(built);
        EXPECT_EQ(read.GetComment(), c.readComment);
        EXPECT_EQ(read.GetResource(), c.readResource);
        EXPECT_EQ(read.GetSignUsage(), c.readUsage);
        EXPECT_EQ(read.GetSignUsageDescription(), c.description);
    }

    // The combined attribute alone: element by element, missing ones cleared.
    CSigner only;
    only.SetComment(L"Comment");
    CCryptAttributes combined;
    combined.push_back(only.BuildAuthenticatedAttributes().front());
    CSigner read = ReadBack(combined);
    EXPECT_EQ(read.GetComment(), L"Comment");
    EXPECT_EQ(read.GetResource(), L" ");
    // An individual text before the combined one decides alone.
    CSigner individual;
    individual.SetResource(L"res");
    CCryptAttributes reversed = individual.BuildAuthenticatedAttributes();
    reversed.reverse();
    read = ReadBack(reversed);
    EXPECT_EQ(read.GetResource(), L"res");
    EXPECT_EQ(read.GetComment(), L"");
}

TEST(Signer, SigningTimeUsesUtcTimeThrough2049)
{
    struct {
        std::int64_t seconds;
        unsigned char tag;
    } const cases[] = {
        {0, 0x17}, {2524607999LL, 0x17} /* 2049-12-31 23:59:59 */, {2524608000LL, 0x18} /* 2050-01-01 */,
        {4102444800LL, 0x18} /* 2100-01-01 */,
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        CSigner signer;
        signer.SetIncludeSigningTime(true);
        signer.SetSigningTime(FromUnix(c.seconds));
        const CCryptAttributes built = signer.BuildAuthenticatedAttributes();
        ASSERT_EQ(Oids(built), std::vector<std::string>{"1.2.840.113549.1.9.5"});
        EXPECT_EQ(ValueOf(built, "1.2.840.113549.1.9.5").at(0), c.tag);
        const CSigner read = ReadBack(built);
        EXPECT_FALSE(read.GetIncludeSigningTime());
        EXPECT_EQ(read.GetSigningTime()->dwLowDateTime, FromUnix(c.seconds).dwLowDateTime);
        EXPECT_EQ(read.GetSigningTime()->dwHighDateTime, FromUnix(c.seconds).dwHighDateTime);
    }
}

TEST(Signer, CallerAttributesAndTimeStampsFollowTheOwnOnes)
{
    CSigner signer;
    const CBlob token = Bytes({0x30, 0x03, 0x02, 0x01, 0x05});
    signer.SetTimeStamp(CSigner::kTimeStampContent, &token);
    signer.GetSignedAttributes().push_back(Attribute("1.2.3.4", {Bytes({0x05, 0x00}), Bytes({0x02, 0x01, 0x01})}));
    signer.SetSignUsageDescription(L"d");
    const CCryptAttributes built = signer.BuildAuthenticatedAttributes();
    EXPECT_EQ(Oids(built), (std::vector<std::string>{"1.2.643.2.45.1.1.4", "1.2.840.113549.1.9.16.2.20", "1.2.3.4"}));
    EXPECT_EQ(built.back().size(), 2u);

    const CSigner read = ReadBack(built);
    ASSERT_NE(read.GetTimeStamp(CSigner::kTimeStampContent), nullptr);
    EXPECT_EQ(*read.GetTimeStamp(CSigner::kTimeStampContent), token);
    EXPECT_EQ(read.GetSignedAttributes().size(), 3u);

    // Reset keeps the attribute lists that were read; a null token removes, a missing type gives null.
    CSigner again = read;
    again.Reset();
    EXPECT_EQ(again.GetSignedAttributes().size(), 3u);
    EXPECT_EQ(again.GetTimeStamp(CSigner::kTimeStampContent), nullptr);
    again.SetTimeStamp(CSigner::kTimeStampSignature, nullptr);
    EXPECT_EQ(again.GetTimeStamp(CSigner::kTimeStampSignature), nullptr);
}

TEST(Signer, UnsignedAttributesGiveCountersignaturesAndTimeStamps)
{
    const CBlob a = Bytes({0x30, 0x01, 0x01}), b = Bytes({0x30, 0x01, 0x02}), stamp = Bytes({0x30, 0x00});
    CCryptAttributes attributes;
    attributes.push_back(Attribute("1.2.840.113549.1.9.6", {a, b}));
    attributes.push_back(Attribute("1.2.840.113549.1.9.16.2.14", {stamp}));
    attributes.push_back(Attribute("1.2.840.113549.1.9.16.2.24", {stamp}));
    attributes.push_back(Attribute("1.2.840.113549.1.9.16.2.25", {}));
    attributes.BuildView();
    CSigner signer;
    std::list<CBlob> countersignatures;
    signer.ReadUnsignedAttributes(*attributes.GetCryptAttributes(), countersignatures);
    EXPECT_EQ(countersignatures, (std::list<CBlob>{a, b}));
    ASSERT_NE(signer.GetTimeStamp(CSigner::kTimeStampSignature), nullptr);
    EXPECT_EQ(*signer.GetTimeStamp(CSigner::kTimeStampSignature), stamp);
    EXPECT_EQ(signer.GetTimeStamp(CSigner::kTimeStampEsc), nullptr);
    EXPECT_EQ(signer.GetSignatureType(), CSigner::kSignatureTypeXLongType1);
    EXPECT_EQ(signer.GetUnsignedAttributes().size(), 4u);
}

TEST(Signer, BadInputIsRefused)
{
    CSigner signer;
    EXPECT_EQ(OriginalCode([&] { signer.GetCounterSigner(0); }), 444);

    // A signing time that does not decode raises the decoder's error; what came before stays.
    CCryptAttributes attributes;
    attributes.push_back(Attribute("1.2.643.2.45.1.1.1", {CSigner::EncodeBmpString(L"kept")}));
    attributes.push_back(Attribute("1.2.840.113549.1.9.5", {Bytes({0x04, 0x01, 0x00})}));
    attributes.BuildView();
    const int code = OriginalCode([&] { signer.ReadSignedAttributes(*attributes.GetCryptAttributes()); });
    EXPECT_NE(code, -100);
    EXPECT_NE(code, 0);
    EXPECT_EQ(signer.GetComment(), L"kept");

    // A text that does not decode raises; a combined attribute that does not decode is skipped.
    CCryptAttributes badText;
    badText.push_back(Attribute("1.2.643.2.45.1.1.2", {Bytes({0x1E, 0x05, 0x00})}));
    badText.BuildView();
    EXPECT_NE(OriginalCode([&] { CSigner().ReadSignedAttributes(*badText.GetCryptAttributes()); }), -100);
    CCryptAttributes badCombined;
    badCombined.push_back(Attribute("1.3.6.1.4.1.311.2.1.120", {Bytes({0x30, 0x07, 0x1E})}));
    badCombined.BuildView();
    CSigner skipped;
    skipped.SetComment(L"c");
    EXPECT_NO_THROW(skipped.ReadSignedAttributes(*badCombined.GetCryptAttributes()));
    EXPECT_EQ(skipped.GetComment(), L"c");
}

// openssl's own encoding of the values decodes, and ours reads as BMPString and time to openssl.
TEST(Signer, PeerOpensslAgreesOnTheValues)
{
    if (!velmora::test::HaveProgram("openssl"))
        GTEST_SKIP() << "openssl is missing";
    velmora::test::TempDir dir;
    const auto conf = dir / "texts.cnf";
    std::ofstream(conf) << "asn1=SEQUENCE:texts\n[texts]\nc=BMPSTRING:Hello\nr=BMPSTRING:file:x\nu=BMPSTRING:1.2.3\n";
    const auto der = dir / "texts.der";
    auto gen = RunCommand({"openssl", "asn1parse", "-genconf", conf.string(), "-noout", "-out", der.string()});
    ASSERT_EQ(gen.exitCode, 0) << gen.err;
    std::ifstream in(der, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto timeDer = dir / "time.der";
    gen = RunCommand({"openssl", "asn1parse", "-genstr", "GENTIME:20500101000000Z", "-noout", "-out",
                      timeDer.string()});
    ASSERT_EQ(gen.exitCode, 0) << gen.err;
    std::ifstream tin(timeDer, std::ios::binary);
    const std::string timeBytes((std::istreambuf_iterator<char>(tin)), std::istreambuf_iterator<char>());

    CCryptAttributes attributes;
    attributes.push_back(Attribute("1.3.6.1.4.1.311.2.1.120", {CBlob(bytes.data(), bytes.size())}));
    attributes.push_back(Attribute("1.2.840.113549.1.9.5", {CBlob(timeBytes.data(), timeBytes.size())}));
    const CSigner read = ReadBack(attributes);
    EXPECT_EQ(read.GetComment(), L"Hello");
    EXPECT_EQ(read.GetResource(), L"file:x");
    EXPECT_EQ(read.GetSignUsage(), L"1.2.3");
    EXPECT_EQ(read.GetSigningTime()->dwHighDateTime, FromUnix(2524608000LL).dwHighDateTime);
    EXPECT_EQ(read.GetSigningTime()->dwLowDateTime, FromUnix(2524608000LL).dwLowDateTime);

    // Our attribute set, DER-encoded attribute by attribute, as openssl parses it.
    CSigner signer;
    signer.SetComment(L"Hi");
    signer.SetIncludeSigningTime(true);
    signer.SetSigningTime(FromUnix(2524607999LL));
    CCryptAttributes built = signer.BuildAuthenticatedAttributes();
    built.BuildView();
    std::string parsed;
    for (const auto& attribute : built) {
        const CBlob encoded = attribute.Encode();
        const auto path = dir / "attr.der";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(encoded.data()),
                                                    static_cast<std::streamsize>(encoded.size()));
        const auto result = RunCommand({"openssl", "asn1parse", "-inform", "DER", "-in", path.string()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        parsed += result.out;
    }
    EXPECT_NE(parsed.find(":1.3.6.1.4.1.311.2.1.120"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find(":signingTime"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("UTCTIME           :491231235959Z"), std::string::npos) << parsed;
    size_t bmp = 0;
    for (size_t at = parsed.find("BMPSTRING"); at != std::string::npos; at = parsed.find("BMPSTRING", at + 1))
        ++bmp;
    EXPECT_EQ(bmp, 4u) << parsed; // three in the combined attribute, one for the comment
}
