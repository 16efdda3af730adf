// COpenSSLUtils: static helpers of the OpenSSL layer: an ASN.1 UTCTime from a time value and the
// dotted text of an object identifier (as an OpenSSL object or NID). Failures are
// CExceptionImplEx<COpenSSLUtils>: 32000 (kind 0) for a null object, an empty text or an unknown
// NID; the OpenSSL error queue's text (kind 4) for a failed OpenSSL call.
#pragma once

#include <openssl/asn1.h>

#include <cstdint>
#include <string>

namespace Tavi::Crypto {

class COpenSSLUtils {
public:
    COpenSSLUtils() = delete;

    // A new ASN1 time owned by the caller (ASN1_TIME_free): UTCTime up to 2049, GeneralizedTime
    // from 2050 on.
    static ASN1_UTCTIME* MakeUTCTime(std::int64_t seconds);
    // The dotted OID (numeric form, up to 127 characters).
    static std::string ObjectToText(const ASN1_OBJECT* object);
    static std::string NidToText(int nid);
};

} // namespace Tavi::Crypto
