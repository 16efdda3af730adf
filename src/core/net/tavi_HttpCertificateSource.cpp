#include "core/net/tavi_HttpCertificateSource.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "core/crypto/tavi_Certificate.h"
#include "platform/capi/store_api.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include <mutex>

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

// The certificate must be the user's (in "MY"); its provider's key cannot yet take part in a TLS
// handshake, so a certificate found there fails as not supported.
EVP_PKEY* CHttpCertificateSource::AcquireClientKey(const CBlob& certDer, const std::string&) const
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
    CertFreeCertificateContext(found);
    TAVI_THROW(CHttpCertificateSource, CErrorIdSpec(static_cast<int>(ERROR_NOT_SUPPORTED), 2),
               L"The key of a provider cannot sign a TLS handshake yet");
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
