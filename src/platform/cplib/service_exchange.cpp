#include "platform/cplib/service_exchange.h"

#include "platform/capi/cert_pubkey.h"
#include "platform/capi/store_api.h"
#include "platform/cplib/client_error.h"
#include "platform/net/http.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <mutex>

namespace velmora::pkiclient {

namespace {

std::mutex s_keySourceLock;

ClientKeySource& InstalledKeySource()
{
    static ClientKeySource source;
    return source;
}

net::HttpCredentials Credentials(DWORD type, const std::wstring& user, const std::wstring& password)
{
    net::HttpCredentials out;
    switch (CheckedAuthType(type)) {
    case 0:
        return out;
    case 1:
        out.scheme = net::HttpAuthScheme::Basic;
        break;
    case 2:
        out.scheme = net::HttpAuthScheme::Ntlm;
        break;
    case 8:
        out.scheme = net::HttpAuthScheme::Digest;
        break;
    default:
        out.scheme = net::HttpAuthScheme::Negotiate;
        break;
    }
    out.user = win::WideToUtf8(user);
    out.password = win::WideToUtf8(password);
    return out;
}

void Wipe(std::wstring& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size() * sizeof(wchar_t));
    secret.clear();
}

} // namespace

DWORD CheckedAuthType(DWORD type)
{
    if (type != 0 && type != 1 && type != 2 && type != 8 && type != 16)
        throw ClientError(ERROR_INVALID_PARAMETER, "unknown authentication type " + std::to_string(type));
    return type;
}

void SetClientKeySource(ClientKeySource source)
{
    std::lock_guard<std::mutex> guard(s_keySourceLock);
    InstalledKeySource() = std::move(source);
}

ServiceConnection::ServiceConnection() = default;

ServiceConnection::~ServiceConnection()
{
    Wipe(password);
    Wipe(proxyPassword);
    CertFreeCertificateContext(m_clientCertificate);
}

void ServiceConnection::SetClientCertificate(PCCERT_CONTEXT certificate)
{
    PCCERT_CONTEXT copy = CertDuplicateCertificateContext(certificate);
    CertFreeCertificateContext(m_clientCertificate);
    m_clientCertificate = copy;
}

bool ServiceConnection::Cancelled() const
{
    return m_cancel.load() || (m_externalCancel && m_externalCancel->load());
}

std::vector<BYTE> ServiceConnection::Post(const std::string& contentType, const std::vector<BYTE>& body,
                                          long* httpStatus)
{
    if (httpStatus)
        *httpStatus = 0;
    if (address.empty())
        throw ClientError(ERROR_WINHTTP_INVALID_URL, "no service address is given");

    net::HttpRequest request;
    request.url = win::WideToUtf8(address);
    request.post = true;
    request.body = body;
    request.headers.push_back("Content-Type: " + contentType);
    request.headers.push_back("Cache-Control: no-cache");
    request.headers.push_back("Expect:"); // no 100-continue round trip
    request.serverAuth = Credentials(authType, userName, password);
    if (!proxyAddress.empty()) {
        request.proxy = win::WideToUtf8(proxyAddress);
        request.proxyAuth = Credentials(proxyAuthType, proxyUserName, proxyPassword);
    }
    request.totalTimeout = timeout.count() > 0 ? timeout : std::chrono::milliseconds(60000);
    // Answers of these services are small; a larger one is refused rather than read whole.
    request.maxBodySize = 16u * 1024 * 1024;

    request.cancelled = [this] { return Cancelled(); };

    // HTTPS: the user's roots besides the system bundle, and the client certificate's key.
    std::vector<ossl::X509Ptr> roots;
    ossl::X509Ptr clientCertificate;
    ossl::PkeyPtr clientKey;
    if (net::UrlScheme(request.url) == "https") {
        roots = SystemStoreCertificates(L"Root");
        for (const auto& root : roots)
            request.trustedRoots.push_back(root.get());
        // The client certificate speaks only in the TLS handshake.
        if (m_clientCertificate) {
            ClientKeySource source;
            {
                std::lock_guard<std::mutex> guard(s_keySourceLock);
                source = InstalledKeySource();
            }
            if (source)
                clientKey.reset(source(m_clientCertificate));
            if (!clientKey)
                throw ClientError(ERROR_NOT_SUPPORTED, "the key of the client certificate cannot be used for TLS");
            clientCertificate = ToX509(m_clientCertificate);
            request.clientCertificate = clientCertificate.get();
            request.clientKey = clientKey.get();
        }
    }

    net::HttpResponse answer;
    try {
        answer = net::PerformHttpRequest(request);
    } catch (const net::HttpError& e) {
        if (e.code() == ERROR_WINHTTP_OPERATION_CANCELLED && Cancelled())
            throw ClientError(ERROR_CANCELLED, "the request was cancelled");
        throw ClientError(e.code(), e.what());
    }
    if (httpStatus)
        *httpStatus = answer.status;
    if (answer.status != 200)
        throw ClientError(ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
                          "the service answered with HTTP status " + std::to_string(answer.status));
    return std::move(answer.body);
}

