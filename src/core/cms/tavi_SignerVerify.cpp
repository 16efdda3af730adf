// Verifying a signer read from a message. A message signer is checked against the digest of the
// content that the signed data computed while the content passed (never the content itself): the
// messageDigest attribute against that digest, and the signature over the signed attributes with
// the certificate's key; without signed attributes the signature over the digest itself. A
// countersigner is found again along its countersignature numbers (one per attribute value) and
// checked through the CMS extension calls against its parent's signature value.
#include "core/cms/tavi_Signer.h"

#include "core/base/tavi_OpenSSLErrors.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CadesExportFunc.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/openssl/tavi_X509Cert.h"
#include "platform/capi/cert_pubkey.h"
#include "platform/capi/store_api.h"
#include "platform/cmsext/cmsext.h"
#include "platform/openssl/ossl_ptr.h"
#include "platform/win/errno_map.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

TAVI_SOURCE_FILE("src/crypto/tavi_Signer")

namespace Tavi::Crypto {

namespace {

constexpr int kErrorUnsupportedType = 444;
constexpr int kErrorVerify = 232;
constexpr int kErrorDelete = 233;
constexpr int kErrorMessageDigest = 341;
constexpr int kNoMessage = 171;
constexpr int kInvalidIndex = static_cast<int>(0x80091008); // CRYPT_E_INVALID_INDEX

[[noreturn]] void ThrowOpenSSL()
{
    TAVI_THROW(CSigner, CErrorIdSpec(GetOpenSSLErrorText(), 4));
}

CMS_SignerInfo* MessageSigner(const CLowLevelMessage& message, DWORD index)
{
    CMS_ContentInfo* cms = message.GetHandle();
    if (cms == nullptr)
        TAVI_THROW(CSigner, CErrorIdSpec(kNoMessage, 0));
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (signers == nullptr || index >= static_cast<DWORD>(sk_CMS_SignerInfo_num(signers)))
        TAVI_THROW(CSigner, CErrorIdSpec(kInvalidIndex, 2));
    return sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
}

// Whether the last OpenSSL failure says that no key or algorithm was at hand for the check.
bool NoEngineFailure()
{
    const unsigned long error = ERR_peek_last_error();
    const int reason = ERR_GET_REASON(error);
    return ERR_GET_LIB(error) == ERR_LIB_CMS &&
           (reason == CMS_R_UNKNOWN_DIGEST_ALGORITHM || reason == CMS_R_SIGNER_CERTIFICATE_NOT_FOUND);
}

// The walk down to a countersigner: one countersignature number per level; atTarget runs on the
// countersigner and its parent, and its result is kept.
struct PathContext {
    const std::vector<int>* path = nullptr;
    std::size_t depth = 0;
    std::function<int(CMS_SignerInfo* parent, CMS_SignerInfo* counter)> atTarget;
    int result = -1;
    bool reached = false;
};

int OnPathStep(const char*, CMS_SignerInfo* parent, CMS_SignerInfo* counter, CMS_CounterSignerCbRecord* record)
{
    auto& ctx = *static_cast<PathContext*>(record->context);
    if (ctx.depth + 1 == ctx.path->size()) {
        ctx.reached = true;
        ctx.result = ctx.atTarget(parent, counter);
        return 0;
    }
    ++ctx.depth;
    const std::string next = std::to_string((*ctx.path)[ctx.depth]);
    return CMS_enumCounterSignersEx(counter, next.c_str(), 0, OnPathStep, &ctx) < 0 ? -1 : 0;
}

// Walks from the message signer along the path; false when a number names no countersigner.
bool WalkToCounterSigner(CMS_SignerInfo* si, PathContext& ctx)
{
    const std::string first = std::to_string(ctx.path->front());
    const int walked = CMS_enumCounterSignersEx(si, first.c_str(), 0, OnPathStep, &ctx);
    return walked >= 0 && ctx.reached;
}

// The signature over the content digest (a signer without signed attributes).
bool VerifyOverDigest(CMS_SignerInfo* si, EVP_PKEY* key, const CBlob& digest)
{
    X509_ALGOR* digestAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, nullptr);
    const EVP_MD* md = digestAlg != nullptr ? EVP_get_digestbyobj(digestAlg->algorithm) : nullptr;
    if (md == nullptr) {
        ERR_raise(ERR_LIB_CMS, CMS_R_UNKNOWN_DIGEST_ALGORITHM);
        ThrowOpenSSL();
    }
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
    velmora::ossl::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0)
        ThrowOpenSSL();
    return EVP_PKEY_verify(ctx.get(), ASN1_STRING_get0_data(signature),
                           static_cast<std::size_t>(ASN1_STRING_length(signature)), digest.data(), digest.size()) == 1;
}

} // namespace

