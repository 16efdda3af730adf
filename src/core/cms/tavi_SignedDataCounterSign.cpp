// CSignedData::CounterSign: a countersignature by a new countersigner on a signer of the held
// message, made through the CMS extension call CMS_add1_signerEx for keys of every engine (its
// messageDigest is the digest of the signer's signature value; it carries no contentType). The
// countersigner's own signed attributes (texts, signing time, the caller's) and unsigned
// attributes go in before it signs; a signature time stamp, when asked for, once it has signed.
//
// A failed CounterSign leaves the object as it was: the message, the signer certificates and the
// engines it appended.
#include "core/cms/tavi_SignedData.h"

#include "core/base/tavi_OpenSSLErrors.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/cms/tavi_SignedDataSign.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_CryptoEngineCAPI.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/crypto/tavi_Key.h"
#include "core/crypto/tavi_Provider.h"
#include "core/openssl/tavi_CMSSignerInfo.h"
#include "core/openssl/tavi_X509Attribute.h"
#include "core/openssl/tavi_X509Cert.h"
#include "platform/capi/cryptprov.h"
#include "platform/cmsext/cmsext.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <openssl/cms.h>
#include <openssl/err.h>

#include <exception>
#include <memory>
#include <string>

TAVI_SOURCE_FILE("src/crypto/tavi_SignedData")

namespace Tavi {

using Crypto::CAuxilaryParams;
using Crypto::CCertificate;
using Crypto::CEngine;
using Crypto::CEngineCAPI;
using Crypto::CEngineOpenSSLBase;
using Crypto::CKeyContainer;
using Crypto::CSigner;
using Crypto::CX509Attributes;

namespace {

constexpr int kCounterSignFailed = 231;
constexpr int kNoSigner = 221;
constexpr int kCadesNeedsCapiKey = 238;
constexpr int kInvalidArgument = 444;
constexpr int kNoContent = 207;
constexpr int kNoEngine = 668;

[[noreturn]] void ThrowOpenSsl() { TAVI_THROW(CSignedData, CErrorIdSpec(GetOpenSSLErrorText(), 4)); }

// The private key of the opened container, as OpenSSL takes it.
std::shared_ptr<EVP_PKEY> PrivateKeyOf(CEngine& engine, const CKeyContainer& container, const std::wstring& pin,
                                       bool silent)
{
    const std::wstring* pinOrNull = pin.empty() ? nullptr : &pin;
    if (auto* openssl = dynamic_cast<CEngineOpenSSLBase*>(&engine)) {
        openssl->LoadEngine();
        std::shared_ptr<EVP_PKEY> key = openssl->GetPrivateKey(container, pinOrNull, silent);
        if (!key)
            TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(NTE_NO_KEY), 2));
        return key;
    }
    if (auto* capiEngine = dynamic_cast<CEngineCAPI*>(&engine)) {
        Crypto::CProvider provider;
        RCIPtr<Crypto::CKey> userKey;
        capiEngine->OpenContainerKey(provider, userKey, container, pinOrNull, silent ? CRYPT_SILENT : 0);
        EVP_PKEY* key = nullptr;
        if (!velmora::capi::AcquireProviderPrivateKey(provider.GetHandle(), container.GetKeySpec(), &key))
            TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
        return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
    }
    TAVI_THROW(CSignedData, CErrorIdSpec(kNoEngine, 0));
}

struct CounterSignContext {
    const CX509Attributes* signedAttributes = nullptr;
    const CX509Attributes* unsignedAttributes = nullptr;
    const CAuxilaryParams* timeStamp = nullptr; // null: no signature time stamp
    int calls = 0;
    std::exception_ptr kept;
};

// Called before the countersigner signs (its attributes go in) and after (its time stamp).
int OnCounterSigner(const char*, CMS_SignerInfo*, CMS_SignerInfo* si, CMS_CounterSignerCbRecord* record)
{
    auto& ctx = *static_cast<CounterSignContext*>(record->context);
    try {
        const Crypto::CCMSSignerInfo view(si, nullptr);
        if (ctx.calls++ == 0) {
            if (!ctx.signedAttributes->List().empty())
                view.AddSignedAttributes(*ctx.signedAttributes);
            if (!ctx.unsignedAttributes->List().empty())
                view.AddUnsignedAttributes(*ctx.unsignedAttributes);
        } else if (ctx.timeStamp != nullptr) {
            const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
            AddSignatureTimeStamp(si, *ctx.timeStamp,
                                  CBlob(ASN1_STRING_get0_data(value), static_cast<size_t>(ASN1_STRING_length(value))));
        }
        return 0;
    } catch (...) {
        ctx.kept = std::current_exception();
        return -1;
    }
}

} // namespace

