#include "platform/tsp/tsp_request.h"

#include "platform/cplib/client_error.h"
#include "platform/tsp/tsp_token.h"
#include "platform/win/unicode.h"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace CryptoPro::PKI::TSP::Client {

using velmora::pkiclient::AnswerBytes;
using velmora::pkiclient::ClientError;
using velmora::pkiclient::Fail;

namespace {

// GOST digests go without parameters; the others with NULL, as RFC 3161 peers write them.
bool DigestTakesNullParameters(const std::string& oid)
{
    return oid.rfind("1.2.643.", 0) != 0;
}

} // namespace

CRequest::CRequest() = default;
CRequest::~CRequest() = default;

void CRequest::put_PolicyID(const wchar_t* policy)
{
    const std::string text = velmora::win::WideToUtf8(policy ? std::wstring(policy) : std::wstring());
    if (!text.empty()) {
        velmora::ossl::Asn1ObjectPtr object(OBJ_txt2obj(text.c_str(), 1));
        ERR_clear_error();
        if (!object)
            throw ClientError(ERROR_INVALID_PARAMETER, "the policy is not an object identifier: " + text);
    }
    m_policy = text;
}

void CRequest::put_DataHashAlg(const char* oid)
{
    if (m_hasData)
        throw ClientError(ERROR_INVALID_STATE, "the digest algorithm is set before any data");
    const std::string text = oid ? oid : "";
    const EVP_MD* md = text.empty() ? nullptr : velmora::pkiclient::DigestOfOid(text);
    velmora::ossl::MdCtxPtr digest(EVP_MD_CTX_new());
    if (!md || !digest || EVP_DigestInit_ex(digest.get(), md, nullptr) != 1)
        Fail(velmora::pkiclient::NTE_BAD_ALGID, "no digest for the algorithm " + text);
    m_md = md;
    m_hashOid = text;
    m_digest = std::move(digest);
}

void CRequest::put_CertReq(bool certReq)
{
    m_certReq = certReq;
}

void CRequest::put_UseNonce(bool useNonce)
{
    m_useNonce = useNonce;
}

void CRequest::AddData(const BYTE* data, DWORD length)
{
    if (!m_digest)
        throw ClientError(ERROR_INVALID_STATE, "no digest algorithm is set");
    if (length && !data)
        throw ClientError(ERROR_INVALID_PARAMETER, "no data is given");
    if (length && EVP_DigestUpdate(m_digest.get(), data, length) != 1)
        Fail(velmora::pkiclient::NTE_BAD_ALGID, "the data cannot be digested");
    m_hasData = true;
}

std::vector<BYTE> CRequest::Digest() const
{
    if (!m_digest)
        throw ClientError(ERROR_INVALID_STATE, "no digest algorithm is set");
    velmora::ossl::MdCtxPtr copy(EVP_MD_CTX_new());
    std::vector<BYTE> value(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_digest.get()) != 1 ||
        EVP_DigestFinal_ex(copy.get(), value.data(), &size) != 1)
        Fail(velmora::pkiclient::NTE_BAD_ALGID, "the digest cannot be computed");
    value.resize(size);
    return value;
}

void CRequest::get_DataHash(BYTE* buffer, DWORD* length)
{
    const std::vector<BYTE> value = Digest();
    AnswerBytes(value.data(), value.size(), buffer, length);
}

CStamp CRequest::Send(bool)
{
    m_httpStatus = 0;
    m_sentNonce.reset();
    std::vector<BYTE> digest = Digest();

    // The request: version 1, the imprint, the policy, a nonce, the certificate request.
    TsReqPtr request(TS_REQ_new());
    velmora::ossl::Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free> imprint(TS_MSG_IMPRINT_new());
    velmora::ossl::Owned<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    if (!request || !imprint || !algorithm)
        Fail(ERROR_OUTOFMEMORY, "the request cannot be built");
    velmora::ossl::Asn1ObjectPtr hashObject(OBJ_txt2obj(m_hashOid.c_str(), 1));
    if (!hashObject ||
        X509_ALGOR_set0(algorithm.get(), hashObject.get(), DigestTakesNullParameters(m_hashOid) ? V_ASN1_NULL : V_ASN1_UNDEF,
                        nullptr) != 1)
        Fail(velmora::pkiclient::NTE_BAD_ALGID, "the digest algorithm cannot be named");
    hashObject.release();
    if (TS_REQ_set_version(request.get(), 1) != 1 || TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imprint.get(), digest.data(), static_cast<int>(digest.size())) != 1 ||
        TS_REQ_set_msg_imprint(request.get(), imprint.get()) != 1)
        Fail(ERROR_OUTOFMEMORY, "the request cannot be built");
    if (!m_policy.empty()) {
        velmora::ossl::Asn1ObjectPtr policy(OBJ_txt2obj(m_policy.c_str(), 1));
        if (!policy || TS_REQ_set_policy_id(request.get(), policy.get()) != 1)
            Fail(ERROR_INVALID_PARAMETER, "the policy cannot be set");
    }
    if (m_useNonce) {
        unsigned char random[8];
        if (RAND_bytes(random, sizeof random) != 1)
            Fail(ERROR_OUTOFMEMORY, "no random nonce");
        random[0] &= 0x7F;
        random[0] |= 0x40; // eight significant octets, positive
        velmora::ossl::BignumPtr number(BN_bin2bn(random, sizeof random, nullptr));
        velmora::ossl::Asn1IntegerPtr nonce(number ? BN_to_ASN1_INTEGER(number.get(), nullptr) : nullptr);
        if (!nonce || TS_REQ_set_nonce(request.get(), nonce.get()) != 1)
            Fail(ERROR_OUTOFMEMORY, "the nonce cannot be set");
        m_sentNonce = std::move(nonce);
    }
    if (TS_REQ_set_cert_req(request.get(), m_certReq ? 1 : 0) != 1)
        Fail(ERROR_OUTOFMEMORY, "the request cannot be built");

    unsigned char* der = nullptr;
    const int length = i2d_TS_REQ(request.get(), &der);
    if (length <= 0)
        Fail(ERROR_OUTOFMEMORY, "the request does not encode");
    velmora::ossl::OpensslBytesPtr owned(der);
    const std::vector<BYTE> body(der, der + length);

    const std::vector<BYTE> answer = m_connection.Post("application/timestamp-query", body, &m_httpStatus);

    const unsigned char* p = answer.data();
    TsRespPtr response(d2i_TS_RESP(nullptr, &p, static_cast<long>(answer.size())));
    if (!response || p != answer.data() + answer.size())
        Fail(ERROR_INVALID_DATA, "the answer is not a time-stamp response");
    CStamp stamp = CStamp::FromResponse(response.get());
    if (stamp.m_status > 1) // refused: the status tells why, there is no token to trust
        return stamp;
    if (!stamp.m_token)
        throw ClientError(velmora::pkiclient::TRUST_E_NOSIGNATURE, "the granted answer holds no time-stamp token");

    // The answer must be to this request (imprint, nonce, policy) and signed by an authority the
    // user trusts.
    TsVerifyCtxPtr ctx(TS_REQ_to_TS_VERIFY_CTX(request.get(), nullptr));
    if (!ctx)
        Fail(ERROR_OUTOFMEMORY, "no verification context");
    PrepareVerifyContext(ctx.get(), velmora::pkiclient::SystemStoreCertificates(L"CA"));
    if (TS_RESP_verify_response(ctx.get(), response.get()) != 1)
        Fail(kStampNotVerified, "the time stamp does not verify");
    return stamp;
}

} // namespace CryptoPro::PKI::TSP::Client
