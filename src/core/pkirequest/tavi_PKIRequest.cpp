#include "core/pkirequest/tavi_PKIRequest.h"

#include "core/profile/tavi_TspProfile.h"

namespace Tavi::TaviPKIRequest {

CTaviPKIRequest::CTaviPKIRequest()
{
    ID = TaviProfile::NewRecordId();
}

CTaviPKIRequest::~CTaviPKIRequest() = default;

void CTaviPKIRequest::Clear()
{
    Request.Clear();
    ID.clear();
    RequestID.clear();
    OperCertificate.Clear();
    SignCertificate.Clear();
    CertificateTemplate.Clear();
    RequestType = -1;
    CAType = -1;
    RevocationReason = -1;
    Comment.clear();
    CertHoldDuration.clear();
    OperCertSerNum.clear();
    OperCertSubject.clear();
    RequestGenTime = SYSTEMTIME{};
    Status = -1;
    CertificationRequest.Clear();
}

bool IsTimePresent(const SYSTEMTIME& time)
{
    FILETIME ft{};
    return SystemTimeToFileTime(&time, &ft) && (ft.dwLowDateTime != 0 || ft.dwHighDateTime != 0);
}

} // namespace Tavi::TaviPKIRequest
