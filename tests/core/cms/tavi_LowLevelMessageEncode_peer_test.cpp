// ctest-labels: peer
// Signed messages encoded by the message session with provider keys pass `openssl cms -verify`:
// attached and detached, streamed and kept, RSA and GOST R 34.10-2012. Controls change what the
// message carries; co-signatures and verification work on decoded messages.
#include "core/cms/tavi_LowLevelMessage.h"

#include "core/base/tavi_exception.h"
#include "core/crypto/tavi_Certificate.h"
#include "platform/capi/oids.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"
#include "support/blob_helpers.h"
#include "support/openssl_pki.h"
#include "support/provider_signer.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <stdexcept>

using Tavi::CBlob;
using Tavi::CLowLevelMessage;
using velmora::test::ErrorChain;
using velmora::test::OpensslPki;
using velmora::test::OriginalCode;
using velmora::test::ProviderSigner;
using velmora::test::ReadFile;
using velmora::test::RunCommand;
using velmora::test::WriteFile;

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct Algorithm {
    const char* name;
    DWORD type;
    const char* signatureOid;
    const char* hashOid;
    bool gost;
};

const Algorithm kRsa{"Rsa", PROV_RSA_AES, szOID_RSA_SHA256RSA, "2.16.840.1.101.3.4.2.1", false};
const Algorithm kGost{"Gost2012_256", PROV_GOST_2012_256, "1.2.643.7.1.1.3.2", "1.2.643.7.1.1.2.2", true};
const Algorithm kGost512{"Gost2012_512", PROV_GOST_2012_512, "1.2.643.7.1.1.3.3", "1.2.643.7.1.1.2.3", true};

struct Output {
    std::string bytes;
    int calls = 0;
    int finals = 0;
};

BOOL Collect(const void* arg, BYTE* data, DWORD size, BOOL final)
{
    auto* out = static_cast<Output*>(const_cast<void*>(arg));
    out->bytes.append(reinterpret_cast<const char*>(data), size);
    ++out->calls;
    out->finals += final ? 1 : 0;
    return TRUE;
}

std::string Str(const CBlob& b) { return std::string(b.begin(), b.end()); }

class Encoder {
public:
    explicit Encoder(const ProviderSigner& signer, const char* hashOid)
    {
        m_signer.cbSize = sizeof m_signer;
        m_signer.pCertInfo = signer.Cert()->pCertInfo;
        m_signer.hCryptProv = signer.Prov();
        m_signer.dwKeySpec = AT_SIGNATURE;
        m_signer.HashAlgorithm.pszObjId = const_cast<LPSTR>(hashOid);
        m_cert = {static_cast<DWORD>(signer.CertDer().size()), const_cast<BYTE*>(signer.CertDer().data())};
        // A signing time among the signed attributes, an arbitrary one among the unsigned.
        m_signer.cAuthAttr = 1;
        m_signer.rgAuthAttr = &m_time;
        m_signer.cUnauthAttr = 1;
        m_signer.rgUnauthAttr = &m_other;
        m_info.cbSize = sizeof m_info;
        m_info.cSigners = 1;
        m_info.rgSigners = &m_signer;
        m_info.cCertEncoded = 1;
        m_info.rgCertEncoded = &m_cert;
    }
    CMSG_SIGNED_ENCODE_INFO& Info() { return m_info; }
    CMSG_SIGNER_ENCODE_INFO& Signer() { return m_signer; }

private:
    BYTE m_timeDer[15] = {0x17, 0x0d, '2', '6', '1', '2', '1', '8', '0', '0', '0', '0', '0', '0', 'Z'};
    CRYPT_ATTR_BLOB m_timeValue{sizeof m_timeDer, m_timeDer};
    CRYPT_ATTRIBUTE m_time{const_cast<LPSTR>(szOID_RSA_signingTime), 1, &m_timeValue};
    BYTE m_otherDer[4] = {0x04, 0x02, 0xab, 0xcd};
    CRYPT_ATTR_BLOB m_otherValue{sizeof m_otherDer, m_otherDer};
    CRYPT_ATTRIBUTE m_other{const_cast<LPSTR>("1.2.3.4"), 1, &m_otherValue};
    CMSG_SIGNER_ENCODE_INFO m_signer{};
    CERT_BLOB m_cert{};
    CMSG_SIGNED_ENCODE_INFO m_info{};
};

