#include "platform/tsp/tsp_token.h"

#include "platform/capi/cert_pubkey.h"
#include "platform/capi/wincrypt.h"
#include "platform/cplib/client_error.h"
#include "platform/cplib/service_exchange.h"
#include "platform/win/unicode.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace CryptoPro::PKI::TSP::Client {

using velmora::pkiclient::Fail;

CStamp::Token::~Token()
{
    CertFreeCertificateContext(signerContext);
}

std::shared_ptr<const CStamp::Token> CStamp::Token::Parse(std::vector<BYTE> der)
{
    auto token = std::make_shared<Token>();
    const unsigned char* p = der.data();
    token->p7.reset(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (!token->p7 || p != der.data() + der.size())
        Fail(ERROR_INVALID_DATA, "the data is not a time-stamp token");
    token->info.reset(PKCS7_to_TS_TST_INFO(token->p7.get()));
    if (!token->info)
        Fail(ERROR_INVALID_DATA, "the token holds no time-stamp information");
    token->der = std::move(der);
    // The signer's certificate among the token's own.
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(token->p7.get());
    if (sk_PKCS7_SIGNER_INFO_num(signers) != 1)
        Fail(ERROR_INVALID_DATA, "a time-stamp token has exactly one signer");
    const STACK_OF(X509)* certificates = token->p7->d.sign ? token->p7->d.sign->cert : nullptr;
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509* candidate = sk_X509_value(certificates, i);
        if (token->IsSigner(candidate)) {
            X509_up_ref(candidate);
            token->signer.reset(candidate);
            token->signerContext = velmora::pkiclient::ToContext(candidate);
            break;
        }
    }
    ERR_clear_error();
    return token;
}

std::vector<BYTE> CStamp::Token::Imprint() const
{
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const ASN1_OCTET_STRING* hashed = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
    if (!hashed)
        return {};
    const BYTE* data = ASN1_STRING_get0_data(hashed);
    return std::vector<BYTE>(data, data + ASN1_STRING_length(hashed));
}

bool CStamp::Token::IsSigner(X509* certificate) const
{
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
    const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    if (!si || !si->issuer_and_serial || !certificate)
        return false;
    return X509_NAME_cmp(si->issuer_and_serial->issuer, X509_get_issuer_name(certificate)) == 0 &&
           ASN1_INTEGER_cmp(si->issuer_and_serial->serial, X509_get0_serialNumber(certificate)) == 0;
}

void PrepareVerifyContext(TS_VERIFY_CTX* ctx, const std::vector<velmora::ossl::X509Ptr>& untrusted)
{
    // OpenSSL 3.0 takes ownership of both.
    TS_VERIFY_CTX_set_store(ctx, velmora::pkiclient::RootTrustStore().release());
    TS_VERIFY_CTS_set_certs(ctx, velmora::pkiclient::ToStack(untrusted).release());
    TS_VERIFY_CTX_add_flags(ctx, TS_VFY_SIGNATURE | TS_VFY_VERSION | TS_VFY_SIGNER);
}

bool VerifyToken(const CStamp::Token& token, const std::vector<velmora::ossl::X509Ptr>& untrusted)
{
    ::capi::LoadGostEngine();
    TsVerifyCtxPtr ctx(TS_VERIFY_CTX_new());
    if (!ctx)
        return false;
    PrepareVerifyContext(ctx.get(), untrusted);
    return TS_RESP_verify_token(ctx.get(), token.p7.get()) == 1;
}

std::string ObjectText(const ASN1_OBJECT* object)
{
    char text[128];
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    if (length <= 0 || length >= static_cast<int>(sizeof text))
        Fail(ERROR_INVALID_DATA, "the object identifier does not read");
    return std::string(text, static_cast<size_t>(length));
}

std::wstring GeneralNameText(const GENERAL_NAME* name)
{
    int type = 0;
    void* value = GENERAL_NAME_get0_value(name, &type);
    switch (type) {
    case GEN_DIRNAME: {
        unsigned char* der = nullptr;
        const int length = i2d_X509_NAME(static_cast<X509_NAME*>(value), &der);
        if (length <= 0)
            Fail(ERROR_INVALID_DATA, "the authority's name does not encode");
        velmora::ossl::OpensslBytesPtr owned(der);
        CERT_NAME_BLOB blob{static_cast<DWORD>(length), der};
        const DWORD size = CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, nullptr, 0);
        std::wstring text(size, L'\0');
        CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, text.data(), size);
        while (!text.empty() && text.back() == L'\0')
            text.pop_back();
        return text;
    }
    case GEN_EMAIL:
    case GEN_DNS:
    case GEN_URI: {
        const auto* text = static_cast<const ASN1_IA5STRING*>(value);
        return velmora::win::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                                         ASN1_STRING_length(text)));
    }
    case GEN_RID:
        return velmora::win::Utf8ToWide(ObjectText(static_cast<const ASN1_OBJECT*>(value)));
    default:
        return {};
    }
}

} // namespace CryptoPro::PKI::TSP::Client
