#include "core/crypto/tavi_CertificateRequest.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_CertificateRequestInfo.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/crypto/tavi_ProvInfo.h"
#include "core/crypto/tavi_certname.h"
#include "core/utils/tavi_utils.h"
#include "platform/capi/algid.h"
#include "platform/capi/cert_context.h"
#include "platform/capi/context_property.h"
#include "platform/capi/oid_info.h"
#include "platform/capi/store_api.h"
#include "platform/win/lasterror.h"

#include <cstring>
#include <ctime>
#include <vector>

TAVI_SOURCE_FILE("src/crypto/tavi_CertificateRequest")

namespace Tavi::Crypto {

namespace {

constexpr int kRequestKindUnknown = 32000;
constexpr int kInvalidParameter = 87;
constexpr int kBadAlgId = static_cast<int>(0x80090008); // NTE_BAD_ALGID
constexpr DWORD kSerialLength = 20;

[[noreturn]] void ThrowLastError(int line)
{
    throw CExceptionImplEx<CCertificateRequest>(s_szTaviSourceFile, line,
                                                CErrorIdSpec(static_cast<int>(GetLastError()), 2));
}
#define THROW_LAST_ERROR() ThrowLastError(__LINE__)

// ALG_IDs compared without their class: a key-exchange and a signature record of one algorithm.
bool SameAlgorithm(ALG_ID a, ALG_ID b)
{
    return (a & 0x1FFF) == (b & 0x1FFF);
}

struct SignatureChoice {
    ALG_ID publicKey = 0;
    std::string oid;
    bool preferred = false;
};

BOOL ConsiderSignature(PCCRYPT_OID_INFO info, void* arg)
{
    auto& choice = *static_cast<SignatureChoice*>(arg);
    if (info->ExtraInfo.cbData < sizeof(DWORD))
        return TRUE;
    DWORD keyAlg = 0;
    std::memcpy(&keyAlg, info->ExtraInfo.pbData, sizeof keyAlg);
    if (!SameAlgorithm(keyAlg, choice.publicKey))
        return TRUE;
    const bool preferred = info->Algid == CALG_SHA_256;
    if (choice.oid.empty() || (preferred && !choice.preferred)) {
        choice.oid = info->pszOID;
        choice.preferred = preferred;
    }
    return TRUE;
}

// The provider's text parameter (PP_NAME, PP_CONTAINER) as UTF-8 text.
std::string ProviderText(HCRYPTPROV provider, DWORD param)
{
    DWORD size = 0;
    if (!CryptGetProvParam(provider, param, nullptr, &size, 0))
        THROW_LAST_ERROR();
    std::vector<BYTE> buffer(size + 1, 0);
    if (!CryptGetProvParam(provider, param, buffer.data(), &size, 0))
        THROW_LAST_ERROR();
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

FILETIME Now()
{
    SYSTEMTIME st;
    GetSystemTime(&st);
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

} // namespace

std::string CCertificateRequest::SignatureAlgorithmFor(const CERT_PUBLIC_KEY_INFO& key)
{
    PCCRYPT_OID_INFO pub = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, key.Algorithm.pszObjId, CRYPT_PUBKEY_ALG_OID_GROUP_ID);
    if (pub == nullptr)
        TAVI_THROW(CCertificateRequest, CErrorIdSpec(kBadAlgId, 2));
    SignatureChoice choice;
    choice.publicKey = pub->Algid;
    CryptEnumOIDInfo(CRYPT_SIGN_ALG_OID_GROUP_ID, 0, &choice, ConsiderSignature);
    if (choice.oid.empty())
        TAVI_THROW(CCertificateRequest, CErrorIdSpec(kBadAlgId, 2));
    return choice.oid;
}

CBlob GenerateRandom(HCRYPTPROV provider, DWORD count)
{
    TAVI_TRY
    {
        if (provider == 0 || count == 0)
            TAVI_THROW(CCertificateRequest, CErrorIdSpec(kInvalidParameter, 2));
        CBlob out;
        if (!CryptGenRandom(provider, count, out.GetBuffer(count)))
            THROW_LAST_ERROR();
        return out;
    }
    TAVI_CATCH(CCertificateRequest)
}

std::wstring GenerateContainerName()
{
    TAVI_TRY
    {
        return CUtils::NewGuidString(false, false);
    }
    TAVI_CATCH(CCertificateRequest)
}

void CCertificateRequest::CreateRequest(const CCertificateRequestInfo& info, int kind, CBlob& out)
{
    TAVI_TRACE(L"CCertificateRequest::CreateRequest()");
    if (kind != 1)
        TAVI_THROW(CCertificateRequest, CErrorIdSpec(kRequestKindUnknown, 0));
    CreatePkcs10Request(info, out);
}

void CCertificateRequest::CreatePkcs10Request(const CCertificateRequestInfo& info, CBlob& out)
{
    TAVI_TRACE(L"CCertificateRequest::CreatePkcs10Request()");
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    TAVI_TRY
    {
        const DWORD providerType = info.GetProvInfo().m_dwProvType;
        const CKeysetInfo& keyset = info.GetKeysetInfo();
        const DWORD keySpec = keyset.GetKeySpec();
        std::wstring container;
        DWORD acquireFlags = 0;
        DWORD genFlags = 0;
        if (keyset.GetNewKeyset()) {
            container = GenerateContainerName();
            acquireFlags = CRYPT_NEWKEYSET;
            genFlags = (keyset.GetExportable() ? CRYPT_EXPORTABLE : 0) | (keyset.GetKeyLength() << 16);
        } else {
            container = keyset.GetContainerName();
        }
        if (!CryptAcquireContextW(&provider, container.empty() ? nullptr : container.c_str(), nullptr, providerType,
                                  acquireFlags))
            THROW_LAST_ERROR();
        if (keyset.GetNewKeyset() ? !CryptGenKey(provider, keySpec, genFlags, &key) : !CryptGetUserKey(provider, keySpec, &key))
            THROW_LAST_ERROR();

        DWORD size = 0;
        if (!CryptExportPublicKeyInfo(provider, keySpec, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, nullptr, &size))
            THROW_LAST_ERROR();
        std::vector<BYTE> keyInfo(size);
        auto* publicKey = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(keyInfo.data());
        if (!CryptExportPublicKeyInfo(provider, keySpec, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, publicKey, &size))
            THROW_LAST_ERROR();

        CCertName subject(const_cast<CCertificateRequestInfo&>(info).GetSubject());
        const CERT_NAME_BLOB* subjectDer = subject.GetEncoded();
        CCryptAttributes attributes(info.GetAttributes());
        attributes.BuildView();
        const CRYPT_ATTRIBUTES* view = attributes.GetCryptAttributes();

        CERT_REQUEST_INFO request{};
        request.dwVersion = 0;
        request.Subject = *subjectDer;
        request.SubjectPublicKeyInfo = *publicKey;
        request.cAttribute = view->cAttr;
        request.rgAttribute = view->rgAttr;

        // The signature algorithm of the key that signs, not a fixed one.
        std::string signatureOid = SignatureAlgorithmFor(*publicKey);
        CRYPT_ALGORITHM_IDENTIFIER algorithm{};
        algorithm.pszObjId = signatureOid.data();

        DWORD encodedSize = 0;
        if (!CryptSignAndEncodeCertificate(provider, keySpec, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                           X509_CERT_REQUEST_TO_BE_SIGNED, &request, &algorithm, nullptr, nullptr,
                                           &encodedSize))
            THROW_LAST_ERROR();
        CBlob encoded;
        if (!CryptSignAndEncodeCertificate(provider, keySpec, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                           X509_CERT_REQUEST_TO_BE_SIGNED, &request, &algorithm, nullptr,
                                           encoded.GetBuffer(encodedSize), &encodedSize))
            THROW_LAST_ERROR();
        encoded.GetBuffer(encodedSize);

        StoreRequestCertificate(provider, keySpec, &algorithm, &request);
        out = encoded;
        CryptDestroyKey(key);
        CryptReleaseContext(provider, 0);
    }
    catch (const std::exception& e)
    {
        if (key != 0)
            CryptDestroyKey(key);
        if (provider != 0)
            CryptReleaseContext(provider, 0);
        WrapAndRethrow<CCertificateRequest>(s_szTaviSourceFile, __LINE__, e);
    }
    catch (...)
    {
        if (key != 0)
            CryptDestroyKey(key);
        if (provider != 0)
            CryptReleaseContext(provider, 0);
        WrapUnknownAndRethrow<CCertificateRequest>(s_szTaviSourceFile, __LINE__);
    }
}

void CCertificateRequest::StoreRequestCertificate(HCRYPTPROV provider, DWORD keySpec,
                                                  CRYPT_ALGORITHM_IDENTIFIER* algorithm, const CERT_REQUEST_INFO* request)
{
    TAVI_TRACE(L"CCertificateRequest::StoreRequestCertificate()");
    HCERTSTORE store = nullptr;
    PCCERT_CONTEXT context = nullptr;
    TAVI_TRY
    {
        CBlob serial = GenerateRandom(provider, kSerialLength);
        CERT_INFO cert{};
        cert.dwVersion = 2; // X.509 version 3
        cert.SerialNumber.cbData = static_cast<DWORD>(serial.GetSize());
        cert.SerialNumber.pbData = serial.GetData();
        cert.SignatureAlgorithm = *algorithm;
        cert.Issuer = request->Subject;
        cert.Subject = request->Subject;
        cert.NotBefore = Now();
        cert.NotAfter = Now();
        cert.SubjectPublicKeyInfo = request->SubjectPublicKeyInfo;

        DWORD providerType = 0;
        DWORD typeSize = sizeof providerType;
        if (!CryptGetProvParam(provider, PP_PROVTYPE, reinterpret_cast<BYTE*>(&providerType), &typeSize, 0))
            THROW_LAST_ERROR();
        const std::string container = ProviderText(provider, PP_CONTAINER);
        // The provider that really holds the key, not a fixed name.
        const std::string providerName = ProviderText(provider, PP_NAME);

        DWORD size = 0;
        if (!CryptSignAndEncodeCertificate(provider, keySpec, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                           X509_CERT_TO_BE_SIGNED, &cert, algorithm, nullptr, nullptr, &size))
            THROW_LAST_ERROR();
        CBlob encoded;
        if (!CryptSignAndEncodeCertificate(provider, keySpec, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                           X509_CERT_TO_BE_SIGNED, &cert, algorithm, nullptr, encoded.GetBuffer(size),
                                           &size))
            THROW_LAST_ERROR();
        context = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, encoded.GetData(), size);
        if (context == nullptr)
            THROW_LAST_ERROR();

        std::wstring wideContainer = ToWide(container);
        std::wstring wideProvider = ToWide(providerName);
        CRYPT_KEY_PROV_INFO keyProvInfo{};
        keyProvInfo.pwszContainerName = wideContainer.data();
        keyProvInfo.pwszProvName = wideProvider.data();
        keyProvInfo.dwProvType = providerType;
        keyProvInfo.dwKeySpec = keySpec;
        if (!CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 1, &keyProvInfo))
            THROW_LAST_ERROR();

        store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                              CERT_SYSTEM_STORE_CURRENT_USER, L"REQUEST");
        if (store == nullptr)
            THROW_LAST_ERROR();
        if (!CertAddCertificateContextToStore(store, context, CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            THROW_LAST_ERROR();
        CertCloseStore(store, 0);
        store = nullptr;
        CertFreeCertificateContext(context);
        context = nullptr;
    }
    catch (const std::exception& e)
    {
        if (store != nullptr)
            CertCloseStore(store, 0);
        if (context != nullptr)
            CertFreeCertificateContext(context);
        WrapAndRethrow<CCertificateRequest>(s_szTaviSourceFile, __LINE__, e);
    }
    catch (...)
    {
        if (store != nullptr)
            CertCloseStore(store, 0);
        if (context != nullptr)
            CertFreeCertificateContext(context);
        WrapUnknownAndRethrow<CCertificateRequest>(s_szTaviSourceFile, __LINE__);
    }
}

} // namespace Tavi::Crypto
