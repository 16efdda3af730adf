#include "core/crypto/tavi_Certificate.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_PKIKeyUsage.h"
#include "core/utils/tavi_utils.h"
#include "platform/capi/cert_compare.h"
#include "platform/capi/context_element.h"
#include "platform/capi/signed_content.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

TAVI_SOURCE_FILE("src/crypto/tavi_Certificate")

namespace Tavi::Crypto {

namespace {
constexpr int kEmpty = 131;
constexpr int kVerifyFailed = 133;
constexpr int kCreateContextFailed = 418;
constexpr int kDeleteFailed = 288;
constexpr int kVerifyWrap = 28;
constexpr int kDuplicateWrap = 283;
constexpr int kSignatureClass = 0x2000; // ALG_CLASS_SIGNATURE

[[noreturn]] void RaiseLastError(const wchar_t* extra = L"")
{
    TAVI_THROW(CCertificate, CErrorIdSpec(static_cast<int>(GetLastError()), 2), extra);
}
} // namespace

CCertificate::CCertificate() = default;

CCertificate::CCertificate(PCCERT_CONTEXT context, BOOL duplicate)
{
    if (duplicate) {
        SetCertContext(context);
        return;
    }
    m_pCertContext = context;
    GetCertContext(true);
}

CCertificate::CCertificate(const CCertificate& other) : CXMLSerialization()
{
    Assign(other);
}

CCertificate& CCertificate::operator=(const CCertificate& other)
{
    Assign(other);
    return *this;
}

CCertificate::~CCertificate()
{
    FreeCertificateContext(false);
}

PCCERT_CONTEXT DuplicateCertificateContext(PCCERT_CONTEXT context)
{
    TAVI_TRACE(L"DuplicateCertificateContext");
    TAVI_TRY
    {
        if (context == nullptr)
            TAVI_THROW(CCertificate, CErrorIdSpec(kEmpty, 0));
        PCCERT_CONTEXT duplicate = CertDuplicateCertificateContext(context);
        if (duplicate == nullptr)
            RaiseLastError();
        return duplicate;
    }
    TAVI_CATCH_WRAP(CCertificate, kDuplicateWrap, std::wstring())
}

CCertificate& CCertificate::SetCertContext(PCCERT_CONTEXT context)
{
    PCCERT_CONTEXT duplicate = context != nullptr ? DuplicateCertificateContext(context) : nullptr;
    FreeCertificateContext(false);
    m_pCertContext = duplicate;
    m_engine = RCIPtr<CEngine>();
    return *this;
}

CCertificate& CCertificate::Assign(const CCertificate& other)
{
    if (this == &other)
        return *this;
    SetCertContext(other.m_pCertContext);
    m_engine = other.m_engine;
    m_ldapEntryName = other.m_ldapEntryName;
    return *this;
}

PCCERT_CONTEXT CCertificate::GetCertContext(bool check) const
{
    if (check && m_pCertContext == nullptr)
        TAVI_THROW(CCertificate, CErrorIdSpec(kEmpty, 0));
    return m_pCertContext;
}

void CCertificate::GetEncoded(CBlob& out) const
{
    const PCCERT_CONTEXT context = GetCertContext(true);
    out.Assign(context->pbCertEncoded, context->cbCertEncoded);
}

void CCertificate::GetEncoded(CBlob& out)
{
    static_cast<const CCertificate&>(*this).GetEncoded(out);
}

CBlob CCertificate::GetEncoded() const
{
    CBlob out;
    GetEncoded(out);
    return out;
}

PCCERT_CONTEXT CCertificate::Attach(PCCERT_CONTEXT context, const RCIPtr<CEngine>& engine)
{
    PCCERT_CONTEXT previous = m_pCertContext;
    m_pCertContext = context;
    m_engine = engine;
    return previous;
}

PCCERT_CONTEXT CCertificate::Detach()
{
    PCCERT_CONTEXT previous = m_pCertContext;
    m_pCertContext = nullptr;
    return previous;
}

PCCERT_CONTEXT CCertificate::DuplicateOwnContext() const
{
    return DuplicateCertificateContext(GetCertContext(true));
}

void CCertificate::CreateEngine(const RCIPtr<CEngine>& engine, const CProvInfos* providers, const wchar_t* pkcs11Folder)
{
    if (!engine.IsNull()) {
        m_engine = engine;
        return;
    }
    const std::string oid = GetSignatureAlgorithmOid();
    const ALG_ID algId = CUtils::OIDToAlgId(oid.c_str());
    m_engine = CEngine::CreatePreferredEngine(algId, kSignatureClass, providers, pkcs11Folder, 0);
}

void CCertificate::CreateCertificateContext(const CBlob& der, DWORD encodingType)
{
    if (der.GetSize() > 0xFFFFFFFFu) {
        TAVI_TRY
        {
            FreeCertificateContext(false);
            TAVI_THROW(CCertificate, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2),
                       L"CertCreateCertificateContext() failed");
        }
        TAVI_CATCH_WRAP(CCertificate, kCreateContextFailed, std::wstring())
    }
    CreateCertificateContext(der.GetData(), static_cast<DWORD>(der.GetSize()), encodingType);
}

