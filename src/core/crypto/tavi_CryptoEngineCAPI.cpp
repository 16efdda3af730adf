#include "core/crypto/tavi_CryptoEngineCAPI.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/utils/tavi_utils.h"
#include "platform/capi/oid_info.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <algorithm>
#include <cstring>

TAVI_SOURCE_FILE("src/crypto/tavi_CryptoEngineCAPI")

namespace Tavi::Crypto {

namespace {
constexpr int kNoContextForTest = 150;
constexpr int kPinRefused = 216;
constexpr int kSignRequestFailed = 621;
constexpr int kNoSignatureAlgorithm = 622;
constexpr int kSelfSignedFailed = 623;
constexpr int kNoCurrentContext = 239;
constexpr int kHasKeyFailed = 616;
constexpr int kGenerateFailed = 617;
constexpr int kOpenFailed = 618;
constexpr int kSetCertificateFailed = 619;
constexpr int kKeySpecFailed = 624;
constexpr int kDeleteFailed = 663;
constexpr int kGetCertificateFailed = 664;
constexpr int kExportFailed = 665;
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD kTokenNoKey = 0xE0BE0034;

DWORD FlagsOf(bool silent) { return silent ? CRYPT_SILENT : 0; }

void LogCaught(int line)
{
    try {
        throw;
    } catch (const std::exception& e) {
        LogString(s_szTaviSourceFile, line, GetLogger(), LOG_WARN, ToWide(e.what()));
    } catch (...) {
        LogString(s_szTaviSourceFile, line, GetLogger(), LOG_WARN, L"Unknown exception catched");
    }
}
} // namespace

CEngineCAPI::CEngineCAPI() : CEngine(CProvInfo()) {}

CEngineCAPI::~CEngineCAPI() = default;

size_t CEngineCAPI::EnumContainers(std::vector<CKeyContainer>& containers, bool machineKeySet, bool append)
{
    CProvInfos list;
    list.EnumProvInfos(PROVINFO_CONTAINERS, nullptr, GetProvInfo().m_strName.c_str(), false,
                       machineKeySet ? CRYPT_MACHINE_KEYSET : 0);
    std::vector<CKeyContainer> found;
    if (!list.empty()) {
        found.assign(list.front().m_Containers.begin(), list.front().m_Containers.end());
    }
    const size_t count = found.size();
    if (append) {
        containers.insert(containers.end(), found.begin(), found.end());
    } else {
        containers.swap(found);
    }
    return count;
}

void CEngineCAPI::OpenContainerKey(CProvider& provider, RCIPtr<CKey>& key, const CKeyContainer& container,
                                   const std::wstring* pin, DWORD flags)
{
    if (container != m_Container || m_pKey.IsNull()) {
        provider.AcquireContext(container.GetContainerName(), GetProvInfo().m_strName, GetProvInfo().m_dwProvType,
                                flags);
        if (pin != nullptr && !pin->empty()) {
            std::string ansi = ToAnsi(*pin);
            if (!CryptSetProvParam(provider.GetHandle(), PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(ansi.c_str()),
                                   0)) {
                const DWORD error = GetLastError();
                std::fill(ansi.begin(), ansi.end(), '\0');
                if (error != NTE_BAD_TYPE) {
                    LogString(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN,
                              FormatString(L"The provider refused the PIN: 0x%08X", static_cast<unsigned>(error)));
                    TAVI_THROW(CEngineCAPI, CErrorIdSpec(kPinRefused, 0));
                }
            }
            std::fill(ansi.begin(), ansi.end(), '\0');
        }
        if (key.IsNull()) {
            key = RCIPtr<CKey>(new CKey());
        }
        provider.GetUserKey(container.GetKeySpec(), *key);
    } else {
        provider = m_Provider;
        key = m_pKey;
    }
}

void CEngineCAPI::AttachContainer(const CKeyContainer& container, const CProvider& provider, const RCIPtr<CKey>& key)
{
    m_pKey = key;
    m_Provider = provider;
    m_Container = container;
}

DWORD CEngineCAPI::GetContainerKeySpec(const wchar_t* name, bool silent)
{
    TAVI_TRY
    {
        CKeyContainer container(name, nullptr, AT_KEYEXCHANGE);
        try {
            CProvider provider;
            RCIPtr<CKey> key;
            OpenContainerKey(provider, key, container, nullptr, FlagsOf(silent));
            return AT_KEYEXCHANGE;
        } catch (...) {
            LogCaught(__LINE__);
        }
        container.m_dwKeySpec = AT_SIGNATURE;
        CProvider provider;
        RCIPtr<CKey> key;
        OpenContainerKey(provider, key, container, nullptr, FlagsOf(silent));
        return AT_SIGNATURE;
    }
    TAVI_CATCH_WRAP(CEngineCAPI, kKeySpecFailed, std::wstring())
}

bool CEngineCAPI::HasKey(const wchar_t* name, DWORD keySpec, bool silent, bool throwOnError)
{
    try {
        {
            CProvider probe;
            probe.AcquireContext(nullptr, GetProvInfo().m_strName, GetProvInfo().m_dwProvType, CRYPT_VERIFYCONTEXT);
        }
        HCRYPTPROV handle = 0;
        if (!CryptAcquireContextW(&handle, name, GetProvInfo().m_strName.c_str(), GetProvInfo().m_dwProvType,
                                  FlagsOf(silent))) {
            if (throwOnError) {
                TAVI_THROW(CEngineCAPI, CErrorIdSpec(static_cast<int>(GetLastError()), 2));
            }
            return false;
        }
        CProvider provider;
        provider.Attach(handle);
        HCRYPTKEY keyHandle = 0;
        if (CryptGetUserKey(handle, keySpec, &keyHandle)) {
            CKey key(keyHandle, false);
            return true;
        }
        const DWORD error = GetLastError();
        if (throwOnError || (error != NTE_NO_KEY && error != kTokenNoKey)) {
            TAVI_THROW(CEngineCAPI, CErrorIdSpec(static_cast<int>(error), 2));
        }
        return false;
    } catch (const CExceptionImplEx<CEngineCAPI>&) {
        throw; // its own codes pass unchanged
    }
    TAVI_CATCH_WRAP(CEngineCAPI, kHasKeyFailed, std::wstring())
}

void CEngineCAPI::GenerateKeyPair(CKeyContainer& result, const wchar_t* name, DWORD keySpec, const std::wstring*,
                                  DWORD length, bool exportable, BYTE, bool silent, bool attach)
{
    TAVI_TRY
    {
        CProvider provider;
        RCIPtr<CKey> key(new CKey());
        provider.AcquireContext(name, GetProvInfo().m_strName, GetProvInfo().m_dwProvType,
                                FlagsOf(silent) | CRYPT_NEWKEYSET);
        DWORD flags = exportable ? CRYPT_EXPORTABLE : 0;
        if (length != 0) {
            flags |= length << 16;
        }
        provider.GenKey(*key, keySpec, flags);
        result = CKeyContainer(name, nullptr, keySpec);
        if (attach) {
            AttachContainer(result, provider, key);
        }
    }
    TAVI_CATCH_WRAP(CEngineCAPI, kGenerateFailed, std::wstring())
}

void CEngineCAPI::OpenContainer(CKeyContainer& result, const wchar_t* name, DWORD keySpec, const std::wstring* pin,
                                bool silent, bool attach)
{
    TAVI_TRY
    {
        CProvider provider;
        RCIPtr<CKey> key;
        bool opened = false;
        if (keySpec == (AT_KEYEXCHANGE | AT_SIGNATURE)) {
            result = CKeyContainer(name, nullptr, AT_KEYEXCHANGE);
            try {
                OpenContainerKey(provider, key, result, pin, FlagsOf(silent));
                opened = true;
            } catch (...) {
                LogCaught(__LINE__);
                keySpec = AT_SIGNATURE;
            }
        }
        if (!opened) {
            result = CKeyContainer(name, nullptr, keySpec);
            OpenContainerKey(provider, key, result, pin, FlagsOf(silent));
        }
        if (attach) {
            AttachContainer(result, provider, key);
        }
    }
    TAVI_CATCH_WRAP(CEngineCAPI, kOpenFailed, std::wstring())
}

void CEngineCAPI::DeleteContainer(const wchar_t* name, DWORD, const std::wstring*, bool silent)
{
    TAVI_TRY
    {
        CProvider provider;
        provider.AcquireContext(name, GetProvInfo().m_strName, GetProvInfo().m_dwProvType,
                                FlagsOf(silent) | CRYPT_DELETEKEYSET);
        provider.Detach();
    }
    TAVI_CATCH_WRAP(CEngineCAPI, kDeleteFailed, std::wstring())
}

void CEngineCAPI::ExportPublicKeyInfo(CSubjectPublicKeyInfo& info, const CKeyContainer& container, bool silent)
{
    TAVI_TRY
    {
        CProvider provider;
        RCIPtr<CKey> key;
        OpenContainerKey(provider, key, container, nullptr, FlagsOf(silent));
        CBlob blob;
        provider.ExportPublicKeyInfo(blob, container.GetKeySpec(), kEncoding);
        info.Set(reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(blob.GetData()));
    }
    TAVI_CATCH_WRAP(CEngineCAPI, kExportFailed, std::wstring())
}

bool CEngineCAPI::GetContainerCertificate(CBlob& certificate, const CKeyContainer& container, bool silent)
{
    TAVI_TRY
    {
        try {
            CProvider provider;
            RCIPtr<CKey> key;
            OpenContainerKey(provider, key, container, nullptr, FlagsOf(silent));
            key->GetKeyParam(KP_CERTIFICATE, certificate, 0);
            return true;
        } catch (...) {
            LogCaught(__LINE__);
            return false;
        }
    }
    TAVI_CATCH_WRAP(CEngineCAPI, kGetCertificateFailed, std::wstring())
}

void CEngineCAPI::SetContainerCertificate(const CKeyContainer& container, const CBlob& certificate, bool silent)
{
    TAVI_TRY
    {
        CProvider provider;
        RCIPtr<CKey> key;
        OpenContainerKey(provider, key, container, nullptr, FlagsOf(silent));
        key->SetKeyParam(KP_CERTIFICATE, certificate.GetData(), 0);
    }
    TAVI_CATCH_WRAP(CEngineCAPI, kSetCertificateFailed, std::wstring())
}

void CEngineCAPI::SetPin(const std::string& pin, bool silent)
{
    if (m_Provider.GetHandle() == 0) {
        TAVI_THROW(CEngineCAPI, CErrorIdSpec(kNoCurrentContext, 0));
    }
    if (!CryptSetProvParam(m_Provider.GetHandle(), PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(pin.c_str()),
                           FlagsOf(silent))) {
        TAVI_THROW(CEngineCAPI, CErrorIdSpec(kPinRefused, 0));
    }
}

void CEngineCAPI::PrepareToBeSigned(CCertificateRequestInfo& description, CAlgId& algorithm, CProvider& provider,
                                    const CKeyContainer& container)
{
    if (description.GetSubjectPublicKeyInfo().GetPublicKey().IsEmpty()) {
        CBlob info;
        provider.ExportPublicKeyInfo(info, container.GetKeySpec(), kEncoding);
        description.SetSubjectPublicKeyInfo(
            CSubjectPublicKeyInfo(reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(info.GetData())));
    }
    const std::string& keyOid = description.GetSubjectPublicKeyInfo().GetAlgorithm().GetObjId();
    const unsigned int keyAlg = CUtils::OIDToAlgIdByClass(keyOid.c_str(), ALG_CLASS_SIGNATURE);
    if (keyAlg == 0) {
        TAVI_THROW(CEngineCAPI, CErrorIdSpec(kNoSignatureAlgorithm, 0));
    }
    unsigned int hashAlg = 0;
    const ::CRYPT_OID_INFO* info =
        CUtils::FindSignatureAlgorithmInfo(keyAlg, GetProvInfo().m_strName.c_str(), &hashAlg);
    if (info == nullptr) {
        TAVI_THROW(CEngineCAPI, CErrorIdSpec(kNoSignatureAlgorithm, 0));
    }
    algorithm.SetObjId(info->pszOID);
}

CBlob CEngineCAPI::SignCertificateRequest(const CCertificateRequestInfo& request, const CKeyContainer& container,
                                          const std::wstring* pin, bool silent)
{
    TAVI_TRY
    {
        CCertificateRequestInfo description(request);
        CProvider provider;
        RCIPtr<CKey> key;
        CAlgId algorithm;
        OpenContainerKey(provider, key, container, pin, FlagsOf(silent));
        PrepareToBeSigned(description, algorithm, provider, container);
        CBlob encoded;
        provider.SignAndEncodeCertificate(encoded, container.GetKeySpec(), X509_CERT_REQUEST_TO_BE_SIGNED,
                                          description.GetCertRequestInfo(),
                                          const_cast<PCRYPT_ALGORITHM_IDENTIFIER>(algorithm.GetAlgorithmIdentifier()),
                                          nullptr, kEncoding);
        return encoded;
    }
    TAVI_CATCH_WRAP(CEngineCAPI, kSignRequestFailed, std::wstring())
}

CBlob CEngineCAPI::CreateSelfSignedCertificate(const CCertificateInfo& certificate, DWORD extensionFlags,
                                               const CKeyContainer& container, const std::wstring* pin, bool silent)
{
    TAVI_TRY
    {
        CCertificateInfo description(certificate);
        CProvider provider;
        RCIPtr<CKey> key;
        CAlgId algorithm;
        OpenContainerKey(provider, key, container, pin, FlagsOf(silent));
        PrepareToBeSigned(description, algorithm, provider, container);
        if (description.GetSignatureAlgorithm().GetObjId().empty()) {
            description.SetSignatureAlgorithm(algorithm);
        }
        if (description.GetSerialNumber().IsEmpty()) {
            CBlob serial;
            provider.GenRandom(serial, 8);
            serial[7] &= 0x7F; // least significant byte first: the number stays positive
            description.SetSerialNumber(CCryptBlob(serial));
        }
        const CCertExtensions standard = GetStandardExtensions(description, extensionFlags);
        if (!standard.empty()) {
            CCertExtensions extensions(description.GetExtensions());
            extensions.insert(extensions.end(), standard.begin(), standard.end());
            description.SetExtensions(extensions);
        }
        description.UpdateCertInfo();
        CBlob encoded;
        provider.SignAndEncodeCertificate(encoded, container.GetKeySpec(), X509_CERT_TO_BE_SIGNED,
                                          description.GetCertInfo(),
                                          const_cast<PCRYPT_ALGORITHM_IDENTIFIER>(algorithm.GetAlgorithmIdentifier()),
                                          nullptr, kEncoding);
        return encoded;
    }
    TAVI_CATCH_WRAP(CEngineCAPI, kSelfSignedFailed, std::wstring())
}

void CEngineCAPI::AcquireCertificatePrivateKey(const CCertificate& certificate, DWORD flags, DWORD* keySpec)
{
    if (m_Provider.GetHandle() == 0) {
        m_Provider.AcquireContext(nullptr, GetProvInfo().m_strName, GetProvInfo().m_dwProvType, CRYPT_VERIFYCONTEXT);
    }
    m_Provider.AcquireCertificatePrivateKey(certificate.GetCertContext(true), keySpec, nullptr, flags, nullptr);
}

void CEngineCAPI::TestKeyExchangeKey(const CKeyContainer* container, const std::wstring* pin)
{
    if (m_Provider.GetHandle() == 0) {
        TAVI_THROW(CEngineCAPI, CErrorIdSpec(kNoContextForTest, 0));
    }
    try {
        RCIPtr<CKey> key(new CKey());
        if (container != nullptr) {
            OpenContainerKey(m_Provider, key, *container, pin, 0);
        } else {
            m_Provider.GetUserKey(AT_KEYEXCHANGE, *key);
        }
        ProveExchangeKey(m_Provider);
    } catch (...) {
        LogCaught(__LINE__);
        throw;
    }
}

void ProveExchangeKey(CProvider& provider)
{
    const HCRYPTPROV handle = provider.GetHandle();
    // The provider's first hash algorithm (0 when it lists none: the provider then refuses).
    ALG_ID hashAlg = 0;
    DWORD size = 0;
    if (CryptGetProvParam(handle, PP_ENUMALGS, nullptr, &size, CRYPT_FIRST)) {
        std::vector<BYTE> entry(std::max<size_t>(size, sizeof(ALG_ID)));
        for (DWORD enumFlags = CRYPT_FIRST;; enumFlags = 0) {
            DWORD length = size;
            if (!CryptGetProvParam(handle, PP_ENUMALGS, entry.data(), &length, enumFlags)) {
                break;
            }
            ALG_ID alg = 0;
            std::memcpy(&alg, entry.data(), sizeof(alg));
            if (GET_ALG_CLASS(alg) == ALG_CLASS_HASH) {
                hashAlg = alg;
                break;
            }
        }
    }
    static const BYTE kMessage[] = "Test message";
    HCRYPTHASH hash = 0;
    DWORD length = 0;
    if (!CryptCreateHash(handle, hashAlg, 0, 0, &hash) || !CryptHashData(hash, kMessage, sizeof(kMessage), 0) ||
        !CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, 0, nullptr, &length)) {
        const DWORD error = GetLastError();
        if (hash != 0) {
            CryptDestroyHash(hash);
        }
        TAVI_THROW(CEngineCAPI, CErrorIdSpec(static_cast<int>(error), 2));
    }
    CryptDestroyHash(hash);
}

} // namespace Tavi::Crypto
