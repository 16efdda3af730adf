// ctest-labels: unit peer
// The CMS extension calls against the openssl program: streamed signatures and envelopes it
// writes are read by our streaming calls, and counter-signatures we add leave a message it still
// verifies and shows as RFC 5652 counter-signatures.
#include "platform/cmsext/cmsext.h"
#include "platform/openssl/ossl_ptr.h"

#include "support/openssl_pki.h"
#include "support/run_command.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace velmora;
using Bytes = std::vector<unsigned char>;

Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class CmsextPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::OpensslPki::Available()) GTEST_SKIP() << "openssl is not installed";
        pki.MakeSelfSigned("signer", "/CN=Signer", {"keyUsage = digitalSignature"});
        pki.MakeSelfSigned("counter", "/CN=Counter", {"keyUsage = digitalSignature", "subjectKeyIdentifier = hash"});
        pki.MakeSelfSigned("alice", "/CN=Alice", {"keyUsage = keyEncipherment"});
    }
    ossl::X509Ptr Cert(const std::string& name) {
        ossl::BioPtr b(BIO_new_file((Dir() / (name + ".pem")).c_str(), "r"));
        return ossl::X509Ptr(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
    }
    ossl::PkeyPtr Key(const std::string& name) {
        ossl::BioPtr b(BIO_new_file((Dir() / (name + ".key")).c_str(), "r"));
        return ossl::PkeyPtr(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
    }
    const std::filesystem::path& Dir() const { return pki.Dir(); }
    void MakeContent(std::size_t size) {
        Bytes content(size);
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<unsigned char>((i * 7919) >> 3);
        WriteFile(Dir() / "content.bin", content);
    }

    test::OpensslPki pki;
};

TEST_F(CmsextPeer, StreamedSignatureImportsWithItsContent) {
    MakeContent(3 * 1024 * 1024 + 11);
    pki.Run({"cms", "-sign", "-nodetach", "-stream", "-binary", "-in", "content.bin", "-signer", "signer.pem",
             "-inkey", "signer.key", "-outform", "DER", "-out", "signed.der"});

    ossl::BioPtr in(BIO_new_file((Dir() / "signed.der").c_str(), "rb"));
    ossl::BioPtr out(BIO_new_file((Dir() / "content.out").c_str(), "wb"));
    BIO* digests = nullptr;
    ossl::BioChainPtr chain(d2i_CMS_streamInitEx(in.get(), out.get(), &digests));
    ossl::BioChainPtr digestChain(digests);
    ASSERT_TRUE(chain) << ERR_error_string(ERR_get_error(), nullptr);
    ossl::CmsPtr cms(d2i_CMS_bio(chain.get(), nullptr));
    ASSERT_TRUE(cms);
    out.reset();
    EXPECT_EQ(ReadFile(Dir() / "content.bin"), ReadFile(Dir() / "content.out"));
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    EXPECT_EQ(1, CMS_SignerInfo_verify_content(si, digestChain.get()));
}

TEST_F(CmsextPeer, StreamedEnvelopeDecryptsThroughHeaderAndContent) {
    MakeContent(1024 * 1024 + 5);
    pki.Run({"cms", "-encrypt", "-stream", "-binary", "-aes256", "-in", "content.bin", "-outform", "DER", "-out",
             "enveloped.der", "alice.pem", "counter.pem"});
    ossl::BioPtr in(BIO_new_file((Dir() / "enveloped.der").c_str(), "rb"));
    ossl::BioChainPtr hdr(BIO_new_cms_env_hdr(in.get()));
    ASSERT_TRUE(hdr) << ERR_error_string(ERR_get_error(), nullptr);
    ossl::CmsPtr cms(d2i_CMS_bio(hdr.get(), nullptr));
    ASSERT_TRUE(cms);
    ossl::BioPtr cont(BIO_new_cms_env_cont(in.get()));
    ossl::BioPtr out(BIO_new_file((Dir() / "content.out").c_str(), "wb"));
    ossl::X509Ptr cert = Cert("alice");
    ossl::PkeyPtr key = Key("alice");
    ASSERT_EQ(1, CMS_decrypt(cms.get(), key.get(), cert.get(), cont.get(), out.get(), CMS_BINARY))
        << ERR_error_string(ERR_get_error(), nullptr);
    out.reset();
    EXPECT_EQ(ReadFile(Dir() / "content.bin"), ReadFile(Dir() / "content.out"));
}

TEST_F(CmsextPeer, CounterSignatureKeepsTheMessageValid) {
    MakeContent(1000);
    pki.Run({"cms", "-sign", "-nodetach", "-binary", "-in", "content.bin", "-signer", "signer.pem", "-inkey",
             "signer.key", "-outform", "DER", "-out", "signed.der"});
    Bytes message = ReadFile(Dir() / "signed.der");
    const unsigned char* p = message.data();
    ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size())));
    ASSERT_TRUE(cms);
    ossl::X509Ptr cert = Cert("counter");
    ossl::PkeyPtr key = Key("counter");
    ASSERT_EQ(1, CMS_add1_signerEx(cms.get(), "0", cert.get(), key.get(), EVP_sha256(), 0, nullptr, nullptr))
        << ERR_error_string(ERR_get_error(), nullptr);
    unsigned char* der = nullptr;
    int n = i2d_CMS_ContentInfo(cms.get(), &der);
    ossl::OpensslBytesPtr owned(der);
    WriteFile(Dir() / "countersigned.der", Bytes(der, der + n));

    pki.Run({"cms", "-verify", "-binary", "-inform", "DER", "-in", "countersigned.der", "-CAfile", "signer.pem",
             "-out", "verified.bin"});
    EXPECT_EQ(ReadFile(Dir() / "content.bin"), ReadFile(Dir() / "verified.bin"));

    std::string printed = pki.Run({"cms", "-cmsout", "-print", "-inform", "DER", "-in", "countersigned.der"});
    std::size_t at = printed.find("countersignature");
    if (at == std::string::npos) at = printed.find("1.2.840.113549.1.9.6");
    ASSERT_NE(std::string::npos, at) << printed;
    // The counter-signer's DER as openssl shows it: messageDigest, no contentType.
    std::string dumped = pki.Run({"asn1parse", "-inform", "DER", "-in", "countersigned.der"});
    std::size_t cs = dumped.find(":countersignature");
    ASSERT_NE(std::string::npos, cs) << dumped;
    std::string inside = dumped.substr(cs);
    EXPECT_NE(std::string::npos, inside.find(":messageDigest"));
    EXPECT_NE(std::string::npos, inside.find(":signingTime"));
    EXPECT_EQ(std::string::npos, inside.find(":contentType")) << inside;

    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    struct Ctx {
        CMS_ContentInfo* cms;
        X509_STORE* store;
        int result = -5;
        X509* used = nullptr;
    };
    auto cb = [](const char*, CMS_SignerInfo* parent, CMS_SignerInfo* counter, CMS_CounterSignerCbRecord* rec) {
        auto* c = static_cast<Ctx*>(rec->context);
        c->result = CMS_verifyCounterSignerEx(c->cms, parent, counter, nullptr, c->store, &c->used, 0);
        return 0;
    };
    Ctx plain{cms.get(), nullptr};
    ASSERT_EQ(1, CMS_enumCounterSignersEx(si, "0", 0, cb, &plain));
    EXPECT_EQ(1, plain.result);
    ossl::X509Ptr used(plain.used);
    EXPECT_EQ(0, X509_cmp(used.get(), cert.get()));

    // With a store the counter-signer's chain is verified as well: trusted as a root, or refused.
    ossl::X509StorePtr trusting(X509_STORE_new());
    X509_STORE_add_cert(trusting.get(), cert.get());
    Ctx chained{cms.get(), trusting.get()};
    ASSERT_EQ(1, CMS_enumCounterSignersEx(si, "0", 0, cb, &chained));
    EXPECT_EQ(1, chained.result);
    X509_free(chained.used);
    ossl::X509StorePtr empty(X509_STORE_new());
    Ctx refused{cms.get(), empty.get()};
    ASSERT_EQ(1, CMS_enumCounterSignersEx(si, "0", 0, cb, &refused));
    EXPECT_EQ(0, refused.result);
    EXPECT_EQ(nullptr, refused.used);
    ERR_clear_error();
}

} // namespace
