// The CAdES operations of the message session: checked pass-throughs to the CAdES library's entry
// points (CCadesExportFunc). Each checks the state it needs and the entry points it calls (534),
// hands the caller's records over unchanged, turns FALSE into the thread's last error (kind 2)
// and gives back what the library allocated through the library's own free functions.
#include "core/cms/tavi_LowLevelMessage.h"

#include "core/cms/tavi_LowLevelMessageState.h"

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CadesExportFunc.h"
#include "core/crypto/tavi_DigestHash.h"
#include "platform/win/lasterror.h"

#include <cstring>

TAVI_SOURCE_FILE("src/crypto/tavi_LowLevelMessage")

namespace Tavi {

using Crypto::CCadesExportFunc;

namespace {

constexpr DWORD kAttributesMissing = 0x8009100Fu; // CRYPT_E_ATTRIBUTES_MISSING
constexpr DWORD kNotFound = 0x80092004u;          // CRYPT_E_NOT_FOUND
constexpr DWORD kNoInformation = 0x8000FFFFu;     // E_UNEXPECTED: a success without its information
constexpr DWORD kUnknownAlgorithm = 0x80091002u;  // CRYPT_E_UNKNOWN_ALGO

template <class... Pointers>
void RequireEntryPoints(Pointers... pointers)
{
    if ((!pointers || ...))
        TAVI_THROW(CLowLevelMessage, CErrorIdSpec(534, 0));
}

[[noreturn]] void RaiseWindowsError(DWORD code)
{
    TAVI_THROW(CLowLevelMessage, CErrorIdSpec(static_cast<int>(code), 2));
}

// The status of a verification call: taken when the call succeeded or reported a non-zero
// status, else the last error is raised. The information goes back to the library either way.
DWORD TakeStatus(BOOL ok, PCADES_VERIFICATION_INFO info)
{
    const DWORD error = ::GetLastError();
    const bool reported = info != nullptr && info->dwStatus != 0;
    const DWORD status = info ? info->dwStatus : 0;
    CCadesExportFunc::CadesFreeVerificationInfo(info);
    if (ok && info)
        return status;
    if (!ok && reported)
        return status;
    RaiseWindowsError(ok ? kNoInformation : error);
}

void CopyArray(const CADES_BLOB_ARRAY* array, std::vector<CBlob>* list)
{
    if (!list || !array)
        return;
    list->clear();
    for (DWORD i = 0; i < array->cBlob; ++i)
        list->emplace_back(static_cast<std::size_t>(array->rgBlob[i].cbData), array->rgBlob[i].pbData);
}

bool NoValues(DWORD error)
{
    return error == kAttributesMissing || error == kNotFound;
}

} // namespace

void CLowLevelMessage::CadesOpenToEncode(DWORD encodingType, DWORD flags, const CADES_ENCODE_INFO* encodeInfo,
                                         const char* innerContentOid, PCMSG_STREAM_INFO streamInfo)
{
    TAVI_TRACE(L"CadesOpenToEncode");
    TAVI_TRY
    {
        if (m_state)
            TAVI_THROW(CLowLevelMessage, CErrorIdSpec(172, 0));
        RequireEntryPoints(CCadesExportFunc::CadesMsgOpenToEncode);
        HCRYPTMSG handle =
            CCadesExportFunc::CadesMsgOpenToEncode(encodingType, flags, encodeInfo, innerContentOid, streamInfo);
        if (!handle)
            RaiseWindowsError(::GetLastError());
        // The library's message (its signers and signed attributes set, unsigned) becomes this
        // session's encoding: the content fed is digested, and each signer is signed on the final
        // chunk by the provider context of its encode record, as OpenMsgToEncode's are.
        auto state = std::make_shared<State>();
        state->cms = static_cast<CMS_ContentInfo*>(handle);
        const CMSG_SIGNED_ENCODE_INFO& info = *encodeInfo->pSignedEncodeInfo;
        for (DWORD i = 0; i < info.cSigners; ++i) {
            const CMSG_SIGNER_ENCODE_INFO& signer = info.rgSigners[i];
            if (!state->digests.Add(signer.HashAlgorithm.pszObjId))
                RaiseWindowsError(kUnknownAlgorithm);
            state->pending.emplace_back(signer.hCryptProv, signer.dwKeySpec, signer.HashAlgorithm.pszObjId);
        }
        if (innerContentOid && *innerContentOid)
            state->innerOid = innerContentOid;
        state->encodeSession = true;
        state->encoding = true;
        state->detached = (flags & CMSG_DETACHED_FLAG) != 0;
        m_state = state;
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 173, std::wstring())
}

void CLowLevelMessage::CadesEnhanceSignature(DWORD signerIndex, const CADES_SIGN_PARA* para)
{
    TAVI_TRACE(L"CadesEnhanceSignature");
    TAVI_TRY
    {
        CMS_ContentInfo_st* cms = Message();
        RequireEntryPoints(CCadesExportFunc::CadesMsgEnhanceSignature);
        if (!CCadesExportFunc::CadesMsgEnhanceSignature(cms, signerIndex, para))
            RaiseWindowsError(::GetLastError());
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 520, std::wstring())
}

void CLowLevelMessage::CadesAddEnhancedSignature(const CADES_COSIGN_PARA* para)
{
    TAVI_TRACE(L"CadesAddEnhancedSignature");
    TAVI_TRY
    {
        CMS_ContentInfo_st* cms = Message();
        RequireEntryPoints(CCadesExportFunc::CadesMsgAddEnhancedSignature);
        if (!CCadesExportFunc::CadesMsgAddEnhancedSignature(cms, para))
            RaiseWindowsError(::GetLastError());
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 521, std::wstring())
}

void CLowLevelMessage::CadesCountersign(DWORD signerIndex, DWORD count, const CADES_COSIGN_PARA* para)
{
    TAVI_TRACE(L"CadesCountersign");
    TAVI_TRY
    {
        CMS_ContentInfo_st* cms = Message();
        RequireEntryPoints(CCadesExportFunc::CadesMsgCountersign);
        if (!CCadesExportFunc::CadesMsgCountersign(cms, signerIndex, count, para))
            RaiseWindowsError(::GetLastError());
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 358, std::wstring())
}

void CLowLevelMessage::CadesCountersignEncoded(const BYTE* signerInfo, DWORD size, DWORD count,
                                               const CADES_COSIGN_PARA* countersigners, CBlob& out, DWORD encodingType)
{
    TAVI_TRACE(L"CadesCountersignEncoded");
    TAVI_TRY
    {
        RequireEntryPoints(CCadesExportFunc::CadesMsgCountersignEncoded, CCadesExportFunc::CadesFreeBlob);
        PCRYPT_DATA_BLOB blob = nullptr;
        if (!CCadesExportFunc::CadesMsgCountersignEncoded(encodingType, signerInfo, size, count, countersigners, &blob))
            RaiseWindowsError(::GetLastError());
        out.assign(blob->pbData, blob->pbData + blob->cbData);
        CCadesExportFunc::CadesFreeBlob(blob);
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 359, std::wstring())
}

DWORD CLowLevelMessage::CadesVerifySignature(DWORD signerIndex, Crypto::CDigestHash& hash) const
{
    TAVI_TRACE(L"CadesVerifySignature");
    TAVI_TRY
    {
        if (!hash.GetHandle())
            return CadesVerifySignature(signerIndex, nullptr);
        CBlob value;
        hash.GetHashValue(value, 0, true);
        return CadesVerifySignature(signerIndex, &value);
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 191, std::wstring())
}

DWORD CLowLevelMessage::CadesVerifySignature(DWORD signerIndex, const CBlob* contentDigest) const
{
    TAVI_TRY
    {
        RequireEntryPoints(CCadesExportFunc::CadesMsgVerifySignature, CCadesExportFunc::CadesFreeVerificationInfo);
        // The parameters and a copy of the digest live in a pool for the call.
        CSmartBufferByte pool;
        PCADES_VERIFICATION_PARA para = nullptr;
        if (contentDigest) {
            para = reinterpret_cast<PCADES_VERIFICATION_PARA>(pool.Alloc(sizeof(CADES_VERIFICATION_PARA), true));
            para->dwSize = sizeof(CADES_VERIFICATION_PARA);
            auto* blob = reinterpret_cast<PCRYPT_DATA_BLOB>(pool.Alloc(sizeof(CRYPT_DATA_BLOB), true));
            blob->cbData = static_cast<DWORD>(contentDigest->size());
            blob->pbData = pool.Alloc(contentDigest->size() + 1, true);
            if (!contentDigest->empty())
                std::memcpy(blob->pbData, contentDigest->data(), contentDigest->size());
            para->pDetachedHash = blob;
        }
        PCADES_VERIFICATION_INFO info = nullptr;
        const BOOL ok = CCadesExportFunc::CadesMsgVerifySignature(GetHandle(), signerIndex, para, &info);
        return TakeStatus(ok, info);
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 191, std::wstring())
}

DWORD CLowLevelMessage::CadesVerifyCountersignatureEncoded(const CBlob& signerInfo, const CBlob& countersignature,
                                                           void* unused, HCRYPTPROV provider, DWORD encodingType)
{
    return CadesVerifyCountersignatureEncoded(signerInfo.data(), static_cast<DWORD>(signerInfo.size()),
                                              countersignature.data(), static_cast<DWORD>(countersignature.size()),
                                              unused, provider, encodingType);
}

DWORD CLowLevelMessage::CadesVerifyCountersignatureEncoded(const BYTE* signerInfo, DWORD signerInfoSize,
                                                           const BYTE* countersignature, DWORD countersignatureSize,
                                                           void*, HCRYPTPROV provider, DWORD encodingType)
{
    TAVI_TRACE(L"CadesVerifyCountersignatureEncoded");
    TAVI_TRY
    {
        RequireEntryPoints(CCadesExportFunc::CadesMsgVerifyCountersignatureEncoded,
                           CCadesExportFunc::CadesFreeVerificationInfo);
        PCADES_VERIFICATION_INFO info = nullptr;
        const BOOL ok = CCadesExportFunc::CadesMsgVerifyCountersignatureEncoded(
            provider, encodingType, signerInfo, signerInfoSize, countersignature, countersignatureSize, nullptr, nullptr,
            &info);
        return TakeStatus(ok, info);
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 518, std::wstring())
}

bool CLowLevelMessage::CadesGetRevocationValues(const CMSG_SIGNER_INFO* signer, std::vector<CBlob>* crls,
                                                std::vector<CBlob>* ocsps)
{
    TAVI_TRACE(L"CadesGetRevocationValues");
    TAVI_TRY
    {
        RequireEntryPoints(CCadesExportFunc::CadesMsgGetRevocationValuesEx, CCadesExportFunc::CadesFreeBlobArray);
        PCADES_BLOB_ARRAY crlArray = nullptr;
        PCADES_BLOB_ARRAY ocspArray = nullptr;
        if (!CCadesExportFunc::CadesMsgGetRevocationValuesEx(const_cast<PCMSG_SIGNER_INFO>(signer), &crlArray, &ocspArray)) {
            const DWORD error = ::GetLastError();
            if (NoValues(error))
                return false;
            RaiseWindowsError(error);
        }
        try {
            CopyArray(crlArray, crls);
            CopyArray(ocspArray, ocsps);
        } catch (...) {
            CCadesExportFunc::CadesFreeBlobArray(crlArray);
            CCadesExportFunc::CadesFreeBlobArray(ocspArray);
            throw;
        }
        CCadesExportFunc::CadesFreeBlobArray(crlArray);
        CCadesExportFunc::CadesFreeBlobArray(ocspArray);
        return true;
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 518, std::wstring())
}

bool CLowLevelMessage::CadesGetCertificateValues(const CMSG_SIGNER_INFO* signer, std::vector<CBlob>& certificates)
{
    TAVI_TRACE(L"CadesGetCertificateValues");
    TAVI_TRY
    {
        RequireEntryPoints(CCadesExportFunc::CadesMsgGetCertificateValuesEx, CCadesExportFunc::CadesFreeBlobArray);
        PCADES_BLOB_ARRAY array = nullptr;
        if (!CCadesExportFunc::CadesMsgGetCertificateValuesEx(const_cast<PCMSG_SIGNER_INFO>(signer), &array)) {
            const DWORD error = ::GetLastError();
            if (NoValues(error))
                return false;
            RaiseWindowsError(error);
        }
        try {
            CopyArray(array, &certificates);
        } catch (...) {
            CCadesExportFunc::CadesFreeBlobArray(array);
            throw;
        }
        CCadesExportFunc::CadesFreeBlobArray(array);
        return true;
    }
    TAVI_CATCH_WRAP(CLowLevelMessage, 519, std::wstring())
}

} // namespace Tavi
