#include "support/provider_certificates.h"

#include "platform/capi/cert_context.h"
#include "platform/capi/cert_pubkey.h"
#include "platform/capi/codec.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/store_api.h"
#include "platform/openssl/ossl_ptr.h"
#include "platform/win/lasterror.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace velmora::test {

std::vector<unsigned char> ExportPublicKeyInfo(HCRYPTPROV prov, DWORD keySpec)
{
    DWORD size = 0;
    EXPECT_TRUE(CryptExportPublicKeyInfo(prov, keySpec, X509_ASN_ENCODING, nullptr, &size));
    std::vector<unsigned char> bytes(size);
    EXPECT_TRUE(CryptExportPublicKeyInfo(prov, keySpec, X509_ASN_ENCODING,
                                         reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(bytes.data()), &size));
    return bytes;
}

std::vector<unsigned char> SelfSignedCertificate(EVP_PKEY* key, const std::string& cn, long serial)
{
    ossl::X509Ptr x509(X509_new());
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), serial);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x509.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(x509.get(), X509_get_subject_name(x509.get()));
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 86400);
    X509_set_pubkey(x509.get(), key);
    EXPECT_GT(X509_sign(x509.get(), key, EVP_sha256()), 0);
    unsigned char* der = nullptr;
    const int length = i2d_X509(x509.get(), &der);
    std::vector<unsigned char> bytes(der, der + std::max(length, 0));
    OPENSSL_free(der);
    return bytes;
}

Tavi::Crypto::CCertificate MakeProviderCertificate(const ProviderCertificateSpec& spec)
{
    const std::wstring provider = velmora::capi::OwnProviderName(spec.providerType);
    HCRYPTPROV prov = 0;
    EXPECT_TRUE(CryptAcquireContextW(&prov, spec.container.c_str(), provider.c_str(), spec.providerType,
                                     CRYPT_NEWKEYSET))
        << std::hex << GetLastError();
    if (spec.pin != nullptr) {
        EXPECT_TRUE(CryptSetProvParam(prov, spec.keySpec == AT_KEYEXCHANGE ? PP_KEYEXCHANGE_PIN : PP_SIGNATURE_PIN,
                                      reinterpret_cast<const BYTE*>(spec.pin), 0));
    }
    HCRYPTKEY pair = 0;
    EXPECT_TRUE(CryptGenKey(prov, spec.keySpec, 0, &pair)) << std::hex << GetLastError();
    CryptDestroyKey(pair);
    const std::vector<unsigned char> info = ExportPublicKeyInfo(prov, spec.keySpec);
    CryptReleaseContext(prov, 0);

    DWORD derSize = 0;
    EXPECT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.data(), 0, nullptr, nullptr, &derSize));
    std::vector<BYTE> spki(derSize);
    EXPECT_TRUE(
        CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.data(), 0, nullptr, spki.data(), &derSize));
    ::capi::LoadGostEngine();
    const unsigned char* p = spki.data();
    ossl::PkeyPtr subjectKey(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    EXPECT_TRUE(subjectKey);
    ossl::PkeyPtr caKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    ossl::X509Ptr x509(X509_new());
    X509_set_version(x509.get(), 2);
    BIGNUM* serial = nullptr;
    BN_hex2bn(&serial, spec.serialHex.c_str());
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x509.get()));
    BN_free(serial);
    auto add = [](X509_NAME* name, const char* field, const std::string& value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                   -1, -1, 0);
    };
    add(X509_get_issuer_name(x509.get()), "O", "Velmora");
    add(X509_get_issuer_name(x509.get()), "CN", "Test Keys CA");
    add(X509_get_subject_name(x509.get()), "CN", spec.subjectCn.empty() ? "User " + spec.serialHex : spec.subjectCn);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 86400);
    X509_set_pubkey(x509.get(), subjectKey.get());
    EXPECT_GT(X509_sign(x509.get(), caKey.get(), EVP_sha256()), 0);
    unsigned char* der = nullptr;
    const int length = i2d_X509(x509.get(), &der);
    Tavi::CBlob bytes(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);

    std::wstring containerName = spec.container;
    std::wstring providerName = provider;
    CRYPT_KEY_PROV_INFO keyProv{containerName.data(), providerName.data(), spec.providerType, 0, 0, nullptr,
                                spec.keySpec};
    if (!spec.inMy) {
        Tavi::Crypto::CCertificate certificate;
        certificate.CreateCertificateContext(bytes);
        EXPECT_TRUE(CertSetCertificateContextProperty(certificate.GetCertContext(true), CERT_KEY_PROV_INFO_PROP_ID, 0,
                                                      &keyProv));
        return certificate;
    }
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    EXPECT_NE(my, nullptr);
    PCCERT_CONTEXT added = nullptr;
    EXPECT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, bytes.data(), static_cast<DWORD>(bytes.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &added));
    EXPECT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &keyProv));
    CertCloseStore(my, 0);
    return Tavi::Crypto::CCertificate(added, FALSE);
}

} // namespace velmora::test