void FeedChunks(CLowLevelMessage& message, const std::string& content, std::size_t chunk)
{
    if (content.empty()) {
        message.MsgUpdate(nullptr, 0, true);
        return;
    }
    for (std::size_t at = 0; at < content.size(); at += chunk) {
        const std::size_t n = std::min(chunk, content.size() - at);
        message.MsgUpdate(reinterpret_cast<const unsigned char*>(content.data()) + at, n, at + n == content.size());
    }
}

class SessionPeer : public ::testing::TestWithParam<Algorithm> {
protected:
    void SetUp() override
    {
        if (!OpensslPki::Available())
            GTEST_SKIP() << "openssl is missing";
        if (GetParam().gost && !OpensslPki::GostAvailable())
            GTEST_SKIP() << "the gost engine is missing";
        m_signer = std::make_unique<ProviderSigner>(GetParam().type, GetParam().signatureOid,
                                                    std::wstring(L"msg ") + Tavi::ToWide(GetParam().name),
                                                    L"CN=Message signer, O=Velmora");
        ASSERT_TRUE(m_signer->Ok());
        WriteFile(m_dir / "ca.pem", m_signer->CertPem());
    }

    // Runs openssl cms -verify over the message; returns the exit code, the content in out.
    int Verify(const std::string& message, const std::string* detachedContent, std::string* out = nullptr)
    {
        WriteFile(m_dir / "msg.der", message);
        std::vector<std::string> args = {"openssl", "cms", "-verify", "-binary", "-inform", "DER",
                                         "-in", (m_dir / "msg.der").string(), "-CAfile", (m_dir / "ca.pem").string(),
                                         "-purpose", "any", "-out", (m_dir / "out.bin").string()};
        if (GetParam().gost)
            args.insert(args.begin() + 2, {"-engine", "gost"});
        if (detachedContent) {
            WriteFile(m_dir / "content.bin", *detachedContent);
            args.insert(args.end(), {"-content", (m_dir / "content.bin").string()});
        }
        const auto r = RunCommand(args);
        if (r.exitCode != 0)
            ADD_FAILURE() << r.out << r.err;
        if (out)
            *out = ReadFile(m_dir / "out.bin");
        return r.exitCode;
    }

    std::unique_ptr<ProviderSigner> m_signer;
    velmora::test::TempDir m_tmp;
    std::filesystem::path m_dir = m_tmp.path();
};

