// ctest-labels: unit
#include "core/crypto/tavi_Asn1.h"
#include "core/base/tavi_exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Tavi::CAsnUtils;
using Tavi::CBlob;

// The error ids of a core exception, newest record first.
std::vector<int> Codes(const Tavi::CException& e)
{
    std::vector<int> out;
    for (const auto& info : e.GetInfos()) {
        out.push_back(std::stoi(info.m_strCode));
    }
    return out;
}

template <class F>
std::vector<int> CodesOf(F&& f)
{
    try {
        f();
    } catch (const Tavi::CException& e) {
        return Codes(e);
    }
    ADD_FAILURE() << "no exception";
    return {};
}

CBlob B(std::initializer_list<unsigned char> bytes)
{
    const std::vector<unsigned char> v(bytes);
    return CBlob(v.data(), v.size());
}

TEST(CAsnUtils, EncodeHeaderLengthTable)
{
    const struct {
        std::uint64_t length;
        int count;
    } cases[] = {{0, 2}, {127, 2}, {128, 3}, {255, 3}, {256, 4}, {65535, 4}, {65536, 5}, {16777215, 5},
                 {16777216, 6}, {4294967294ull, 6}};
    for (const auto& c : cases) {
        unsigned char buffer[6] = {};
        EXPECT_EQ(c.count, CAsnUtils::EncodeHeader(buffer, 0x30, c.length)) << c.length;
        EXPECT_EQ(0x30, buffer[0]);
        std::uint64_t length = 0;
        EXPECT_EQ(0x30, CAsnUtils::ParseHeader(buffer, static_cast<std::size_t>(c.count), nullptr, &length, nullptr));
        EXPECT_EQ(c.length, length);
    }
    unsigned char buffer[6];
    EXPECT_EQ(2, CAsnUtils::EncodeHeader(buffer, 0x30, CAsnUtils::kIndefiniteLength));
    EXPECT_EQ(0x80, buffer[1]);
    EXPECT_EQ(2, CAsnUtils::EncodeHeader(buffer, 0, 0));
    EXPECT_EQ(0, buffer[0] | buffer[1]);
    EXPECT_EQ(std::vector<int>{444}, CodesOf([&] { CAsnUtils::EncodeHeader(buffer, 0x30, 4294967295ull); }));
}

TEST(CAsnUtils, WrapAndUnwrap)
{
    EXPECT_EQ(B({0x30, 0x03, 1, 2, 3}), CAsnUtils::WrapTag(0x30, B({1, 2, 3})));
    EXPECT_EQ(B({0x30, 0x80, 1, 2, 3, 0, 0}), CAsnUtils::WrapTag(0x30, B({1, 2, 3}), true, true));
    EXPECT_EQ(B({0x30, 0x80, 1, 2, 3}), CAsnUtils::WrapTag(0x30, B({1, 2, 3}), true, false));
    EXPECT_EQ(B({0xAA, 0xBB, 0xCC}), CAsnUtils::UnwrapTag(B({0x04, 0x02, 0xAA, 0xBB, 0xCC})));
    EXPECT_EQ((std::vector<int>{528, 527}), CodesOf([] { CAsnUtils::UnwrapTag(B({0x04})); }));
    EXPECT_EQ((std::vector<int>{528, 528}), CodesOf([] { CAsnUtils::UnwrapTag(B({0x04, 0x84, 0x00})); }));
}

TEST(CAsnUtils, ParseHeader)
{
    const CBlob e = B({0x30, 0x82, 0x01, 0x00});
    const unsigned char* content = nullptr;
    std::uint64_t length = 0, total = 0;
    EXPECT_EQ(0x30, CAsnUtils::ParseHeader(e.GetData(), e.GetSize(), &content, &length, &total));
    EXPECT_EQ(e.GetData() + 4, content);
    EXPECT_EQ(256u, length);
    EXPECT_EQ(260u, total);
    const CBlob indefinite = B({0x30, 0x80});
    EXPECT_EQ(0x30, CAsnUtils::ParseHeader(indefinite.GetData(), 2, nullptr, &length, nullptr));
    EXPECT_EQ(CAsnUtils::kIndefiniteLength, length);
    const CBlob nine = B({0x30, 0x89, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ((std::vector<int>{528, 527}), CodesOf([&] { CAsnUtils::ParseHeader(nine.GetData(), nine.GetSize(), nullptr, nullptr, nullptr); }));
    const CBlob shortLength = B({0x30, 0x84, 0x00});
    EXPECT_EQ((std::vector<int>{528, 527}), CodesOf([&] { CAsnUtils::ParseHeader(shortLength.GetData(), 3, nullptr, nullptr, nullptr); }));
    EXPECT_EQ((std::vector<int>{528, 527}), CodesOf([&] { CAsnUtils::ParseHeader(nine.GetData(), 1, nullptr, nullptr, nullptr); }));
    EXPECT_EQ((std::vector<int>{528, 87}), CodesOf([] { CAsnUtils::ParseHeader(nullptr, 4, nullptr, nullptr, nullptr); }));
}

TEST(CAsnUtils, Oids)
{
    EXPECT_EQ(B({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D}), CAsnUtils::EncodeOid("1.2.840.113549", false));
    EXPECT_EQ(B({0x06, 0x06, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D}), CAsnUtils::EncodeOid("1.2.840.113549", true));
    EXPECT_EQ(B({0x55, 0x1D, 0x20}), CAsnUtils::EncodeOid("2.5.29.32", false));
    EXPECT_EQ(B({0x88, 0x37}), CAsnUtils::EncodeOid("2.999", false));
    EXPECT_TRUE(CAsnUtils::EncodeOid("", false).empty());
    EXPECT_TRUE(CAsnUtils::EncodeOid("1", false).empty());
    for (const char* bad : {"1.2.-3", "1.x.3", "1.2.", "1..2"}) {
        EXPECT_EQ(std::vector<int>{32000}, CodesOf([&] { CAsnUtils::EncodeOid(bad, false); })) << bad;
    }

    std::string oid;
    EXPECT_EQ(3u, CAsnUtils::DecodeOid(oid, B({0x2A, 0x86, 0x48}), false));
    EXPECT_EQ("1.2.840", oid);
    EXPECT_EQ(2u, CAsnUtils::DecodeOid(oid, B({0x88, 0x37}), false));
    EXPECT_EQ("2.999", oid);
    EXPECT_EQ(8u, CAsnUtils::DecodeOid(oid, CAsnUtils::EncodeOid("1.2.840.113549", true), true));
    EXPECT_EQ("1.2.840.113549", oid);
    EXPECT_EQ(std::vector<int>{527}, CodesOf([&] { CAsnUtils::DecodeOid(oid, B({0x2A, 0x86}), false); }));
    oid = "kept";
    EXPECT_EQ(std::vector<int>{528}, CodesOf([&] { CAsnUtils::DecodeOid(oid, B({0x04, 0x01, 0x2A}), true); }));
    EXPECT_EQ("kept", oid);
    EXPECT_EQ(std::vector<int>{527}, CodesOf([&] { CAsnUtils::DecodeOid(oid, B({0x06, 0x00}), true); }));
    // A declared length beyond the bytes given.
    EXPECT_EQ(std::vector<int>{527}, CodesOf([&] { CAsnUtils::DecodeOid(oid, B({0x06, 0x05, 0x2A}), true); }));
}

} // namespace
