// Certificates and CRLs made in-process with OpenSSL for the unit tests of the certificate
// layer (the peer tests use the openssl program instead).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace velmora::test {

using DerBytes = std::vector<unsigned char>;

struct PkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct TestCertSpec {
    std::string subject = "CN=Subject";  // "/"-free: comma-separated KEY=value, in encoded order
    std::string issuer;                  // empty: the subject (self-issued)
    std::string serialHex = "0102030405060708090A";
    std::int64_t notBefore = 1700000000;
    std::int64_t notAfter = 4102444800;
    // X509V3 configuration pairs such as {"keyUsage", "critical,digitalSignature"}.
    std::vector<std::pair<std::string, std::string>> extensions;
};

struct TestCert {
    PkeyPtr key;
    DerBytes der;
};

// A P-256 key (a fresh one when signer is null, else the certificate is signed by signer and
// gets a fresh key of its own).
TestCert MakeTestCert(const TestCertSpec& spec, EVP_PKEY* signer = nullptr);

struct TestRevoked {
    std::string serialHex;
    std::int64_t revoked;
    int reason; // -1: no reason code extension
};

// A version 2 CRL of the issuer (the certificate's subject) signed with its key.
DerBytes MakeTestCrl(const DerBytes& issuerCert, EVP_PKEY* issuerKey, const std::vector<TestRevoked>& revoked,
                     std::int64_t thisUpdate, std::int64_t nextUpdate);

} // namespace velmora::test
