#include "core/crypto/tavi_CRL.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_ObjCoDec.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/crypto/tavi_certname.h"
#include "core/utils/tavi_utils.h"
#include "platform/capi/context_element.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <cstring>

TAVI_SOURCE_FILE("src/crypto/tavi_CRL")

namespace Tavi::Crypto {

namespace {
constexpr int kEmptyCrl = 453;
constexpr int kCreateWrap = 454;
constexpr int kDeleteWrap = 456;
constexpr int kFindWrap = 474;
constexpr int kDuplicateWrap = 475;
constexpr int kEntriesWrap = 570;
constexpr int kXmlWrap = 505;
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr int kSignatureClass = 0x2000;

[[noreturn]] void RaiseLastError(const wchar_t* extra = L"")
{
    TAVI_THROW(CCrl, CErrorIdSpec(static_cast<int>(GetLastError()), 2), extra);
}
} // namespace

CCrl::CCrl(PCCRL_CONTEXT context, bool duplicate)
{
    if (context != nullptr)
        m_context = duplicate ? DuplicateContext(context) : context;
}

CCrl::CCrl(const CCrl& other)
{
    Assign(other);
}

CCrl& CCrl::operator=(const CCrl& other)
{
    return Assign(other);
}

CCrl::~CCrl()
{
    Release();
}

CCrl& CCrl::Assign(const CCrl& other)
{
    if (this != &other) {
        SetCrlContext(other.m_context);
        m_engine = other.m_engine;
    }
    return *this;
}

PCCRL_CONTEXT CCrl::DuplicateContext(PCCRL_CONTEXT context)
{
    TAVI_TRY
    {
        if (context == nullptr)
            TAVI_THROW(CCrl, CErrorIdSpec(kEmptyCrl, 0));
        PCCRL_CONTEXT duplicate = CertDuplicateCRLContext(context);
        if (duplicate == nullptr)
            RaiseLastError();
        return duplicate;
    }
    TAVI_CATCH_WRAP(CCrl, kDuplicateWrap, std::wstring())
}

void CCrl::SetCrlContext(PCCRL_CONTEXT context)
{
    PCCRL_CONTEXT duplicate = context != nullptr ? DuplicateContext(context) : nullptr;
    Release();
    m_context = duplicate;
}

PCCRL_CONTEXT CCrl::GetCrlContext(bool check) const
{
    if (check && m_context == nullptr)
        TAVI_THROW(CCrl, CErrorIdSpec(kEmptyCrl, 0));
    return m_context;
}

void CCrl::GetEncoded(CBlob& out) const
{
    const PCCRL_CONTEXT context = GetCrlContext(true);
    out.Assign(context->pbCrlEncoded, context->cbCrlEncoded);
}

void CCrl::GetEncoded(CBlob& out)
{
    static_cast<const CCrl&>(*this).GetEncoded(out);
}

CBlob CCrl::GetEncoded() const
{
    CBlob out;
    GetEncoded(out);
    return out;
}

PCCRL_CONTEXT CCrl::Attach(PCCRL_CONTEXT context, const RCIPtr<CEngine>& engine)
{
    PCCRL_CONTEXT previous = m_context;
    m_context = context;
    m_engine = engine;
    return previous;
}

PCCRL_CONTEXT CCrl::Detach()
{
    PCCRL_CONTEXT previous = m_context;
    m_context = nullptr;
    return previous;
}

void CCrl::CreateEngine(const RCIPtr<CEngine>& engine, const CProvInfos* providers, const wchar_t* pkcs11Folder)
{
    if (!engine.IsNull()) {
        m_engine = engine;
        return;
    }
    const std::string oid = GetSignatureAlgorithmOid();
    m_engine = CEngine::CreatePreferredEngine(CUtils::OIDToAlgId(oid.c_str()), kSignatureClass, providers,
                                              pkcs11Folder, 0);
}

void CCrl::CreateContext(const BYTE* data, DWORD size, DWORD encodingType)
{
    TAVI_TRACE(L"CCrl::CreateContext()");
    TAVI_TRY
    {
        Release();
        m_context = CertCreateCRLContext(encodingType, data, size);
        if (m_context == nullptr)
            RaiseLastError(L"CertCreateCRLContext() failed");
    }
    TAVI_CATCH_WRAP(CCrl, kCreateWrap, std::wstring())
}

void CCrl::CreateContext(const CBlob& der, DWORD encodingType)
{
    if (der.GetSize() > 0xFFFFFFFFu) {
        Release();
        TAVI_THROW(CCrl, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2), L"CertCreateCRLContext() failed");
    }
    CreateContext(der.GetData(), static_cast<DWORD>(der.GetSize()), encodingType);
}

void CCrl::DeleteFromStore()
{
    TAVI_TRACE(L"CCrl::DeleteFromStore()");
    TAVI_TRY
    {
        if (!CertDeleteCRLFromStore(DuplicateContext(GetCrlContext(true))))
            RaiseLastError(L"CertDeleteCRLFromStore() failed");
    }
    TAVI_CATCH_WRAP(CCrl, kDeleteWrap, std::wstring())
}