TEST_P(SessionPeer, EncodedMessagesPassOpensslVerify)
{
    const std::string content = "the content of the message\n" + std::string(3000, 'x');
    for (bool detached : {false, true}) {
        for (bool streamed : {false, true}) {
            SCOPED_TRACE(std::string(detached ? "detached" : "attached") + (streamed ? " streamed" : " kept"));
            Encoder encoder(*m_signer, GetParam().hashOid);
            Output output;
            CMSG_STREAM_INFO stream{CMSG_INDEFINITE_LENGTH, Collect, &output};
            CLowLevelMessage message;
            message.OpenMsgToEncode(kEncoding, detached ? CMSG_DETACHED_FLAG : 0, CMSG_SIGNED, &encoder.Info(),
                                    nullptr, streamed ? &stream : nullptr);
            FeedChunks(message, content, 1000);
            std::string encoded;
            if (streamed) {
                EXPECT_EQ(output.finals, 1);
                EXPECT_GE(output.calls, detached ? 2 : 4); // output went out while content was fed
                encoded = output.bytes;
                CBlob kept;
                EXPECT_EQ(OriginalCode([&] { message.MsgGetParam(CMSG_CONTENT_PARAM, 0, kept); }),
                          static_cast<int>(CRYPT_E_STREAM_MSG_NOT_READY));
            } else {
                CBlob kept;
                message.MsgGetParam(CMSG_CONTENT_PARAM, 0, kept);
                encoded = Str(kept);
                // The length predicted beforehand is the length made.
                EXPECT_EQ(CLowLevelMessage::CryptMsgCalculateEncodedLength(kEncoding, detached ? CMSG_DETACHED_FLAG : 0,
                                                                           CMSG_SIGNED, &encoder.Info(), nullptr,
                                                                           static_cast<DWORD>(content.size())),
                          encoded.size());
            }
            std::string out;
            ASSERT_EQ(Verify(encoded, detached ? &content : nullptr, &out), 0);
            if (!detached) {
                EXPECT_EQ(out, content);
            }

            // The session reads back what it encoded, and verifies its own signature.
            std::uint32_t count = 0;
            message.GetSignerCount(&count);
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(message.GetCertificatesCount(), 1u);
            CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA verify{sizeof verify, 0, 0, CMSG_VERIFY_SIGNER_CERT,
                                                      const_cast<CERT_CONTEXT*>(m_signer->Cert())};
            message.MsgControl(0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &verify);
            // The caller's attributes are there: signingTime signed, the other one not.
            CBlob signerInfo;
            message.GetSignerInfo(0, signerInfo);
            const std::string hex = velmora::test::HexText(signerInfo);
            EXPECT_NE(hex.find("06092A864886F70D010905310F170D3236313231383030303030305A"), std::string::npos);
            EXPECT_NE(hex.find("A10D300B06032A0304310404"), std::string::npos);
        }
    }
}

TEST_P(SessionPeer, CoSignatureOnDecodedMessagesAndVerification)
{
    const std::string content = "co-signed content";
    ProviderSigner second(GetParam().type, GetParam().signatureOid, L"msg second", L"CN=Second signer");
    ASSERT_TRUE(second.Ok());
    WriteFile(m_dir / "ca.pem", m_signer->CertPem() + second.CertPem());
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        Encoder encoder(*m_signer, GetParam().hashOid);
        CLowLevelMessage first;
        first.OpenMsgToEncode(kEncoding, detached ? CMSG_DETACHED_FLAG : 0, CMSG_SIGNED, &encoder.Info(), nullptr,
                              nullptr);
        FeedChunks(first, content, 7);
        CBlob encoded;
        first.MsgGetParam(CMSG_CONTENT_PARAM, 0, encoded);

        CLowLevelMessage decoded;
        decoded.OpenMsgToDecode(detached ? CMSG_DETACHED_FLAG : 0);
        decoded.MsgUpdate(encoded, true);
        if (detached)
            FeedChunks(decoded, content, 5);
        Encoder cosigner(second, GetParam().hashOid);
        cosigner.Info().cCertEncoded = 0;
        decoded.MsgControl(0, CMSG_CTRL_ADD_SIGNER, &cosigner.Signer());
        CRYPT_DATA_BLOB cert{static_cast<DWORD>(second.CertDer().size()), const_cast<BYTE*>(second.CertDer().data())};
        decoded.MsgControl(0, CMSG_CTRL_ADD_CERT, &cert);
        decoded.MsgControl(0, CMSG_CTRL_ADD_CERT, &cert); // the same issuer and serial: kept once
        EXPECT_EQ(decoded.GetCertificatesCount(), 2u);
        std::uint32_t count = 0;
        decoded.GetSignerCount(&count);
        ASSERT_EQ(count, 2u);

        // Each signer verifies with its own certificate, not with the other's.
        decoded.MsgControl(0, CMSG_CTRL_VERIFY_SIGNATURE, m_signer->Cert()->pCertInfo);
        decoded.MsgControl(0, CMSG_CTRL_VERIFY_SIGNATURE, second.Cert()->pCertInfo);
        CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA wrong{sizeof wrong, 0, 1, CMSG_VERIFY_SIGNER_PUBKEY,
                                                 &m_signer->Cert()->pCertInfo->SubjectPublicKeyInfo};
        EXPECT_EQ(OriginalCode([&] { decoded.MsgControl(0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &wrong); }),
                  static_cast<int>(NTE_BAD_SIGNATURE));

        CBlob both;
        decoded.MsgGetParam(CMSG_ENCODED_MESSAGE, 0, both);
        ASSERT_EQ(Verify(Str(both), detached ? &content : nullptr), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, SessionPeer, ::testing::Values(kRsa, kGost, kGost512),
                         [](const auto& info) { return std::string(info.param.name); });

class SessionRsa : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_signer = std::make_unique<ProviderSigner>(PROV_RSA_AES, szOID_RSA_SHA256RSA, L"msg unit",
                                                    L"CN=Unit signer");
        ASSERT_TRUE(m_signer->Ok());
    }
    std::unique_ptr<ProviderSigner> m_signer;
};

