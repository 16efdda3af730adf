// ctest-labels: peer
// Requests and self-signed certificates signed by our providers (CryptSignAndEncodeCertificate)
// pass `openssl req -verify` and `openssl verify`, and CryptAcquireCertificatePrivateKey finds a
// certificate's key through its key-provider property.
#include "platform/capi/cert_context.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/oids.h"
#include "platform/win/filetime.h"
#include "platform/win/lasterror.h"

#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
using velmora::test::RunCommand;

struct CertCase {
    const char* name;
    DWORD type;
    const char* signatureOid;
    std::vector<std::string> engine; // openssl's engine arguments
};

template <typename T>
Bytes Encode(LPCSTR type, const T& info)
{
    DWORD size = 0;
    EXPECT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, type, &info, 0, nullptr, nullptr, &size)) << std::hex
                                                                                                  << GetLastError();
    Bytes out(size);
    EXPECT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, type, &info, 0, nullptr, out.data(), &size));
    out.resize(size);
    return out;
}

Bytes NameOf(const wchar_t* text)
{
    DWORD size = 0;
    EXPECT_TRUE(CertStrToNameW(X509_ASN_ENCODING, text, CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr));
    Bytes out(size);
    EXPECT_TRUE(CertStrToNameW(X509_ASN_ENCODING, text, CERT_X500_NAME_STR, nullptr, out.data(), &size, nullptr));
    out.resize(size);
    return out;
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

class CertificatePeer : public ::testing::TestWithParam<CertCase> {
protected:
    void SetUp() override
    {
        if (!velmora::test::HaveProgram("openssl"))
            GTEST_SKIP() << "openssl is not installed";
        const CertCase& c = GetParam();
        container = std::wstring(L"cert ") + std::to_wstring(c.type);
        ASSERT_TRUE(CryptAcquireContextW(&prov, container.c_str(), velmora::capi::OwnProviderName(c.type).c_str(), c.type, CRYPT_NEWKEYSET));
        HCRYPTKEY key = 0;
        ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, 0, &key)) << std::hex << GetLastError();
        CryptDestroyKey(key);
        DWORD size = 0;
        ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &size));
        keyInfo.resize(size);
        ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_SIGNATURE, X509_ASN_ENCODING, PublicKey(), &size));
    }
    void TearDown() override
    {
        if (prov != 0) {
            CryptReleaseContext(prov, 0);
            HCRYPTPROV deleted = 0;
            CryptAcquireContextW(&deleted, container.c_str(), velmora::capi::OwnProviderName(GetParam().type).c_str(), GetParam().type,
                                 CRYPT_DELETEKEYSET);
        }
    }
    CERT_PUBLIC_KEY_INFO* PublicKey() { return reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(keyInfo.data()); }

    Bytes SignAndEncode(LPCSTR type, const void* info)
    {
        CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(GetParam().signatureOid), {0, nullptr}};
        DWORD size = 0;
        EXPECT_TRUE(CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, type, info, &algorithm,
                                                  nullptr, nullptr, &size))
            << std::hex << GetLastError();
        Bytes out(size + 1024);
        size = static_cast<DWORD>(out.size());
        EXPECT_TRUE(CryptSignAndEncodeCertificate(prov, AT_SIGNATURE, X509_ASN_ENCODING, type, info, &algorithm,
                                                  nullptr, out.data(), &size));
        out.resize(size);
        return out;
    }

    std::vector<std::string> Openssl(std::vector<std::string> args) const
    {
        std::vector<std::string> argv = {"openssl", args.front()};
        argv.insert(argv.end(), GetParam().engine.begin(), GetParam().engine.end());
        argv.insert(argv.end(), args.begin() + 1, args.end());
        return argv;
    }

    // A self-signed CA certificate of the container's key with SKI, AKI and basic constraints.
    Bytes SelfSigned()
    {
        const Bytes name = NameOf(L"CN=Velmora provider test, O=Velmora");
        const CRYPT_BIT_BLOB& bits = PublicKey()->PublicKey;
        BYTE keyId[SHA_DIGEST_LENGTH];
        SHA1(bits.pbData, bits.cbData, keyId);
        CRYPT_DATA_BLOB ski{sizeof(keyId), keyId};
        CERT_ALT_NAME_ENTRY issuerEntry{};
        issuerEntry.dwAltNameChoice = CERT_ALT_NAME_DIRECTORY_NAME;
        issuerEntry.DirectoryName = {static_cast<DWORD>(name.size()), const_cast<BYTE*>(name.data())};
        BYTE serial[8];
        RAND_bytes(serial, sizeof(serial));
        serial[7] &= 0x7F;
        CERT_AUTHORITY_KEY_ID2_INFO aki{{sizeof(keyId), keyId}, {1, &issuerEntry}, {sizeof(serial), serial}};
        CERT_BASIC_CONSTRAINTS2_INFO constraints{TRUE, TRUE, 1};
        Bytes skiDer = Encode(X509_OCTET_STRING, ski);
        Bytes akiDer = Encode(X509_AUTHORITY_KEY_ID2, aki);
        Bytes bcDer = Encode(X509_BASIC_CONSTRAINTS2, constraints);
        CERT_EXTENSION extensions[] = {
            {const_cast<LPSTR>(szOID_SUBJECT_KEY_IDENTIFIER), FALSE, {static_cast<DWORD>(skiDer.size()), skiDer.data()}},
            {const_cast<LPSTR>(szOID_AUTHORITY_KEY_IDENTIFIER2), FALSE, {static_cast<DWORD>(akiDer.size()), akiDer.data()}},
            {const_cast<LPSTR>(szOID_BASIC_CONSTRAINTS2), TRUE, {static_cast<DWORD>(bcDer.size()), bcDer.data()}},
        };
        CERT_INFO info{};
        info.dwVersion = 2;
        info.SerialNumber = {sizeof(serial), serial};
        info.SignatureAlgorithm = {const_cast<LPSTR>(GetParam().signatureOid), {0, nullptr}};
        info.Issuer = {static_cast<DWORD>(name.size()), const_cast<BYTE*>(name.data())};
        info.Subject = info.Issuer;
        const std::int64_t now = std::time(nullptr);
        info.NotBefore = velmora::win::UnixToFileTime(now - 60);
        info.NotAfter = velmora::win::UnixToFileTime(now + 365 * 24 * 3600);
        info.SubjectPublicKeyInfo = *PublicKey();
        info.cExtension = 3;
        info.rgExtension = extensions;
        return SignAndEncode(X509_CERT_TO_BE_SIGNED, &info);
    }

    HCRYPTPROV prov = 0;
    std::wstring container;
    Bytes keyInfo;
    velmora::test::TempDir dir;
};

