// ctest-labels: unit peer
// The CMS holders against the openssl program: signatures made through the signed-data object
// verify with `openssl cms -verify`, counter-signatures added on signer 0 keep the message valid
// and verify through the signer view, a streamed import verifies its content digest, envelopes
// open with `openssl cms -decrypt` and through the header and content BIOs, and a trust list
// signed through CPkcs7Ctl carries its content type, digest and certificate.
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_DigestHash.h"
#include "core/openssl/tavi_Bio.h"
#include "core/openssl/tavi_CMSContentInfo.h"
#include "core/openssl/tavi_CMSSignedData.h"
#include "core/openssl/tavi_CMSSignerInfo.h"
#include "core/openssl/tavi_EvpPKey.h"
#include "core/openssl/tavi_Pkcs7.h"
#include "core/openssl/tavi_X509Cert.h"
#include "platform/capi/ctl_context.h"
#include "platform/cmsext/cmsext.h"
#include "platform/win/lasterror.h"
#include "platform/openssl/ossl_ptr.h"

#include "support/blob_helpers.h"
#include "support/run_command.h"
#include "support/test_pki.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <fstream>
#include <iterator>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::OriginalCode;
using Bytes = std::vector<unsigned char>;
namespace ossl = velmora::ossl;

struct Party {
    CCertificate cert;
    CX509Cert x509;
    CEvpPKey key;
};

void MakeParty(Party& p, const std::string& cn)
{
    velmora::test::TestCertSpec spec;
    spec.subject = "CN=" + cn;
    spec.extensions = {{"subjectKeyIdentifier", "hash"}};
    velmora::test::TestCert made = velmora::test::MakeTestCert(spec);
    p.cert.CreateCertificateContext(CBlob(made.der.data(), made.der.size()));
    p.x509.Assign(p.cert);
    p.key.Attach(made.key.release(), true);
}

Bytes ReadFile(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::filesystem::path& p, const void* data, size_t n)
{
    std::ofstream f(p, std::ios::binary);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

class CmsPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!velmora::test::HaveProgram("openssl"))
            GTEST_SKIP() << "openssl is not installed";
        MakeParty(signer, "Signer");
        MakeParty(counter, "Counter");
        MakeParty(alice, "Alice");
        MakeParty(bob, "Bob");
        content = "The content of the message, signed and enveloped.\n";
        WriteFile(dir / "content.txt", content.data(), content.size());
        for (Party* p : {&signer, &counter, &alice, &bob}) {
            const std::string name = p == &signer ? "signer" : p == &counter ? "counter" : p == &alice ? "alice" : "bob";
            ossl::BioPtr out(BIO_new_file((dir / (name + ".pem")).c_str(), "w"));
            PEM_write_bio_X509(out.get(), p->x509.Get());
            ossl::BioPtr keyOut(BIO_new_file((dir / (name + ".key")).c_str(), "w"));
            PEM_write_bio_PrivateKey(keyOut.get(), p->key.Get(), nullptr, nullptr, 0, nullptr, nullptr);
        }
    }
    velmora::test::CommandResult Openssl(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{"openssl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return velmora::test::RunCommand(argv, {}, dir.path());
    }
    // Signs the content through the signed-data object, streaming (attached) or detached.
    void SignTo(const std::string& file, bool detached)
    {
        const unsigned flags = CMS_PARTIAL | CMS_BINARY | (detached ? CMS_DETACHED : CMS_STREAM);
        CCMSSignedData sd;
        sd.create(flags, nullptr, nullptr);
        sd.addSigner(signer.x509.Get(), signer.key.Get(), EVP_sha256(), flags, nullptr, nullptr);
        CBio in(content.data(), static_cast<int>(content.size()));
        CBio out;
        out.OpenFile((dir / file).wstring().c_str(), L"wb");
        EXPECT_GT(sd.encodeTo(out.Get(), in.Get()), 0);
    }

    velmora::test::TempDir dir;
    Party signer, counter, alice, bob;
    std::string content;
};