TEST_F(SessionRsa, TamperedContentAndDigestsAreResultsOfVerification)
{
    Encoder encoder(*m_signer, kRsa.hashOid);
    CLowLevelMessage message;
    message.OpenMsgToEncode(kEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, &encoder.Info(), nullptr, nullptr);
    FeedChunks(message, "original", 100);
    CBlob encoded;
    message.MsgGetParam(CMSG_CONTENT_PARAM, 0, encoded);

    CLowLevelMessage other;
    other.OpenMsgToDecode(CMSG_DETACHED_FLAG);
    other.MsgUpdate(encoded, true);
    FeedChunks(other, "changed!", 3);
    EXPECT_EQ(OriginalCode([&] { other.MsgControl(0, CMSG_CTRL_VERIFY_SIGNATURE, m_signer->Cert()->pCertInfo); }),
              static_cast<int>(CRYPT_E_HASH_VALUE));
    EXPECT_EQ(ErrorChain([&] { other.MsgControl(0, CMSG_CTRL_VERIFY_SIGNATURE, m_signer->Cert()->pCertInfo); }),
              (std::vector<int>{175, static_cast<int>(CRYPT_E_HASH_VALUE)}));
}

TEST_F(SessionRsa, ControlsChangeCertificatesCrlsSignersAndAttributes)
{
    OpensslPki pki;
    if (!OpensslPki::Available())
        GTEST_SKIP() << "openssl is missing";
    pki.MakeCa("ca", "/CN=Message CA");
    pki.GenCrl("ca", "ca");
    std::vector<unsigned char> crl = pki.ReadDer("ca.crl.pem", true);
    std::vector<unsigned char> caCert = pki.ReadDer("ca.pem");

    Encoder encoder(*m_signer, kRsa.hashOid);
    CRYPT_DATA_BLOB crlBlob{static_cast<DWORD>(crl.size()), crl.data()};
    encoder.Info().cCrlEncoded = 1;
    encoder.Info().rgCrlEncoded = &crlBlob;
    CLowLevelMessage message;
    message.OpenMsgToEncode(kEncoding, 0, CMSG_SIGNED, &encoder.Info(), nullptr, nullptr);
    EXPECT_EQ(message.GetCrlsCount(), 1u);
    message.MsgControl(0, CMSG_CTRL_ADD_CRL, &crlBlob); // the same CRL: kept once
    EXPECT_EQ(message.GetCrlsCount(), 1u);
    CRYPT_DATA_BLOB caBlob{static_cast<DWORD>(caCert.size()), caCert.data()};
    message.MsgControl(0, CMSG_CTRL_ADD_CERT, &caBlob);
    ASSERT_EQ(message.GetCertificatesCount(), 2u);

    // A signer added before content is signed with the others; then one is deleted.
    message.MsgControl(0, CMSG_CTRL_ADD_SIGNER, &encoder.Signer());
    DWORD index = 1;
    message.MsgControl(0, CMSG_CTRL_DEL_SIGNER, &index);
    FeedChunks(message, "content", 3);
    EXPECT_EQ(OriginalCode([&] { message.MsgControl(0, CMSG_CTRL_ADD_SIGNER, &encoder.Signer()); }), -100)
        << "adding a signer after the final chunk signs it at once";
    std::uint32_t signers = 0;
    message.GetSignerCount(&signers);
    EXPECT_EQ(signers, 2u);
    message.MsgControl(0, CMSG_CTRL_DEL_SIGNER, &index);
    // A signer whose key cannot sign leaves no unsigned signer behind.
    CMSG_SIGNER_ENCODE_INFO noKey = encoder.Signer();
    noKey.dwKeySpec = AT_KEYEXCHANGE;
    EXPECT_EQ(ErrorChain([&] { message.MsgControl(0, CMSG_CTRL_ADD_SIGNER, &noKey); }).front(), 175);
    message.GetSignerCount(&signers);
    EXPECT_EQ(signers, 1u);

    // Certificates and CRLs are deleted by index; a wrong index is refused.
    std::vector<CBlob> certs;
    message.GetCertificates(certs);
    index = 0;
    message.MsgControl(0, CMSG_CTRL_DEL_CERT, &index);
    std::vector<CBlob> left;
    ASSERT_EQ(message.GetCertificates(left), 1u);
    EXPECT_EQ(left[0], certs[1]);
    message.MsgControl(0, CMSG_CTRL_DEL_CRL, &index);
    EXPECT_EQ(message.GetCrlsCount(), 0u);
    EXPECT_EQ(OriginalCode([&] { message.MsgControl(0, CMSG_CTRL_DEL_CRL, &index); }),
              static_cast<int>(CRYPT_E_INVALID_INDEX));

    // Unsigned attributes: added and deleted by index, the signature stays valid.
    unsigned char attr[] = {0x30, 0x0b, 0x06, 0x03, 0x2a, 0x03, 0x05, 0x31, 0x04, 0x04, 0x02, 0xab, 0xcd};
    CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA add{sizeof add, 0, {sizeof attr, attr}};
    message.MsgControl(0, CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR, &add);
    CBlob signerInfo;
    message.GetSignerInfo(0, signerInfo);
    EXPECT_NE(velmora::test::HexText(signerInfo).find("300B06032A0305310404"), std::string::npos);
    message.MsgControl(0, CMSG_CTRL_VERIFY_SIGNATURE, m_signer->Cert()->pCertInfo);
    CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR_PARA del{sizeof del, 0, 1}; // after the encoder's own one
    message.MsgControl(0, CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR, &del);
    EXPECT_EQ(OriginalCode([&] { message.MsgControl(0, CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR, &del); }),
              static_cast<int>(CRYPT_E_INVALID_INDEX));
    message.GetSignerInfo(0, signerInfo);
    EXPECT_EQ(velmora::test::HexText(signerInfo).find("300B06032A0305310404"), std::string::npos);
    EXPECT_NE(velmora::test::HexText(signerInfo).find("300B06032A0304310404"), std::string::npos);
    EXPECT_EQ(ErrorChain([&] { message.MsgControl(0, 999, &del); }), (std::vector<int>{175, static_cast<int>(0x8009100C)}));
}