ossl::X509Ptr ToX509(PCCERT_CONTEXT certificate)
{
    if (!certificate)
        return nullptr;
    const unsigned char* p = certificate->pbCertEncoded;
    ossl::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(certificate->cbCertEncoded)));
    if (!x)
        Fail(ERROR_INVALID_DATA, "the certificate does not decode");
    return x;
}

PCCERT_CONTEXT ToContext(X509* certificate)
{
    unsigned char* der = nullptr;
    const int length = certificate ? i2d_X509(certificate, &der) : -1;
    if (length <= 0)
        Fail(ERROR_INVALID_DATA, "the certificate does not encode");
    ossl::OpensslBytesPtr owned(der);
    PCCERT_CONTEXT context =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der, static_cast<DWORD>(length));
    if (!context)
        throw ClientError(GetLastError(), "the certificate cannot become a context");
    return context;
}

std::vector<ossl::X509Ptr> StoreCertificates(HCERTSTORE store)
{
    std::vector<ossl::X509Ptr> out;
    PCCERT_CONTEXT context = nullptr;
    while (store && (context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        const unsigned char* p = context->pbCertEncoded;
        if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(context->cbCertEncoded)))
            out.emplace_back(x);
    }
    ERR_clear_error();
    return out;
}

std::vector<ossl::X509Ptr> SystemStoreCertificates(const wchar_t* storeName)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, storeName);
    if (!store)
        return {};
    std::vector<ossl::X509Ptr> out = StoreCertificates(store);
    CertCloseStore(store, 0);
    return out;
}

ossl::X509StorePtr RootTrustStore()
{
    ossl::X509StorePtr store(X509_STORE_new());
    if (!store)
        Fail(ERROR_OUTOFMEMORY, "no trust store");
    for (const auto& root : SystemStoreCertificates(L"Root"))
        X509_STORE_add_cert(store.get(), root.get()); // a duplicate is no failure here
    ERR_clear_error();
    return store;
}

const EVP_MD* DigestOfOid(const std::string& oid)
{
    ::capi::LoadGostEngine();
    ossl::Asn1ObjectPtr object(OBJ_txt2obj(oid.c_str(), 1));
    const EVP_MD* md = object ? EVP_get_digestbyobj(object.get()) : nullptr;
    ERR_clear_error();
    return md;
}

ossl::X509StackPtr ToStack(const std::vector<ossl::X509Ptr>& certificates)
{
    ossl::X509StackPtr stack(sk_X509_new_null());
    if (!stack)
        Fail(ERROR_OUTOFMEMORY, "no certificate list");
    for (const auto& certificate : certificates) {
        if (!certificate)
            continue;
        X509_up_ref(certificate.get());
        if (!sk_X509_push(stack.get(), certificate.get())) {
            X509_free(certificate.get());
            Fail(ERROR_OUTOFMEMORY, "no certificate list");
        }
    }
    return stack;
}

} // namespace velmora::pkiclient
