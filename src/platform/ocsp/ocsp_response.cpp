#include "platform/ocsp/ocsp_response.h"

#include "platform/ocsp/ocsp_parsed.h"

#include "platform/capi/cert_pubkey.h"
#include "platform/cplib/crl_fetch.h"
#include "platform/cplib/client_error.h"
#include "platform/cplib/service_exchange.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace CryptoPro::PKI::OCSP::Client {

using velmora::pkiclient::AnswerBytes;
using velmora::pkiclient::ClientError;
using velmora::pkiclient::Fail;

namespace {

OCSP_SINGLERESP* Single(const CResponse::Parsed& parsed, DWORD index)
{
    if (index >= static_cast<DWORD>(OCSP_resp_count(parsed.basic.get())))
        throw ClientError(ERROR_INVALID_PARAMETER, "no single response at index " + std::to_string(index));
    return OCSP_resp_get0(parsed.basic.get(), static_cast<int>(index));
}

struct SingleStatus {
    int status = -1;
    int reason = OCSP_REVOKED_STATUS_NOSTATUS;
    ASN1_GENERALIZEDTIME* revoked = nullptr;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
};

SingleStatus StatusOf(OCSP_SINGLERESP* single)
{
    SingleStatus s;
    s.status = OCSP_single_get0_status(single, &s.reason, &s.revoked, &s.thisUpdate, &s.nextUpdate);
    if (s.status < 0)
        Fail(ERROR_INVALID_DATA, "the single response has no status");
    return s;
}

bool SameBytes(const ASN1_OCTET_STRING* value, const unsigned char* bytes, unsigned int length)
{
    return value && ASN1_STRING_length(value) == static_cast<int>(length) &&
           std::equal(bytes, bytes + length, ASN1_STRING_get0_data(value));
}

// The responder answers for an issuer of its own: its key is the issuer key the single responses
// name (else it is a responder the issuer delegated).
bool AnswersForItself(OCSP_BASICRESP* basic, X509* responder)
{
    const int count = OCSP_resp_count(basic);
    for (int i = 0; i < count; ++i) {
        ASN1_OCTET_STRING* keyHash = nullptr;
        ASN1_OBJECT* algorithm = nullptr;
        const OCSP_CERTID* id = OCSP_SINGLERESP_get0_id(OCSP_resp_get0(basic, i));
        if (!id || OCSP_id_get0_info(nullptr, &algorithm, &keyHash, nullptr, const_cast<OCSP_CERTID*>(id)) != 1)
            return false;
        const EVP_MD* md = algorithm ? EVP_get_digestbyobj(algorithm) : nullptr;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!md || X509_pubkey_digest(responder, md, digest, &length) != 1 || !SameBytes(keyHash, digest, length))
            return false;
    }
    return count > 0;
}

// A delegated responder's own status (RFC 6960, 4.2.2.2.1): one that carries id-pkix-ocsp-nocheck
// is trusted for its lifetime; any other must be shown unrevoked by a current CRL of its issuer
// from its distribution points. Unknown counts as not trusted.
bool DelegateNotRevoked(X509* responder, X509* issuer)
{
    if (X509_get_ext_by_NID(responder, NID_id_pkix_OCSP_noCheck, -1) >= 0)
        return true;
    velmora::ossl::X509CrlPtr crl = velmora::pkiclient::FetchIssuerCrl(responder, issuer, nullptr);
    X509_REVOKED* revoked = nullptr;
    return crl && X509_CRL_get0_by_cert(crl.get(), &revoked, responder) != 1;
}

// The issuer of a certificate as a chain to the trust store finds it (null when none does).
velmora::ossl::X509Ptr IssuerOf(X509* certificate, STACK_OF(X509)* untrusted, X509_STORE* roots)
{
    velmora::ossl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), roots, certificate, untrusted) != 1 || X509_verify_cert(ctx.get()) != 1)
        return {};
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    if (!chain || sk_X509_num(chain) < 2)
        return {};
    X509* issuer = sk_X509_value(chain, 1);
    X509_up_ref(issuer);
    return velmora::ossl::X509Ptr(issuer);
}

} // namespace

