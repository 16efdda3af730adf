// CTaviPKIRequest: one certificate request of the suite's PKI request objects: the encoded
// request as it goes to the certification authority, the certificates taking part in it (each a
// serialized certificate store, the SST bytes), the kind of request and authority, the revocation
// reason, the authority's identifier, two free texts, the time of generation (UTC by convention,
// never converted) and the processing status. A value type: copies keep the ID, so a copy stands
// for the same request. Codes are stored as given, never checked.
//
// The fields are public and carry the names under which the stores keep them, so that a registry
// and an XML store can both be written over the same record.
#pragma once

#include "core/base/tavi_blob.h"
#include "platform/win/filetime.h"

#include <string>

namespace Tavi::TaviPKIRequest {

enum REQUEST_TYPE : int {
    REQUEST_TYPE_REVOCATION = 1,
    REQUEST_TYPE_SUSPENDING = 2,
    REQUEST_TYPE_RESUMING = 4,
    REQUEST_TYPE_UPDATE_CERT = 8,
    REQUEST_TYPE_UPDATE_KEY = 16,
    REQUEST_TYPE_CERT_PKCS10 = 32,
    REQUEST_TYPE_SELF_SIGNED_CERT = 64,
    REQUEST_TYPE_INFO = 0x40000000,
    REQUEST_TYPE_ALL = 0x4000007F,
};

enum CA_TYPE : int { CA_TYPE_CMS = 1, CA_TYPE_CRYPTO_PRO = 2, CA_TYPE_WEB_SERVICE = 4 };

enum REVOCATION_REASON : int {
    REVOCATION_REASON_UNSPECIFIED = 0,
    REVOCATION_REASON_KEY_COMPROMISE = 1,
    REVOCATION_REASON_CA_COMPROMISE = 2,
    REVOCATION_REASON_CHANGE_OF_AFFILIATION = 3,
    REVOCATION_REASON_SUPERSEDED = 4,
    REVOCATION_REASON_CEASE_OF_OPERATION = 5,
    REVOCATION_REASON_CERTIFICATE_HOLD = 6,
    REVOCATION_REASON_CERTIFICATE_UNHOLD = -1,
};

enum REQUEST_STATUS : int { REQUEST_CREATED = 1, REQUEST_PENDING = 2, REQUEST_DENIED = 4, REQUEST_PROCESSED = 8 };

class CTaviPKIRequest {
public:
    // Every field cleared, then a fresh ID (empty when no GUID can be made).
    CTaviPKIRequest();
    CTaviPKIRequest(const CTaviPKIRequest&) = default;
    CTaviPKIRequest& operator=(const CTaviPKIRequest&) = default;
    virtual ~CTaviPKIRequest();

    // Every field to its cleared value, the ID included (empty).
    void Clear();

    CBlob Request;
    std::wstring ID;
    std::wstring RequestID;
    CBlob OperCertificate;
    CBlob SignCertificate;
    CBlob CertificateTemplate;
    int RequestType = -1;
    int CAType = -1;
    int RevocationReason = -1;
    std::wstring Comment;
    std::wstring CertHoldDuration;
    std::wstring OperCertSerNum;
    std::wstring OperCertSubject;
    SYSTEMTIME RequestGenTime{};
    int Status = -1;
    // The DER of a signed PKCS#10 request, for the readable XML form only; never kept by a store.
    CBlob CertificationRequest;
};

// True when the time converts to a non-zero FILETIME; absent times are not stored.
bool IsTimePresent(const SYSTEMTIME& time);

} // namespace Tavi::TaviPKIRequest
