// Certificate trust lists made in-process for the unit tests: a CertificateTrustList with one
// usage, the given list identifier and ThisUpdate, inside a PKCS #7 SignedData, signed with
// OpenSSL by a test certificate (which the message carries) or without any signer.
#pragma once

#include "core/base/tavi_RCIPtr.h"
#include "core/base/tavi_blob.h"
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_CTL.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_Engine.h"
#include "core/crypto/tavi_KeyContainer.h"
#include "support/test_pki.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test {

Tavi::Crypto::CCtl MakeTestCtl(const std::string& listId, std::int64_t thisUpdate, const TestCert* signer);
// The same with one entry per subject identifier, in order (none given: one entry of 20 0xAB);
// signFlags go to CMS_sign (CMS_USE_KEYID: the signer named by key id; CMS_NOCERTS: no
// certificates in the message).
Tavi::Crypto::CCtl MakeTestCtl(const std::string& listId, std::int64_t thisUpdate, const TestCert* signer,
                               const std::vector<DerBytes>& subjects, unsigned signFlags = 0);

// The fields of a CertificateTrustList (the DER of a CTL_INFO) for the tests that sign lists.
struct TrustedSubject {
    DerBytes id;
    std::vector<std::pair<std::string, DerBytes>> attributes; // OID, DER of the one value
};
struct TrustListSpec {
    int version = -1; // -1: left out (v1)
    std::vector<std::string> usage{"1.3.6.1.5.5.7.3.2"};
    std::string listId;            // empty: left out
    std::int64_t sequenceNumber = -1; // -1: left out
    std::int64_t thisUpdate = 1700000000;
    std::int64_t nextUpdate = 0;   // 0: left out
    std::string subjectAlgorithm = "1.3.14.3.2.26";
    std::vector<TrustedSubject> subjects;
    std::vector<std::pair<std::string, DerBytes>> extensions; // OID, extnValue content
};
DerBytes TrustListContent(const TrustListSpec& spec);

// A key of the OpenSSL file engine in the user's key folder with a self-signed certificate
// "CN=<cn>, O=Velmora": RSA made by the engine, or GOST R 34.10-2012 (256) made by the gost engine
// (an empty engine when the gost engine is missing).
struct FileKeySigner {
    RCIPtr<Tavi::Crypto::CEngine> engine;
    Tavi::Crypto::CKeyContainer container;
    Tavi::Crypto::CCertificate certificate;
};
FileKeySigner MakeFileKeySigner(const std::wstring& container, const std::wstring& cn, bool gost);

// The provider keys the signing tests use: RSA (our AES provider) and GOST R 34.10-2012 (256).
struct ProviderKeyCase {
    const char* name;
    DWORD type;
    const char* signatureOid; // of the key's self-signed certificate
    const char* hashOid;
    bool gost;
};
std::vector<ProviderKeyCase> ProviderKeyCases();

// The one signer of a signed list read back through CCtl, with its certificate (test failures
// when the list has another number of signers or does not name listed).
Tavi::Crypto::CSigner ReadOnlySigner(const Tavi::CBlob& message, const Tavi::Crypto::CCertificate& listed,
                                     Tavi::Crypto::CCertificate& certificate);

// The certificate of a provider key (velmora::test::ProviderSigner) with the key-provider property
// that names the key's container in our provider of that type (signature key).
Tavi::Crypto::CCertificate ProviderKeyCertificate(const std::vector<BYTE>& certificateDer, DWORD providerType,
                                                  const std::wstring& container);

// What the openssl program makes of a signed trust list (files go to dir): the contents octets
// of the list's SEQUENCE found through asn1parse, `openssl smime -verify -noverify` over the
// message with those octets as its content (PKCS #7 digests them for content other than data),
// the signer certificate it names (DER) and the subjects `openssl pkcs7 -print_certs` lists.
struct OpensslCtlCheck {
    bool verified = false;
    std::string signerDer;
    std::vector<std::string> subjects; // "CN = …" lines, sorted
    std::string log;                   // what the commands said
};
OpensslCtlCheck CheckCtlWithOpenssl(const Tavi::CBlob& message, const std::filesystem::path& dir, bool gost);

// The encoded message of a trust list.
Tavi::CBlob CtlBytes(const Tavi::Crypto::CCtl& ctl);

} // namespace velmora::test