bool CSigner::IsCadesLibraryLoaded()
{
    return CCadesExportFunc::IsLoadCadesDll() != FALSE;
}

// A CAdES-X Long Type 1 signer through the CAdES library: a message signer against the content
// digest (the library digests the content the message carries when none was computed), a
// countersigner as the encoded countersignature of its parent's encoded SignerInfo. 1 when the
// library finds it valid, else 100 + the library's status.
int CSigner::VerifyCades()
{
    DWORD status = 0;
    if (m_counterSignaturePath.empty()) {
        status = m_message.CadesVerifySignature(m_dwSignerIndex,
                                                m_blobContentDigest.empty() ? nullptr : &m_blobContentDigest);
    } else {
        CBlob parentDer;
        CBlob counterDer;
        PathContext ctx;
        ctx.path = &m_counterSignaturePath;
        ctx.atTarget = [&](CMS_SignerInfo* parent, CMS_SignerInfo* counter) {
            parentDer = EncodeSignerInfo(parent);
            counterDer = EncodeSignerInfo(counter);
            return 1;
        };
        ERR_clear_error();
        if (!WalkToCounterSigner(MessageSigner(m_message, m_dwSignerIndex), ctx)) {
            ERR_clear_error();
            TAVI_THROW(CSigner, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
        }
        status = CLowLevelMessage::CadesVerifyCountersignatureEncoded(parentDer, counterDer, nullptr, 0,
                                                                      X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
    }
    return status == 0 ? kStatusCorrect : static_cast<int>(status) + kCadesStatusBase;
}

int CSigner::Verify()
{
    TAVI_TRY
    {
        int dataFile = -1;
        if (!m_strDataFileName.empty()) {
            dataFile = ::open(velmora::win::WideToUtf8(m_strDataFileName).c_str(), O_RDONLY | O_CLOEXEC);
            if (dataFile < 0)
                TAVI_THROW(CSigner, CErrorIdSpec(static_cast<int>(velmora::win::Win32FromErrno(errno)), 2),
                           m_strDataFileName);
        }
        struct CloseFd {
            int fd;
            ~CloseFd()
            {
                if (fd >= 0)
                    ::close(fd);
            }
        } closer{dataFile};

        int mode = m_nSignatureType;
        int success = kStatusCorrect;
        if (mode == kSignatureTypeXLongType1 && !IsCadesLibraryLoaded()) {
            mode = 1;
            success = kStatusCadesNotVerified;
        }
        if (mode == kSignatureTypeXLongType1)
            return VerifyCades();
        if (mode != 1)
            TAVI_THROW(CSigner, CErrorIdSpec(kErrorUnsupportedType, 0));
        const int result = CheckSignature(kStatusIncorrect);
        return result == kStatusCorrect ? success : result;
    }
    TAVI_CATCH_WRAP(CSigner, kErrorVerify, std::wstring())
}

// 1 when the signature holds; otherwise failure, 4 for a message signer without certificate, 23
// without a usable key or algorithm. Failures of the check are logged, never raised.
int CSigner::CheckSignature(int failure)
{
    try {
        capi::LoadGostEngine();
        ERR_clear_error();
        CMS_SignerInfo* si = MessageSigner(m_message, m_dwSignerIndex);
        if (m_certificate.IsEmpty() && m_counterSignaturePath.empty())
            return kStatusInvalidCertificate;
        if (m_certificate.IsEmpty())
            return kStatusBadSignatureOrNoEngine;
        // A fresh copy of the certificate, so that its key is decoded with the GOST engine at hand.
        CX509Cert cert(m_certificate);
        EVP_PKEY* key = X509_get0_pubkey(cert.Get());
        if (key == nullptr) {
            failure = kStatusBadSignatureOrNoEngine;
            ThrowOpenSSL();
        }

        if (!m_counterSignaturePath.empty()) {
            velmora::ossl::X509StackPtr certs(sk_X509_new_null());
            if (!certs || !X509_add_cert(certs.get(), cert.Get(), X509_ADD_FLAG_UP_REF))
                ThrowOpenSSL();
            PathContext ctx;
            ctx.path = &m_counterSignaturePath;
            ctx.atTarget = [&](CMS_SignerInfo* parent, CMS_SignerInfo* counter) {
                return CMS_verifyCounterSignerEx(m_message.GetHandle(), parent, counter, certs.get(), nullptr, nullptr,
                                                 0);
            };
            if (!WalkToCounterSigner(si, ctx) || ctx.result < 0) {
                if (NoEngineFailure())
                    failure = kStatusBadSignatureOrNoEngine;
                ThrowOpenSSL();
            }
            if (ctx.result == 0)
                ThrowOpenSSL();
            return kStatusCorrect;
        }

        if (CMS_SignerInfo_cert_cmp(si, cert.Get()) != 0)
            throw std::runtime_error("The certificate does not name the signer");
        if (m_blobContentDigest.empty())
            throw std::runtime_error("No digest of the content for the signer's digest algorithm");
        if (CMS_signed_get_attr_count(si) <= 0) {
            if (!VerifyOverDigest(si, key, m_blobContentDigest))
                ThrowOpenSSL();
            return kStatusCorrect;
        }
        // Exactly one messageDigest attribute with one value, equal to the content digest.
        const int first = CMS_signed_get_attr_by_NID(si, NID_pkcs9_messageDigest, -1);
        X509_ATTRIBUTE* attr = first >= 0 ? CMS_signed_get_attr(si, first) : nullptr;
        if (attr == nullptr || CMS_signed_get_attr_by_NID(si, NID_pkcs9_messageDigest, first) >= 0 ||
            X509_ATTRIBUTE_count(attr) != 1)
            TAVI_THROW(CSigner, CErrorIdSpec(kErrorMessageDigest, 0));
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
        if (value == nullptr || value->type != V_ASN1_OCTET_STRING || value->value.octet_string->length == 0)
            TAVI_THROW(CSigner, CErrorIdSpec(kErrorMessageDigest, 0));
        const CBlob messageDigest(value->value.octet_string->data,
                                  static_cast<size_t>(value->value.octet_string->length));
        if (messageDigest != m_blobContentDigest) {
            LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
                         std::runtime_error("Attr's hash mismatches self calculated"));
            return failure;
        }
        CMS_SignerInfo_set1_signer_cert(si, cert.Get());
        if (CMS_SignerInfo_verify(si) <= 0)
            ThrowOpenSSL();
        return kStatusCorrect;
    } catch (const std::exception& e) {
        LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
    } catch (...) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"Unknown exception catched");
    }
    ERR_clear_error();
    return failure;
}

