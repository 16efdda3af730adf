// ctest-labels: unit peer
// HTTPS with a client certificate against `openssl s_server -Verify 1`: the server's CA comes
// from the installed certificate source, the client key through it too; by default the key is
// that of the user's "MY" certificate, kept by our provider.
#include "core/base/tavi_exception.h"
#include "core/net/tavi_HttpCertificateSource.h"
#include "core/profile/tavi_ServiceProfile.h"
#include "core/utils/tavi_utils.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/store_api.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"
#include "support/blob_helpers.h"
#include "support/background_process.h"
#include "support/loopback_http_server.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

using Tavi::CBlob;
using Tavi::CUtils;
using Tavi::TaviProfile::CServiceProfile;
using velmora::test::OriginalCode;
using velmora::test::RunCommand;

namespace {

CBlob DerOf(const std::filesystem::path& pem)
{
    auto r = RunCommand({"openssl", "x509", "-in", pem.string(), "-outform", "DER"});
    return CBlob(r.out.data(), r.out.size());
}

class FileCertificateSource : public Tavi::CHttpCertificateSource {
public:
    FileCertificateSource(CBlob root, CBlob clientCert, std::filesystem::path clientKey)
        : m_root(std::move(root)), m_clientCert(std::move(clientCert)), m_clientKey(std::move(clientKey))
    {
    }
    std::vector<CBlob> GetTrustedRoots() const override { return {m_root}; }
    EVP_PKEY* AcquireClientKey(const CBlob& certDer, const std::string& pin) const override
    {
        if (certDer != m_clientCert)
            return CHttpCertificateSource::AcquireClientKey(certDer, pin);
        lastPin = pin;
        FILE* f = std::fopen(m_clientKey.c_str(), "r");
        EVP_PKEY* key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
        if (f)
            std::fclose(f);
        return key;
    }
    mutable std::string lastPin;

private:
    CBlob m_root, m_clientCert;
    std::filesystem::path m_clientKey;
};

class Https : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!velmora::test::HaveProgram("openssl"))
            GTEST_SKIP() << "openssl is missing";
        auto run = [&](std::vector<std::string> argv) {
            auto r = RunCommand(argv, {}, dir.path());
            ASSERT_EQ(r.exitCode, 0) << r.err;
        };
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
             "-subj", "/CN=Velmora Test CA", "-days", "2"});
        for (const std::string name : {"server", "client"}) {
            run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                 "-subj", "/CN=" + (name == "server" ? std::string("127.0.0.1") : name)});
            velmora::test::WriteFile(dir / (name + ".ext"),
                                     name == "server" ? "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                                                      : "extendedKeyUsage=clientAuth\n");
            run({"openssl", "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"});
        }
        port = velmora::test::FreeLoopbackPort();
        server = std::make_unique<velmora::test::BackgroundProcess>(
            std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                     (dir / "server.pem").string(), "-key", (dir / "server.key").string(), "-CAfile",
                                     (dir / "ca.pem").string(), "-Verify", "1", "-www", "-quiet"},
            dir / "s_server.log");
        ASSERT_TRUE(velmora::test::WaitForLoopbackPort(port, std::chrono::seconds(10))) << server->Log();
        source = std::make_shared<FileCertificateSource>(DerOf(dir / "ca.pem"), DerOf(dir / "client.pem"),
                                                         dir / "client.key");
        Tavi::CHttpCertificateSource::Install(source);
    }
    void TearDown() override { Tavi::CHttpCertificateSource::Install(nullptr); }

    CServiceProfile Profile(bool withClientCertificate) const
    {
        CServiceProfile p;
        p.SetServiceAddress(L"HTTPS://127.0.0.1:" + std::to_wstring(port) + L"/");
        p.SetUseClientCertificate(withClientCertificate ? 1 : 0);
        p.SetClientCertificate(DerOf(dir / "client.pem"));
        p.SetClientCertificatePIN("1234");
        return p;
    }

    velmora::test::TempDir dir;
    int port = 0;
    std::unique_ptr<velmora::test::BackgroundProcess> server;
    std::shared_ptr<FileCertificateSource> source;
};

} // namespace

TEST_F(Https, ClientCertificateIsPresentedAndRequired)
{
    CBlob response;
    CUtils::ExecuteHttpRequest(Profile(true), &response, nullptr, nullptr, nullptr);
    EXPECT_NE(std::string(response.begin(), response.end()).find("s_server"), std::string::npos);
    EXPECT_EQ(source->lastPin, "1234");

    // Without the certificate the server ends the handshake.
    CBlob none;
    EXPECT_THROW(CUtils::ExecuteHttpRequest(Profile(false), &none, nullptr, nullptr, nullptr), Tavi::CException);
}

