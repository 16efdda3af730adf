// Finding a subject among the entries of a CTL context.
#include "platform/capi/context_property.h"
#include "platform/capi/ctl_context.h"
#include "platform/win/lasterror.h"

#include <cstring>
#include <vector>

namespace {

PCTL_ENTRY FindIdentifier(PCCTL_CONTEXT context, const BYTE* id, DWORD size)
{
    const CTL_INFO* info = context->pCtlInfo;
    for (DWORD i = 0; info != nullptr && i < info->cCTLEntry; ++i) {
        const CRYPT_DATA_BLOB& subject = info->rgCTLEntry[i].SubjectIdentifier;
        if (subject.cbData == size && (size == 0 || std::memcmp(subject.pbData, id, size) == 0)) {
            return &info->rgCTLEntry[i];
        }
    }
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
}

} // namespace

PCTL_ENTRY CertFindSubjectInCTL(DWORD /*dwEncodingType*/, DWORD dwSubjectType, void* pvSubject,
                                PCCTL_CONTEXT pCtlContext, DWORD /*dwFlags*/)
{
    if (pCtlContext == nullptr || pvSubject == nullptr) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    if (dwSubjectType == CTL_CERT_SUBJECT_TYPE) {
        const auto certificate = static_cast<PCCERT_CONTEXT>(pvSubject);
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, nullptr, &size)) {
            return nullptr;
        }
        std::vector<BYTE> hash(size);
        if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash.data(), &size)) {
            return nullptr;
        }
        return FindIdentifier(pCtlContext, hash.data(), size);
    }
    if (dwSubjectType == CTL_ANY_SUBJECT_TYPE) {
        const auto* subject = static_cast<const CTL_ANY_SUBJECT_INFO*>(pvSubject);
        const char* wanted = subject->SubjectAlgorithm.pszObjId;
        const char* own = pCtlContext->pCtlInfo != nullptr ? pCtlContext->pCtlInfo->SubjectAlgorithm.pszObjId : nullptr;
        if (wanted != nullptr && *wanted != '\0' && (own == nullptr || std::strcmp(wanted, own) != 0)) {
            SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
            return nullptr;
        }
        return FindIdentifier(pCtlContext, subject->SubjectIdentifier.pbData, subject->SubjectIdentifier.cbData);
    }
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
}
