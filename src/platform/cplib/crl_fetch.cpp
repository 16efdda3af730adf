#include "platform/cplib/crl_fetch.h"

#include "platform/capi/chain_crl_fetch.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <string>

namespace velmora::pkiclient {

ossl::X509CrlPtr FetchIssuerCrl(X509* certificate, X509* issuer, std::vector<unsigned char>* der,
                                std::chrono::milliseconds budget)
{
    ::capi::ChainCrlFetcher fetch = ::capi::GetChainCrlFetcher();
    if (!fetch)
        fetch = ::capi::FetchCrlOverHttp;
    ossl::Owned<CRL_DIST_POINTS, CRL_DIST_POINTS_free> points(
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
    for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        if (!point->distpoint || point->distpoint->type != 0)
            continue;
        const GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type != GEN_URI)
                continue;
            const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            const std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                                  static_cast<std::size_t>(ASN1_STRING_length(uri)));
            std::vector<BYTE> bytes;
            if (!fetch(url, budget, bytes))
                continue;
            const unsigned char* p = bytes.data();
            ossl::X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size())));
            if (!crl || X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_issuer_name(certificate)) != 0 ||
                X509_CRL_verify(crl.get(), X509_get0_pubkey(issuer)) != 1)
                continue;
            const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl.get());
            if (next && X509_cmp_current_time(next) < 0)
                continue;
            ERR_clear_error();
            if (der)
                der->assign(bytes.begin(), bytes.end());
            return crl;
        }
    }
    ERR_clear_error();
    return {};
}

} // namespace velmora::pkiclient
