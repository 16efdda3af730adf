// ctest-labels: unit
#include "pkcs11/Attribute.h"
#include "pkcs11/Errors.h"
#include "support/blob_helpers.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using QuorPKCS11::CAttribute;
using QuorPKCS11::CAttributes;
using velmora::test::HexText;
using velmora::test::OriginalCode;

namespace {

constexpr int kIncorrectSize = 1462;

TEST(Attribute, ULongTypesTakeTheNativeSize)
{
    CAttributes list;
    list.addBool(CKA_CLASS, 3).addBool(CKA_KEY_TYPE, 1).addBool(CKA_KEY_GEN_MECHANISM, 2).addBool(CKA_TOKEN, 1);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].getValue().size(), sizeof(CK_ULONG));
    EXPECT_EQ(list[0].getULong(), 3u);
    EXPECT_EQ(HexText(list[0].getValue()), "0300000000000000");
    EXPECT_EQ(list[1].getULong(), 1u);
    EXPECT_EQ(list[2].getValue().size(), sizeof(CK_ULONG));
    EXPECT_EQ(HexText(list[3].getValue()), "01");
}

struct SizeCase {
    CK_ATTRIBUTE_TYPE type;
    size_t given;
    bool rule;
    int error;     // 0 when accepted
    size_t stored; // size kept when accepted
};

class AttributeSizeRule : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AttributeSizeRule, AppliesOrRefuses)
{
    const SizeCase& c = GetParam();
    std::vector<unsigned char> bytes(c.given, 0x5A);
    if (c.error) {
        EXPECT_EQ(OriginalCode([&] { CAttribute(c.type, bytes.data(), c.given, c.rule); }), c.error);
        return;
    }
    CAttribute a(c.type, bytes.data(), c.given, c.rule);
    EXPECT_EQ(a.getValue().size(), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Types, AttributeSizeRule,
                         ::testing::Values(SizeCase{CKA_CLASS, 16, true, kIncorrectSize, 0},
                                           SizeCase{CKA_CLASS, 16, false, 0, 16},
                                           SizeCase{CKA_CLASS, 4, true, 0, sizeof(CK_ULONG)},
                                           SizeCase{CKA_TOKEN, 4, true, kIncorrectSize, 0},
                                           SizeCase{CKA_SIGN, 0, true, 0, 1},
                                           SizeCase{CKA_ID, 20, true, 0, 20},
                                           SizeCase{CKA_LABEL, 0, true, 0, 0}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             return "type" + std::to_string(info.param.type) + "_len" + std::to_string(info.param.given) +
                                    (info.param.rule ? "_rule" : "_raw");
                         });

TEST(Attribute, SizeRuleLeavesTheOldValueOnError)
{
    CAttribute a(CKA_CLASS, CK_BBOOL(1), true);
    unsigned char big[16] = {};
    EXPECT_EQ(OriginalCode([&] { a.setValue(big, sizeof big, true); }), kIncorrectSize);
    EXPECT_EQ(a.getULong(), 1u);

    CK_ATTRIBUTE items[] = {{CKA_LABEL, big, 3}, {CKA_TOKEN, big, 4}};
    EXPECT_EQ(OriginalCode([&] { CAttributes(items, 2); }), kIncorrectSize);
}

TEST(Attribute, UnlistedTypesAreKeptAndReported)
{
    velmora::test::LogCapture log;
    unsigned char four[4] = {1, 2, 3, 4};
    CAttribute bits(CKA_MODULUS_BITS, four, 4, true);
    EXPECT_EQ(bits.getValue().size(), 4u);
    EXPECT_TRUE(log.Contains("Please update CAttribute::setValue() for type CKA_MODULUS_BITS (0x00000121)"));

    log.Clear();
    CAttribute vendor(0x80000001, four, 2, true);
    EXPECT_EQ(vendor.getValue().size(), 2u);
    EXPECT_TRUE(log.Contains("Unprocessed CKA code 0x80000001"));
    EXPECT_TRUE(log.Contains("for type <description for CKA is absent> (0x80000001)"));
}

TEST(Attribute, WideTextIsUtf8)
{
    CAttribute label(CKA_LABEL, std::wstring(L"Ключ"));
    EXPECT_EQ(label.getValue().size(), 8u);
    std::wstring back;
    label.getString(back);
    EXPECT_EQ(back, L"Ключ");
}

TEST(Attribute, TemplateLayout)
{
    CAttributes list;
    list.add(CKA_VALUE).addString(CKA_LABEL, "a").addString(CKA_LABEL, "bc");
    Tavi::CBlob buffer;
    CK_ATTRIBUTE* t = list.buildTemplate(buffer);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(buffer.size(), 3 * sizeof(CK_ATTRIBUTE));
    EXPECT_EQ(t[0].type, CKA_VALUE);
    EXPECT_EQ(t[0].pValue, nullptr);
    EXPECT_EQ(t[0].ulValueLen, 0u);
    EXPECT_EQ(t[2].type, CKA_LABEL);
    EXPECT_EQ(t[2].ulValueLen, 2u);
    EXPECT_EQ(std::string(static_cast<char*>(t[2].pValue), 2), "bc");
    EXPECT_EQ(CAttributes().buildTemplate(buffer), nullptr);
}

TEST(Attribute, TypeNames)
{
    EXPECT_STREQ(CAttribute::getTypeName(0x102, false), L"CKA_ID");
    EXPECT_STREQ(CAttribute::getTypeName(0x40000212, false), L"CKA_UNWRAP_TEMPLATE");
    velmora::test::LogCapture log;
    EXPECT_EQ(CAttribute::getTypeName(0x600, true), nullptr);
    EXPECT_TRUE(log.Contains("Unprocessed CKA code 0x00000600"));
}

} // namespace
