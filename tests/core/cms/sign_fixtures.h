// Signing keys for the tests of CSignedData::Sign: a private key placed in a container of the
// OpenSSL engine (the PEM in the clear, which the engine reads as it reads keys of older
// versions) and a certificate whose key-provider property names that container.
#pragma once

#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CryptoEngineOpenSSL.h"
#include "core/crypto/tavi_KeyContainer.h"
#include "core/crypto/tavi_ProviderKnownBase.h"
#include "support/test_root.h"

#include <openssl/cms.h>
#include <openssl/pem.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test {

inline Tavi::Crypto::CCertificate BindToOpenSslContainer(const std::string& container, const std::string& keyPem,
                                                         const std::vector<unsigned char>& certDer)
{
    const std::filesystem::path folder = Tavi::Crypto::CEngineOpenSSL::KeyFolder() / container;
    std::filesystem::create_directories(folder);
    WriteFile(folder / "rsa.key", keyPem);
    Tavi::Crypto::CCertificate certificate;
    certificate.CreateCertificateContext(Tavi::CBlob(certDer.size(), certDer.data()));
    Tavi::Crypto::CProvInfo info = Tavi::Crypto::GetKnownProvInfos().GetByName(L"OpenSSL RSA");
    info.m_dwKind = Tavi::Crypto::PROVINFO_KIND_OPENSSL;
    const std::wstring wide(container.begin(), container.end());
    certificate.SetProvInfoCertificateContextProperty(info, Tavi::Crypto::CKeyContainer(wide.c_str(), nullptr, AT_SIGNATURE));
    return certificate;
}

inline std::string KeyPem(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
}

// Content of the given size whose bytes are not all alike (pieces of 1 MiB differ).
inline std::string TestContent(size_t size)
{
    std::string content(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : content) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return content;
}

} // namespace velmora::test
