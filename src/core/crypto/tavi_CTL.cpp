#include "core/crypto/tavi_CTL.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/capi/context_element.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

TAVI_SOURCE_FILE("src/crypto/tavi_CTL")

namespace Tavi::Crypto {

namespace {
constexpr int kEmptyCtl = 599;

[[noreturn]] void RaiseLastError(const wchar_t* extra = L"")
{
    TAVI_THROW(CCtl, CErrorIdSpec(static_cast<int>(GetLastError()), 2), extra);
}

PCCTL_CONTEXT Duplicate(PCCTL_CONTEXT context)
{
    PCCTL_CONTEXT duplicate = CertDuplicateCTLContext(context);
    if (duplicate == nullptr)
        RaiseLastError(L"CertDuplicateCTLContext() failed");
    return duplicate;
}
} // namespace

CCtl::CCtl(PCCTL_CONTEXT context, bool duplicate)
    : m_pCtlContext(context == nullptr || !duplicate ? context : Duplicate(context))
{
}

CCtl::CCtl(const CCtl& other)
{
    Assign(other);
}

CCtl& CCtl::operator=(const CCtl& other)
{
    return Assign(other);
}

CCtl::~CCtl()
{
    Release();
}

CCtl& CCtl::Assign(const CCtl& other)
{
    if (this == &other)
        return *this;
    Release();
    if (!other.IsEmpty())
        m_pCtlContext = Duplicate(other.m_pCtlContext);
    return *this;
}

void CCtl::Release()
{
    if (m_pCtlContext != nullptr)
        FreeCTLContext(false);
    m_pCtlContext = nullptr;
}

BOOL CCtl::FreeCTLContext(bool throwOnError)
{
    TAVI_TRACE(L"FreeCTLContext");
    if (m_pCtlContext == nullptr)
        return TRUE;
    if (!CertFreeCTLContext(m_pCtlContext)) {
        if (throwOnError)
            RaiseLastError(L"CertFreeCTLContext() failed");
    }
    m_pCtlContext = nullptr;
    return TRUE;
}

PCCTL_CONTEXT CCtl::GetCTLContext(bool check) const
{
    if (check && m_pCtlContext == nullptr)
        TAVI_THROW(CCtl, CErrorIdSpec(kEmptyCtl, 0));
    return m_pCtlContext;
}

void CCtl::CreateCTLContext(const CBlob& encoded, DWORD encodingType)
{
    TAVI_TRACE(L"CreateCTLContext");
    FreeCTLContext(false);
    if (encoded.GetSize() > 0xFFFFFFFFu)
        TAVI_THROW(CCtl, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2), L"CertCreateCTLContext() failed");
    m_pCtlContext = CertCreateCTLContext(encodingType, encoded.GetData(), static_cast<DWORD>(encoded.GetSize()));
    if (m_pCtlContext == nullptr)
        RaiseLastError(L"CertCreateCTLContext() failed");
}

PCCTL_CONTEXT CCtl::DuplicateCTLContext() const
{
    TAVI_TRACE(L"DuplicateCTLContext");
    return Duplicate(GetCTLContext(true));
}

BOOL CCtl::DeleteCTLFromStore(bool throwOnError)
{
    TAVI_TRACE(L"DeleteCTLFromStore");
    if (GetCTLContext(throwOnError) == nullptr)
        return FALSE;
    if (CertDeleteCTLFromStore(DuplicateCTLContext()))
        return TRUE;
    if (throwOnError)
        RaiseLastError();
    return FALSE;
}

} // namespace Tavi::Crypto
