// CryptoPro::CDateTime: the time values of the time-stamp and OCSP client libraries, a broken-down
// UTC time with milliseconds, read by their callers through getSystemTime.
#pragma once

#include "platform/win/filetime.h"

#include <openssl/asn1.h>

namespace CryptoPro {

class CDateTime {
public:
    CDateTime() = default;
    explicit CDateTime(const SYSTEMTIME& time) : m_time(time) {}

    // An ASN.1 UTCTime or GeneralizedTime (fractions of a second kept to the millisecond).
    // Raises velmora::pkiclient::ClientError (ERROR_INVALID_DATA) for a time that does not read.
    static CDateTime FromAsn1(const ASN1_TIME* time);

    SYSTEMTIME getSystemTime() const { return m_time; }

private:
    SYSTEMTIME m_time;
};

} // namespace CryptoPro
