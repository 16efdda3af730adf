// Fixtures of the token engine's tests: the scripted module of our own and fresh SoftHSM2 tokens.
#pragma once

#include "pkcs11/Engine.h"
#include "pkcs11/PinPrompt.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::test {

inline std::string HexOf(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// A DER certificate "CN=subject" issued by "CN=issuer" for subjectKey, signed with issuerKey
// (SHA-256); empty when signing fails.
inline Tavi::CBlob MakeCertificateDer(const std::string& subject, const std::string& issuer, EVP_PKEY* subjectKey,
                                      EVP_PKEY* issuerKey, long serial = 1)
{
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(subject.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(X509_get_issuer_name(cert), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(issuer.c_str()), -1, -1, 0);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, subjectKey);
    Tavi::CBlob blob;
    if (X509_sign(cert, issuerKey, EVP_sha256()) > 0) {
        unsigned char* der = nullptr;
        const int len = i2d_X509(cert, &der);
        if (len > 0)
            blob.assign(der, der + len);
        OPENSSL_free(der);
    }
    X509_free(cert);
    return blob;
}

// The scripted module: a control file (and its call log) in a folder of the test's own.
class FakeModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_control = m_dir / "control";
        m_log = m_dir / "calls.log";
        setenv("VELMORA_FAKE_P11_CONTROL", m_control.c_str(), 1);
        Script("");
    }
    void TearDown() override { unsetenv("VELMORA_FAKE_P11_CONTROL"); }

    // Replaces the script (the log directive is always added).
    void Script(const std::string& lines)
    {
        std::ofstream out(m_control, std::ios::trunc);
        out << "log " << m_log.string() << "\n" << lines;
    }
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    size_t CountCalls(const std::string& prefix) const
    {
        size_t n = 0;
        for (const auto& line : Calls())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
    void ClearCalls() { std::filesystem::remove(m_log); }
    static std::wstring ModulePath() { return std::filesystem::path(VELMORA_FAKE_PKCS11_MODULE).wstring(); }

    TempDir m_dir;
    std::filesystem::path m_control;
    std::filesystem::path m_log;
};

inline constexpr const char* kSoftHsmModule = "/usr/lib/softhsm/libsofthsm2.so";

// A fresh SoftHSM2 token per test: its own configuration and token folder.
class SoftHsmTest : public ::testing::Test {
protected:
    static constexpr const char* kUserPin = "123456";
    static constexpr const char* kSoPin = "12345678";

    void SetUp() override
    {
        if (!HaveProgram("softhsm2-util") || !std::filesystem::exists(kSoftHsmModule))
            GTEST_SKIP() << "SoftHSM2 is not installed";
        std::filesystem::create_directories(m_dir / "tokens");
        std::ofstream conf(m_dir / "softhsm2.conf");
        conf << "directories.tokendir = " << (m_dir / "tokens").string() << "\nobjectstore.backend = file\n"
             << "log.level = ERROR\nslots.removable = false\n";
        conf.close();
        setenv("SOFTHSM2_CONF", (m_dir / "softhsm2.conf").c_str(), 1);
    }

    void InitToken(const std::string& label, const std::string& pin = kUserPin)
    {
        auto r = RunCommand({"softhsm2-util", "--init-token", "--free", "--label", label, "--pin", pin, "--so-pin",
                             kSoPin});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }

    TempDir m_dir;
};

// A SoftHSM2 token with the given label, initialised with the user PIN, which the default PIN
// prompt answers for slot 0; for tests that also check their results with openssl.
class SoftHsmTokenTest : public SoftHsmTest {
protected:
    explicit SoftHsmTokenTest(std::string label) : m_label(std::move(label)) {}

    void SetUp() override
    {
        SoftHsmTest::SetUp();
        if (IsSkipped())
            return;
        if (!HaveProgram("openssl"))
            GTEST_SKIP() << "openssl is not installed";
        InitToken(m_label);
        QuorPKCS11::SetDefaultPinCallback(
            [](std::vector<QuorPKCS11::CSlot>&, QuorPKCS11::CPinRequest* request, CK_USER_TYPE, void*) {
                request->SetSlotIndex(0);
                return std::wstring(L"123456");
            });
    }
    void TearDown() override { QuorPKCS11::SetDefaultPinCallback(QuorPKCS11::PinCallback()); }

private:
    std::string m_label;
};

} // namespace velmora::test
