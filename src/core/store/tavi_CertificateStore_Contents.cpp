// CCertificateStore: finding, enumerating and adding certificates, CRLs and CTLs, the issuer
// lookup, the store's copy of a certificate, and the check of a certificate against the store's
// CRLs.
#include "core/store/tavi_CertificateStore.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CrlEntry.h"
#include "platform/capi/cert_compare.h"
#include "platform/capi/signed_content.h"
#include "platform/win/filetime.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

TAVI_SOURCE_FILE("..\\src\\crypto\\tavi_CertificateStore")

namespace Tavi::Crypto {

namespace {
constexpr int kNoStore = 258;
constexpr int kNoStoreContents = 262;
constexpr int kEmptyCertificate = 131;
constexpr int kEmptyCrl = 453;
constexpr int kEmptyCtl = 599;
constexpr int kFindCertificatesWrap = 595;
constexpr int kFindCrlsWrap = 594;
constexpr int kEnumCertificatesWrap = 522;
constexpr int kEnumCrlsWrap = 455;
constexpr int kEnumCtlsWrap = 600;
constexpr int kAddCertificateWrap = 286;
constexpr int kAddCrlWrap = 476;
constexpr int kAddCtlWrap = 601;
constexpr int kIssuerWrap = 280;
constexpr int kExistingWrap = 281;

[[noreturn]] void RaiseLastError()
{
    TAVI_THROW(CCertificateStore, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
}

void Require(HCERTSTORE store, int id)
{
    if (store == nullptr) {
        TAVI_THROW(CCertificateStore, CErrorIdSpec(id, 0));
    }
}

// The end of a search or enumeration is no failure.
void EndOfList(bool enumeration)
{
    const DWORD error = GetLastError();
    if (error != static_cast<DWORD>(CRYPT_E_NOT_FOUND) && !(enumeration && error == ERROR_NO_MORE_FILES)) {
        RaiseLastError();
    }
}

std::uint64_t Ticks(const FILETIME& t)
{
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Whether a certificate whose subject is the CRL's issuer verifies its signature: one of this
// store, else of the current user's "CA" and "Root" stores.
bool CrlSignatureHolds(HCERTSTORE store, PCCRL_CONTEXT crl)
{
    auto verifiedBy = [&](HCERTSTORE candidates) {
        PCCERT_CONTEXT issuer = nullptr;
        while ((issuer = CertFindCertificateInStore(candidates, CCertificateStore::kEncoding, 0,
                                                    CERT_FIND_SUBJECT_NAME, &crl->pCrlInfo->Issuer, issuer)) !=
               nullptr) {
            if (CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, crl->pbCrlEncoded, crl->cbCrlEncoded,
                                                &issuer->pCertInfo->SubjectPublicKeyInfo)) {
                CertFreeCertificateContext(issuer);
                return true;
            }
        }
        return false;
    };
    if (verifiedBy(store)) {
        return true;
    }
    for (const wchar_t* name : {L"CA", L"Root"}) {
        HCERTSTORE system = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, CCertificateStore::kEncoding, 0,
                                          CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, name);
        const bool ok = system != nullptr && verifiedBy(system);
        CertCloseStore(system, 0);
        if (ok) {
            return true;
        }
    }
    return false;
}
} // namespace

void CCertificateStore::FindCertificates(std::vector<CCertificate>& out, DWORD findType, const void* findParameter,
                                         DWORD findFlags, DWORD encodingType)
{
    TAVI_TRACE(L"CCertificateStore::FindCertificates");
    bool retry = false;
    CERT_ID withSign{};
    std::vector<BYTE> serial;
    TAVI_TRY
    {
        Require(m_hStore, kNoStoreContents);
        out.clear();
        PCCERT_CONTEXT found = nullptr;
        while ((found = CertFindCertificateInStore(m_hStore, encodingType, findFlags, findType, findParameter, found)) !=
               nullptr) {
            out.emplace_back(found, TRUE);
        }
        EndOfList(false);
        // Serial numbers are compared byte for byte: one whose top byte has the sign bit set is
        // looked for once more with the DER sign octet 0x00 (CryptoAPI keeps them little-endian).
        const auto* id = static_cast<const CERT_ID*>(findParameter);
        if (findType == CERT_FIND_CERT_ID && id != nullptr && id->dwIdChoice == CERT_ID_ISSUER_SERIAL_NUMBER &&
            id->IssuerSerialNumber.SerialNumber.cbData != 0 &&
            id->IssuerSerialNumber.SerialNumber.pbData[id->IssuerSerialNumber.SerialNumber.cbData - 1] >= 0x80) {
            const CRYPT_INTEGER_BLOB& given = id->IssuerSerialNumber.SerialNumber;
            serial.assign(given.pbData, given.pbData + given.cbData);
            serial.push_back(0x00);
            withSign = *id;
            withSign.IssuerSerialNumber.SerialNumber = CRYPT_INTEGER_BLOB{static_cast<DWORD>(serial.size()), serial.data()};
            retry = true;
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kFindCertificatesWrap, std::wstring())
    if (retry) {
        FindCertificates(out, findType, &withSign, findFlags, encodingType);
    }
}

void CCertificateStore::FindCrls(std::vector<CCrl>& out, DWORD findType, const void* findParameter, DWORD findFlags,
                                 DWORD encodingType)
{
    TAVI_TRACE(L"CCertificateStore::FindCrls");
    TAVI_TRY
    {
        Require(m_hStore, kNoStoreContents);
        out.clear();
        PCCRL_CONTEXT found = nullptr;
        while ((found = CertFindCRLInStore(m_hStore, encodingType, findFlags, findType, findParameter, found)) != nullptr) {
            out.emplace_back(found, true);
        }
        EndOfList(false);
    }
    TAVI_CATCH_WRAP(CCertificateStore, kFindCrlsWrap, std::wstring())
}

void CCertificateStore::EnumCertificates(std::vector<CCertificate>& out)
{
    TAVI_TRACE(L"CCertificateStore::EnumCertificates");
    TAVI_TRY
    {
        Require(m_hStore, kNoStoreContents);
        out.clear();
        PCCERT_CONTEXT c = nullptr;
        while ((c = CertEnumCertificatesInStore(m_hStore, c)) != nullptr) {
            out.emplace_back(c, TRUE);
        }
        EndOfList(true);
    }
    TAVI_CATCH_WRAP(CCertificateStore, kEnumCertificatesWrap, std::wstring())
}

void CCertificateStore::EnumCrls(std::vector<CCrl>& out)
{
    TAVI_TRACE(L"CCertificateStore::EnumCrls");
    TAVI_TRY
    {
        Require(m_hStore, kNoStoreContents);
        out.clear();
        PCCRL_CONTEXT c = nullptr;
        while ((c = CertEnumCRLsInStore(m_hStore, c)) != nullptr) {
            out.emplace_back(c, true);
        }
        EndOfList(true);
    }
    TAVI_CATCH_WRAP(CCertificateStore, kEnumCrlsWrap, std::wstring())
}

void CCertificateStore::EnumCtls(std::vector<CCtl>& out)
{
    TAVI_TRACE(L"CCertificateStore::EnumCtls");
    TAVI_TRY
    {
        Require(m_hStore, kNoStoreContents);
        out.clear();
        PCCTL_CONTEXT c = nullptr;
        while ((c = CertEnumCTLsInStore(m_hStore, c)) != nullptr) {
            out.emplace_back(c, true);
        }
        EndOfList(true);
    }
    TAVI_CATCH_WRAP(CCertificateStore, kEnumCtlsWrap, std::wstring())
}

void CCertificateStore::AddCertificate(PCCERT_CONTEXT certificate, DWORD disposition, PCCERT_CONTEXT* stored)
{
    TAVI_TRACE(L"CCertificateStore::AddCertificate");
    TAVI_TRY
    {
        Require(m_hStore, kNoStoreContents);
        if (certificate == nullptr) {
            TAVI_THROW(CCertificateStore, CErrorIdSpec(kEmptyCertificate, 0));
        }
        if (!CertAddCertificateContextToStore(m_hStore, certificate, disposition, stored)) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kAddCertificateWrap, std::wstring())
}

void CCertificateStore::AddCrl(PCCRL_CONTEXT crl, DWORD disposition, PCCRL_CONTEXT* stored)
{
    TAVI_TRACE(L"CCertificateStore::AddCrl");
    TAVI_TRY
    {
        Require(m_hStore, kNoStoreContents);
        if (crl == nullptr) {
            TAVI_THROW(CCertificateStore, CErrorIdSpec(kEmptyCrl, 0));
        }
        if (!CertAddCRLContextToStore(m_hStore, crl, disposition, stored)) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kAddCrlWrap, std::wstring())
}

void CCertificateStore::AddCtl(PCCTL_CONTEXT ctl, DWORD disposition, PCCTL_CONTEXT* stored)
{
    TAVI_TRACE(L"CCertificateStore::AddCtl");
    TAVI_TRY
    {
        Require(m_hStore, kNoStoreContents);
        if (ctl == nullptr) {
            TAVI_THROW(CCertificateStore, CErrorIdSpec(kEmptyCtl, 0));
        }
        if (!CertAddCTLContextToStore(m_hStore, ctl, disposition, stored)) {
            RaiseLastError();
        }
    }
    TAVI_CATCH_WRAP(CCertificateStore, kAddCtlWrap, std::wstring())
}

void CCertificateStore::AddCertificates(const std::vector<CCertificate>& certificates, DWORD disposition,
                                        std::vector<CCertificate>* stored)
{
    if (stored != nullptr) {
        stored->clear();
    }
    for (const CCertificate& certificate : certificates) {
        PCCERT_CONTEXT copy = nullptr;
        AddCertificate(certificate.GetCertContext(true), disposition, stored != nullptr ? &copy : nullptr);
        if (stored != nullptr) {
            stored->emplace_back(copy, FALSE);
        }
    }
}

void CCertificateStore::AddCrls(const std::vector<CCrl>& crls, DWORD disposition, std::vector<CCrl>* stored)
{
    if (stored != nullptr) {
        stored->clear();
    }
    for (const CCrl& crl : crls) {
        PCCRL_CONTEXT copy = nullptr;
        AddCrl(crl.GetCrlContext(true), disposition, stored != nullptr ? &copy : nullptr);
        if (stored != nullptr) {
            stored->emplace_back(copy, false);
        }
    }
}

void CCertificateStore::AddCtls(const std::vector<CCtl>& ctls, DWORD disposition, std::vector<CCtl>* stored)
{
    if (stored != nullptr) {
        stored->clear();
    }
    for (const CCtl& ctl : ctls) {
        PCCTL_CONTEXT copy = nullptr;
        AddCtl(ctl.GetCTLContext(true), disposition, stored != nullptr ? &copy : nullptr);
        if (stored != nullptr) {
            stored->emplace_back(copy, false);
        }
    }
}

LONG CCertificateStore::CheckCertificateInCrls(PCCERT_CONTEXT certificate, CCrl* usedCrl)
{
    std::vector<CCrl> crls;
    EnumCrls(crls);
    if (usedCrl != nullptr) {
        usedCrl->Release();
    }
    const CCrl* chosen = nullptr;
    for (const CCrl& crl : crls) {
        PCCRL_CONTEXT context = crl.GetCrlContext(true);
        if (!CertCompareCertificateName(kEncoding, &context->pCrlInfo->Issuer, &certificate->pCertInfo->Issuer)) {
            continue;
        }
        if (chosen != nullptr &&
            Ticks(context->pCrlInfo->ThisUpdate) <= Ticks(chosen->GetCrlContext(true)->pCrlInfo->ThisUpdate)) {
            continue;
        }
        // A CRL counts only when a certificate of its issuer verifies its signature: a list that
        // merely carries the issuer's name decides nothing.
        if (!CrlSignatureHolds(m_hStore, context)) {
            LogText(s_szTaviSourceFile, __LINE__, GetLogger(), 30000,
                    L"A CRL whose signature no issuer certificate verifies is not used");
            continue;
        }
        chosen = &crl;
        if (usedCrl != nullptr) {
            usedCrl->Assign(crl);
        }
    }
    if (chosen == nullptr) {
        return -5;
    }
    const CRL_INFO* info = chosen->GetCrlContext(true)->pCrlInfo;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    if (info->NextUpdate.dwLowDateTime != 0 && info->NextUpdate.dwHighDateTime != 0 &&
        Ticks(now) > Ticks(info->NextUpdate)) {
        return -2;
    }
    PCRL_ENTRY entry = nullptr;
    if (!CertFindCertificateInCRL(certificate, chosen->GetCrlContext(true), 0, nullptr, &entry)) {
        SetLastError(ERROR_FILE_CORRUPT);
        TAVI_THROW(CCertificateStore, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
    }
    if (entry == nullptr) {
        return -1;
    }
    CCrlEntry wrapped(entry);
    DWORD reason = 0;
    return wrapped.GetReasonCode(reason) ? static_cast<LONG>(reason) : 0;
}

CCertificate CCertificateStore::GetIssuerCertificateFromStore(PCCERT_CONTEXT subject, PCCERT_CONTEXT previousIssuer,
                                                              DWORD* flags)
{
    TAVI_TRACE(L"CCertificateStore::GetIssuerCertificateFromStore()");
    TAVI_TRY
    {
        Require(m_hStore, kNoStore);
        PCCERT_CONTEXT issuer = CertGetIssuerCertificateFromStore(m_hStore, subject, previousIssuer, flags);
        if (issuer == nullptr) {
            RaiseLastError();
        }
        return CCertificate(issuer, FALSE);
    }
    TAVI_CATCH_WRAP(CCertificateStore, kIssuerWrap, std::wstring())
}

BOOL CCertificateStore::FindExistingCertificate(PCCERT_CONTEXT certificate, CCertificate& found)
{
    TAVI_TRACE(L"CCertificateStore::FindExistingCertificate()");
    found.clear();
    TAVI_TRY
    {
        Require(m_hStore, kNoStore);
        if (certificate == nullptr) {
            TAVI_THROW(CCertificateStore, CErrorIdSpec(ERROR_INVALID_PARAMETER, 2));
        }
        PCCERT_CONTEXT copy = CertFindCertificateInStore(m_hStore, kEncoding, 0, CERT_FIND_EXISTING, certificate, nullptr);
        if (copy == nullptr) {
            return FALSE;
        }
        found.Assign(CCertificate(copy, FALSE));
        return TRUE;
    }
    TAVI_CATCH_WRAP(CCertificateStore, kExistingWrap, std::wstring())
}

void AddCertificateToStore(HCERTSTORE store, DWORD disposition, PCCERT_CONTEXT certificate, PCCERT_CONTEXT* stored)
{
    CCertificateStore wrapper(store, FALSE, FALSE);
    wrapper.AddCertificate(certificate, disposition, stored);
}

} // namespace Tavi::Crypto
