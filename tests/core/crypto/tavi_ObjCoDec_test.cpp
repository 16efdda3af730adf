// ctest-labels: unit
#include "core/crypto/tavi_ObjCoDec.h"
#include "core/base/tavi_exception.h"
#include "platform/capi/oids.h"
#include "platform/capi/wincrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Tavi::CBlob;
using Tavi::Crypto::CObjCoDec;

std::vector<int> Codes(const Tavi::CException& e)
{
    std::vector<int> out;
    for (const auto& info : e.GetInfos()) {
        out.push_back(std::stoi(info.m_strCode));
    }
    return out;
}

TEST(CObjCoDec, EncodesAndDecodesIntoBlobs)
{
    BYTE usage[] = {0x03, 0x02, 0x05, 0xA0};
    CERT_EXTENSION ext{const_cast<char*>(szOID_KEY_USAGE), TRUE, {4, usage}};
    CERT_EXTENSIONS exts{1, &ext};
    CBlob der;
    CObjCoDec::EncodeObject(capi::X509_EXTENSIONS, &exts, der);
    EXPECT_EQ(der.GetSize(), CObjCoDec::CalcEncodeObjectLen(capi::X509_EXTENSIONS, &exts));
    EXPECT_EQ("30 10 30 0e 06 03 55 1d 0f 01 01 ff 04 04 03 02 \n05 a0", der.ToHex());

    // Decoding replaces what the blob held; the structure and all it points to lie inside it.
    CBlob decoded(1000);
    CObjCoDec::DecodeObject(capi::X509_EXTENSIONS, der, decoded);
    ASSERT_LT(decoded.GetSize(), 1000u);
    const auto* info = reinterpret_cast<const CERT_EXTENSIONS*>(decoded.GetData());
    ASSERT_EQ(1u, info->cExtension);
    const auto* lo = decoded.GetData();
    const auto* hi = lo + decoded.GetSize();
    auto inside = [&](const void* p, std::size_t n) {
        const auto* q = static_cast<const unsigned char*>(p);
        return q >= lo && q + n <= hi;
    };
    EXPECT_TRUE(inside(info->rgExtension, sizeof(CERT_EXTENSION)));
    EXPECT_TRUE(inside(info->rgExtension[0].pszObjId, std::strlen(info->rgExtension[0].pszObjId) + 1));
    EXPECT_TRUE(inside(info->rgExtension[0].Value.pbData, info->rgExtension[0].Value.cbData));
    EXPECT_STREQ("2.5.29.15", info->rgExtension[0].pszObjId);
    EXPECT_TRUE(info->rgExtension[0].fCritical);

    CBlob again;
    CObjCoDec::EncodeObject(CObjCoDec::kDefaultEncoding, capi::X509_EXTENSIONS, decoded.GetData(), 0, again);
    EXPECT_EQ(der, again);
}

TEST(CObjCoDec, FailuresCarryTheWindowsError)
{
    CBlob decoded;
    try {
        CObjCoDec::DecodeObject(capi::X509_EXTENSIONS, CBlob(), decoded);
        FAIL() << "no exception";
    } catch (const Tavi::CException& e) {
        EXPECT_EQ((std::vector<int>{198, static_cast<int>(CRYPT_E_ASN1_EOD)}), Codes(e));
    }
    try {
        CObjCoDec::DecodeObject(CObjCoDec::kDefaultEncoding, "1.2.3.4", CBlob(2, "\x30\x00"), 0, decoded);
        FAIL() << "no exception";
    } catch (const Tavi::CException& e) {
        EXPECT_EQ((std::vector<int>{198, 2}), Codes(e));
    }
    char bad[] = "not an oid";
    LPSTR oid = bad;
    CBlob der;
    try {
        CObjCoDec::EncodeObject(X509_OBJECT_IDENTIFIER, &oid, der);
        FAIL() << "no exception";
    } catch (const Tavi::CException& e) {
        EXPECT_EQ((std::vector<int>{197, static_cast<int>(CRYPT_E_ASN1_ERROR)}), Codes(e));
        EXPECT_TRUE(der.empty()); // a failed size query leaves the blob untouched
    }
}

} // namespace
