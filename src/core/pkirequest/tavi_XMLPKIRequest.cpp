#include "core/pkirequest/tavi_XMLPKIRequest.h"

#include "core/base/tavi_exception.h"
#include "core/profile/tavi_XmlStoreFile.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CertificateRequestInfo.h"
#include "core/profile/tavi_ProfileCertStores.h"
#include "core/utils/tavi_utils.h"

#include "core/base/tavi_StrFn.h"

#include <algorithm>

TAVI_SOURCE_FILE("src/pkirequest/TAVI_XMLPKIRequest")

namespace Tavi::TaviPKIRequest {

namespace {

// "<name>DER" with the bytes, then the readable form of the store's first certificate.
void WriteCertificate(CXMLNode& element, const char* name, const CBlob& store)
{
    if (store.empty())
        return;
    element.AddChild(CXMLNode(std::string(name) + "DER", store));
    const CBlob der = TaviProfile::FirstCertificateInStore(store);
    if (der.empty())
        return;
    Crypto::CCertificate certificate;
    certificate.CreateCertificateContext(der);
    certificate.SetTagName(name);
    certificate.WriteToXMLTree(element);
}

} // namespace

CXmlPKIRequest::~CXmlPKIRequest() = default;

SYSTEMTIME CXmlPKIRequest::ParseTime(const std::wstring& text)
{
    SYSTEMTIME time{};
    if (text.empty())
        return time;
    const bool digits = (text.size() == 14 || (text.size() == 15 && text[14] == L'Z')) &&
                        std::all_of(text.begin(), text.begin() + 14, [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    auto part = [&](size_t at, size_t count) {
        return static_cast<WORD>(std::stoi(text.substr(at, count)));
    };
    if (digits) {
        time.wYear = part(0, 4);
        time.wMonth = part(4, 2);
        time.wDay = part(6, 2);
        time.wHour = part(8, 2);
        time.wMinute = part(10, 2);
        time.wSecond = part(12, 2);
    }
    // A time that names no instant (month 13, 30 February, hour 24) is refused like a bad number.
    FILETIME check{};
    if (!digits || !SystemTimeToFileTime(&time, &check))
        TAVI_THROW(CStrFn, CErrorIdSpec(602, 0), L"Not a time \"yyyyMMddHHmmssZ\": " + text);
    return time;
}

void CXmlPKIRequest::ReadFromXML(const CXMLNode& element)
{
    if (element.GetName() != "PKIRequest")
        TAVI_THROW(CXmlPKIRequest, CErrorIdSpec(459, 0), L"The element is not PKIRequest");
    CTaviPKIRequest r(*this); // filled aside: a failure leaves this record as it was
    r.Clear();
    for (const CXMLNode* child : element.GetChildren()) {
        const std::string& name = child->GetName();
        try {
            if (name == "ID")
                r.ID = child->GetValue();
            else if (name == "RequestID")
                r.RequestID = child->GetValue();
            else if (name == "Comment")
                r.Comment = child->GetValue();
            else if (name == "CertHoldDuration")
                r.CertHoldDuration = child->GetValue();
            else if (name == "OperCertSerNum")
                r.OperCertSerNum = child->GetValue();
            else if (name == "OperCertSubject")
                r.OperCertSubject = child->GetValue();
            else if (name == "RequestType")
                r.RequestType = XmlNumber(*child);
            else if (name == "CAType")
                r.CAType = XmlNumber(*child);
            else if (name == "RevocationReason")
                r.RevocationReason = XmlNumber(*child);
            else if (name == "Status")
                r.Status = XmlNumber(*child);
            else if (name == "Request")
                r.Request = XmlBlob(*child);
            else if (name == "OperCertificateDER")
                r.OperCertificate = XmlBlob(*child);
            else if (name == "SignCertificateDER")
                r.SignCertificate = XmlBlob(*child);
            else if (name == "CertificateTemplateDER")
                r.CertificateTemplate = XmlBlob(*child);
            else if (name == "RequestGenTime")
                r.RequestGenTime = ParseTime(child->GetValue());
        } catch (const std::exception& e) {
            throw CExceptionImplEx<CXmlPKIRequest>(s_szTaviSourceFile, __LINE__, e, CErrorIdSpec(0, 0),
                                                   L"Element " + ToWide(name) + L" of the request \"" + r.ID + L"\"");
        }
    }
    static_cast<CTaviPKIRequest&>(*this) = r;
}

void CXmlPKIRequest::WriteToXMLTree(CXMLNode& parent) const
{
    CXMLNode element("PKIRequest", L"");
    element.AddChild(CXMLNode("ID", ID));
    element.AddChild(CXMLNode("RequestType", RequestType));
    element.AddChild(CXMLNode("CAType", CAType));
    element.AddChild(CXMLNode("RevocationReason", RevocationReason));
    auto text = [&](const char* name, const std::wstring& value) {
        if (!value.empty())
            element.AddChild(CXMLNode(name, value));
    };
    text("RequestID", RequestID);
    text("Comment", Comment);
    text("CertHoldDuration", CertHoldDuration);
    if (IsTimePresent(RequestGenTime))
        text("RequestGenTime", CUtils::FormatDateTime(RequestGenTime, 0, kTimePicture));
    text("OperCertSerNum", OperCertSerNum);
    text("OperCertSubject", OperCertSubject);
    element.AddChild(CXMLNode("Status", Status));
    WriteCertificate(element, "OperCertificate", OperCertificate);
    WriteCertificate(element, "SignCertificate", SignCertificate);
    WriteCertificate(element, "CertificateTemplate", CertificateTemplate);
    if (!CertificationRequest.empty())
        Crypto::CertificateRequestToXml(CertificationRequest, element);
    element.AddChild(CXMLNode("Request", Request));
    parent.AddChild(element);
}

} // namespace Tavi::TaviPKIRequest