int CSigner::VerifyCertificate(const CProvInfos* providers, const wchar_t* pkcs11Folder, DWORD urlTimeoutMs,
                               bool checkRevocation, DWORD* trustStatus)
{
    TAVI_TRY
    {
        if (trustStatus != nullptr)
            *trustStatus = 0;
        if (m_certificate.IsEmpty())
            return kStatusInvalidCertificate;
        // The message's certificates, for the intermediates a chain may need.
        struct StoreCloser {
            HCERTSTORE store;
            ~StoreCloser() { CertCloseStore(store, 0); }
        } intermediates{CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)};
        if (intermediates.store == nullptr)
            TAVI_THROW(CSigner, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
        std::vector<CBlob> certificates;
        if (m_message.IsOpen())
            m_message.GetCertificates(certificates);
        for (const CBlob& der : certificates)
            CertAddEncodedCertificateToStore(intermediates.store, X509_ASN_ENCODING, der.data(),
                                             static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr);
        const DWORD status =
            CCertUtil::VerifyCertificateChain(nullptr, nullptr, m_certificate, providers, pkcs11Folder, urlTimeoutMs,
                                              checkRevocation, intermediates.store, nullptr, nullptr, nullptr, true);
        if (trustStatus != nullptr)
            *trustStatus = status;
        return status == 0 ? kStatusCorrect : kStatusIncorrect;
    }
    TAVI_CATCH_WRAP(CSigner, kErrorVerify, std::wstring())
}

void CSigner::DeleteSignature(DWORD attributeIndex)
{
    TAVI_TRACE(L"DeleteSignature");
    TAVI_TRY
    {
        CMS_SignerInfo* si = MessageSigner(m_message, m_dwSignerIndex);
        X509_ATTRIBUTE* removed = CMS_unsigned_delete_attr(si, static_cast<int>(attributeIndex));
        if (removed == nullptr)
            TAVI_THROW(CSigner, CErrorIdSpec(kInvalidIndex, 2));
        X509_ATTRIBUTE_free(removed);
    }
    TAVI_CATCH_WRAP(CSigner, kErrorDelete, std::wstring())
}

} // namespace Tavi::Crypto