std::shared_ptr<const CResponse::Parsed> CResponse::Parsed::Parse(std::vector<BYTE> der)
{
    auto parsed = std::make_shared<Parsed>();
    const unsigned char* p = der.data();
    parsed->response.reset(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
    if (!parsed->response || p != der.data() + der.size())
        Fail(ERROR_INVALID_DATA, "the data is not an OCSP response");
    if (OCSP_response_status(parsed->response.get()) == OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        parsed->basic.reset(OCSP_response_get1_basic(parsed->response.get()));
        if (!parsed->basic)
            Fail(ERROR_INVALID_DATA, "the OCSP response holds no basic response");
    }
    ERR_clear_error();
    parsed->der = std::move(der);
    return parsed;
}

CResponse::CResponse() = default;

CResponse::CResponse(const CResponse& other) : m_parsed(other.m_parsed) {}

CResponse& CResponse::operator=(const CResponse& other)
{
    if (this != &other) {
        CResponse copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CResponse::CResponse(CResponse&& other) noexcept : m_parsed(std::move(other.m_parsed)), m_found(std::move(other.m_found))
{
    other.m_found.clear();
}

CResponse& CResponse::operator=(CResponse&& other) noexcept
{
    if (this != &other) {
        Clear();
        m_parsed = std::move(other.m_parsed);
        m_found = std::move(other.m_found);
        other.m_found.clear();
    }
    return *this;
}

CResponse::~CResponse()
{
    Clear();
}

void CResponse::Clear()
{
    m_parsed.reset();
    for (PCCERT_CONTEXT context : m_found)
        CertFreeCertificateContext(context);
    m_found.clear();
}

const CResponse::Parsed& CResponse::RequireBasic() const
{
    if (!m_parsed || !m_parsed->basic)
        throw ClientError(velmora::pkiclient::CRYPT_E_NOT_FOUND, "the response holds no basic OCSP response");
    return *m_parsed;
}

void CResponse::Export(BYTE* buffer, DWORD* length) const
{
    static const std::vector<BYTE> none;
    const std::vector<BYTE>& der = m_parsed ? m_parsed->der : none;
    AnswerBytes(der.data(), der.size(), buffer, length);
}

void CResponse::Import(const BYTE* data, DWORD length, const CRequest* request)
{
    Clear();
    if (!data || length == 0)
        throw ClientError(ERROR_INVALID_PARAMETER, "no OCSP response is given");
    auto parsed = Parsed::Parse(std::vector<BYTE>(data, data + length));
    if (request && request->m_ids->lastSent && parsed->basic &&
        OCSP_check_nonce(request->m_ids->lastSent.get(), parsed->basic.get()) == 0) {
        ERR_clear_error();
        throw ClientError(velmora::pkiclient::CRYPT_E_NO_REVOCATION_CHECK, "the response's nonce is not the request's");
    }
    m_parsed = std::move(parsed);
}

PCCERT_CONTEXT CResponse::get_OCSPCertificate(HCERTSTORE store, DWORD flags) const
{
    const Parsed& parsed = RequireBasic();
    std::vector<velmora::ossl::X509Ptr> extra;
    if ((flags & 1) && store)
        extra = velmora::pkiclient::StoreCertificates(store);
    velmora::ossl::X509StackPtr stack = velmora::pkiclient::ToStack(extra);
    X509* signer = nullptr;
    const int found = OCSP_resp_get0_signer(parsed.basic.get(), &signer, stack.get());
    ERR_clear_error();
    if (found != 1 || !signer)
        return nullptr;
    PCCERT_CONTEXT context = velmora::pkiclient::ToContext(signer);
    m_found.push_back(context);
    return context;
}

DWORD CResponse::Verify(PCCERT_CONTEXT certificate, const void*) const
{
    if (!m_parsed || !m_parsed->basic)
        return kResponseNoBasic;
    if (!certificate)
        return kResponseBadSignature;
    ::capi::LoadGostEngine();
    OCSP_BASICRESP* basic = m_parsed->basic.get();
    std::vector<velmora::ossl::X509Ptr> given;
    given.push_back(velmora::pkiclient::ToX509(certificate));

    // The signature, with exactly this certificate, which the responder id must name.
    {
        velmora::ossl::X509StackPtr only = velmora::pkiclient::ToStack(given);
        velmora::ossl::X509StorePtr none(X509_STORE_new());
        const int ok = OCSP_basic_verify(basic, only.get(), none.get(), OCSP_NOINTERN | OCSP_NOVERIFY);
        ERR_clear_error();
        if (ok <= 0)
            return kResponseBadSignature;
    }
    // Its chain to the user's roots and its authority to answer.
    std::vector<velmora::ossl::X509Ptr> untrusted = velmora::pkiclient::SystemStoreCertificates(L"CA");
    untrusted.insert(untrusted.begin(), std::move(given.front()));
    velmora::ossl::X509StackPtr certs = velmora::pkiclient::ToStack(untrusted);
    velmora::ossl::X509StorePtr roots = velmora::pkiclient::RootTrustStore();
    const int ok = OCSP_basic_verify(basic, certs.get(), roots.get(), OCSP_NOINTERN);
    if (ok <= 0) {
        ERR_clear_error();
        return kResponseUntrusted;
    }
    // A delegated responder must not itself be revoked.
    X509* responder = sk_X509_value(certs.get(), 0);
    if (!AnswersForItself(basic, responder)) {
        velmora::ossl::X509Ptr issuer = IssuerOf(responder, certs.get(), roots.get());
        if (!issuer || !DelegateNotRevoked(responder, issuer.get())) {
            ERR_clear_error();
            return kResponseUntrusted;
        }
    }
    ERR_clear_error();
    return 0;
}

CDateTime CResponse::get_ProducedAt() const
{
    return CDateTime::FromAsn1(OCSP_resp_get0_produced_at(RequireBasic().basic.get()));
}

DWORD CResponse::get_SRNumber() const
{
    return static_cast<DWORD>(OCSP_resp_count(RequireBasic().basic.get()));
}

int CResponse::get_SRIndexByCert(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer) const
{
    const Parsed& parsed = RequireBasic();
    if (!certificate)
        throw ClientError(ERROR_INVALID_PARAMETER, "no certificate is given");
    velmora::ossl::X509Ptr subject = velmora::pkiclient::ToX509(certificate);
    velmora::ossl::X509Ptr issuerX = velmora::pkiclient::ToX509(issuer);
    const int count = OCSP_resp_count(parsed.basic.get());
    for (int i = 0; i < count; ++i) {
        const OCSP_CERTID* id = OCSP_SINGLERESP_get0_id(OCSP_resp_get0(parsed.basic.get(), i));
        ASN1_OCTET_STRING* nameHash = nullptr;
        ASN1_OBJECT* algorithm = nullptr;
        ASN1_OCTET_STRING* keyHash = nullptr;
        ASN1_INTEGER* serial = nullptr;
        if (!id || OCSP_id_get0_info(&nameHash, &algorithm, &keyHash, &serial, const_cast<OCSP_CERTID*>(id)) != 1)
            continue;
        if (!serial || ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(subject.get())) != 0)
            continue;
        ::capi::LoadGostEngine();
        const EVP_MD* md = algorithm ? EVP_get_digestbyobj(algorithm) : nullptr;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!md || X509_NAME_digest(X509_get_issuer_name(subject.get()), md, digest, &length) != 1 ||
            !SameBytes(nameHash, digest, length))
            continue;
        if (issuerX && (X509_pubkey_digest(issuerX.get(), md, digest, &length) != 1 || !SameBytes(keyHash, digest, length)))
            continue;
        ERR_clear_error();
        return i;
    }
    ERR_clear_error();
    return -1;
}

DWORD CResponse::get_SRStatus(DWORD index) const
{
    const SingleStatus s = StatusOf(Single(RequireBasic(), index));
    switch (s.status) {
    case V_OCSP_CERTSTATUS_GOOD:
        return kCertStatusGood;
    case V_OCSP_CERTSTATUS_REVOKED:
        return kCertStatusRevoked;
    default:
        return kCertStatusUnknown;
    }
}

CDateTime CResponse::get_SRThisUpdate(DWORD index) const
{
    return CDateTime::FromAsn1(StatusOf(Single(RequireBasic(), index)).thisUpdate);
}

std::optional<CDateTime> CResponse::get_SRNextUpdate(DWORD index) const
{
    const SingleStatus s = StatusOf(Single(RequireBasic(), index));
    if (!s.nextUpdate)
        return std::nullopt;
    return CDateTime::FromAsn1(s.nextUpdate);
}

std::optional<CDateTime> CResponse::get_SRRevTime(DWORD index) const
{
    const SingleStatus s = StatusOf(Single(RequireBasic(), index));
    if (!s.revoked)
        return std::nullopt;
    return CDateTime::FromAsn1(s.revoked);
}

std::optional<CrlReason> CResponse::get_SRRevReason(DWORD index) const
{
    const SingleStatus s = StatusOf(Single(RequireBasic(), index));
    if (s.status != V_OCSP_CERTSTATUS_REVOKED || s.reason == OCSP_REVOKED_STATUS_NOSTATUS)
        return std::nullopt;
    return static_cast<CrlReason>(s.reason);
}

} // namespace CryptoPro::PKI::OCSP::Client
