#include "core/crypto/tavi_Engine.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CryptoEngineCAPI.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/crypto/tavi_DigestHash.h"
#include "core/crypto/tavi_KeyId.h"
#include "core/crypto/tavi_PKIKeyUsage.h"

#include <algorithm>

#include <atomic>

TAVI_SOURCE_FILE("src/crypto/tavi_CryptoEngine")

namespace Tavi::Crypto {

namespace {
constexpr int kNoProviderList = 444;
constexpr int kProviderNotAllowed = 670;
constexpr int kNoContainerName = 671;
constexpr int kNoEngineForAlgorithm = 672;
std::atomic<CEngine::TokenEngineFactory> g_tokenEngineFactory{nullptr};
} // namespace

void CEngine::SetTokenEngineFactory(TokenEngineFactory factory) { g_tokenEngineFactory = factory; }

CEngine::CEngine(const CProvInfo& provInfo) : m_ProvInfo(provInfo) {}

CEngine::~CEngine() = default;

CCertExtensions CEngine::GetStandardExtensions(const CSubjectPublicKeyInfo& subjectPublicKey, const CCertName& issuer,
                                              DWORD flags)
{
    CCertExtensions extensions;
    CCryptBlob keyId;
    if ((flags & (kSubjectKeyIdExtension | kAuthorityKeyIdExtension)) != 0) {
        CDigestHash sha1(CALG_SHA1, 0, 0, 0);
        sha1.HashData(subjectPublicKey.GetPublicKey().GetCryptBlob().GetBlob(), 0);
        CBlob value;
        sha1.GetHashValue(value, 0, false);
        keyId.SetBlob(value);
    }
    if ((flags & kSubjectKeyIdExtension) != 0) {
        extensions.push_back(CCertSubjectKeyId(keyId).ToExtension());
    }
    if ((flags & kAuthorityKeyIdExtension) != 0) {
        AddAuthorityKeyIdExtension(keyId, issuer, extensions);
    }
    if ((flags & kBasicConstraintsExtension) != 0) {
        extensions.push_back(CBasicConstraints2(TRUE, TRUE, 1).ToExtension(false));
    }
    return extensions;
}

void CEngine::AddAuthorityKeyIdExtension(const CCryptBlob& keyId, const CCertName& issuer, CCertExtensions& extensions)
{
    CCertAltNameInfo names;
    names.push_back(CCertAltNameEntry(issuer, CERT_ALT_NAME_DIRECTORY_NAME));
    extensions.push_back(CCertAuthorityKeyId2(&keyId, &names, nullptr).ToExtension());
}

RCIPtr<CEngine> CEngine::CreateEngine(const CProvInfo& provInfo, const wchar_t* pkcs11Folder)
{
    TAVI_TRACE(L"CEngine::CreateEngine()");
    CEngine* engine = nullptr;
    switch (provInfo.m_dwKind) {
    case PROVINFO_KIND_CAPI:
        engine = new CEngineCAPI();
        break;
    case PROVINFO_KIND_OPENSSL:
    case PROVINFO_KIND_OPENSSL_FALLBACK:
        engine = new CEngineOpenSSL();
        break;
    case PROVINFO_KIND_PKCS11:
        if (TokenEngineFactory factory = g_tokenEngineFactory.load()) {
            engine = factory(pkcs11Folder);
        }
        break; // without the token engine's library: refused below like an unknown kind
    default: {
        CProvInfos found;
        found.EnumProvInfos(PROVINFO_GENERAL, nullptr, provInfo.m_strName.c_str(), false, 0);
        size_t matches = 0;
        const CProvInfo* match = nullptr;
        for (const CProvInfo& info : found) {
            if (info.m_strName == provInfo.m_strName && !provInfo.m_strName.empty()) {
                ++matches;
                match = &info;
            }
        }
        if (matches == 1 && match->m_dwKind != provInfo.m_dwKind) {
            return CreateEngine(*match, pkcs11Folder);
        }
        break;
    }
    }
    if (engine == nullptr) {
        TAVI_THROW(CEngine, CErrorIdSpec(87, 2));
    }
    RCIPtr<CEngine> result(engine);
    result->GetProvInfo() = provInfo;
    return result;
}

RCIPtr<CEngine> CEngine::CreateEngineForCertificate(const CCertificate& certificate, const std::wstring* pin,
                                                    const wchar_t* pkcs11Folder, const CProvInfos* allowed,
                                                    CKeyContainer* container, bool silent, bool attach)
{
    TAVI_TRACE(L"CEngine::CreateEngineForCertificate()");
    CProvInfo provInfo;
    CKeyContainer key;
    certificate.GetProvInfoCertificateContextProperty(&provInfo, &key, 0);
    if (allowed != nullptr) {
        const bool listed = std::any_of(allowed->begin(), allowed->end(),
                                        [&](const CProvInfo& info) { return info.m_strName == provInfo.m_strName; });
        if (!listed) {
            TAVI_THROW(CEngine, CErrorIdSpec(kProviderNotAllowed, 0));
        }
    }
    provInfo.m_dwKind = 0; // always looked up by name
    RCIPtr<CEngine> engine = CreateEngine(provInfo, pkcs11Folder);
    if (container != nullptr) {
        engine->OpenContainer(*container, key.GetContainerName(), key.GetKeySpec(), pin, silent, attach);
    } else if (key.GetContainerName() == nullptr) {
        TAVI_THROW(CEngine, CErrorIdSpec(kNoContainerName, 0));
    }
    return engine;
}

RCIPtr<CEngine> CEngine::FindEngineForAlgorithm(ALG_ID algId, ALG_ID algClass, bool exactOnly,
                                                const CProvInfos* providers, const wchar_t* pkcs11Folder,
                                                bool required)
{
    TAVI_TRACE(L"CEngine::FindEngineForAlgorithm()");
    if (providers != nullptr) {
        for (const CProvInfo& info : *providers) {
            if ((info.m_dwKind & PROVINFO_KIND_CAPI) != 0 && info.SupportsAlgClass(algId, algClass, exactOnly)) {
                return CreateEngine(info, pkcs11Folder);
            }
        }
        for (const CProvInfo& info : *providers) {
            if ((info.m_dwKind & PROVINFO_KIND_OPENSSL) == 0 || !info.SupportsAlgClass(algId, algClass, exactOnly)) {
                continue;
            }
            RCIPtr<CEngine> engine = CreateEngine(info, pkcs11Folder);
            if (!engine->IsAvailable()) {
                continue; // a token that is not present: the next provider is tried
            }
            if ((info.m_dwKind & 4) != 0) {
                if (auto* openssl = dynamic_cast<CEngineOpenSSLBase*>(engine.Get())) {
                    openssl->LoadEngine();
                }
            }
            return engine;
        }
    }
    if (required) {
        TAVI_THROW(CEngine, CErrorIdSpec(kNoEngineForAlgorithm, 0));
    }
    return RCIPtr<CEngine>();
}

RCIPtr<CEngine> CEngine::CreatePreferredEngine(ALG_ID algId, ALG_ID algClass, const CProvInfos* providers,
                                               const wchar_t* pkcs11Folder, bool strict)
{
    TAVI_TRACE(L"CEngine::CreatePreferredEngine()");
    if (providers == nullptr) {
        TAVI_THROW(CEngine, CErrorIdSpec(kNoProviderList, 0));
    }
    RCIPtr<CEngine> engine = FindEngineForAlgorithm(algId, algClass, true, providers, pkcs11Folder, strict);
    if (engine.IsNull()) {
        engine = FindEngineForAlgorithm(algId, algClass, false, providers, pkcs11Folder, strict);
    }
    if (engine.IsNull()) {
        CProvInfo fallback;
        fallback.m_dwKind = PROVINFO_KIND_OPENSSL_FALLBACK;
        engine = CreateEngine(fallback, nullptr);
    }
    return engine;
}

} // namespace Tavi::Crypto
