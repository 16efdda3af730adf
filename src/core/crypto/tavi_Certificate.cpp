#include "core/crypto/tavi_Certificate.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

TAVI_SOURCE_FILE("src/crypto/tavi_Certificate")

namespace Tavi::Crypto {

namespace {
constexpr int kCreateContextFailed = 418;
} // namespace

CCertificate::CCertificate(const CCertificate& other) : m_pContext(CertDuplicateCertificateContext(other.m_pContext)) {}

CCertificate& CCertificate::operator=(const CCertificate& other)
{
    Assign(other);
    return *this;
}

CCertificate::~CCertificate()
{
    Clear();
}

void CCertificate::Clear()
{
    if (m_pContext) {
        CertFreeCertificateContext(m_pContext);
        m_pContext = nullptr;
    }
}

void CCertificate::Assign(const CCertificate& other)
{
    if (this == &other || m_pContext == other.m_pContext)
        return;
    PCCERT_CONTEXT duplicate = CertDuplicateCertificateContext(other.m_pContext);
    Clear();
    m_pContext = duplicate;
}

void CCertificate::CreateCertificateContext(const CBlob& der, DWORD encodingType)
{
    TAVI_TRACE(L"CCertificate::CreateCertificateContext()");
    TAVI_TRY
    {
        Clear();
        if (der.GetSize() > 0xFFFFFFFFu)
            TAVI_THROW(CCertificate, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2),
                       L"CertCreateCertificateContext() failed");
        m_pContext = CertCreateCertificateContext(encodingType, der.GetData(), static_cast<DWORD>(der.GetSize()));
        if (!m_pContext) {
            const DWORD code = GetLastError();
            TAVI_THROW(CCertificate, CErrorIdSpec(static_cast<int>(code), 2), L"CertCreateCertificateContext() failed");
        }
    }
    TAVI_CATCH_WRAP(CCertificate, kCreateContextFailed, std::wstring())
}

PCCERT_CONTEXT CCertificate::GetCertContext(bool check) const
{
    if (check && !m_pContext)
        TAVI_THROW(CCertificate, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
    return m_pContext;
}

std::string CCertificate::GetSignatureAlgorithmOid() const
{
    const PCCERT_CONTEXT context = GetCertContext(true);
    const char* oid = context->pCertInfo->SignatureAlgorithm.pszObjId;
    return oid ? std::string(oid) : std::string();
}

} // namespace Tavi::Crypto
