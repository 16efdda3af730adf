// CXmlPKIRequest: a certificate request record (CTaviPKIRequest) in its XML form, the element
// "PKIRequest" of the XML request store and of an exported request:
//
//   ID, RequestType, CAType, RevocationReason (always; decimal "%d"), RequestID, Comment,
//   CertHoldDuration (when not empty), RequestGenTime ("yyyyMMddHHmmssZ", UTC as held, when the
//   time is present), OperCertSerNum, OperCertSubject (when not empty), Status (always), then for
//   each of OperCertificate, SignCertificate, CertificateTemplate that is not empty its bytes as
//   "<name>DER" (hexadecimal) followed by the readable form of the store's first certificate under
//   "<name>", the readable "CertificationRequest" when that field is set, and "Request" (always).
//
// The readable forms are for people and are never read back. Reading checks the element's name
// (459), starts from the cleared record (ID empty) and applies known children in document order
// (a later duplicate wins, others are ignored). Numbers are unsigned 32-bit decimals stored as
// their bits ("-1" reads as -1, "" as 0; trailing characters or a value beyond 32 bits raise
// 602 of CStrFn); blobs are hexadecimal (13 of CBlob otherwise). "RequestGenTime" must be 14
// digits, optionally followed by "Z", naming a real UTC time (an empty text is no time); anything
// else (month 13, February 30, letters) raises 602. The record changes only when the whole
// element was read.
//
// Exceptions: CExceptionImplEx<CXmlPKIRequest> (source "TAVI_XMLPKIRequest").
#pragma once

#include "core/pkirequest/tavi_PKIRequest.h"
#include "core/xml/tavi_XMLSerialization.h"

#include <string>

namespace Tavi::TaviPKIRequest {

class CXmlPKIRequest : public CTaviPKIRequest, public CXMLSerialization {
public:
    // A new record (fresh ID).
    CXmlPKIRequest() = default;
    explicit CXmlPKIRequest(const CTaviPKIRequest& request) : CTaviPKIRequest(request) {}
    CXmlPKIRequest(const CXmlPKIRequest&) = default;
    CXmlPKIRequest& operator=(const CXmlPKIRequest&) = default;
    ~CXmlPKIRequest() override;

    void ReadFromXML(const CXMLNode& element) override;
    void WriteToXMLTree(CXMLNode& parent) const override;

    static constexpr const wchar_t* kTimePicture = L"yyyyMMddHHmmssZ";

    // "yyyyMMddHHmmssZ" -> the time; empty text -> an absent (zero) time; anything else raises 602.
    static SYSTEMTIME ParseTime(const std::wstring& text);
};

} // namespace Tavi::TaviPKIRequest