TEST_F(CmsPeer, AttachedAndDetachedSignaturesVerifyWithOpenssl)
{
    SignTo("attached.der", false);
    SignTo("detached.der", true);
    auto attached = Openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", "attached.der", "-CAfile", "signer.pem",
                             "-purpose", "any", "-out", "out1.txt"});
    EXPECT_EQ(0, attached.exitCode) << attached.err;
    auto detached = Openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", "detached.der", "-content",
                             "content.txt", "-CAfile", "signer.pem", "-purpose", "any", "-out", "out2.txt"});
    EXPECT_EQ(0, detached.exitCode) << detached.err;
    EXPECT_EQ(Bytes(content.begin(), content.end()), ReadFile(dir / "out1.txt"));

    // Encoding a message fed through write needs finishStream instead.
    CCMSSignedData fed;
    fed.create(CMS_PARTIAL | CMS_BINARY | CMS_STREAM, nullptr, nullptr);
    fed.addSigner(signer.x509.Get(), signer.key.Get(), EVP_sha256(), CMS_PARTIAL | CMS_BINARY, nullptr, nullptr);
    fed.write(content.data(), static_cast<int>(content.size()));
    CBio sink(CBio::BIOKIND_MEM);
    EXPECT_EQ(1609, OriginalCode([&] { fed.encodeTo(sink.Get(), nullptr); }));
    EXPECT_EQ(87, OriginalCode([&] { fed.finishStream(nullptr); }));
    EXPECT_GT(fed.finishStream(sink.Get()), 0);
    CCMSSignedData never;
    EXPECT_EQ(1609, OriginalCode([&] { never.finishStream(sink.Get()); }));
}

struct SeenCounterSigners {
    std::vector<int> indexes;
    bool fail = false;
};

int OnCounterSigner(CCMSSignerInfo, CCMSSignerInfo counterSigner, int index, void* data)
{
    auto* seen = static_cast<SeenCounterSigners*>(data);
    if (seen->fail)
        throw std::runtime_error("refused by the test");
    EXPECT_FALSE(counterSigner.GetSignerId(nullptr, nullptr)) << "the counter-signer is named by key identifier";
    seen->indexes.push_back(index);
    return 0;
}

TEST_F(CmsPeer, CounterSignatureOnSignerZero)
{
    SignTo("attached.der", false);
    Bytes message = ReadFile(dir / "attached.der");
    CCMSSignedData sd;
    sd.importCms(message.data(), static_cast<int>(message.size()), nullptr, false);
    CBlob attr = sd.addCounterSigner("0", counter.x509.Get(), counter.key.Get(), EVP_sha256(), CMS_USE_KEYID, nullptr, nullptr);
    EXPECT_NE(std::string::npos, velmora::test::HexText(attr).find("06092A864886F70D010906"));
    CBlob der;
    sd.encode(der);
    WriteFile(dir / "countersigned.der", der.GetData(), der.GetSize());

    auto verified = Openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", "countersigned.der", "-CAfile",
                             "signer.pem", "-purpose", "any", "-out", "out.txt"});
    EXPECT_EQ(0, verified.exitCode) << verified.err;
    auto printed = Openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", "countersigned.der"});
    EXPECT_NE(std::string::npos, printed.out.find("countersignature")) << printed.out;

    CCMSSignedData again;
    again.importCms(der.GetData(), static_cast<int>(der.GetSize()), nullptr, false);
    CCMSSignerInfo first = again.getSigner(0);
    SeenCounterSigners seen;
    first.GetCounterSigners(OnCounterSigner, &seen);
    EXPECT_EQ(std::vector<int>{0}, seen.indexes);
    EXPECT_EQ(1, first.VerifyCounterSigner(0));
    SeenCounterSigners failing;
    failing.fail = true;
    EXPECT_EQ((std::vector<int>{669, -1}), velmora::test::ErrorChain([&] { first.GetCounterSigners(OnCounterSigner, &failing); }));

    // After the signature it counter-signs changes, the counter-signature fails.
    ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(first.Get());
    Bytes changed(ASN1_STRING_get0_data(sig), ASN1_STRING_get0_data(sig) + ASN1_STRING_length(sig));
    changed[3] ^= 1;
    ASN1_OCTET_STRING_set(sig, changed.data(), static_cast<int>(changed.size()));
    EXPECT_EQ(669, velmora::test::OuterCode([&] { first.VerifyCounterSigner(0); }));
    EXPECT_EQ(444, OriginalCode([&] {
        std::map<std::string, CDigestHash> none;
        first.Sign(none);
    }));
}