void CCertificate::CreateCertificateContext(const BYTE* der, DWORD size, DWORD encodingType)
{
    TAVI_TRACE(L"CreateCertificateContext");
    TAVI_TRY
    {
        FreeCertificateContext(false);
        m_pCertContext = nullptr;
        m_pCertContext = CertCreateCertificateContext(encodingType, der, size);
        if (m_pCertContext == nullptr)
            RaiseLastError(L"CertCreateCertificateContext() failed");
    }
    TAVI_CATCH_WRAP(CCertificate, kCreateContextFailed, std::wstring())
}

void CCertificate::DeleteCertificateFromStore(bool throwOnError)
{
    TAVI_TRACE(L"DeleteCertificateFromStore");
    TAVI_TRY
    {
        PCCERT_CONTEXT reference = DuplicateOwnContext();
        if (!CertDeleteCertificateFromStore(reference) && throwOnError)
            RaiseLastError(L"CertDeleteCertificateFromStore() failed");
    }
    TAVI_CATCH_WRAP(CCertificate, kDeleteFailed, std::wstring())
}

BOOL CCertificate::FreeCertificateContext(bool throwOnError)
{
    if (m_pCertContext == nullptr)
        return FALSE;
    try {
        if (!CertFreeCertificateContext(m_pCertContext))
            RaiseLastError();
        m_pCertContext = nullptr;
        return TRUE;
    } catch (...) {
        if (throwOnError)
            throw;
        return FALSE;
    }
}

void CCertificate::clear()
{
    try {
        if (m_pCertContext != nullptr) {
            FreeCertificateContext(false);
            m_pCertContext = nullptr;
        }
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(nullptr), 30000, e);
    } catch (...) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(nullptr), 30000,
                     std::runtime_error("Unknown exception catched"));
    }
}

void CCertificate::VerifySubjectCertificateContext(PCCERT_CONTEXT issuer, DWORD* flags)
{
    TAVI_TRACE(L"VerifySubjectCertificateContext");
    TAVI_TRY
    {
        const PCCERT_CONTEXT context = GetCertContext(true);
        if (!CertVerifySubjectCertificateContext(context, issuer, flags))
            TAVI_THROW(CCertificate, CErrorIdSpec(kVerifyFailed, 0));
    }
    TAVI_CATCH_WRAP(CCertificate, kVerifyWrap, std::wstring())
}

bool CCertificate::IsRootCertificate() const
{
    const PCCERT_CONTEXT context = GetCertContext(true);
    CBasicConstraints2 constraints;
    if (!GetBasicConstraints(constraints) || !constraints.IsCA())
        return false;
    const CERT_INFO* info = context->pCertInfo;
    return CertCompareCertificateName(kDefaultEncoding, &info->Issuer, &info->Subject) != FALSE;
}

BOOL CCertificate::CompareCertificate(PCERT_INFO other, DWORD encodingType) const
{
    return CompareCertificate(encodingType, other);
}

BOOL CCertificate::CompareCertificate(PCCERT_CONTEXT other, DWORD encodingType) const
{
    if (other == nullptr)
        TAVI_THROW(CCertificate, CErrorIdSpec(kEmpty, 0));
    return CompareCertificate(encodingType, other->pCertInfo);
}

BOOL CCertificate::CompareCertificate(const CCertificate& other, DWORD encodingType) const
{
    return CompareCertificate(encodingType, other.GetCertContext(true)->pCertInfo);
}

BOOL CCertificate::CompareCertificate(DWORD encodingType, PCERT_INFO other) const
{
    const PCCERT_CONTEXT context = GetCertContext(true);
    return CCertUtil::CompareCertInfo(encodingType, context->pCertInfo, other);
}

// ---- Name-string helpers ---------------------------------------------------------------------------

std::wstring NormalizeNameString(const std::wstring& name)
{
    CUtils::StringList parts;
    CUtils::SplitQuoted(name, parts, L",;");
    CUtils::OrderDNParts(parts);
    std::wstring out;
    CUtils::Join(out, parts, L",");
    return out;
}

std::wstring GetNamePartValue(const std::wstring& name, const std::wstring& key, bool unquote,
                              const wchar_t* defaultValue)
{
    if (key.empty())
        TAVI_THROW(CCertificate, CErrorIdSpec(32000, 0));
    const std::wstring prefix = key.back() == L'=' ? key : key + L"=";
    CUtils::StringList parts;
    CUtils::SplitQuoted(name, parts, L",;");
    for (const auto& part : parts) {
        if (part.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::wstring value = part.substr(prefix.size());
        if (unquote && !value.empty()) {
            std::wstring undoubled;
            for (std::size_t i = 0; i < value.size(); ++i) {
                undoubled += value[i];
                if (value[i] == L'"' && i + 1 < value.size() && value[i + 1] == L'"')
                    ++i;
            }
            value = undoubled;
            if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
                value = value.substr(1, value.size() - 2);
            else if (value == L"\"")
                value.clear();
        }
        return value;
    }
    if (defaultValue != nullptr)
        return defaultValue;
    TAVI_THROW(CCertificate, CErrorIdSpec(static_cast<int>(ERROR_NOT_FOUND), 2));
}

} // namespace Tavi::Crypto