TEST_P(CertificatePeer, RequestPassesOpensslReqVerify)
{
    const Bytes subject = NameOf(L"CN=Request of the provider, O=Velmora");
    CERT_REQUEST_INFO request{};
    request.dwVersion = 0;
    request.Subject = {static_cast<DWORD>(subject.size()), const_cast<BYTE*>(subject.data())};
    request.SubjectPublicKeyInfo = *PublicKey();
    const Bytes der = SignAndEncode(X509_CERT_REQUEST_TO_BE_SIGNED, &request);
    velmora::test::WriteFile(dir / "req.der", Str(der));
    const auto result = RunCommand(Openssl({"req", "-inform", "DER", "-in", (dir / "req.der").string(), "-verify", "-noout"}));
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find("verify OK"), std::string::npos) << result.out << result.err;
    // A changed signature does not verify.
    Bytes changed = der;
    changed[changed.size() - 2] ^= 0x01;
    velmora::test::WriteFile(dir / "bad.der", Str(changed));
    const auto bad = RunCommand(Openssl({"req", "-inform", "DER", "-in", (dir / "bad.der").string(), "-verify", "-noout"}));
    EXPECT_EQ((bad.out + bad.err).find("verify OK"), std::string::npos) << bad.out << bad.err;
}

TEST_P(CertificatePeer, SelfSignedCertificatePassesOpensslVerify)
{
    const Bytes der = SelfSigned();
    velmora::test::WriteFile(dir / "cert.der", Str(der));
    auto result = RunCommand(Openssl({"x509", "-inform", "DER", "-in", (dir / "cert.der").string(), "-out",
                                      (dir / "cert.pem").string(), "-text"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string text = velmora::test::ReadFile(dir / "cert.pem");
    EXPECT_NE(text.find("X509v3 Subject Key Identifier"), std::string::npos);
    EXPECT_NE(text.find("X509v3 Authority Key Identifier"), std::string::npos);
    EXPECT_NE(text.find("CA:TRUE, pathlen:1"), std::string::npos) << text;
    result = RunCommand(Openssl({"verify", "-CAfile", (dir / "cert.pem").string(), (dir / "cert.pem").string()}));
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(": OK"), std::string::npos) << result.out << result.err;
}

TEST_P(CertificatePeer, CertificatePrivateKeyComesFromItsKeyProviderProperty)
{
    const Bytes der = SelfSigned();
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(cert, nullptr);
    HCRYPTPROV acquired = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &acquired, &keySpec, &callerFree));
    EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);

    const std::wstring provider = velmora::capi::OwnProviderName(GetParam().type);
    CRYPT_KEY_PROV_INFO info{const_cast<LPWSTR>(container.c_str()), const_cast<LPWSTR>(provider.c_str()),
                             GetParam().type, 0, 0, nullptr, AT_SIGNATURE};
    ASSERT_TRUE(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(cert, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &acquired, &keySpec,
                                                  &callerFree))
        << std::hex << GetLastError();
    EXPECT_EQ(keySpec, AT_SIGNATURE);
    EXPECT_TRUE(callerFree);
    HCRYPTKEY key = 0;
    EXPECT_TRUE(CryptGetUserKey(acquired, AT_SIGNATURE, &key));
    CryptDestroyKey(key);
    CryptReleaseContext(acquired, 0);

    // A property naming a container whose key is not the certificate's is refused.
    HCRYPTPROV other = 0;
    ASSERT_TRUE(CryptAcquireContextW(&other, L"someone else", provider.c_str(), GetParam().type, CRYPT_NEWKEYSET));
    ASSERT_TRUE(CryptGenKey(other, AT_SIGNATURE, 0, &key));
    CryptDestroyKey(key);
    CryptReleaseContext(other, 0);
    info.pwszContainerName = const_cast<LPWSTR>(L"someone else");
    ASSERT_TRUE(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &acquired, &keySpec, &callerFree));
    EXPECT_EQ(GetLastError(), NTE_BAD_PUBLIC_KEY);
    CryptAcquireContextW(&other, L"someone else", provider.c_str(), GetParam().type, CRYPT_DELETEKEYSET);
    CertFreeCertificateContext(cert);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, CertificatePeer,
                         ::testing::Values(CertCase{"Rsa", PROV_RSA_AES, szOID_RSA_SHA256RSA, {}},
                                           CertCase{"Gost2012_256", PROV_GOST_2012_256, "1.2.643.7.1.1.3.2",
                                                    {"-engine", "gost"}},
                                           CertCase{"Gost2012_512", PROV_GOST_2012_512, "1.2.643.7.1.1.3.3",
                                                    {"-engine", "gost"}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