TEST_F(CmsPeer, StreamedImportVerifiesItsContentDigest)
{
    std::string big(200000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    WriteFile(dir / "big.txt", big.data(), big.size());
    auto signedByOpenssl = Openssl({"cms", "-sign", "-nodetach", "-stream", "-binary", "-in", "big.txt", "-signer",
                                    "signer.pem", "-inkey", "signer.key", "-outform", "DER", "-out", "big.der"});
    ASSERT_EQ(0, signedByOpenssl.exitCode) << signedByOpenssl.err;

    for (bool tamper : {false, true}) {
        Bytes message = ReadFile(dir / "big.der");
        if (tamper)
            message[message.size() / 2] ^= 0x01;
        CBio in(message.data(), static_cast<int>(message.size()));
        CBio out(CBio::BIOKIND_MEM);
        CCMSSignedData sd;
        ASSERT_NE(nullptr, sd.importCms(in.Get(), nullptr, out.Get(), true));
        CCMSSignerInfo si = sd.getSigner(0);
        if (tamper) {
            EXPECT_EQ(-1, OriginalCode([&] { si.VerifyContent(); }));
        } else {
            EXPECT_EQ(1, si.VerifyContent());
            char* p = nullptr;
            long n = BIO_get_mem_data(out.Get(), &p);
            EXPECT_EQ(big, std::string(p, static_cast<size_t>(n)));
        }
        EXPECT_EQ(1609, OriginalCode([&] { sd.importCms(in.Get(), nullptr, out.Get(), true); }));
        sd.clear();
    }
}

TEST_F(CmsPeer, EnvelopeForTwoRecipientsOpensWithOpensslAndThroughHeaderAndContent)
{
    CCMSContentInfo envelope;
    CBio none;
    EXPECT_EQ(675, OriginalCode([&] { envelope.write(none, none); }));
    envelope.encrypt({alice.cert, bob.cert}, EVP_aes_256_cbc());
    CBio in(content.data(), static_cast<int>(content.size()));
    CBio out;
    out.OpenFile((dir / "enveloped.der").wstring().c_str(), L"wb");
    envelope.write(in, out);
    out.Free();
    for (const char* who : {"alice", "bob"}) {
        auto r = Openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", "enveloped.der", "-recip",
                          std::string(who) + ".pem", "-inkey", std::string(who) + ".key", "-out", std::string(who) + ".txt"});
        EXPECT_EQ(0, r.exitCode) << r.err;
        EXPECT_EQ(Bytes(content.begin(), content.end()), ReadFile(dir / (std::string(who) + ".txt")));
    }

    // openssl's streamed envelope, read as header and content.
    auto streamed = Openssl({"cms", "-encrypt", "-stream", "-binary", "-aes128", "-in", "content.txt", "-outform",
                             "DER", "-out", "streamed.der", "alice.pem", "bob.pem"});
    ASSERT_EQ(0, streamed.exitCode) << streamed.err;
    CBio file;
    file.OpenFile((dir / "streamed.der").wstring().c_str(), L"rb");
    CBio header;
    header.Attach(BIO_new_cms_env_hdr(file.Get()));
    ASSERT_FALSE(header.IsNull());
    CCMSContentInfo reader;
    reader.read(header);
    reader.Content().Attach(BIO_new_cms_env_cont(file.Get()));
    CBio plain(CBio::BIOKIND_MEM);
    reader.decrypt(bob.key, bob.cert, plain);
    char* p = nullptr;
    long n = BIO_get_mem_data(plain.Get(), &p);
    EXPECT_EQ(content, std::string(p, static_cast<size_t>(n)));
}

