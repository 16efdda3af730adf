#include "platform/tsp/tsp_stamp.h"

#include "platform/capi/store_api.h"
#include "platform/cplib/client_error.h"
#include "platform/cplib/service_exchange.h"
#include "platform/openssl/ossl_ptr.h"
#include "platform/tsp/tsp_request.h"
#include "platform/tsp/tsp_token.h"
#include "platform/win/unicode.h"

#include <openssl/err.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace CryptoPro::PKI::TSP::Client {

using velmora::pkiclient::AnswerBytes;
using velmora::pkiclient::ClientError;
using velmora::pkiclient::Fail;

CStamp::CStamp() = default;

CStamp::CStamp(const CStamp& other)
    : m_status(other.m_status), m_failInfo(other.m_failInfo), m_statusString(other.m_statusString),
      m_token(other.m_token)
{
}

CStamp& CStamp::operator=(const CStamp& other)
{
    if (this != &other) {
        CStamp copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CStamp::CStamp(CStamp&& other) noexcept
    : m_status(other.m_status), m_failInfo(other.m_failInfo), m_statusString(std::move(other.m_statusString)),
      m_token(std::move(other.m_token)), m_found(std::move(other.m_found))
{
    other.m_found.clear();
    other.Clear();
}

CStamp& CStamp::operator=(CStamp&& other) noexcept
{
    if (this != &other) {
        Clear();
        m_status = other.m_status;
        m_failInfo = other.m_failInfo;
        m_statusString = std::move(other.m_statusString);
        m_token = std::move(other.m_token);
        m_found = std::move(other.m_found);
        other.m_found.clear();
        other.Clear();
    }
    return *this;
}

CStamp::~CStamp()
{
    Clear();
}

void CStamp::Clear()
{
    m_status = 0;
    m_failInfo = 0;
    m_statusString.reset();
    m_token.reset();
    for (PCCERT_CONTEXT context : m_found)
        CertFreeCertificateContext(context);
    m_found.clear();
}

const CStamp::Token& CStamp::RequireToken() const
{
    if (!m_token)
        throw ClientError(velmora::pkiclient::CRYPT_E_NOT_FOUND, "the stamp holds no time-stamp token");
    return *m_token;
}

void CStamp::Export(BYTE* buffer, DWORD* length) const
{
    static const std::vector<BYTE> none;
    const std::vector<BYTE>& der = m_token ? m_token->der : none;
    AnswerBytes(der.data(), der.size(), buffer, length);
}

void CStamp::Import(const BYTE* data, DWORD length, const CRequest* request)
{
    Clear();
    if (!data || length == 0)
        throw ClientError(ERROR_INVALID_PARAMETER, "no time stamp is given");
    CStamp read;
    // A token (ContentInfo) first, then a whole response.
    const unsigned char* p = data;
    velmora::ossl::Pkcs7Ptr token(d2i_PKCS7(nullptr, &p, static_cast<long>(length)));
    if (token && p == data + length) {
        read.m_token = Token::Parse(std::vector<BYTE>(data, data + length));
    } else {
        ERR_clear_error();
        p = data;
        TsRespPtr response(d2i_TS_RESP(nullptr, &p, static_cast<long>(length)));
        if (!response || p != data + length)
            Fail(ERROR_INVALID_DATA, "the data is neither a time-stamp token nor a time-stamp response");
        read = FromResponse(response.get());
    }
    if (request && read.m_token) {
        const std::vector<BYTE> digest = request->Digest();
        if (read.m_token->Imprint() != digest)
            throw ClientError(kStampNotVerified, "the stamp's imprint is not the request's digest");
        if (request->m_sentNonce) {
            const ASN1_INTEGER* nonce = TS_TST_INFO_get_nonce(read.m_token->info.get());
            if (!nonce || ASN1_INTEGER_cmp(nonce, request->m_sentNonce.get()) != 0)
                throw ClientError(kStampNotVerified, "the stamp's nonce is not the request's");
        }
    }
    *this = std::move(read);
}

CStamp CStamp::FromResponse(TS_RESP* response)
{
    CStamp stamp;
    TS_STATUS_INFO* info = TS_RESP_get_status_info(response);
    const ASN1_INTEGER* status = TS_STATUS_INFO_get0_status(info);
    const long value = status ? ASN1_INTEGER_get(status) : -1;
    if (value < 0)
        Fail(ERROR_INVALID_DATA, "the time-stamp response has no status");
    stamp.m_status = static_cast<DWORD>(value);
    if (const ASN1_BIT_STRING* bits = TS_STATUS_INFO_get0_failure_info(info))
        for (int bit = 0; bit < 32; ++bit)
            if (ASN1_BIT_STRING_get_bit(bits, bit))
                stamp.m_failInfo |= 1u << bit;
    if (const STACK_OF(ASN1_UTF8STRING)* texts = TS_STATUS_INFO_get0_text(info)) {
        std::wstring joined;
        for (int i = 0; i < sk_ASN1_UTF8STRING_num(texts); ++i) {
            const ASN1_UTF8STRING* text = sk_ASN1_UTF8STRING_value(texts, i);
            if (i)
                joined += L'\n';
            joined += velmora::win::Utf8ToWide(std::string_view(
                reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)), ASN1_STRING_length(text)));
        }
        stamp.m_statusString = joined;
    }
    if (PKCS7* token = TS_RESP_get_token(response)) {
        unsigned char* der = nullptr;
        const int length = i2d_PKCS7(token, &der);
        if (length <= 0)
            Fail(ERROR_INVALID_DATA, "the time-stamp token does not encode");
        velmora::ossl::OpensslBytesPtr owned(der);
        stamp.m_token = Token::Parse(std::vector<BYTE>(der, der + length));
    }
    return stamp;
}

