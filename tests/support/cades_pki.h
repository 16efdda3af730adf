// A small PKI for CAdES tests, served on loopback: a root, an intermediate authority (its status
// by the root's CRL) and under it the signers "signer" and "revoked" (their status by OCSP from
// `openssl ocsp -index`), a time-stamp authority under the root (`openssl ts -reply`), and
// "other" under the root. The time-stamp service can be switched to fail.
#pragma once

#include "support/loopback_http_server.h"
#include "support/openssl_pki.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::test {

// Lowercase hex of the bytes (as `openssl ts -verify -digest` takes it), and their SHA-256.
std::string HexDigits(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> Sha256(const std::vector<unsigned char>& data);

class CadesPki {
public:
    using Bytes = std::vector<unsigned char>;

    CadesPki();

    // The time-stamp service's address.
    std::wstring TsaUrl() const;
    // A signature of content by the named signer, attached, SHA-256, with signing-certificate-v2.
    Bytes Sign(const std::string& name, const std::string& content);

    std::unique_ptr<LoopbackHttpServer> server;
    OpensslPki pki;
    std::map<std::string, Bytes> der; // root, inter, signer, tsa, other, root.crl
    std::atomic<bool> tsaFails{false}; // the time-stamp service answers 500

private:
    HttpServerResponse Answer(const HttpServerRequest& request);

    std::mutex m_lock;
    int m_count = 0;
};

} // namespace velmora::test
