#include "core/crypto/tavi_OpenSSLUtils.h"

#include "core/base/tavi_OpenSSLErrors.h"
#include "core/base/tavi_exception.h"

#include <openssl/err.h>
#include <openssl/objects.h>

TAVI_SOURCE_FILE("src/crypto/tavi_OpenSSLTypes")

namespace Tavi::Crypto {

namespace {
constexpr int kHelperFailed = 32000;
}

ASN1_UTCTIME* COpenSSLUtils::MakeUTCTime(std::int64_t seconds)
{
    // RFC 5280: UTCTime through 2049, GeneralizedTime from 2050 on (UTCTime cannot hold those years).
    ASN1_UTCTIME* time = ASN1_TIME_set(nullptr, static_cast<time_t>(seconds));
    if (time == nullptr)
        TAVI_THROW(COpenSSLUtils, CErrorIdSpec(GetOpenSSLErrorText(), 4));
    return time;
}

std::string COpenSSLUtils::ObjectToText(const ASN1_OBJECT* object)
{
    if (object == nullptr)
        TAVI_THROW(COpenSSLUtils, CErrorIdSpec(kHelperFailed, 0));
    char buffer[128];
    const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    // A longer identifier would be cut at the buffer: refuse it rather than give a wrong OID.
    if (length <= 0 || length >= static_cast<int>(sizeof buffer))
        TAVI_THROW(COpenSSLUtils, CErrorIdSpec(kHelperFailed, 0));
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string COpenSSLUtils::NidToText(int nid)
{
    const ASN1_OBJECT* object = OBJ_nid2obj(nid);
    if (object == nullptr) {
        ERR_clear_error();
        TAVI_THROW(COpenSSLUtils, CErrorIdSpec(kHelperFailed, 0));
    }
    return ObjectToText(object);
}

} // namespace Tavi::Crypto
