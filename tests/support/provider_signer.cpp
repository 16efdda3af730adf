#include "support/provider_signer.h"

#include "platform/capi/oids.h"
#include "platform/win/filetime.h"
#include "platform/win/lasterror.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <ctime>

namespace velmora::test {

namespace {

std::vector<BYTE> NameOf(const std::wstring& text)
{
    DWORD size = 0;
    EXPECT_TRUE(CertStrToNameW(X509_ASN_ENCODING, text.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr));
    std::vector<BYTE> out(size);
    EXPECT_TRUE(
        CertStrToNameW(X509_ASN_ENCODING, text.c_str(), CERT_X500_NAME_STR, nullptr, out.data(), &size, nullptr));
    out.resize(size);
    return out;
}

} // namespace

ProviderSigner::ProviderSigner(DWORD type, const char* signatureOid, const std::wstring& container,
                               const std::wstring& subject)
    : m_type(type), m_container(container)
{
    const std::wstring provider = velmora::capi::OwnProviderName(type);
    HCRYPTPROV stale = 0;
    CryptAcquireContextW(&stale, container.c_str(), provider.c_str(), type, CRYPT_DELETEKEYSET);
    if (!CryptAcquireContextW(&m_prov, container.c_str(), provider.c_str(), type, CRYPT_NEWKEYSET)) {
        ADD_FAILURE() << "CryptAcquireContextW " << std::hex << GetLastError();
        return;
    }
    HCRYPTKEY key = 0;
    if (!CryptGenKey(m_prov, AT_SIGNATURE, 0, &key)) {
        ADD_FAILURE() << "CryptGenKey " << std::hex << GetLastError();
        return;
    }
    CryptDestroyKey(key);
    DWORD size = 0;
    CryptExportPublicKeyInfo(m_prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &size);
    std::vector<BYTE> keyInfo(size);
    auto* publicKey = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(keyInfo.data());
    if (!CryptExportPublicKeyInfo(m_prov, AT_SIGNATURE, X509_ASN_ENCODING, publicKey, &size)) {
        ADD_FAILURE() << "CryptExportPublicKeyInfo " << std::hex << GetLastError();
        return;
    }
    const std::vector<BYTE> name = NameOf(subject);
    BYTE serial[8];
    RAND_bytes(serial, sizeof(serial));
    serial[7] &= 0x7F;
    CERT_INFO info{};
    info.dwVersion = 2;
    info.SerialNumber = {sizeof(serial), serial};
    info.SignatureAlgorithm = {const_cast<LPSTR>(signatureOid), {0, nullptr}};
    info.Issuer = {static_cast<DWORD>(name.size()), const_cast<BYTE*>(name.data())};
    info.Subject = info.Issuer;
    const std::int64_t now = std::time(nullptr);
    info.NotBefore = velmora::win::UnixToFileTime(now - 3600);
    info.NotAfter = velmora::win::UnixToFileTime(now + 365 * 24 * 3600);
    info.SubjectPublicKeyInfo = *publicKey;
    CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(signatureOid), {0, nullptr}};
    size = 0;
    if (!CryptSignAndEncodeCertificate(m_prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info,
                                       &algorithm, nullptr, nullptr, &size)) {
        ADD_FAILURE() << "CryptSignAndEncodeCertificate " << std::hex << GetLastError();
        return;
    }
    m_certDer.resize(size);
    CryptSignAndEncodeCertificate(m_prov, AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, &info, &algorithm,
                                  nullptr, m_certDer.data(), &size);
    m_certDer.resize(size);
    m_cert = CertCreateCertificateContext(X509_ASN_ENCODING, m_certDer.data(), static_cast<DWORD>(m_certDer.size()));
    EXPECT_NE(m_cert, nullptr);
}

ProviderSigner::~ProviderSigner()
{
    if (m_cert)
        CertFreeCertificateContext(m_cert);
    if (m_prov) {
        CryptReleaseContext(m_prov, 0);
        HCRYPTPROV deleted = 0;
        CryptAcquireContextW(&deleted, m_container.c_str(), velmora::capi::OwnProviderName(m_type).c_str(), m_type,
                             CRYPT_DELETEKEYSET);
    }
}

std::string ProviderSigner::CertPem() const
{
    std::string out = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < m_certDer.size(); at += 48) {
        unsigned char line[80];
        const int n = EVP_EncodeBlock(line, m_certDer.data() + at, static_cast<int>(std::min<std::size_t>(48, m_certDer.size() - at)));
        out.append(reinterpret_cast<char*>(line), static_cast<std::size_t>(n));
        out += "\n";
    }
    return out + "-----END CERTIFICATE-----\n";
}

} // namespace velmora::test
