// ctest-labels: peer
#include "core/cms/tavi_SignedData.h"

#include "core/base/tavi_exception.h"
#include "core/cms/tavi_TempCryptFile.h"
#include "support/blob_helpers.h"
#include "support/openssl_pki.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <sstream>

using Tavi::CSignedData;
using velmora::test::OpensslPki;
using velmora::test::OriginalCode;
using velmora::test::ReadFile;
using velmora::test::RunCommand;
using velmora::test::WriteFile;
namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return Tavi::ToWide(p.string()); }

std::string Base64Lines(const std::string& der, const char* eol)
{
    std::string out;
    for (size_t at = 0; at < der.size(); at += 48) {
        unsigned char line[68];
        int n = EVP_EncodeBlock(line, reinterpret_cast<const unsigned char*>(der.data()) + at,
                                static_cast<int>(std::min<size_t>(48, der.size() - at)));
        out.append(reinterpret_cast<char*>(line), static_cast<size_t>(n));
        out += eol;
    }
    return out;
}

std::string Decode64(const std::string& text)
{
    std::string clean;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '-')
            continue;
        clean += line;
    }
    std::string out(clean.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    out.resize(static_cast<size_t>(n));
    while (!clean.empty() && clean.back() == '=') {
        out.pop_back();
        clean.pop_back();
    }
    return out;
}

std::vector<std::string> TempFolderEntries()
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Tavi::ToAnsi(Tavi::CTempCryptFile::GetTempDirectory())))
        names.push_back(e.path().string());
    return names;
}

class SignedDataPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { velmora::test::UseTempFolderInTestRoot(); }
    void SetUp() override
    {
        if (!OpensslPki::Available())
            GTEST_SKIP() << "openssl is missing";
        m_pki = std::make_unique<OpensslPki>();
        m_pki->MakeSelfSigned("signer", "/CN=Signer", {"keyUsage = digitalSignature"});
        // More than two pieces of 1 MiB, so content crosses piece boundaries.
        std::mt19937 random(7);
        m_content.resize(2 * 1024 * 1024 + 12345);
        for (auto& c : m_content)
            c = static_cast<char>(random());
        WriteFile(Path("content.bin"), m_content);
    }

    fs::path Path(const std::string& name) const { return m_pki->Dir() / name; }

    // openssl cms -sign; form "DER", "PEM", "B64" (bare Base64 of the DER), "ARMOUR" (our lines).
    fs::path Sign(const std::string& form, bool attached, bool stream, const std::string& name)
    {
        std::vector<std::string> args{"cms", "-sign", "-binary", "-in", "content.bin", "-signer", "signer.pem",
                                      "-inkey", "signer.key", "-md", "sha256", "-outform",
                                      form == "PEM" ? "PEM" : "DER", "-out", name};
        if (attached)
            args.push_back("-nodetach");
        if (stream)
            args.push_back("-stream");
        m_pki->Run(args);
        if (form == "B64")
            WriteFile(Path(name), Base64Lines(ReadFile(Path(name)), "\n"));
        if (form == "ARMOUR")
            WriteFile(Path(name), std::string(CSignedData::kArmourHeader) + Base64Lines(ReadFile(Path(name)), "\r\n") +
                                      CSignedData::kArmourFooter);
        return Path(name);
    }

    // openssl cms -verify of a DER message; returns the verified content.
    std::string Verify(const fs::path& message, bool withContent)
    {
        std::vector<std::string> args{"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                      message.string(), "-CAfile", Path("signer.pem").string(), "-purpose", "any",
                                      "-out", Path("verified.bin").string()};
        if (withContent) {
            args.push_back("-content");
            args.push_back(Path("content.bin").string());
        }
        auto r = RunCommand(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadFile(Path("verified.bin"));
    }

    std::unique_ptr<OpensslPki> m_pki;
    std::string m_content;
};

struct Case {
    const char* form;
    bool attached;
    bool stream;
};

class SignedDataForms : public SignedDataPeer, public ::testing::WithParamInterface<Case> {};

