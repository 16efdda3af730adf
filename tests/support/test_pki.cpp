#include "support/test_pki.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/x509v3.h>

#include <sstream>
#include <stdexcept>

namespace velmora::test {

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string("test PKI: ") + what);
    }
}

void AddName(X509_NAME* name, const std::string& text)
{
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        const auto eq = part.find('=');
        Check(eq != std::string::npos, "name part");
        std::string key = part.substr(0, eq);
        while (!key.empty() && key.front() == ' ') {
            key.erase(0, 1);
        }
        const std::string value = part.substr(eq + 1);
        Check(X509_NAME_add_entry_by_txt(name, key.c_str(), MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
              "name entry");
    }
}

void SetSerial(ASN1_INTEGER* target, const std::string& hex)
{
    BIGNUM* serial = nullptr;
    BN_hex2bn(&serial, hex.c_str());
    BN_to_ASN1_INTEGER(serial, target);
    BN_free(serial);
}

} // namespace

TestCert MakeTestCert(const TestCertSpec& spec, EVP_PKEY* signer)
{
    TestCert out;
    out.key.reset(EVP_EC_gen("P-256"));
    Check(out.key != nullptr, "key");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    SetSerial(X509_get_serialNumber(cert), spec.serialHex);
    ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<time_t>(spec.notBefore));
    ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<time_t>(spec.notAfter));
    AddName(X509_get_subject_name(cert), spec.subject);
    AddName(X509_get_issuer_name(cert), spec.issuer.empty() ? spec.subject : spec.issuer);
    X509_set_pubkey(cert, out.key.get());
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const auto& [name, value] : spec.extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, name.c_str(), value.c_str());
        Check(ext != nullptr, name.c_str());
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    Check(X509_sign(cert, signer ? signer : out.key.get(), EVP_sha256()) > 0, "sign");
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    out.der.assign(der, der + size);
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

DerBytes MakeTestCrl(const DerBytes& issuerCert, EVP_PKEY* issuerKey, const std::vector<TestRevoked>& revoked,
                     std::int64_t thisUpdate, std::int64_t nextUpdate)
{
    const unsigned char* p = issuerCert.data();
    X509* issuer = d2i_X509(nullptr, &p, static_cast<long>(issuerCert.size()));
    Check(issuer != nullptr, "issuer");
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
    ASN1_TIME* t = ASN1_TIME_set(nullptr, static_cast<time_t>(thisUpdate));
    X509_CRL_set1_lastUpdate(crl, t);
    ASN1_TIME_set(t, static_cast<time_t>(nextUpdate));
    X509_CRL_set1_nextUpdate(crl, t);
    for (const auto& r : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        ASN1_INTEGER* serial = ASN1_INTEGER_new();
        SetSerial(serial, r.serialHex);
        X509_REVOKED_set_serialNumber(entry, serial);
        ASN1_INTEGER_free(serial);
        ASN1_TIME_set(t, static_cast<time_t>(r.revoked));
        X509_REVOKED_set_revocationDate(entry, t);
        if (r.reason >= 0) {
            ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
            ASN1_ENUMERATED_set(reason, r.reason);
            X509_REVOKED_add1_ext_i2d(entry, NID_crl_reason, reason, 0, 0);
            ASN1_ENUMERATED_free(reason);
        }
        X509_CRL_add0_revoked(crl, entry);
    }
    ASN1_TIME_free(t);
    X509_CRL_sort(crl);
    Check(X509_CRL_sign(crl, issuerKey, EVP_sha256()) > 0, "CRL sign");
    unsigned char* der = nullptr;
    const int size = i2d_X509_CRL(crl, &der);
    DerBytes out(der, der + size);
    OPENSSL_free(der);
    X509_CRL_free(crl);
    X509_free(issuer);
    return out;
}

} // namespace velmora::test