DWORD CStamp::Verify(PCCERT_CONTEXT certificate, const std::vector<BYTE>* dataHash) const
{
    if (!m_token)
        return kStampNoToken;
    std::vector<velmora::ossl::X509Ptr> untrusted = velmora::pkiclient::SystemStoreCertificates(L"CA");
    if (certificate)
        untrusted.push_back(velmora::pkiclient::ToX509(certificate));
    const bool verified = VerifyToken(*m_token, untrusted);
    ERR_clear_error();
    if (!verified)
        return kStampNotVerified;
    if (dataHash && *dataHash != m_token->Imprint())
        return kStampImprintMismatch;
    return 0;
}

CDateTime CStamp::get_Time() const
{
    return CDateTime::FromAsn1(TS_TST_INFO_get_time(RequireToken().info.get()));
}

void CStamp::get_SerialNumber(BYTE* buffer, DWORD* length) const
{
    const ASN1_INTEGER* serial = TS_TST_INFO_get_serial(RequireToken().info.get());
    unsigned char* der = nullptr;
    const int size = serial ? i2d_ASN1_INTEGER(serial, &der) : -1;
    if (size <= 0)
        Fail(ERROR_INVALID_DATA, "the serial number does not encode");
    velmora::ossl::OpensslBytesPtr owned(der);
    // Skip the tag and the length octets.
    size_t header = 2;
    if (der[1] & 0x80)
        header += der[1] & 0x7F;
    AnswerBytes(der + header, static_cast<size_t>(size) - header, buffer, length);
}

void CStamp::get_DataHash(BYTE* buffer, DWORD* length) const
{
    const std::vector<BYTE> imprint = RequireToken().Imprint();
    AnswerBytes(imprint.data(), imprint.size(), buffer, length);
}

std::optional<std::string> CStamp::get_PolicyID() const
{
    const ASN1_OBJECT* policy = TS_TST_INFO_get_policy_id(RequireToken().info.get());
    if (!policy)
        return std::nullopt;
    return ObjectText(policy);
}

std::optional<std::string> CStamp::get_DataHashAlgOID() const
{
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(RequireToken().info.get());
    const X509_ALGOR* algorithm = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
    if (!algorithm)
        return std::nullopt;
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    if (!object)
        return std::nullopt;
    return ObjectText(object);
}

std::optional<std::wstring> CStamp::get_TSA() const
{
    const GENERAL_NAME* name = TS_TST_INFO_get_tsa(RequireToken().info.get());
    if (!name)
        return std::nullopt;
    return GeneralNameText(name);
}

long CStamp::get_Accuracy() const
{
    const TS_ACCURACY* accuracy = TS_TST_INFO_get_accuracy(RequireToken().info.get());
    if (!accuracy)
        return 0;
    const ASN1_INTEGER* seconds = TS_ACCURACY_get_seconds(accuracy);
    const ASN1_INTEGER* millis = TS_ACCURACY_get_millis(accuracy);
    const ASN1_INTEGER* micros = TS_ACCURACY_get_micros(accuracy);
    long long total = 0;
    if (seconds)
        total += static_cast<long long>(ASN1_INTEGER_get(seconds)) * 1000;
    if (millis)
        total += ASN1_INTEGER_get(millis);
    if (micros)
        total += (ASN1_INTEGER_get(micros) + 999) / 1000;
    if (total < 0 || total > 0x7FFFFFFF)
        Fail(ERROR_INVALID_DATA, "the accuracy is out of range");
    return static_cast<long>(total);
}

PCCERT_CONTEXT CStamp::get_TSACertificate(HCERTSTORE store, DWORD flags) const
{
    const Token& token = RequireToken();
    if (token.signerContext)
        return token.signerContext;
    if (!(flags & 1) || !store)
        return nullptr;
    for (const auto& candidate : velmora::pkiclient::StoreCertificates(store)) {
        if (token.IsSigner(candidate.get())) {
            PCCERT_CONTEXT context = velmora::pkiclient::ToContext(candidate.get());
            m_found.push_back(context);
            return context;
        }
    }
    return nullptr;
}

} // namespace CryptoPro::PKI::TSP::Client