TEST_F(CmsPeer, TrustListSignedWithContentTypeDigestAndCertificate)
{
    // A trust list: usage codeSigning, thisUpdate, subject algorithm SHA-1, one entry (the
    // SHA-1 hash of Alice's certificate).
    unsigned char aliceHash[20];
    SHA1(alice.cert.GetEncoded().GetData(), alice.cert.GetEncoded().GetSize(), aliceHash);
    const std::string body = "300A06082B06010505070303" "170D3235303130313030303030305A" "300906052B0E03021A0500" "3018" "3016" "0414" +
                             velmora::test::HexText(CBlob(aliceHash, 20));
    const CBlob list = velmora::test::Hex(("30" + std::string(1, "0123456789ABCDEF"[(body.size() / 2) >> 4]) +
                                           std::string(1, "0123456789ABCDEF"[(body.size() / 2) & 15]) + body).c_str());
    CPkcs7Ctl ctl;
    RCIPtr<CEvpPKey> key(new CEvpPKey(signer.key.Get(), false));
    ctl.sign(list, "2.16.840.1.101.3.4.2.1", signer.x509, key, nullptr, true, nullptr);
    EXPECT_EQ(640, OriginalCode([&] { ctl.sign(list, "2.16.840.1.101.3.4.2.1", signer.x509, key, nullptr, false, nullptr); }));
    CBlob der;
    ctl.encode(der);
    WriteFile(dir / "ctl.der", der.GetData(), der.GetSize());
    auto parsed = Openssl({"asn1parse", "-inform", "DER", "-in", "ctl.der"});
    ASSERT_EQ(0, parsed.exitCode) << parsed.err;
    EXPECT_NE(std::string::npos, parsed.out.find("1.3.6.1.4.1.311.10.1")) << parsed.out;
    // messageDigest: SHA-256 of the contents octets of the list's SEQUENCE.
    unsigned char md[32];
    SHA256(list.GetData() + 2, list.GetSize() - 2, md);
    EXPECT_NE(std::string::npos, velmora::test::HexText(der).find(velmora::test::HexText(CBlob(md, 32))));
    EXPECT_NE(std::string::npos, velmora::test::HexText(der).find(velmora::test::HexText(signer.x509.Encode())));

    // The certificates the list carries, the signer's once.
    ctl.addCertificates({alice.cert, signer.cert, bob.cert});
    ctl.encode(der);
    WriteFile(dir / "ctl.der", der.GetData(), der.GetSize());
    auto certs = Openssl({"pkcs7", "-inform", "DER", "-in", "ctl.der", "-print_certs", "-noout"});
    EXPECT_EQ(0, certs.exitCode) << certs.err;
    for (const char* cn : {"CN = Signer", "CN = Alice", "CN = Bob"})
        EXPECT_NE(std::string::npos, certs.out.find(cn)) << certs.out;
    EXPECT_EQ(certs.out.find("subject=CN = Signer"), certs.out.rfind("subject=CN = Signer")) << certs.out;

    CPkcs7 check;
    check.decode(der.GetData(), static_cast<long>(der.GetSize()));
    EXPECT_NE(0, check.verify(PKCS7_NOVERIFY));

    // The CryptoAPI side reads the signed list back: usage and entry.
    PCCTL_CONTEXT context = CertCreateCTLContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.GetData(), static_cast<DWORD>(der.GetSize()));
    ASSERT_NE(nullptr, context) << std::hex << GetLastError();
    ASSERT_EQ(1u, context->pCtlInfo->SubjectUsage.cUsageIdentifier);
    EXPECT_STREQ("1.3.6.1.5.5.7.3.3", context->pCtlInfo->SubjectUsage.rgpszUsageIdentifier[0]);
    ASSERT_EQ(1u, context->pCtlInfo->cCTLEntry);
    EXPECT_EQ(velmora::test::HexText(CBlob(aliceHash, 20)),
              velmora::test::HexText(CBlob(context->pCtlInfo->rgCTLEntry[0].SubjectIdentifier.pbData,
                                           context->pCtlInfo->rgCTLEntry[0].SubjectIdentifier.cbData)));
    CertFreeCTLContext(context);

    // One changed byte of the list's content: the digest no longer matches.
    const std::string hex = velmora::test::HexText(der);
    const size_t at = hex.find("06082B06010505070303") / 2 + 9;
    ASSERT_LT(at, der.GetSize());
    der.GetData()[at] ^= 0x01;
    CPkcs7 tampered;
    tampered.decode(der.GetData(), static_cast<long>(der.GetSize()));
    EXPECT_EQ(0, tampered.verify(PKCS7_NOVERIFY));
    ERR_clear_error();
}

} // namespace
