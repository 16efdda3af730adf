// CCertificate: the XML form, field by field in the shape of the X.509 structure.
#include "core/crypto/tavi_Certificate.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_ObjCoDec.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/crypto/tavi_certname.h"
#include "platform/capi/signed_content.h"

TAVI_SOURCE_FILE("src/crypto/tavi_Certificate")

namespace Tavi::Crypto {

namespace {
constexpr int kXmlWrap = 505;
constexpr wchar_t kUtcPicture[] = L"yyMMddHHmmssZ";
} // namespace

void CCertificate::WriteToXMLTree(CXMLNode& parent) const
{
    TAVI_TRACE(L"WriteToXMLTree");
    TAVI_TRY
    {
        const PCCERT_CONTEXT context = GetCertContext(true);
        const CERT_INFO* info = context->pCertInfo;
        CXMLNode cert(GetTagName().empty() ? std::string("Certificate") : GetTagName(), L"");

        CXMLNode tbs("TBSCertificate", L"");
        tbs.AddChild(CXMLNode("Version", static_cast<int>(info->dwVersion + 1)));
        tbs.AddChild(CXMLNode("SerialNumber", getSerialNumber()));
        CAlgId(&info->SignatureAlgorithm).WriteToXMLTree(tbs);
        tbs.GetLastChild()->SetName("SignatureAlgorithm");
        CXMLNode issuer("Issuer", L"");
        CCertName(&info->Issuer).WriteToXMLTree(issuer);
        tbs.AddChild(issuer);
        CXMLNode validity("Validity", L"");
        CXMLNode notBefore("NotBefore", L"");
        notBefore.AddChild(CXMLNode("UTCTime", GetNotBefore(0, kUtcPicture)));
        CXMLNode notAfter("NotAfter", L"");
        notAfter.AddChild(CXMLNode("UTCTime", GetNotAfter(0, kUtcPicture)));
        validity.AddChild(notBefore);
        validity.AddChild(notAfter);
        tbs.AddChild(validity);
        CXMLNode subject("Subject", L"");
        CCertName(&info->Subject).WriteToXMLTree(subject);
        tbs.AddChild(subject);
        CSubjectPublicKeyInfo(&info->SubjectPublicKeyInfo).WriteToXMLTree(tbs);
        if (info->IssuerUniqueId.cbData != 0) {
            CBitBlob(&info->IssuerUniqueId).WriteToXMLTree(tbs);
            tbs.GetLastChild()->SetName("IssuerUniqueID");
        }
        if (info->SubjectUniqueId.cbData != 0) {
            CBitBlob(&info->SubjectUniqueId).WriteToXMLTree(tbs);
            tbs.GetLastChild()->SetName("SubjectUniqueID");
        }
        CCertExtensions(info->cExtension, info->rgExtension).WriteToXMLTree(tbs);
        cert.AddChild(tbs);
        cert.AddChild(CXMLNodeEmptyLine());

        CBlob decoded;
        CObjCoDec::DecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_CERT, GetEncoded(), 0, decoded);
        const auto* signedContent = reinterpret_cast<const CERT_SIGNED_CONTENT_INFO*>(decoded.GetData());
        CAlgId(&signedContent->SignatureAlgorithm).WriteToXMLTree(cert);
        cert.GetLastChild()->SetName("SignatureAlgorithm");
        CXMLNode signature("SignatureValue", L"");
        CBitBlob(&signedContent->Signature).WriteToXMLTree(signature);
        cert.AddChild(signature);
        parent.AddChild(cert);
    }
    TAVI_CATCH_WRAP(CCertificate, kXmlWrap, std::wstring())
}

} // namespace Tavi::Crypto