bool CCrl::FindCertificate(PCCERT_CONTEXT certificate, CCrlEntry* entry) const
{
    TAVI_TRACE(L"CCrl::FindCertificate()");
    TAVI_TRY
    {
        PCRL_ENTRY found = nullptr;
        if (!CertFindCertificateInCRL(certificate, GetCrlContext(true), 0, nullptr, &found))
            RaiseLastError();
        if (found != nullptr && entry != nullptr)
            entry->Set(found);
        return found != nullptr;
    }
    TAVI_CATCH_WRAP(CCrl, kFindWrap, std::wstring())
}

bool CCrl::FreeContext(bool rethrow)
{
    if (m_context == nullptr)
        return false;
    try {
        if (!CertFreeCRLContext(m_context))
            RaiseLastError();
        m_context = nullptr;
        return true;
    } catch (...) {
        if (rethrow)
            throw;
        return false;
    }
}

void CCrl::Release()
{
    if (m_context != nullptr) {
        FreeContext(false);
        m_context = nullptr;
    }
}

void CCrl::GetIssuerName(std::wstring& out, bool reversed) const
{
    const DWORD form = reversed ? CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG : CERT_SIMPLE_NAME_STR;
    out = CCertUtil::NameToString(&GetCrlContext(true)->pCrlInfo->Issuer, form, kEncoding);
}

// The times are kept in UTC; the caller's conversion is the only one applied.
void CCrl::GetThisUpdate(std::wstring& out, int conversion, const wchar_t* picture) const
{
    out = CUtils::FormatFileTime(GetCrlContext(true)->pCrlInfo->ThisUpdate, conversion, picture ? picture : L"");
}

void CCrl::GetNextUpdate(std::wstring& out, int conversion, const wchar_t* picture) const
{
    out = CUtils::FormatFileTime(GetCrlContext(true)->pCrlInfo->NextUpdate, conversion, picture ? picture : L"");
}

bool CCrl::GetNextPublishTime(FILETIME* out, int conversion) const
{
    if (out == nullptr)
        TAVI_THROW(CCrl, CErrorIdSpec(32000, 0));
    *out = FILETIME{};
    const CRL_INFO* info = GetCrlContext(true)->pCrlInfo;
    for (DWORD i = 0; i < info->cExtension; ++i) {
        const CERT_EXTENSION& ext = info->rgExtension[i];
        if (ext.pszObjId == nullptr || std::strcmp(ext.pszObjId, "1.3.6.1.4.1.311.21.4") != 0)
            continue;
        CBlob decoded;
        CObjCoDec::DecodeObject(X509_CHOICE_OF_TIME, ext.Value.pbData, ext.Value.cbData, decoded);
        FILETIME time{};
        std::memcpy(&time, decoded.GetData(), sizeof time);
        if (conversion == -1)
            time = CUtils::FileTimeToLocal(time);
        else if (conversion == 1)
            time = CUtils::LocalToFileTime(time);
        else if (conversion != 0)
            TAVI_THROW(CCrl, CErrorIdSpec(32000, 0));
        *out = time;
        return true;
    }
    return false;
}

std::size_t CCrl::GetEntries(std::list<CCrlEntry>& entries) const
{
    TAVI_TRACE(L"CCrl::GetEntries()");
    TAVI_TRY
    {
        const CRL_INFO* info = GetCrlContext(true)->pCrlInfo;
        entries.clear();
        for (DWORD i = 0; i < info->cCRLEntry; ++i)
            entries.emplace_back(&info->rgCRLEntry[i]);
        return entries.size();
    }
    TAVI_CATCH_WRAP(CCrl, kEntriesWrap, std::wstring())
}

std::string CCrl::GetSignatureAlgorithmOid() const
{
    const char* oid = GetCrlContext(true)->pCrlInfo->SignatureAlgorithm.pszObjId;
    return oid ? oid : "";
}

void CCrl::WriteToXMLTree(CXMLNode& parent) const
{
    TAVI_TRACE(L"CCrl::WriteToXMLTree()");
    TAVI_TRY
    {
        const CRL_INFO* info = GetCrlContext(true)->pCrlInfo;
        CXMLNode crl("CRL", L"");
        CXMLNode crlInfo("CRLInfo", L"");
        crlInfo.AddChild(CXMLNode("Version", static_cast<unsigned int>(info->dwVersion)));
        CAlgId(&info->SignatureAlgorithm).WriteToXMLTree(crlInfo);
        crlInfo.GetLastChild()->SetName("SignatureAlgorithm");
        CXMLNode issuer("Issuer", L"");
        CCertName(&info->Issuer).WriteToXMLTree(issuer);
        crlInfo.AddChild(issuer);
        CXMLNode next("NextUpdate", L"");
        next.AddChild(CXMLNode("UTCTime", CUtils::FormatFileTime(info->NextUpdate, 0, L"yyMMddHHmmssZ")));
        crlInfo.AddChild(next);
        CXMLNode thisUpdate("ThisUpdate", L"");
        thisUpdate.AddChild(CXMLNode("UTCTime", CUtils::FormatFileTime(info->ThisUpdate, 0, L"yyMMddHHmmssZ")));
        crlInfo.AddChild(thisUpdate);
        CCertExtensions(info->cExtension, info->rgExtension).WriteToXMLTree(crlInfo);
        crl.AddChild(crlInfo);
        parent.AddChild(crl);
    }
    TAVI_CATCH_WRAP(CCrl, kXmlWrap, std::wstring())
}

} // namespace Tavi::Crypto
