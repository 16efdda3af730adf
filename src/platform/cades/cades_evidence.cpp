// The validation data of CAdES-X Long Type 1: the signer's chain to the user's "Root" store, a
// current CRL or OCSP response for every certificate below the trust anchor, and the references
// and values attributes built from them (RFC 5126, 6.2.1, 6.2.2, 6.3.3, 6.3.4).
#include "platform/cades/cades_internal.h"

#include "platform/capi/asn1_der.h"
#include "platform/cplib/client_error.h"
#include "platform/cplib/crl_fetch.h"
#include "platform/cplib/service_exchange.h"
#include "platform/ocsp/ocsp_request.h"
#include "platform/win/unicode.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <memory>

namespace velmora::cades {

namespace der = ::capi::der;
using CryptoPro::PKI::OCSP::Client::CRequest;
using CryptoPro::PKI::OCSP::Client::CResponse;

namespace {

struct ContextFree {
    void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextFree>;

constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";

void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

Bytes Sequence(const Bytes& content)
{
    return der::Tlv(der::kSequence, content);
}

} // namespace

// OtherHash, always the otherHash choice with SHA-256: SEQUENCE { AlgorithmIdentifier, OCTET STRING }.
Bytes OtherHashOf(const Bytes& value)
{
    Bytes algorithm;
    der::AppendOid(algorithm, kSha256);
    Bytes content = Sequence(algorithm);
    der::AppendTlv(content, der::kOctetString, Digest(EVP_sha256(), value));
    return Sequence(content);
}

namespace {

// OtherCertID { otherCertHash, issuerSerial { GeneralNames { directoryName }, serialNumber } }.
Bytes OtherCertId(X509* certificate)
{
    Bytes content = OtherHashOf(DerOfCertificate(certificate));
    const Bytes issuer = Encode(X509_get_issuer_name(certificate),
                                [](const X509_NAME* n, unsigned char** d) { return i2d_X509_NAME(n, d); });
    Bytes issuerSerial = Sequence(der::Tlv(der::ContextTag(4, true), issuer));
    Append(issuerSerial, Encode(X509_get0_serialNumber(certificate),
                                [](const ASN1_INTEGER* i, unsigned char** d) { return i2d_ASN1_INTEGER(i, d); }));
    Append(content, Sequence(issuerSerial));
    return Sequence(content);
}

// OcspResponsesID { OcspIdentifier { ResponderID, producedAt }, ocspRepHash }.
Bytes OcspResponsesId(OCSP_BASICRESP* basic, const Bytes& basicDer)
{
    const ASN1_OCTET_STRING* keyHash = nullptr;
    const X509_NAME* name = nullptr;
    if (OCSP_resp_get0_id(basic, &keyHash, &name) != 1)
        FailOpenssl(kBadData, "the OCSP response names no responder");
    Bytes responder;
    if (name)
        responder = der::Tlv(der::ContextTag(1, true),
                             Encode(name, [](const X509_NAME* n, unsigned char** d) { return i2d_X509_NAME(n, d); }));
    else
        responder = der::Tlv(der::ContextTag(2, true),
                             Encode(keyHash, [](const ASN1_OCTET_STRING* s, unsigned char** d) {
                                 return i2d_ASN1_OCTET_STRING(s, d);
                             }));
    Bytes identifier = responder;
    Append(identifier, Encode(OCSP_resp_get0_produced_at(basic), [](const ASN1_GENERALIZEDTIME* t, unsigned char** d) {
               return i2d_ASN1_GENERALIZEDTIME(t, d);
           }));
    Bytes content = Sequence(identifier);
    Append(content, OtherHashOf(basicDer));
    return Sequence(content);
}

// One CrlOcspRef: [0] CRLListID { SEQUENCE OF CrlValidatedID } or [1] OcspListID { SEQUENCE OF
// OcspResponsesID } (explicit tags).
Bytes CrlRef(const Bytes& crl)
{
    const Bytes validated = Sequence(OtherHashOf(crl));
    return Sequence(der::Tlv(der::ContextTag(0, true), Sequence(Sequence(validated))));
}

Bytes OcspRef(OCSP_BASICRESP* basic, const Bytes& basicDer)
{
    return Sequence(der::Tlv(der::ContextTag(1, true), Sequence(Sequence(OcspResponsesId(basic, basicDer)))));
}

ContextPtr ContextOf(X509* certificate)
{
    return ContextPtr(velmora::pkiclient::ToContext(certificate));
}

// A current OCSP answer that the certificate is good, from the responders it names.
bool FromOcsp(X509* certificate, X509* issuer, const CADES_SIGN_PARA& para, ValidationData& out, Bytes& ref)
{
    ossl::Owned<STACK_OF(OPENSSL_STRING), X509_email_free> owned(X509_get1_ocsp(certificate));
    STACK_OF(OPENSSL_STRING)* urls = owned.get();
    bool found = false;
    for (int i = 0; !found && urls && i < sk_OPENSSL_STRING_num(urls); ++i) {
        try {
            CRequest request;
            request.put_OCSPAddress(velmora::win::Utf8ToWide(sk_OPENSSL_STRING_value(urls, i)).c_str());
            if (const CADES_PROXY_PARA* proxy = para.pProxyPara; proxy && proxy->wszProxyUri && *proxy->wszProxyUri)
                request.put_ProxyAddress(proxy->wszProxyUri);
            ContextPtr subject = ContextOf(certificate);
            ContextPtr issuerContext = ContextOf(issuer);
            request.put_SRCertIDFromCert(subject.get(), issuerContext.get(), 0, nullptr);
            const CResponse response = request.Send(false);
            PCCERT_CONTEXT responder = response.get_OCSPCertificate(nullptr, 0);
            if (response.Verify(responder ? responder : issuerContext.get(), nullptr) != 0)
                continue;
            const int index = response.get_SRIndexByCert(subject.get(), issuerContext.get());
            if (index < 0)
                continue;
            const DWORD status = response.get_SRStatus(static_cast<DWORD>(index));
            if (status == CryptoPro::PKI::OCSP::Client::kCertStatusRevoked)
                Fail(kRevoked);
            if (status != CryptoPro::PKI::OCSP::Client::kCertStatusGood)
                continue;
            DWORD length = 0;
            response.Export(nullptr, &length);
            Bytes whole(length);
            response.Export(whole.data(), &length);
            const unsigned char* p = whole.data();
            ossl::Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> parsed(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(length)));
            ossl::Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(parsed ? OCSP_response_get1_basic(parsed.get()) : nullptr);
            if (!basic)
                continue;
            const Bytes basicDer = Encode(basic.get(), [](const OCSP_BASICRESP* b, unsigned char** d) {
                return i2d_OCSP_BASICRESP(b, d);
            });
            ref = OcspRef(basic.get(), basicDer);
            out.ocsps.push_back(basicDer);
            found = true;
        } catch (const velmora::pkiclient::ClientError&) {
            // the next responder, else a CRL
        }
    }
    ERR_clear_error();
    return found;
}

// A CRL of the issuer from the certificate's distribution points that does not list it.
bool FromCrl(X509* certificate, X509* issuer, ValidationData& out, Bytes& ref)
{
    Bytes crlDer;
    ossl::X509CrlPtr crl = velmora::pkiclient::FetchIssuerCrl(certificate, issuer, &crlDer);
    if (!crl)
        return false;
    X509_REVOKED* revoked = nullptr;
    if (X509_CRL_get0_by_cert(crl.get(), &revoked, certificate) == 1)
        Fail(kRevoked);
    ref = CrlRef(crlDer);
    out.crls.push_back(crlDer);
    return true;
}

std::vector<ossl::X509Ptr> BuildChain(X509* signer, const std::vector<ossl::X509Ptr>& extra, HCERTSTORE additional)
{
    std::vector<ossl::X509Ptr> untrusted;
    for (const ossl::X509Ptr& c : extra)
        if (X509_up_ref(c.get()) == 1)
            untrusted.emplace_back(c.get());
    for (ossl::X509Ptr& c : velmora::pkiclient::SystemStoreCertificates(L"CA"))
        untrusted.push_back(std::move(c));
    if (additional)
        for (ossl::X509Ptr& c : velmora::pkiclient::StoreCertificates(additional))
            untrusted.push_back(std::move(c));
    ossl::X509StackPtr stack = velmora::pkiclient::ToStack(untrusted);
    ossl::X509StorePtr roots = velmora::pkiclient::RootTrustStore();
    ossl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), roots.get(), signer, stack.get()) != 1)
        FailOpenssl(kOutOfMemory, "no chain context");
    if (X509_verify_cert(ctx.get()) != 1)
        FailOpenssl(kNoChain, "the signer's certificate does not chain to a trusted root");
    std::vector<ossl::X509Ptr> chain;
    STACK_OF(X509)* built = X509_STORE_CTX_get1_chain(ctx.get());
    for (int i = 0; built && i < sk_X509_num(built); ++i)
        chain.emplace_back(sk_X509_value(built, i));
    sk_X509_free(built);
    return chain;
}

} // namespace

