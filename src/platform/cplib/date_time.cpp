#include "platform/cplib/date_time.h"

#include "platform/cplib/client_error.h"

#include <cctype>
#include <ctime>

namespace CryptoPro {

CDateTime CDateTime::FromAsn1(const ASN1_TIME* time)
{
    struct tm parts = {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        velmora::pkiclient::Fail(ERROR_INVALID_DATA, "the time does not read");
    SYSTEMTIME st;
    st.wYear = static_cast<WORD>(parts.tm_year + 1900);
    st.wMonth = static_cast<WORD>(parts.tm_mon + 1);
    st.wDay = static_cast<WORD>(parts.tm_mday);
    st.wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    st.wHour = static_cast<WORD>(parts.tm_hour);
    st.wMinute = static_cast<WORD>(parts.tm_min);
    st.wSecond = static_cast<WORD>(parts.tm_sec);
    // GeneralizedTime may carry a fraction of a second ("YYYYMMDDHHMMSS.fffZ"): milliseconds,
    // further digits dropped.
    if (ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME) {
        const auto* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(time));
        const int length = ASN1_STRING_length(time);
        if (length > 15 && (text[14] == '.' || text[14] == ',')) {
            int value = 0;
            int digits = 0;
            for (int i = 15; i < length && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
                if (digits < 3) {
                    value = value * 10 + (text[i] - '0');
                    ++digits;
                }
            }
            for (; digits < 3; ++digits)
                value *= 10;
            st.wMilliseconds = static_cast<WORD>(value);
        }
    }
    return CDateTime(st);
}

} // namespace CryptoPro
