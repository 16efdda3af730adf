// A three-level test PKI (root, CA, leaf) for the chain tests, and a way to put certificates into
// the user's system stores of the test's own root folder.
#pragma once

#include "platform/capi/store_api.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

struct ChainPki {
    TestCert root;
    TestCert ca;
    TestCert leaf;
};

// "CN=<prefix> Root" → "CN=<prefix> CA" → "CN=<prefix> Leaf" (serials 1, 2, 3).
inline ChainPki MakeChainPki(const std::string& prefix, std::vector<std::pair<std::string, std::string>> leafExtensions = {},
                             std::int64_t leafNotAfter = 4102444800)
{
    ChainPki pki;
    TestCertSpec rootSpec;
    rootSpec.subject = "CN=" + prefix + " Root";
    rootSpec.serialHex = "01";
    rootSpec.extensions = {{"basicConstraints", "critical,CA:TRUE"}, {"keyUsage", "critical,keyCertSign,cRLSign"}};
    pki.root = MakeTestCert(rootSpec);
    TestCertSpec caSpec = rootSpec;
    caSpec.subject = "CN=" + prefix + " CA";
    caSpec.issuer = rootSpec.subject;
    caSpec.serialHex = "02";
    pki.ca = MakeTestCert(caSpec, pki.root.key.get());
    TestCertSpec leafSpec;
    leafSpec.subject = "CN=" + prefix + " Leaf";
    leafSpec.issuer = caSpec.subject;
    leafSpec.serialHex = "03";
    leafSpec.notAfter = leafNotAfter;
    leafSpec.extensions = std::move(leafExtensions);
    pki.leaf = MakeTestCert(leafSpec, pki.ca.key.get());
    return pki;
}

inline void AddToUserStore(const wchar_t* name, const DerBytes& der)
{
    constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, kEnc, der.data(), static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_ALWAYS, nullptr));
    CertCloseStore(store, 0);
}

} // namespace velmora::test
