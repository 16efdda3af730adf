// ctest-labels: peer
// Store files against openssl: our PKCS #7 output is listed by `openssl pkcs7`, `openssl
// crl2pkcs7` output opens; a package of `openssl pkcs12 -export` imports with its key bound to a
// container, and our export is read by `openssl pkcs12 -info`.
#include "platform/capi/cryptprov.h"
#include "platform/capi/store_api.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"

#include "support/openssl_pki.h"
#include "support/run_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using velmora::test::OpensslPki;
constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

std::vector<BYTE> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::vector<BYTE>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class StorePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OpensslPki::Available()) {
            GTEST_SKIP() << "openssl is not installed";
        }
        pki.MakeCa("ca", "/CN=Peer CA/O=Velmora");
        pki.Issue("ca", "leaf", "/CN=Peer Leaf/O=Velmora", {});
        pki.GenCrl("ca", "ca");
    }
    std::filesystem::path File(const std::string& name) const { return pki.Dir() / name; }
    OpensslPki pki;
};

TEST_F(StorePeer, OurPkcs7IsListedByOpenssl)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    for (const char* name : {"ca.pem", "leaf.pem"}) {
        const std::vector<unsigned char> der = pki.ReadDer(name);
        ASSERT_TRUE(CertAddEncodedCertificateToStore(store, kEnc, der.data(), static_cast<DWORD>(der.size()),
                                                     CERT_STORE_ADD_ALWAYS, nullptr));
    }
    const std::vector<unsigned char> crl = pki.ReadDer("ca.crl.pem", true);
    ASSERT_TRUE(CertAddEncodedCRLToStore(store, kEnc, crl.data(), static_cast<DWORD>(crl.size()), CERT_STORE_ADD_ALWAYS,
                                         nullptr));
    const std::string path = File("ours.p7b").string();
    ASSERT_TRUE(CertSaveStore(store, kEnc, CERT_STORE_SAVE_AS_PKCS7, CERT_STORE_SAVE_TO_FILENAME_A,
                              const_cast<char*>(path.c_str()), 0));
    CertCloseStore(store, 0);
    const std::string listed = pki.Run({"pkcs7", "-inform", "DER", "-in", path, "-print_certs"});
    EXPECT_EQ(Count(listed, "subject="), 2) << listed;
    EXPECT_NE(listed.find("Peer Leaf"), std::string::npos);
    EXPECT_NE(listed.find("BEGIN X509 CRL"), std::string::npos) << listed;
}

TEST_F(StorePeer, Crl2Pkcs7OutputOpens)
{
    pki.Run({"crl2pkcs7", "-in", "ca.crl.pem", "-certfile", "ca.pem", "-certfile", "leaf.pem", "-outform", "DER",
             "-out", "bundle.p7b"});
    std::vector<BYTE> bytes = ReadFile(File("bundle.p7b"));
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_PKCS7, kEnc, 0, 0, &blob);
    ASSERT_NE(store, nullptr) << std::hex << GetLastError();
    int certs = 0;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
        ++certs;
    }
    EXPECT_EQ(certs, 2);
    PCCRL_CONTEXT crl = CertEnumCRLsInStore(store, nullptr);
    EXPECT_NE(crl, nullptr);
    CertFreeCRLContext(crl);
    CertCloseStore(store, 0);
}

TEST_F(StorePeer, OpensslPackageImportsWithItsKeyAndOurExportReadsBack)
{
    pki.Run({"pkcs12", "-export", "-in", "leaf.pem", "-inkey", "leaf.key", "-certfile", "ca.pem", "-name",
             "Peer Leaf Key", "-passout", "pass:s3cret", "-out", "leaf.p12"});
    std::vector<BYTE> bytes = ReadFile(File("leaf.p12"));
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    EXPECT_TRUE(PFXIsPFXBlob(&blob));
    EXPECT_EQ(PFXImportCertStore(&blob, L"wrong", 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PASSWORD));

    HCERTSTORE store = PFXImportCertStore(&blob, L"s3cret", CRYPT_EXPORTABLE);
    ASSERT_NE(store, nullptr) << std::hex << GetLastError();
    int certs = 0;
    int bound = 0;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
        ++certs;
        DWORD size = 0;
        if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
            continue;
        }
        ++bound;
        std::vector<BYTE> buffer(size);
        ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
        const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
        HCRYPTPROV prov = 0;
        ASSERT_TRUE(CryptAcquireContextW(&prov, info->pwszContainerName, info->pwszProvName, info->dwProvType, 0))
            << std::hex << GetLastError();
        HCRYPTKEY key = 0;
        EXPECT_TRUE(CryptGetUserKey(prov, info->dwKeySpec, &key)) << std::hex << GetLastError();
        CryptDestroyKey(key);
        CryptReleaseContext(prov, 0);
        DWORD nameSize = 0;
        ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &nameSize));
        std::vector<BYTE> name(nameSize);
        CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, name.data(), &nameSize);
        EXPECT_EQ(velmora::win::Utf16LeBytesToWide(name.data(), nameSize - 2), L"Peer Leaf Key");
    }
    EXPECT_EQ(certs, 2);
    EXPECT_EQ(bound, 1);

    CRYPT_DATA_BLOB out{0, nullptr};
    ASSERT_TRUE(PFXExportCertStore(store, &out, L"n3w", EXPORT_PRIVATE_KEYS | REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY))
        << std::hex << GetLastError();
    std::vector<BYTE> exported(out.cbData);
    out.pbData = exported.data();
    ASSERT_TRUE(PFXExportCertStore(store, &out, L"n3w", EXPORT_PRIVATE_KEYS | REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY));
    exported.resize(out.cbData);
    WriteFile(File("ours.p12"), exported);
    CertCloseStore(store, 0);
    const std::string info = pki.Run({"pkcs12", "-info", "-in", "ours.p12", "-passin", "pass:n3w", "-noenc"});
    EXPECT_NE(info.find("BEGIN PRIVATE KEY"), std::string::npos) << info;
    EXPECT_EQ(Count(info, "BEGIN CERTIFICATE"), 2);
    EXPECT_NE(info.find("Peer Leaf Key"), std::string::npos);
    const auto wrong = velmora::test::RunCommand({"openssl", "pkcs12", "-info", "-in", File("ours.p12").string(),
                                                   "-passin", "pass:other", "-noenc"});
    EXPECT_NE(wrong.exitCode, 0);
}

} // namespace
