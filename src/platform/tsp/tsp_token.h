// Inside the time-stamp client library: a parsed time-stamp token and the helpers that read and
// verify it. Not for use outside src/platform/tsp.
#pragma once

#include "platform/tsp/tsp_stamp.h" // before OpenSSL: its CRL_REASON_* macros
#include "platform/openssl/ossl_ptr.h"

#include <openssl/ts.h>

#include <memory>
#include <string>
#include <vector>

namespace CryptoPro::PKI::TSP::Client {

using TsRespPtr = velmora::ossl::Owned<TS_RESP, TS_RESP_free>;
using TsReqPtr = velmora::ossl::Owned<TS_REQ, TS_REQ_free>;
using TsTstInfoPtr = velmora::ossl::Owned<TS_TST_INFO, TS_TST_INFO_free>;
using TsVerifyCtxPtr = velmora::ossl::Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;

// Immutable once parsed; stamps share it.
struct CStamp::Token {
    std::vector<BYTE> der;
    velmora::ossl::Pkcs7Ptr p7;
    TsTstInfoPtr info;
    velmora::ossl::X509Ptr signer;          // the authority's certificate when the token carries it
    PCCERT_CONTEXT signerContext = nullptr; // a context of it

    Token() = default;
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token();

    // Raises ERROR_INVALID_DATA for bytes that are not a time-stamp token.
    static std::shared_ptr<const Token> Parse(std::vector<BYTE> der);
    std::vector<BYTE> Imprint() const;
    // The certificate is the one the token's signer names (issuer and serial number).
    bool IsSigner(X509* certificate) const;
};

// The trust store ("Root"), the untrusted certificates and the signature checks on a context.
void PrepareVerifyContext(TS_VERIFY_CTX* ctx, const std::vector<velmora::ossl::X509Ptr>& untrusted);
// Signature, signer certificate and its chain, version.
bool VerifyToken(const CStamp::Token& token, const std::vector<velmora::ossl::X509Ptr>& untrusted);
std::string ObjectText(const ASN1_OBJECT* object);
std::wstring GeneralNameText(const GENERAL_NAME* name);

} // namespace CryptoPro::PKI::TSP::Client