struct Counter {
    std::uint64_t bytes = 0;
    int calls = 0;
};

BOOL Count(const void* arg, BYTE*, DWORD size, BOOL)
{
    auto* c = static_cast<Counter*>(const_cast<void*>(arg));
    c->bytes += size;
    ++c->calls;
    return TRUE;
}

TEST_F(SessionRsa, StreamedContentIsNotKeptButKeptContentIsBounded)
{
    const std::vector<unsigned char> piece(1u << 20, 0x5a);
    const std::size_t pieces = CLowLevelMessage::kMaxMessage / piece.size() + 2;
    Encoder encoder(*m_signer, kRsa.hashOid);
    Counter counter;
    CMSG_STREAM_INFO stream{CMSG_INDEFINITE_LENGTH, Count, &counter};
    CLowLevelMessage streamed;
    streamed.OpenMsgToEncode(kEncoding, 0, CMSG_SIGNED, &encoder.Info(), nullptr, &stream);
    for (std::size_t i = 0; i < pieces; ++i)
        streamed.MsgUpdate(piece.data(), piece.size(), i + 1 == pieces);
    EXPECT_GT(counter.bytes, pieces * piece.size());
    EXPECT_EQ(counter.calls, static_cast<int>(pieces));

    CLowLevelMessage kept;
    kept.OpenMsgToEncode(kEncoding, 0, CMSG_SIGNED, &encoder.Info(), nullptr, nullptr);
    EXPECT_EQ(OriginalCode([&] {
                  for (std::size_t i = 0; i < pieces; ++i)
                      kept.MsgUpdate(piece.data(), piece.size(), i + 1 == pieces);
              }),
              static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
}

CBlob SignedMessage(const ProviderSigner& signer, CLowLevelMessage& message)
{
    Encoder encoder(signer, kRsa.hashOid);
    message.OpenMsgToEncode(kEncoding, 0, CMSG_SIGNED, &encoder.Info(), nullptr, nullptr);
    FeedChunks(message, "countersigned content", 5);
    CBlob encoded;
    message.MsgGetParam(CMSG_CONTENT_PARAM, 0, encoded);
    return encoded;
}

struct StampRecord {
    std::string seen;
    std::wstring file;
    bool fail = false;
};

void Stamp(void* context, const std::wstring& file, CBlob& token)
{
    auto* record = static_cast<StampRecord*>(context);
    record->file = file;
    record->seen = ReadFile(Tavi::ToAnsi(file));
    if (record->fail)
        throw std::runtime_error("no time-stamp authority");
    token = velmora::test::Hex("30 03 02 01 07");
}

TEST_F(SessionRsa, CountersignaturesAreMadeCountedTimeStampedAndVerified)
{
    CLowLevelMessage message;
    SignedMessage(*m_signer, message);
    std::uint32_t version = 0;
    message.GetSignerInfoVersion(0, &version);
    EXPECT_EQ(version, 1u);
    int count = -1;
    message.GetCountersignaturesCount(0, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ErrorChain([&] { message.GetCountersignaturesCount(1, &count); }), (std::vector<int>{190, 188}));

    ProviderSigner counter(PROV_RSA_AES, szOID_RSA_SHA256RSA, L"msg counter", L"CN=Countersigner");
    ASSERT_TRUE(counter.Ok());
    Encoder encoder(counter, kRsa.hashOid);
    CBlob signerInfo;
    message.GetSignerInfo(0, signerInfo);

    // Two countersigners in one attribute count as two countersignatures.
    std::vector<PCMSG_SIGNER_ENCODE_INFO> two = {&encoder.Signer(), &encoder.Signer()};
    CBlob attribute;
    CLowLevelMessage::MsgCountersignEncoded(signerInfo, two, attribute, kEncoding);
    CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR_PARA add{sizeof add, 0, {static_cast<DWORD>(attribute.size()), attribute.data()}};
    message.MsgControl(0, CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR, &add);
    message.GetCountersignaturesCount(0, &count);
    EXPECT_EQ(count, 2);

    // With a time stamp asked for: the callback reads the countersignature's signature value from
    // a file that is gone afterwards, and its token ends the unsigned attributes.
    StampRecord record;
    Tavi::Crypto::CAuxilaryParams params;
    params.SetTimeStampCallback(Stamp, &record);
    params.SetAddSignatureTimeStamp(1);
    CMSG_SIGNER_ENCODE_INFO one = encoder.Signer();
    CBlob stamped;
    CLowLevelMessage::MsgCountersignEncoded(signerInfo.data(), static_cast<DWORD>(signerInfo.size()), 1, &one, stamped,
                                            kEncoding, &params);
    EXPECT_FALSE(std::filesystem::exists(Tavi::ToAnsi(record.file)));
    const std::string hex = velmora::test::HexText(stamped);
    EXPECT_EQ(hex.substr(hex.size() - 40), "060B2A864886F70D010910020E31053003020107");
    // The countersigner value: the attribute's SET holds one SignerInfo; its signature verifies.
    const std::size_t at = 2 + (stamped[1] & 0x80 ? (stamped[1] & 0x7f) : 0) + 11; // past the OID
    ASSERT_EQ(stamped[at], 0x31);
    const std::size_t setHeader = 2 + (stamped[at + 1] & 0x80 ? (stamped[at + 1] & 0x7f) : 0);
    const CBlob counterInfo(stamped.size() - at - setHeader, stamped.data() + at + setHeader);
    ASSERT_FALSE(record.seen.empty());
    EXPECT_NE(hex.find("0482" + velmora::test::HexText(Tavi::CBlob(2, "\x01\x00")) +
                       velmora::test::HexText(CBlob(record.seen.size(), record.seen.data()))),
              std::string::npos); // OCTET STRING of 256 bytes: the signature value the callback saw
    EXPECT_EQ(CLowLevelMessage::MsgVerifyCountersignatureEncoded(0, kEncoding, signerInfo, counterInfo,
                                                                 counter.Cert()->pCertInfo),
              0u);
    // Not the countersigner's key, or another signer: a verdict, not an exception.
    EXPECT_EQ(CLowLevelMessage::MsgVerifyCountersignatureEncoded(0, kEncoding, signerInfo, counterInfo,
                                                                 m_signer->Cert()->pCertInfo),
              NTE_BAD_SIGNATURE);
    EXPECT_EQ(CLowLevelMessage::MsgVerifyCountersignatureEncoded(0, kEncoding, counterInfo, counterInfo,
                                                                 counter.Cert()->pCertInfo),
              CRYPT_E_HASH_VALUE);

    // A failing callback fails the countersignature (180) and still removes the file.
    record.fail = true;
    EXPECT_EQ(ErrorChain([&] {
                  CLowLevelMessage::MsgCountersignEncoded(signerInfo.data(), static_cast<DWORD>(signerInfo.size()), 1,
                                                          &one, stamped, kEncoding, &params);
              }).front(),
              180);
    EXPECT_FALSE(std::filesystem::exists(Tavi::ToAnsi(record.file)));
}

TEST_F(SessionRsa, CertificatesAreAddedOncePerIssuerAndSerial)
{
    CLowLevelMessage message;
    SignedMessage(*m_signer, message);
    ProviderSigner other(PROV_RSA_AES, szOID_RSA_SHA256RSA, L"msg other", L"CN=Other");
    ASSERT_TRUE(other.Ok());
    std::vector<Tavi::Crypto::CCertificate> list(2);
    list[0].CreateCertificateContext(m_signer->CertDer().data(), static_cast<DWORD>(m_signer->CertDer().size()));
    list[1].CreateCertificateContext(other.CertDer().data(), static_cast<DWORD>(other.CertDer().size()));
    std::vector<Tavi::Crypto::CCertificate> onlyHeld(list.begin(), list.begin() + 1);
    EXPECT_EQ(message.AddCertificates(onlyHeld, true), 0u);
    EXPECT_EQ(onlyHeld.size(), 1u); // the caller's list is not changed
    std::vector<Tavi::Crypto::CCertificate> copy = list;
    EXPECT_EQ(message.RemoveExisingCertificates(copy), 1u);
    EXPECT_EQ(message.AddCertificates(list, true), 1u);
    std::vector<Tavi::Crypto::CCertificate> held(1);
    EXPECT_EQ(message.GetCertificates(held, true), 2u);
    EXPECT_EQ(held.size(), 3u);
    EXPECT_EQ(message.GetCertificates(held, false), 2u);
    EXPECT_EQ(held.size(), 2u);
    Tavi::Crypto::CCertificate empty;
    EXPECT_EQ(ErrorChain([&] { message.AddCertificate(empty); }).front(), 658);
    EXPECT_EQ(OriginalCode([&] { message.AddCertificate(empty); }), 131);
}

struct Throwing {
    int call = 0;
    bool fail = false;
};

BOOL ThrowOnce(const void* arg, BYTE*, DWORD, BOOL)
{
    auto* t = static_cast<Throwing*>(const_cast<void*>(arg));
    ++t->call;
    if (t->call == 1)
        throw std::runtime_error("disk gone");
    if (t->fail) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return TRUE;
}

TEST_F(SessionRsa, StreamOutputFailuresAreRaisedOncePerUpdate)
{
    Encoder encoder(*m_signer, kRsa.hashOid);
    Throwing output;
    CMSG_STREAM_INFO stream{CMSG_INDEFINITE_LENGTH, ThrowOnce, &output};
    CLowLevelMessage message;
    message.OpenMsgToEncode(kEncoding, 0, CMSG_SIGNED, &encoder.Info(), nullptr, &stream);
    const unsigned char chunk[] = "content";
    // The output function's exception comes back as 176 over the recorded 669.
    const std::vector<int> chain = ErrorChain([&] { message.MsgUpdate(chunk, sizeof chunk, false); });
    ASSERT_GE(chain.size(), 3u);
    EXPECT_EQ(chain[0], 176);
    EXPECT_EQ(chain[1], 176);
    EXPECT_EQ(chain[2], 669);
    message.MsgUpdate(chunk, sizeof chunk, false);
    // A later refusal without an exception gives the function's own error, not the old failure.
    output.fail = true;
    EXPECT_EQ(ErrorChain([&] { message.MsgUpdate(chunk, sizeof chunk, true); }),
              (std::vector<int>{176, static_cast<int>(ERROR_DISK_FULL)}));

    // No user function: the proxy refuses and says why.
    EXPECT_FALSE(CLowLevelMessage::CallbackProxy(nullptr, nullptr, 0, TRUE));
}

TEST_F(SessionRsa, OpenErrorsHandlesAndDuplicates)
{
    Encoder encoder(*m_signer, kRsa.hashOid);
    CLowLevelMessage message;
    EXPECT_EQ(ErrorChain([&] { message.OpenMsgToEncode(kEncoding, 0, CMSG_ENVELOPED, &encoder.Info(), nullptr, nullptr); }),
              (std::vector<int>{173, static_cast<int>(CRYPT_E_INVALID_MSG_TYPE)}));
    EXPECT_FALSE(message.IsOpen());
    message.OpenMsgToEncode(kEncoding, 0, CMSG_SIGNED, &encoder.Info(), nullptr, nullptr);
    EXPECT_EQ(ErrorChain([&] { message.OpenMsgToEncode(kEncoding, 0, CMSG_SIGNED, &encoder.Info(), nullptr, nullptr); }),
              (std::vector<int>{173, 172}));
    EXPECT_EQ(ErrorChain([&] { message.OpenMsgToDecode(); }), (std::vector<int>{174, 172}));
    CBlob early;
    EXPECT_EQ(OriginalCode([&] { message.MsgGetParam(CMSG_CONTENT_PARAM, 0, early); }),
              static_cast<int>(CRYPT_E_STREAM_MSG_NOT_READY));

    // A handle shares the session; it outlives the object that made it until it is closed.
    HCRYPTMSG handle = message.DuplicateHandle();
    HCRYPTMSG copy = nullptr;
    CLowLevelMessage::CryptMsgDuplicate(handle, copy);
    message.Close();
    CLowLevelMessage byHandle(copy);
    ASSERT_TRUE(byHandle.IsOpen());
    FeedChunks(byHandle, "via handle", 4);
    CBlob encoded;
    byHandle.MsgGetParam(CMSG_CONTENT_PARAM, 0, encoded);
    EXPECT_FALSE(encoded.empty());
    EXPECT_TRUE(CLowLevelMessage::CryptMsgClose(handle));
    EXPECT_TRUE(CLowLevelMessage::CryptMsgClose(copy));
    EXPECT_FALSE(CLowLevelMessage::CryptMsgClose(copy));
    HCRYPTMSG none = nullptr;
    EXPECT_EQ(ErrorChain([&] { CLowLevelMessage::CryptMsgDuplicate(copy, none); }), (std::vector<int>{183, 171}));
    EXPECT_FALSE(CLowLevelMessage(copy).IsOpen());
}

} // namespace
