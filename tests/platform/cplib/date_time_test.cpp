// ctest-labels: unit
// Times of the time-stamp and OCSP libraries: UTCTime and GeneralizedTime with and without
// fractions of a second, and text that is no time.
#include "platform/cplib/date_time.h"

#include "platform/cplib/client_error.h"
#include "platform/win/winerror.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <string>

namespace {

using CryptoPro::CDateTime;

SYSTEMTIME Read(int type, const std::string& text)
{
    ASN1_TIME* time = ASN1_STRING_type_new(type);
    ASN1_STRING_set(time, text.data(), static_cast<int>(text.size()));
    struct Free {
        ASN1_TIME* t;
        ~Free() { ASN1_TIME_free(t); }
    } guard{time};
    return CDateTime::FromAsn1(time).getSystemTime();
}

TEST(CDateTimeTest, ReadsBothTimeTypesAndMilliseconds)
{
    struct Case {
        int type;
        const char* text;
        WORD year, month, day, hour, minute, second, millis;
    };
    for (const Case& c : {Case{V_ASN1_UTCTIME, "240102030405Z", 2024, 1, 2, 3, 4, 5, 0},
                          Case{V_ASN1_GENERALIZEDTIME, "20240229235959Z", 2024, 2, 29, 23, 59, 59, 0},
                          Case{V_ASN1_GENERALIZEDTIME, "20240102030405.123Z", 2024, 1, 2, 3, 4, 5, 123},
                          Case{V_ASN1_GENERALIZEDTIME, "20240102030405.5Z", 2024, 1, 2, 3, 4, 5, 500},
                          Case{V_ASN1_GENERALIZEDTIME, "20240102030405.98765Z", 2024, 1, 2, 3, 4, 5, 987}}) {
        SCOPED_TRACE(c.text);
        const SYSTEMTIME st = Read(c.type, c.text);
        EXPECT_EQ(st.wYear, c.year);
        EXPECT_EQ(st.wMonth, c.month);
        EXPECT_EQ(st.wDay, c.day);
        EXPECT_EQ(st.wHour, c.hour);
        EXPECT_EQ(st.wMinute, c.minute);
        EXPECT_EQ(st.wSecond, c.second);
        EXPECT_EQ(st.wMilliseconds, c.millis);
    }
}

TEST(CDateTimeTest, TextThatIsNoTimeRaises)
{
    try {
        Read(V_ASN1_GENERALIZEDTIME, "not a time");
        FAIL() << "no failure";
    } catch (const velmora::pkiclient::ClientError& e) {
        EXPECT_EQ(e.code(), static_cast<DWORD>(ERROR_INVALID_DATA));
    }
    EXPECT_THROW(CDateTime::FromAsn1(nullptr), velmora::pkiclient::ClientError);
}

} // namespace