ValidationData CollectValidationData(X509* signer, const std::vector<ossl::X509Ptr>& extra,
                                     const CADES_SIGN_PARA& para)
{
    ValidationData data;
    data.chain = BuildChain(signer, extra, para.hAdditionalStore);

    Bytes certificateRefs;
    Bytes revocationRefs;
    Bytes certificateValues;
    for (std::size_t i = 0; i < data.chain.size(); ++i) {
        X509* certificate = data.chain[i].get();
        Append(certificateValues, DerOfCertificate(certificate));
        if (i > 0)
            Append(certificateRefs, OtherCertId(certificate));
        if (i + 1 == data.chain.size())
            break; // the trust anchor: nothing revokes it
        X509* issuer = data.chain[i + 1].get();
        Bytes ref;
        if (!FromOcsp(certificate, issuer, para, data, ref) && !FromCrl(certificate, issuer, data, ref))
            Fail(kNoRevocationCheck);
        Append(revocationRefs, ref);
    }
    data.certificateRefs = Sequence(certificateRefs);
    data.revocationRefs = Sequence(revocationRefs);
    data.certificateValues = Sequence(certificateValues);

    Bytes values;
    if (!data.crls.empty()) {
        Bytes crls;
        for (const Bytes& c : data.crls)
            Append(crls, c);
        Append(values, der::Tlv(der::ContextTag(0, true), Sequence(crls)));
    }
    if (!data.ocsps.empty()) {
        Bytes ocsps;
        for (const Bytes& o : data.ocsps)
            Append(ocsps, o);
        Append(values, der::Tlv(der::ContextTag(1, true), Sequence(ocsps)));
    }
    data.revocationValues = Sequence(values);
    return data;
}

} // namespace velmora::cades