TEST_F(Https, UnknownClientCertificateAndUntrustedServerFail)
{
    CServiceProfile p = Profile(true);
    p.SetClientCertificate(DerOf(dir / "server.pem")); // not the user's
    EXPECT_EQ(OriginalCode([&] { CUtils::ExecuteHttpRequest(p, nullptr, nullptr, nullptr, nullptr); }), 131);

    Tavi::CHttpCertificateSource::Install(nullptr); // the test CA is no longer trusted
    EXPECT_EQ(OriginalCode([&] { CUtils::ExecuteHttpRequest(Profile(false), nullptr, nullptr, nullptr, nullptr); }),
              static_cast<int>(ERROR_WINHTTP_SECURE_FAILURE));
}

TEST_F(Https, RootsOfTheUsersRootStoreAreTrustedByDefault)
{
    const int plainPort = velmora::test::FreeLoopbackPort();
    velmora::test::BackgroundProcess plain(
        {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(plainPort), "-cert", (dir / "server.pem").string(),
         "-key", (dir / "server.key").string(), "-www", "-quiet"},
        dir / "plain.log");
    ASSERT_TRUE(velmora::test::WaitForLoopbackPort(plainPort, std::chrono::seconds(10))) << plain.Log();
    Tavi::CHttpCertificateSource::Install(nullptr);
    CServiceProfile p;
    p.SetServiceAddress(L"https://127.0.0.1:" + std::to_wstring(plainPort) + L"/");
    EXPECT_EQ(OriginalCode([&] { CUtils::ExecuteHttpRequest(p, nullptr, nullptr, nullptr, nullptr); }),
              static_cast<int>(ERROR_WINHTTP_SECURE_FAILURE));

    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_NE(root, nullptr);
    const CBlob ca = DerOf(dir / "ca.pem");
    ASSERT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, ca.data(), static_cast<DWORD>(ca.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(root, 0);
    CBlob response;
    CUtils::ExecuteHttpRequest(p, &response, nullptr, nullptr, nullptr);
    EXPECT_FALSE(response.empty());

    // A client certificate that is not the user's is refused before any exchange.
    EXPECT_EQ(OriginalCode([&] { CUtils::ExecuteHttpRequest(Profile(true), nullptr, nullptr, nullptr, nullptr); }), 131);
}

namespace {

// Adds the certificates of a store to the user's store of that name.
void AddAllToUserStore(HCERTSTORE from, const wchar_t* name)
{
    HCERTSTORE to = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
    ASSERT_NE(to, nullptr);
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(from, c)) != nullptr;)
        EXPECT_TRUE(CertAddCertificateContextToStore(to, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(to, 0);
}

void AddEncodedToUserStore(const CBlob& der, const wchar_t* name)
{
    HCERTSTORE to = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
    ASSERT_NE(to, nullptr);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(to, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(to, 0);
}

} // namespace

// The default source: the client certificate and its key imported into "MY" from a PKCS #12 file
// that openssl wrote; the server's CA in the user's "Root".
TEST_F(Https, KeyOfTheUsersCertificateIsPresentedFromTheProvider)
{
    auto r = RunCommand({"openssl", "pkcs12", "-export", "-in", "client.pem", "-inkey", "client.key", "-passout",
                         "pass:secret", "-out", "client.p12"},
                        {}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string pfx = velmora::test::ReadFile(dir / "client.p12");
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), reinterpret_cast<BYTE*>(const_cast<char*>(pfx.data()))};
    HCERTSTORE imported = PFXImportCertStore(&blob, L"secret", 0);
    ASSERT_NE(imported, nullptr) << std::hex << GetLastError();
    AddAllToUserStore(imported, L"MY");
    CertCloseStore(imported, 0);
    AddEncodedToUserStore(DerOf(dir / "ca.pem"), L"Root");
    Tavi::CHttpCertificateSource::Install(nullptr);

    for (const std::string pin : {"", "1234"}) { // a PIN for an unprotected key changes nothing
        CServiceProfile p = Profile(true);
        p.SetClientCertificatePIN(pin);
        CBlob response;
        CUtils::ExecuteHttpRequest(p, &response, nullptr, nullptr, nullptr);
        EXPECT_NE(std::string(response.begin(), response.end()).find("s_server"), std::string::npos) << pin;
    }
}

// A certificate of "MY" without a key (no key-provider property) fails before any exchange.
TEST_F(Https, UsersCertificateWithoutKeyFails)
{
    AddEncodedToUserStore(DerOf(dir / "server.pem"), L"MY");
    AddEncodedToUserStore(DerOf(dir / "ca.pem"), L"Root");
    Tavi::CHttpCertificateSource::Install(nullptr);
    CServiceProfile p = Profile(true);
    p.SetClientCertificate(DerOf(dir / "server.pem"));
    EXPECT_EQ(OriginalCode([&] { CUtils::ExecuteHttpRequest(p, nullptr, nullptr, nullptr, nullptr); }),
              static_cast<int>(CRYPT_E_NO_KEY_PROPERTY));
}

// A PIN-protected pair of our provider, its certificate (issued by openssl for the pair's public key)
// in "MY" bound by the key-provider property: the profile's PIN unlocks it without a prompt, a wrong
// PIN is refused as such, and without a PIN (and no prompt) the key stays locked.
TEST_F(Https, ProfilePinUnlocksTheProviderKey)
{
    const std::wstring provider = velmora::capi::OwnProviderName(PROV_RSA_AES);
    std::wstring container = L"https client";
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, container.c_str(), provider.c_str(), PROV_RSA_AES, CRYPT_NEWKEYSET));
    ASSERT_TRUE(CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>("2468"), 0));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, AT_KEYEXCHANGE, 0, &key)) << std::hex << GetLastError();
    CryptDestroyKey(key);
    DWORD size = 0;
    ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size));
    std::vector<BYTE> info(size);
    ASSERT_TRUE(CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING,
                                         reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()), &size));
    CryptReleaseContext(prov, 0);
    DWORD derSize = 0;
    ASSERT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.data(), 0, nullptr, nullptr, &derSize));
    std::string spki(derSize, '\0');
    ASSERT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.data(), 0, nullptr,
                                    reinterpret_cast<BYTE*>(spki.data()), &derSize));
    velmora::test::WriteFile(dir / "pinned.spki", spki);
    auto run = [&](std::vector<std::string> argv) {
        auto r = RunCommand(argv, {}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
    };
    run({"openssl", "pkey", "-pubin", "-inform", "DER", "-in", "pinned.spki", "-out", "pinned.pub"});
    run({"openssl", "x509", "-req", "-in", "client.csr", "-force_pubkey", "pinned.pub", "-CA", "ca.pem", "-CAkey",
         "ca.key", "-CAcreateserial", "-out", "pinned.pem", "-days", "2", "-extfile", "client.ext"});
    const CBlob der = DerOf(dir / "pinned.pem");

    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
    ASSERT_NE(my, nullptr);
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &added));
    std::wstring providerName = provider;
    CRYPT_KEY_PROV_INFO keyProv{container.data(), providerName.data(), PROV_RSA_AES, 0, 0, nullptr, AT_KEYEXCHANGE};
    EXPECT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &keyProv));
    CertFreeCertificateContext(added);
    CertCloseStore(my, 0);
    AddEncodedToUserStore(DerOf(dir / "ca.pem"), L"Root");
    Tavi::CHttpCertificateSource::Install(nullptr);

    CServiceProfile p = Profile(true);
    p.SetClientCertificate(der);
    p.SetClientCertificatePIN("2468");
    CBlob response;
    CUtils::ExecuteHttpRequest(p, &response, nullptr, nullptr, nullptr);
    EXPECT_NE(std::string(response.begin(), response.end()).find("s_server"), std::string::npos);

    p.SetClientCertificatePIN("1357");
    EXPECT_EQ(OriginalCode([&] { CUtils::ExecuteHttpRequest(p, nullptr, nullptr, nullptr, nullptr); }),
              static_cast<int>(SCARD_W_WRONG_CHV));
    p.SetClientCertificatePIN("");
    EXPECT_EQ(OriginalCode([&] { CUtils::ExecuteHttpRequest(p, nullptr, nullptr, nullptr, nullptr); }),
              static_cast<int>(NTE_SILENT_CONTEXT));

    HCRYPTPROV deleted = 0;
    CryptAcquireContextW(&deleted, container.c_str(), provider.c_str(), PROV_RSA_AES, CRYPT_DELETEKEYSET);
}
