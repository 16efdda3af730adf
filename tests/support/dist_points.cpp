#include "support/dist_points.h"

#include <openssl/x509v3.h>

#include <stdexcept>

namespace velmora::test {

namespace {

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("distribution point certificate: ") + what);
}

X509_NAME* CommonName(const std::string& cn)
{
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    return name;
}

} // namespace

std::string MakeCertificateWithDistributionPoints(const std::string& cn, const std::vector<PkiDistributionPoint>& points)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    Check(key != nullptr, "key");
    X509* x = X509_new();
    X509_set_version(x, 2);
    static long serial = 1000;
    ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
    X509_NAME* name = CommonName(cn);
    X509_set_subject_name(x, name);
    X509_set_issuer_name(x, name);
    X509_NAME_free(name);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key);
    if (!points.empty()) {
        CRL_DIST_POINTS* dps = sk_DIST_POINT_new_null();
        for (const auto& point : points) {
            DIST_POINT* dp = DIST_POINT_new();
            dp->distpoint = DIST_POINT_NAME_new();
            dp->distpoint->type = 0; // full name
            dp->distpoint->name.fullname = GENERAL_NAMES_new();
            for (const auto& n : point) {
                GENERAL_NAME* gn = GENERAL_NAME_new();
                if (n.directoryName) {
                    GENERAL_NAME_set0_value(gn, GEN_DIRNAME, CommonName(n.value.substr(n.value.find('=') + 1)));
                } else {
                    ASN1_IA5STRING* uri = ASN1_IA5STRING_new();
                    ASN1_STRING_set(uri, n.value.data(), static_cast<int>(n.value.size()));
                    GENERAL_NAME_set0_value(gn, GEN_URI, uri);
                }
                sk_GENERAL_NAME_push(dp->distpoint->name.fullname, gn);
            }
            sk_DIST_POINT_push(dps, dp);
        }
        Check(X509_add1_ext_i2d(x, NID_crl_distribution_points, dps, 0, 0) == 1, "extension");
        sk_DIST_POINT_pop_free(dps, DIST_POINT_free);
    }
    Check(X509_sign(x, key, EVP_sha256()) > 0, "X509_sign");
    unsigned char* der = nullptr;
    const int len = i2d_X509(x, &der);
    X509_free(x);
    EVP_PKEY_free(key);
    Check(len > 0, "i2d_X509");
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    return out;
}

} // namespace velmora::test