TEST_P(SignedDataForms, LoadExtractSaveAndVerify)
{
    const Case c = GetParam();
    fs::path signedFile = Sign(c.form, c.attached, c.stream, "message.p7s");
    const std::string sha256 = "2.16.840.1.101.3.4.2.1";
    {
        CSignedData data;
        EXPECT_EQ(CSignedData::IsDetachedFile(W(signedFile)), c.attached ? 0 : 1);
        EXPECT_EQ(data.LoadFromFile(W(signedFile), c.attached ? L"" : W(Path("content.bin"))), 1);
        Tavi::CSignedDataProgress progress;
        data.SetProgressData(&progress);
        data.DecodeMessage();
        EXPECT_EQ(progress.percent.load(), 100.0);
        EXPECT_EQ(data.GetSignerCount(), 1u);
        std::vector<Tavi::CBlob> certs;
        EXPECT_EQ(data.GetCertificates(certs), 1u);

        // The content digest ran over exactly the content.
        unsigned char md[32];
        unsigned int mdLen = 0;
        EVP_Digest(m_content.data(), m_content.size(), md, &mdLen, EVP_sha256(), nullptr);
        EXPECT_EQ(data.GetContentDigest(sha256), Tavi::CBlob(mdLen, md));

        if (c.attached) {
            data.SaveContentToFile(W(Path("extracted.bin")));
            EXPECT_TRUE(ReadFile(Path("extracted.bin")) == m_content);
            fs::path temp = Tavi::ToAnsi(data.GetContentFileName());
            struct stat st {};
            ASSERT_EQ(::stat(temp.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }

        data.SaveToFile(W(Path("saved.der")), 0, 0, false);
        EXPECT_TRUE(Verify(Path("saved.der"), !c.attached) == m_content);

        // Armoured output decodes to the DER output byte for byte; bare Base64 has no lines.
        data.SaveToFile(W(Path("saved.txt")), 1, 0, false);
        const std::string armoured = ReadFile(Path("saved.txt"));
        EXPECT_TRUE(armoured.starts_with(CSignedData::kArmourHeader));
        EXPECT_TRUE(armoured.ends_with(CSignedData::kArmourFooter));
        EXPECT_NE(armoured.find("\r\n"), std::string::npos);
        EXPECT_TRUE(Decode64(armoured) == ReadFile(Path("saved.der")));
        data.SaveToFile(W(Path("saved.b64")), 1, 1, false);
        const std::string bare = ReadFile(Path("saved.b64"));
        EXPECT_EQ(bare.find("-----"), std::string::npos);
        EXPECT_TRUE(Decode64(bare) == ReadFile(Path("saved.der")));

        if (!c.attached) {
            // Re-attaching the detached signature's content.
            EXPECT_TRUE(data.SetDetachOnSave(false));
            data.SaveToFile(W(Path("attached.der")), 0, 0, false);
            EXPECT_TRUE(Verify(Path("attached.der"), false) == m_content);
        } else {
            data.SetDetachOnSave(true);
            data.SaveToFile(W(Path("detached.der")), 0, 0, false);
            EXPECT_TRUE(Verify(Path("detached.der"), true) == m_content);
        }
    }
    EXPECT_TRUE(TempFolderEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, SignedDataForms,
                         ::testing::Values(Case{"DER", true, false}, Case{"DER", false, false},
                                           Case{"DER", true, true}, Case{"PEM", true, false},
                                           Case{"PEM", false, false}, Case{"B64", true, false},
                                           Case{"B64", false, false}, Case{"ARMOUR", true, true}),
                         [](const auto& info) {
                             return std::string(info.param.form) + (info.param.attached ? "Attached" : "Detached") +
                                    (info.param.stream ? "Streamed" : "");
                         });

// Our own output loads again: load → save (BER, content put back in) → load gives the content.
TEST_F(SignedDataPeer, SavedMessageLoadsAgain)
{
    fs::path signedFile = Sign("DER", true, false, "message.p7s");
    CSignedData first;
    first.LoadFromFile(W(signedFile));
    first.DecodeMessage();
    first.SaveToFile(W(Path("again.txt")), 1, 0, false);
    CSignedData second;
    EXPECT_EQ(second.LoadFromFile(W(Path("again.txt"))), 1);
    second.DecodeMessage();
    second.SaveContentToFile(W(Path("again.bin")));
    EXPECT_TRUE(ReadFile(Path("again.bin")) == m_content);
    EXPECT_EQ(second.Encode(), first.Encode());
}

TEST_F(SignedDataPeer, TruncatedOrMalformedInputGivesLoadErrors)
{
    fs::path signedFile = Sign("DER", true, false, "message.p7s");
    const std::string der = ReadFile(signedFile);
    m_pki->Run({"cms", "-encrypt", "-binary", "-in", "content.bin", "-outform", "DER", "-out", "env.der",
                "signer.pem"});
    struct Bad {
        std::string bytes;
        int code;
    };
    const std::vector<Bad> table{
        {der.substr(0, 40), 528},
        {der.substr(0, der.size() / 2), 528},
        {der.substr(0, der.size() - 1), 528},
        {Base64Lines(der, "\n").substr(0, 500), 528},
        {"not base64 at all!", 528},
        {ReadFile(Path("env.der")), 528},
        {std::string("\x30\x84\xff\xff\xff\xff", 6), 528},
        {"", 1006},
    };
    for (size_t i = 0; i < table.size(); ++i) {
        WriteFile(Path("bad.p7s"), table[i].bytes);
        CSignedData data;
        int code = OriginalCode([&] {
            data.LoadFromFile(W(Path("bad.p7s")));
            data.DecodeMessage();
        });
        EXPECT_EQ(code, table[i].code) << "case " << i;
    }
    EXPECT_EQ(OriginalCode([&] { CSignedData().LoadFromFile(L""); }), 200);
    EXPECT_TRUE(TempFolderEntries().empty());
}

TEST_F(SignedDataPeer, CancelAndFailuresLeaveTargetAndNoPartialFile)
{
    fs::path signedFile = Sign("DER", true, false, "message.p7s");
    CSignedData data;
    data.LoadFromFile(W(signedFile));
    data.SetCancel(1);
    try {
        data.DecodeMessage();
        FAIL() << "cancel ignored";
    } catch (const Tavi::CException& e) {
        EXPECT_EQ(Tavi::GetOriginalErrorCode(e), 1223);
        EXPECT_EQ(e.GetInfo().m_strCode.substr(0, 3), L"199");
    }
    EXPECT_TRUE(TempFolderEntries().empty());
    data.SetCancel(0);
    data.DecodeMessage();

    WriteFile(Path("target.der"), "old target");
    const auto before = std::distance(fs::directory_iterator(m_pki->Dir()), fs::directory_iterator());
    data.SetCancel(1);
    EXPECT_EQ(OriginalCode([&] { data.SaveToFile(W(Path("target.der")), 0, 0, false); }), 1223);
    EXPECT_EQ(OriginalCode([&] { data.SaveContentToFile(W(Path("target.der"))); }), 1223);
    data.SetCancel(0);
    // Output equal to an input is refused: the signed file and the extracted content.
    EXPECT_EQ(OriginalCode([&] { data.SaveToFile(W(signedFile), 0, 0, false); }), 87);
    EXPECT_EQ(OriginalCode([&] { data.SaveToFile(data.GetContentFileName(), 0, 0, false); }), 87);
    EXPECT_EQ(ReadFile(Path("target.der")), "old target");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_pki->Dir()), fs::directory_iterator()), before);
    EXPECT_EQ(ReadFile(signedFile).size(), fs::file_size(signedFile));
}

TEST_F(SignedDataPeer, TemporaryContentGoesAfterAnException)
{
    fs::path signedFile = Sign("DER", true, false, "message.p7s");
    try {
        CSignedData data;
        data.LoadFromFile(W(signedFile));
        data.DecodeMessage();
        EXPECT_EQ(TempFolderEntries().size(), 1u);
        throw std::runtime_error("caller fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(TempFolderEntries().empty());
}

} // namespace
