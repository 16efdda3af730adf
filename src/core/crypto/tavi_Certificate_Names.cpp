// CCertificate: serial number, names, validity and signature algorithm as text, the subject's
// personal identifiers and names, and the qualified-certificate test.
#include "core/crypto/tavi_Certificate.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/utils/tavi_utils.h"

#include <array>

TAVI_SOURCE_FILE("src/crypto/tavi_Certificate")

namespace Tavi::Crypto {

namespace {
constexpr int kNamesWrap = 131;
constexpr DWORD kNameForm = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;

// GOST R 34.10-2001 and 34.10-2012 (256 and 512 bits) signatures.
constexpr std::array<const char*, 3> kQualifiedSignatureOids = {"1.2.643.2.2.3", "1.2.643.7.1.1.3.2",
                                                                "1.2.643.7.1.1.3.3"};
constexpr std::array<const char*, 6> kQualifiedExtensions = {"2.5.29.35",       "2.5.29.15",       "2.5.29.32",
                                                             "1.2.643.100.111", "1.2.643.100.112", "2.5.29.31"};

std::wstring OrderedName(const std::wstring& text)
{
    return NormalizeNameString(text);
}
} // namespace

std::wstring CCertificate::getSerialNumber() const
{
    TAVI_TRACE(L"getSerialNumber");
    TAVI_TRY
    {
        return IntegerBlobToHexString(&GetCertContext(true)->pCertInfo->SerialNumber, L"%02X");
    }
    TAVI_CATCH_WRAP(CCertificate, kNamesWrap, std::wstring())
}

std::wstring CCertificate::getSubjectName(bool ordered) const
{
    TAVI_TRACE(L"getSubjectName");
    TAVI_TRY
    {
        const std::wstring text = CCertUtil::NameToString(&GetCertContext(true)->pCertInfo->Subject, kNameForm);
        return ordered ? OrderedName(text) : text;
    }
    TAVI_CATCH_WRAP(CCertificate, kNamesWrap, std::wstring())
}

std::wstring CCertificate::getIssuerName(bool ordered) const
{
    TAVI_TRACE(L"getIssuerName");
    TAVI_TRY
    {
        const std::wstring text = CCertUtil::NameToString(&GetCertContext(true)->pCertInfo->Issuer, kNameForm);
        return ordered ? OrderedName(text) : text;
    }
    TAVI_CATCH_WRAP(CCertificate, kNamesWrap, std::wstring())
}

std::wstring CCertificate::GetSubjectNameNormalized() const
{
    return CUtils::NormalizeDN(getSubjectName(false), false);
}

std::wstring CCertificate::GetIssuerNameNormalized() const
{
    return CUtils::NormalizeDN(getIssuerName(false), false);
}

std::wstring CCertificate::GetSubjectShortName() const
{
    return CUtils::GetLeadingRDNValue(getSubjectName(false), false);
}

std::wstring CCertificate::GetIssuerShortName() const
{
    return CUtils::GetLeadingRDNValue(getIssuerName(false), false);
}

std::wstring CCertificate::GetNotBefore(int conversion, const wchar_t* picture) const
{
    return CUtils::FormatFileTime(GetCertContext(true)->pCertInfo->NotBefore, conversion, picture ? picture : L"");
}

std::wstring CCertificate::GetNotAfter(int conversion, const wchar_t* picture) const
{
    return CUtils::FormatFileTime(GetCertContext(true)->pCertInfo->NotAfter, conversion, picture ? picture : L"");
}

std::string CCertificate::GetSignatureAlgorithmOid() const
{
    const char* oid = GetCertContext(true)->pCertInfo->SignatureAlgorithm.pszObjId;
    return oid ? std::string(oid) : std::string();
}

std::wstring CCertificate::SubjectAttribute(const wchar_t* oid, const wchar_t* tracer) const
{
    TAVI_TRACE(tracer);
    TAVI_TRY
    {
        const std::wstring text = CCertUtil::NameToString(&GetCertContext(true)->pCertInfo->Subject, CERT_OID_NAME_STR);
        return GetNamePartValue(text, oid, true, L"");
    }
    TAVI_CATCH_WRAP(CCertificate, kNamesWrap, std::wstring())
}

std::wstring CCertificate::getINN() const
{
    return SubjectAttribute(L"1.2.643.3.131.1.1", L"getINN");
}

std::wstring CCertificate::getOGRN() const
{
    std::wstring value = SubjectAttribute(L"1.2.643.100.1", L"getOGRN");
    return value.empty() ? SubjectAttribute(L"1.2.643.100.5", L"getOGRN") : value;
}

std::wstring CCertificate::getSNILS() const
{
    return SubjectAttribute(L"1.2.643.100.3", L"getSNILS");
}

std::wstring CCertificate::getSURNAME() const
{
    return SubjectAttribute(L"2.5.4.4", L"getSURNAME");
}

std::wstring CCertificate::getGIVENNAME() const
{
    return SubjectAttribute(L"2.5.4.42", L"getGIVENNAME");
}

bool CCertificate::IsQualifiedCertificate() const
{
    const CERT_INFO* info = GetCertContext(true)->pCertInfo;
    if (info->dwVersion < 2 || getSerialNumber().empty())
        return false;
    const std::string signature = GetSignatureAlgorithmOid();
    bool gost = false;
    for (const char* oid : kQualifiedSignatureOids)
        gost = gost || signature == oid;
    if (!gost || getSubjectName(true).empty())
        return false;
    if (getSNILS().empty() && (getINN().empty() || getOGRN().empty()))
        return false;
    if (GetNotBefore(-1, L"dd.MM.yyyy").empty() || GetNotAfter(-1, L"dd.MM.yyyy").empty())
        return false;
    if (getIssuerName(true).empty() || CSubjectPublicKeyInfo(&info->SubjectPublicKeyInfo).IsEmpty())
        return false;
    for (const char* oid : kQualifiedExtensions) {
        if (FindExtension(oid) == nullptr)
            return false;
    }
    return true;
}

} // namespace Tavi::Crypto
