// ctest-labels: peer
#include "core/cms/tavi_LowLevelMessage.h"

#include "core/base/tavi_exception.h"
#include "core/cms/tavi_SignedData.h"
#include "support/blob_helpers.h"
#include "support/openssl_pki.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

using Tavi::CBlob;
using Tavi::CLowLevelMessage;
using velmora::test::OpensslPki;
using velmora::test::OriginalCode;
using velmora::test::ReadFile;
using velmora::test::WriteFile;

namespace {

CBlob Bytes(const std::string& s) { return CBlob(s.size(), s.data()); }

std::string Armoured(const std::string& der)
{
    std::string out = Tavi::CSignedData::kArmourHeader;
    for (size_t at = 0; at < der.size(); at += 48) {
        unsigned char line[68];
        int n = EVP_EncodeBlock(line, reinterpret_cast<const unsigned char*>(der.data()) + at,
                                static_cast<int>(std::min<size_t>(48, der.size() - at)));
        out.append(reinterpret_cast<char*>(line), static_cast<size_t>(n));
        out += "\r\n";
    }
    return out + Tavi::CSignedData::kArmourFooter;
}

// Feeds the bytes in chunks of the given size, the last one final.
void Feed(CLowLevelMessage& message, const std::string& bytes, size_t chunk)
{
    message.OpenMsgToDecode();
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t n = std::min(chunk, bytes.size() - at);
        message.MsgUpdate(reinterpret_cast<const unsigned char*>(bytes.data()) + at, n, at + n == bytes.size());
    }
}

class LowLevelMessagePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OpensslPki::Available())
            GTEST_SKIP() << "openssl is missing";
        m_pki = std::make_unique<OpensslPki>();
        m_pki->MakeSelfSigned("signer", "/CN=Signer", {"keyUsage = digitalSignature"});
        m_content = "the signed content\n";
        WriteFile(m_pki->Dir() / "content.txt", m_content);
        m_pki->Run({"cms", "-sign", "-binary", "-nodetach", "-in", "content.txt", "-signer", "signer.pem", "-inkey",
                    "signer.key", "-outform", "DER", "-out", "signed.der"});
        m_der = ReadFile(m_pki->Dir() / "signed.der");
    }
    std::unique_ptr<OpensslPki> m_pki;
    std::string m_content;
    std::string m_der;
};

TEST_F(LowLevelMessagePeer, DerAndArmouredInputGiveTheSameMessage)
{
    CLowLevelMessage der;
    Feed(der, m_der, 7);
    CLowLevelMessage armoured;
    Feed(armoured, Armoured(m_der), 5); // chunks split groups and armour lines
    CBlob a, b;
    der.MsgGetParam(CLowLevelMessage::kEncodedMessage, 0, a);
    armoured.MsgGetParam(CLowLevelMessage::kEncodedMessage, 0, b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, Bytes(m_der));
}

TEST_F(LowLevelMessagePeer, ParametersHoldExactlyTheirBytes)
{
    CLowLevelMessage message;
    Feed(message, m_der, m_der.size());
    CBlob out(4096, nullptr); // a larger buffer from before must not survive
    message.GetContent(out);
    EXPECT_EQ(out, Bytes(m_content));
    message.MsgGetParam(CLowLevelMessage::kTypeParam, 0, out);
    EXPECT_EQ(out, velmora::test::Hex("02000000"));

    std::vector<CBlob> certs{CBlob(3)};
    EXPECT_EQ(message.GetCertificatesCount(), 1u);
    EXPECT_EQ(message.GetCertificates(certs), 1u);
    const auto cert = m_pki->ReadDer("signer.pem");
    EXPECT_EQ(certs.at(0), CBlob(cert.size(), cert.data()));
    std::vector<CBlob> crls{CBlob(3)};
    EXPECT_EQ(message.GetCrls(crls), 0u);
    EXPECT_TRUE(crls.empty());

    std::uint32_t signers = 0;
    message.GetSignerCount(&signers);
    EXPECT_EQ(signers, 1u);
    CBlob signerInfo;
    message.GetSignerInfo(0, signerInfo);
    ASSERT_FALSE(signerInfo.empty());
    EXPECT_EQ(signerInfo[0], 0x30);
    EXPECT_EQ(OriginalCode([&] { message.GetSignerInfo(1, signerInfo); }), static_cast<int>(0x80091008));
}

TEST_F(LowLevelMessagePeer, SessionStatesAndErrors)
{
    CLowLevelMessage message;
    CBlob out;
    EXPECT_EQ(OriginalCode([&] { message.MsgUpdate(out, true); }), 171);
    EXPECT_EQ(OriginalCode([&] { message.MsgGetParam(CLowLevelMessage::kCertCountParam, 0, out); }), 171);
    EXPECT_EQ(OriginalCode([&] { message.GetCertificatesCount(); }), 171);
    message.Close(); // only logged

    Feed(message, m_der, 100);
    EXPECT_EQ(OriginalCode([&] { message.OpenMsgToDecode(); }), 172);
    EXPECT_EQ(message.GetCertificatesCount(), 1u); // still open and usable

    // Copies share the message: closing one leaves the other usable.
    CLowLevelMessage copy(message);
    message.Close();
    EXPECT_EQ(copy.GetCertificatesCount(), 1u);

    CLowLevelMessage bad;
    EXPECT_EQ(OriginalCode([&] { Feed(bad, m_der.substr(0, m_der.size() / 2), 64); }), -1); // OpenSSL text
    CLowLevelMessage badText;
    EXPECT_EQ(OriginalCode([&] { Feed(badText, "MIIB*not base64", 4); }), 528);
}

} // namespace