void CSignedData::CounterSign(std::uint32_t index, CCertificate& certificate, CSigner& countersigner,
                              const std::wstring& pin, int signatureType, bool silent, Crypto::CCadesProxyPara* proxy,
                              Crypto::CCadesServiceConnectionPara* service, CAuxilaryParams* auxiliary)
{
    TAVI_TRACE(L"CounterSign");
    CSignState& state = SignState();
    // What a failure puts back.
    const std::size_t certificateCount = state.signerCertificates.size();
    const std::size_t engineCount = state.engines.size();
    CBlob snapshot;
    auto rollback = [&] {
        try {
            state.Truncate(certificateCount, engineCount);
            if (!snapshot.empty())
                RestoreMessage(snapshot);
        } catch (const std::exception& e) {
            LogException(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, e);
        }
    };
    try {
        // A type below 1 would make no countersignature at all.
        if (signatureType < 1)
            TAVI_THROW(CSignedData, CErrorIdSpec(kInvalidArgument, 0),
                       FormatString(L"Signature type %d is not a signature type", signatureType));
        const bool timeStamp = (countersigner.GetTimeStampTypes() & CSigner::kTimeStampSignature) != 0;
        if (timeStamp && (auxiliary == nullptr || auxiliary->GetTimeStampCallback() == nullptr))
            TAVI_THROW(CSignedData, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2),
                       L"A signature time stamp is asked for without a time-stamp callback");
        if (m_loaded && !m_message.IsOpen())
            DecodeMessage();
        if (!m_message.IsOpen())
            TAVI_THROW(CSignedData, CErrorIdSpec(kNoContent, 0));
        if (index >= GetSignerCount())
            TAVI_THROW(CSignedData, CErrorIdSpec(kNoSigner, 0));
        snapshot = Encode();

        state.signerCertificates.push_back(certificate);
        CCertificate& signerCertificate = state.signerCertificates.back();
        const wchar_t* pkcs11Folder = state.pkcs11Folder.empty() ? nullptr : state.pkcs11Folder.c_str();
        CKeyContainer container;
        RCIPtr<CEngine> engine = CEngine::CreateEngineForCertificate(
            signerCertificate, pin.empty() ? nullptr : &pin, pkcs11Folder, nullptr, &container, silent, true);
        state.engines.push_back(engine);
        signerCertificate.CreateEngine(engine, nullptr, pkcs11Folder);
        std::vector<CCertificate> include;
        Crypto::CCertUtil::GetCertificateList(include, signerCertificate, countersigner.GetIncludeCertificates(),
                                              state.preferred.empty() ? nullptr : &state.preferred, pkcs11Folder);

        if (signatureType > 1) {
            if (dynamic_cast<CEngineOpenSSLBase*>(engine.Get()) != nullptr)
                TAVI_THROW(CSignedData, CErrorIdSpec(kCadesNeedsCapiKey, 0));
            if (proxy == nullptr || service == nullptr)
                TAVI_THROW(CSignedData, CErrorIdSpec(kInvalidArgument, 0),
                           L"A CAdES countersignature needs the proxy and the service parameters");
            CSignRequest request(countersigner, signerCertificate, pin);
            request.signatureType = signatureType;
            request.silent = silent;
            request.proxy = proxy;
            request.service = service;
            request.engine = engine;
            request.container = container;
            request.include = include;
            request.encodeInfo = countersigner.BuildSignerEncodeInfo(
                state.arena, signerCertificate.GetCertContext(true)->pCertInfo, 0, container.GetKeySpec());
            CountersignCades(index, request);
            return;
        }

        const std::shared_ptr<EVP_PKEY> key = PrivateKeyOf(*engine.Get(), container, pin, silent);
        const Crypto::CX509Cert x509(signerCertificate);
        const EVP_MD* md = SignerDigest(countersigner.GetHashAlgorithm(), key.get());
        // The attributes convert through their DER, which their views give.
        Crypto::CCryptAttributes ownSigned = countersigner.BuildAuthenticatedAttributes();
        Crypto::CCryptAttributes ownUnsigned = countersigner.GetUnsignedAttributes();
        ownSigned.BuildView();
        ownUnsigned.BuildView();
        const CX509Attributes signedAttributes(ownSigned, false);
        const CX509Attributes unsignedAttributes(ownUnsigned, false);
        CounterSignContext ctx;
        ctx.signedAttributes = &signedAttributes;
        ctx.unsignedAttributes = &unsignedAttributes;
        ctx.timeStamp = timeStamp ? auxiliary : nullptr;
        const std::string indexText = std::to_string(index);
        ERR_clear_error();
        if (CMS_add1_signerEx(m_message.GetHandle(), indexText.c_str(), x509.Get(), key.get(), md, CMS_NOCERTS,
                              OnCounterSigner, &ctx) <= 0) {
            // The callback's own failure says more than the extension call's.
            if (ctx.kept) {
                ERR_clear_error();
                std::rethrow_exception(ctx.kept);
            }
            ThrowOpenSsl();
        }
        AddCertificates(m_message.GetHandle(), include);
    } catch (const std::exception& e) {
        rollback();
        WrapAndRethrow<CSignedData>(s_szTaviSourceFile, __LINE__, e, CErrorIdSpec(kCounterSignFailed, 0));
    } catch (...) {
        rollback();
        WrapUnknownAndRethrow<CSignedData>(s_szTaviSourceFile, __LINE__);
    }
}

} // namespace Tavi
