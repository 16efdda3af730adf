#include "core/net/tavi_HttpCertificateSource.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/crypto/tavi_Engine.h"
#include "core/crypto/tavi_Provider.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/store_api.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <vector>

TAVI_SOURCE_FILE("src/tavi_utils")

namespace Tavi {

namespace {

std::mutex s_lock;

std::shared_ptr<CHttpCertificateSource>& Installed()
{
    static std::shared_ptr<CHttpCertificateSource> source;
    return source;
}

// The current user's system store of that name, read-only; null when it cannot be opened.
HCERTSTORE OpenUserStore(const wchar_t* name)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG,
                         name);
}

// Whether the provider is one of our software providers (else a token's, reached through the
// token engine).
bool IsOwnProvider(const std::wstring& name)
{
    size_t count = 0;
    const velmora::capi::OwnProviderInfo* own = velmora::capi::OwnProviders(&count);
    for (size_t i = 0; i < count; ++i)
        if (name == own[i].name)
            return true;
    return false;
}

// The key of a certificate whose key-provider property names a token's container: the engine of
// that provider opens the container and hands out its key, which must be the certificate's.
EVP_PKEY* TokenKey(const Crypto::CCertificate& certificate, const std::string& pin, bool silent)
{
    Crypto::CKeyContainer container;
    std::wstring widePin = ToWide(pin);
    struct Wipe {
        std::wstring& text;
        ~Wipe() { OPENSSL_cleanse(text.data(), text.size() * sizeof(wchar_t)); }
    } wipe{widePin};
    const std::wstring* pinArg = pin.empty() ? nullptr : &widePin;
    RCIPtr<Crypto::CEngine> engine =
        Crypto::CEngine::CreateEngineForCertificate(certificate, pinArg, nullptr, nullptr, &container, silent, false);
    auto* openssl = dynamic_cast<Crypto::CEngineOpenSSLBase*>(engine.Get());
    if (openssl == nullptr)
        TAVI_THROW(CHttpCertificateSource, CErrorIdSpec(static_cast<int>(ERROR_NOT_SUPPORTED), 2),
                   L"The key's provider hands out no OpenSSL key");
    std::shared_ptr<EVP_PKEY> key = openssl->GetPrivateKey(container, pinArg, silent);
    PCCERT_CONTEXT context = certificate.GetCertContext(true);
    const BYTE* der = context->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded));
    const bool matches = key && x509 && EVP_PKEY_eq(key.get(), X509_get0_pubkey(x509)) == 1;
    X509_free(x509);
    if (!matches)
        TAVI_THROW(CHttpCertificateSource, CErrorIdSpec(static_cast<int>(NTE_BAD_PUBLIC_KEY), 2));
    EVP_PKEY_up_ref(key.get());
    return key.get();
}

} // namespace

CHttpCertificateSource::~CHttpCertificateSource() = default;

// The user's "Root" store (which shows the machine's roots too).
std::vector<CBlob> CHttpCertificateSource::GetTrustedRoots() const
{
    std::vector<CBlob> roots;
    HCERTSTORE store = OpenUserStore(L"Root");
    if (!store) {
        LogText(s_szTaviSourceFile, __LINE__, GetLogger(), LOG_WARN, L"The Root store cannot be opened");
        return roots;
    }
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;)
        roots.emplace_back(c->pbCertEncoded, c->cbCertEncoded);
    CertCloseStore(store, 0);
    return roots;
}

// The certificate must be the user's (in "MY"). Its key comes through the key-provider property:
// a container of our providers gives its OpenSSL key (the pair must carry the certificate's public
// key); a token's container goes through the token engine. A PIN is handed to the provider (or the
// engine) and the copies made here are wiped; with a PIN nothing may prompt.
EVP_PKEY* CHttpCertificateSource::AcquireClientKey(const CBlob& certDer, const std::string& pin) const
{
    Crypto::CCertificate certificate;
    certificate.CreateCertificateContext(certDer);
    HCERTSTORE store = OpenUserStore(L"MY");
    if (!store)
        TAVI_THROW(CHttpCertificateSource, CErrorIdSpec(static_cast<int>(GetLastError()), 2), L"MY");
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, Crypto::CCertificate::kDefaultEncoding, 0,
                                                      CERT_FIND_EXISTING, certificate.GetCertContext(true), nullptr);
    CertCloseStore(store, 0);
    if (!found)
        TAVI_THROW(CHttpCertificateSource, CErrorIdSpec(131, 0));
    const std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> owner(found,
                                                                                          &CertFreeCertificateContext);
    const bool silent = !pin.empty();

    Crypto::CProvInfo provInfo;
    Crypto::CKeyContainer keyName;
    DWORD size = 0;
    if (CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        Crypto::CCertificate user;
        user.SetCertContext(found);
        user.GetProvInfoCertificateContextProperty(&provInfo, &keyName, 0);
        if (!IsOwnProvider(provInfo.m_strName))
            return TokenKey(user, pin, silent);
    }

    Crypto::CProvider provider;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    provider.AcquireCertificatePrivateKey(found, silent ? CRYPT_ACQUIRE_SILENT_FLAG : 0, &keySpec, &callerFree,
                                          nullptr);
    if (silent) {
        std::vector<BYTE> text(pin.begin(), pin.end());
        text.push_back(0);
        try {
            provider.SetProvParam(keySpec == AT_SIGNATURE ? PP_SIGNATURE_PIN : PP_KEYEXCHANGE_PIN, text.data(),
                                  CRYPT_SILENT);
        } catch (...) {
            OPENSSL_cleanse(text.data(), text.size());
            throw;
        }
        OPENSSL_cleanse(text.data(), text.size());
    }
    EVP_PKEY* key = nullptr;
    if (!velmora::capi::AcquireProviderPrivateKey(provider.GetHandle(), keySpec, &key))
        TAVI_THROW(CHttpCertificateSource, CErrorIdSpec(static_cast<int>(GetLastError()), 2),
                   L"The private key of the client certificate");
    return key; // the provider context (and the PIN it holds) goes with provider
}

void CHttpCertificateSource::Install(std::shared_ptr<CHttpCertificateSource> source)
{
    std::lock_guard<std::mutex> guard(s_lock);
    Installed() = std::move(source);
}

std::shared_ptr<CHttpCertificateSource> CHttpCertificateSource::Get()
{
    std::lock_guard<std::mutex> guard(s_lock);
    if (!Installed())
        Installed() = std::make_shared<CHttpCertificateSource>();
    return Installed();
}

} // namespace Tavi
