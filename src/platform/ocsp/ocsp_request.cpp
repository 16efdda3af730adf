#include "platform/ocsp/ocsp_request.h"

#include "platform/ocsp/ocsp_parsed.h"

#include "platform/capi/cert_pubkey.h"
#include "platform/cplib/client_error.h"

#include <openssl/err.h>

namespace CryptoPro::PKI::OCSP::Client {

using velmora::pkiclient::ClientError;
using velmora::pkiclient::Fail;

namespace {

// The certificate whose key signed subject, from the user's stores.
velmora::ossl::X509Ptr FindIssuer(X509* subject)
{
    for (const wchar_t* name : {L"CA", L"Root", L"My"}) {
        for (auto& candidate : velmora::pkiclient::SystemStoreCertificates(name)) {
            if (X509_check_issued(candidate.get(), subject) != X509_V_OK)
                continue;
            EVP_PKEY* key = X509_get0_pubkey(candidate.get());
            if (key && X509_verify(subject, key) == 1) {
                ERR_clear_error();
                return std::move(candidate);
            }
        }
    }
    ERR_clear_error();
    return nullptr;
}

// Five minutes of clock difference between us and the responder are tolerated.
constexpr long kClockLeewaySeconds = 300;

} // namespace

CRequest::CRequest() : m_ids(std::make_unique<Ids>()) {}
CRequest::~CRequest() = default;

void CRequest::put_UseNonce(bool useNonce)
{
    m_useNonce = useNonce;
}

void CRequest::put_SRCertIDFromCert(PCCERT_CONTEXT certificate, PCCERT_CONTEXT issuer, DWORD, const char* hashAlgOid)
{
    if (!certificate)
        throw ClientError(ERROR_INVALID_PARAMETER, "no certificate is given");
    ::capi::LoadGostEngine();
    const EVP_MD* md = EVP_sha1();
    if (hashAlgOid && *hashAlgOid) {
        md = velmora::pkiclient::DigestOfOid(hashAlgOid);
        if (!md)
            throw ClientError(velmora::pkiclient::NTE_BAD_ALGID, std::string("no digest for the algorithm ") + hashAlgOid);
    }
    velmora::ossl::X509Ptr subject = velmora::pkiclient::ToX509(certificate);
    velmora::ossl::X509Ptr issuerX = issuer ? velmora::pkiclient::ToX509(issuer) : FindIssuer(subject.get());
    if (!issuerX)
        throw ClientError(velmora::pkiclient::CRYPT_E_NOT_FOUND,
                          "the issuer of the certificate is in none of the user's stores");
    OcspCertIdPtr id(OCSP_cert_to_id(md, subject.get(), issuerX.get()));
    if (!id)
        Fail(ERROR_INVALID_DATA, "the certificate id cannot be made");
    m_ids->ids.push_back(std::move(id));
}

CResponse CRequest::Send(bool)
{
    m_httpStatus = 0;
    m_ids->lastSent.reset();
    if (m_ids->ids.empty())
        throw ClientError(ERROR_INVALID_STATE, "no certificate is asked about");

    OcspRequestPtr request(OCSP_REQUEST_new());
    if (!request)
        Fail(ERROR_OUTOFMEMORY, "the request cannot be built");
    for (const auto& id : m_ids->ids) {
        OCSP_CERTID* copy = OCSP_CERTID_dup(id.get());
        if (!copy || !OCSP_request_add0_id(request.get(), copy)) {
            OCSP_CERTID_free(copy);
            Fail(ERROR_OUTOFMEMORY, "the request cannot be built");
        }
    }
    if (m_useNonce && OCSP_request_add1_nonce(request.get(), nullptr, 16) != 1)
        Fail(ERROR_OUTOFMEMORY, "the nonce cannot be set");

    unsigned char* der = nullptr;
    const int length = i2d_OCSP_REQUEST(request.get(), &der);
    if (length <= 0)
        Fail(ERROR_OUTOFMEMORY, "the request does not encode");
    velmora::ossl::OpensslBytesPtr owned(der);
    std::vector<BYTE> answer = m_connection.Post("application/ocsp-request", std::vector<BYTE>(der, der + length),
                                                 &m_httpStatus);

    CResponse response;
    response.m_parsed = CResponse::Parsed::Parse(std::move(answer));
    const int status = OCSP_response_status(response.m_parsed->response.get());
    if (status != OCSP_RESPONSE_STATUS_SUCCESSFUL)
        throw ClientError(velmora::pkiclient::CRYPT_E_NO_REVOCATION_CHECK,
                          std::string("the responder answered: ") + OCSP_response_status_str(status));
    OCSP_BASICRESP* basic = response.m_parsed->basic.get();

    // An answer to another request (a replay) carries another nonce; a responder that leaves the
    // nonce out is accepted.
    if (m_useNonce && OCSP_check_nonce(request.get(), basic) == 0) {
        ERR_clear_error();
        throw ClientError(velmora::pkiclient::CRYPT_E_NO_REVOCATION_CHECK, "the response's nonce is not the request's");
    }
    // The answers for our certificates must be current.
    for (const auto& id : m_ids->ids) {
        const int index = OCSP_resp_find(basic, id.get(), -1);
        if (index < 0)
            continue;
        int reason = 0;
        ASN1_GENERALIZEDTIME* revoked = nullptr;
        ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
        ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
        OCSP_single_get0_status(OCSP_resp_get0(basic, index), &reason, &revoked, &thisUpdate, &nextUpdate);
        if (!thisUpdate || OCSP_check_validity(thisUpdate, nextUpdate, kClockLeewaySeconds, -1) != 1) {
            ERR_clear_error();
            throw ClientError(velmora::pkiclient::CRYPT_E_NO_REVOCATION_CHECK, "the response is not current");
        }
    }
    m_ids->lastSent = std::move(request);
    return response;
}

} // namespace CryptoPro::PKI::OCSP::Client
