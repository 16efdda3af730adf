// The CMS extension calls against OpenSSL's own CMS: messages made by OpenSSL are read by the
// streaming calls, counter-signatures we add are checked by our verifier and survive OpenSSL's
// re-encoding, and damaged input fails cleanly.
#include "platform/cmsext/cmsext.h"
#include "platform/openssl/ossl_ptr.h"

#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace velmora;
using Bytes = std::vector<unsigned char>;

struct Signer {
    ossl::X509Ptr cert;
    ossl::PkeyPtr key;
};

Signer MakeSigner(const std::string& cn) {
    test::TestCertSpec spec;
    spec.subject = "CN=" + cn;
    test::TestCert made = test::MakeTestCert(spec);
    const unsigned char* p = made.der.data();
    Signer s;
    s.cert.reset(d2i_X509(nullptr, &p, static_cast<long>(made.der.size())));
    s.key.reset(made.key.release());
    return s;
}

Bytes Content(std::size_t n) {
    Bytes c(n);
    for (std::size_t i = 0; i < n; ++i) c[i] = static_cast<unsigned char>(i * 31 + 7);
    return c;
}

// A read-only memory BIO over the bytes (also when there are none).
BIO* MemIn(const Bytes& b) {
    static const unsigned char kNone = 0;
    return BIO_new_mem_buf(b.empty() ? &kNone : b.data(), static_cast<int>(b.size()));
}

Bytes MemBytes(BIO* mem) {
    char* p = nullptr;
    long n = BIO_get_mem_data(mem, &p);
    return Bytes(p, p + n);
}

// The content signed by OpenSSL, in DER (definite lengths, one OCTET STRING) or in streaming BER
// (indefinite lengths, the content in constructed OCTET STRING segments).
Bytes SignAttached(const Signer& s, const Bytes& content, bool streamed) {
    ossl::BioPtr data(MemIn(content));
    unsigned flags = CMS_BINARY | (streamed ? CMS_STREAM : 0u);
    ossl::CmsPtr cms(CMS_sign(s.cert.get(), s.key.get(), nullptr, data.get(), flags));
    EXPECT_TRUE(cms);
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    if (streamed) {
        ossl::BioPtr again(MemIn(content));
        EXPECT_EQ(1, i2d_CMS_bio_stream(out.get(), cms.get(), again.get(), flags));
    } else {
        EXPECT_EQ(1, i2d_CMS_bio(out.get(), cms.get()));
    }
    return MemBytes(out.get());
}

struct StreamResult {
    ossl::CmsPtr cms;
    Bytes content;
    ossl::BioChainPtr digests;
};

StreamResult StreamImport(const Bytes& message) {
    StreamResult r;
    ossl::BioPtr in(MemIn(message));
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    BIO* digests = nullptr;
    ossl::BioChainPtr chain(d2i_CMS_streamInitEx(in.get(), out.get(), &digests));
    r.digests.reset(digests);
    if (!chain) return r;
    r.cms.reset(d2i_CMS_bio(chain.get(), nullptr));
    r.content = MemBytes(out.get());
    return r;
}

class StreamImportTest : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(StreamImportTest, ContentPassesThroughAndDigestsVerify) {
    auto [size, streamed] = GetParam();
    Signer s = MakeSigner("Stream signer");
    Bytes content = Content(size);
    Bytes message = SignAttached(s, content, streamed);

    StreamResult r = StreamImport(message);
    ASSERT_TRUE(r.cms) << ERR_error_string(ERR_get_error(), nullptr);
    EXPECT_EQ(content, r.content);
    EXPECT_TRUE(CMS_is_detached(r.cms.get()));
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(r.cms.get()), 0);
    ASSERT_NE(nullptr, si);
    EXPECT_EQ(1, CMS_SignerInfo_verify_content(si, r.digests.get()));

    // OpenSSL verifies the message read without its content against the content passed out.
    ossl::BioPtr dcont(MemIn(r.content));
    ossl::X509StackPtr certs(sk_X509_new_null());
    EXPECT_EQ(1, CMS_verify(r.cms.get(), nullptr, nullptr, dcont.get(), nullptr,
                            CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY));

    if (size >= 16) {
        // One flipped content byte: the content digest no longer matches.
        auto at = std::search(message.begin(), message.end(), content.begin(), content.begin() + std::min<std::size_t>(size, 16));
        ASSERT_NE(message.end(), at);
        *at ^= 0x01;
        StreamResult bad = StreamImport(message);
        ASSERT_TRUE(bad.cms);
        si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(bad.cms.get()), 0);
        EXPECT_NE(1, CMS_SignerInfo_verify_content(si, bad.digests.get()));
        ERR_clear_error();
    }
}

// OpenSSL does not stream an empty content, so the empty case is read in its definite form only.
INSTANTIATE_TEST_SUITE_P(Sizes, StreamImportTest,
                         ::testing::Values(std::make_tuple(std::size_t{0}, false),
                                           std::make_tuple(std::size_t{20}, false), std::make_tuple(std::size_t{20}, true),
                                           std::make_tuple(std::size_t{5000}, false), std::make_tuple(std::size_t{5000}, true),
                                           std::make_tuple(std::size_t{300000}, false),
                                           std::make_tuple(std::size_t{300000}, true)));

TEST(StreamImport, EveryTruncationFailsCleanly) {
    Signer s = MakeSigner("Truncation");
    Bytes message = SignAttached(s, Content(3000), true);
    for (std::size_t n = 0; n < message.size(); ++n) {
        Bytes cut(message.begin(), message.begin() + static_cast<long>(n));
        ossl::BioPtr in(MemIn(cut));
        BIO* digests = nullptr;
        ossl::BioChainPtr chain(d2i_CMS_streamInitEx(in.get(), nullptr, &digests));
        EXPECT_FALSE(chain) << "prefix of " << n << " bytes";
        EXPECT_EQ(nullptr, digests);
        EXPECT_NE(0u, ERR_peek_error());
        ERR_clear_error();
    }
}

TEST(StreamImport, RefusesOtherContentTypesAndDeepNesting) {
    // id-data ContentInfo
    Bytes data = {0x30, 0x0f, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01, 0xa0, 0x02, 0x04, 0x00};
    ossl::BioPtr in(MemIn(data));
    EXPECT_EQ(nullptr, d2i_CMS_streamInitEx(in.get(), nullptr, nullptr));
    EXPECT_EQ(CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA, ERR_GET_REASON(ERR_peek_last_error()));
    ERR_clear_error();

    // A signed-data head whose certificates nest 100 indefinite levels deep.
    Bytes deep = {0x30, 0x80, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02, 0xa0, 0x80, 0x30, 0x80,
                  0x02, 0x01, 0x01, 0x31, 0x00, 0x30, 0x0b, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01};
    for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {0xa0, 0x80});
    for (int i = 0; i < 100 + 3; ++i) deep.insert(deep.end(), {0x00, 0x00});
    ossl::BioPtr in2(MemIn(deep));
    EXPECT_EQ(nullptr, d2i_CMS_streamInitEx(in2.get(), nullptr, nullptr));
    EXPECT_EQ(ASN1_R_NESTED_TOO_DEEP, ERR_GET_REASON(ERR_peek_last_error()));
    ERR_clear_error();
}

// Envelopes -------------------------------------------------------------------------------------

Bytes Envelope(const Signer& recipient, const Bytes& content, bool streamed) {
    ossl::X509StackPtr recipients(sk_X509_new_null());
    X509_add_cert(recipients.get(), recipient.cert.get(), X509_ADD_FLAG_UP_REF);
    ossl::BioPtr data(MemIn(content));
    unsigned flags = CMS_BINARY | (streamed ? CMS_STREAM : 0u);
    ossl::CmsPtr cms(CMS_encrypt(recipients.get(), data.get(), EVP_aes_256_cbc(), flags));
    EXPECT_TRUE(cms);
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    if (streamed) {
        ossl::BioPtr again(MemIn(content));
        EXPECT_EQ(1, i2d_CMS_bio_stream(out.get(), cms.get(), again.get(), flags));
    } else {
        EXPECT_EQ(1, i2d_CMS_bio(out.get(), cms.get()));
    }
    return MemBytes(out.get());
}

Bytes DecryptThroughHeaderAndContent(const Signer& recipient, const Bytes& message) {
    ossl::BioPtr in(MemIn(message));
    ossl::BioChainPtr hdr(BIO_new_cms_env_hdr(in.get()));
    if (!hdr) return {};
    ossl::CmsPtr cms(d2i_CMS_bio(hdr.get(), nullptr));
    EXPECT_TRUE(cms);
    if (!cms) return {};
    ossl::BioPtr cont(BIO_new_cms_env_cont(in.get()));
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    EXPECT_EQ(1, CMS_decrypt(cms.get(), recipient.key.get(), recipient.cert.get(), cont.get(), out.get(), CMS_BINARY))
        << ERR_error_string(ERR_get_error(), nullptr);
    return MemBytes(out.get());
}

class EnvelopeTest : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {};

TEST_P(EnvelopeTest, HeaderAndContentDecrypt) {
    auto [size, streamed] = GetParam();
    Signer r = MakeSigner("Recipient");
    Bytes content = Content(size);
    EXPECT_EQ(content, DecryptThroughHeaderAndContent(r, Envelope(r, content, streamed)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, EnvelopeTest,
                         ::testing::Combine(::testing::Values(std::size_t{0}, std::size_t{17}, std::size_t{200000}),
                                            ::testing::Bool()));

TEST(Envelope, TruncatedContentFailsTheDecryption) {
    Signer r = MakeSigner("Recipient");
    Bytes message = Envelope(r, Content(10000), true);
    message.resize(message.size() - 3000);
    ossl::BioPtr in(MemIn(message));
    ossl::BioChainPtr hdr(BIO_new_cms_env_hdr(in.get()));
    ASSERT_TRUE(hdr);
    ossl::CmsPtr cms(d2i_CMS_bio(hdr.get(), nullptr));
    ASSERT_TRUE(cms);
    ossl::BioPtr cont(BIO_new_cms_env_cont(in.get()));
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    EXPECT_NE(1, CMS_decrypt(cms.get(), r.key.get(), r.cert.get(), cont.get(), out.get(), CMS_BINARY));
    ERR_clear_error();

    Bytes signedMessage = SignAttached(r, Content(10), false);
    ossl::BioPtr in2(MemIn(signedMessage));
    EXPECT_EQ(nullptr, BIO_new_cms_env_hdr(in2.get()));
    ERR_clear_error();
}

// Counter-signatures ---------------------------------------------------------------------------

struct Calls {
    int count = 0;
    std::vector<std::string> paths;
    bool fail = false;
    void* seenContext = nullptr;
};

int Record(const char* path, CMS_SignerInfo*, CMS_SignerInfo* counter, CMS_CounterSignerCbRecord* rec) {
    auto* calls = static_cast<Calls*>(rec->context);
    calls->count++;
    calls->paths.push_back(path);
    calls->seenContext = rec->context;
    EXPECT_NE(nullptr, counter);
    return calls->fail ? -1 : 0;
}

struct VerifyContext {
    CMS_ContentInfo* cms;
    int result = -5;
};

int VerifyCb(const char*, CMS_SignerInfo* parent, CMS_SignerInfo* counter, CMS_CounterSignerCbRecord* rec) {
    auto* ctx = static_cast<VerifyContext*>(rec->context);
    ctx->result = CMS_verifyCounterSignerEx(ctx->cms, parent, counter, nullptr, nullptr, nullptr, 0);
    return 0;
}

int VerifyIndex(CMS_ContentInfo* cms, const char* path) {
    VerifyContext ctx{cms};
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    if (CMS_enumCounterSignersEx(si, path, 0, VerifyCb, &ctx) < 0) return -9;
    return ctx.result;
}

ossl::CmsPtr Reencoded(CMS_ContentInfo* cms) {
    unsigned char* der = nullptr;
    int n = i2d_CMS_ContentInfo(cms, &der);
    ossl::OpensslBytesPtr owned(der);
    const unsigned char* p = der;
    return ossl::CmsPtr(d2i_CMS_ContentInfo(nullptr, &p, n));
}

TEST(CounterSignature, AddEnumerateVerify) {
    Signer s = MakeSigner("Signer");
    Signer c1 = MakeSigner("Counter one");
    test::TestCertSpec withKeyId;
    withKeyId.subject = "CN=Counter two";
    withKeyId.extensions = {{"subjectKeyIdentifier", "hash"}};
    test::TestCert made = test::MakeTestCert(withKeyId);
    const unsigned char* certDer = made.der.data();
    Signer c2{ossl::X509Ptr(d2i_X509(nullptr, &certDer, static_cast<long>(made.der.size()))), ossl::PkeyPtr(made.key.release())};
    Bytes message = SignAttached(s, Content(100), false);
    const unsigned char* p = message.data();
    ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size())));
    ASSERT_TRUE(cms);

    Calls calls;
    ASSERT_EQ(1, CMS_add1_signerEx(cms.get(), "0", c1.cert.get(), c1.key.get(), nullptr, 0, Record, &calls))
        << ERR_error_string(ERR_get_error(), nullptr);
    EXPECT_EQ(2, calls.count);  // before and after signing
    EXPECT_EQ(&calls, calls.seenContext);
    ASSERT_EQ(1, CMS_add1_signerEx(cms.get(), "0", c2.cert.get(), c2.key.get(), EVP_sha384(), CMS_USE_KEYID, nullptr, nullptr));

    ossl::CmsPtr again = Reencoded(cms.get());
    ASSERT_TRUE(again);
    // The original signature still verifies.
    ossl::BioPtr out(BIO_new(BIO_s_mem()));
    EXPECT_EQ(1, CMS_verify(again.get(), nullptr, nullptr, nullptr, out.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY));

    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(again.get()), 0);
    Calls all;
    EXPECT_EQ(2, CMS_enumCounterSignersEx(si, nullptr, 0, Record, &all));
    EXPECT_EQ((std::vector<std::string>{"0", "1"}), all.paths);
    Calls one;
    EXPECT_EQ(1, CMS_enumCounterSignersEx(si, "1", 0, Record, &one));
    EXPECT_EQ(std::vector<std::string>{"1"}, one.paths);
    EXPECT_LT(CMS_enumCounterSignersEx(si, "2", 0, Record, &one), 0);
    EXPECT_LT(CMS_enumCounterSignersEx(si, "-1", 0, Record, &one), 0);
    ERR_clear_error();
    Calls failing;
    failing.fail = true;
    EXPECT_LT(CMS_enumCounterSignersEx(si, nullptr, 0, Record, &failing), 0);
    EXPECT_EQ(1, failing.count);
    ERR_clear_error();

    // Both counter-signers' certificates went into the message: found there.
    EXPECT_EQ(1, VerifyIndex(again.get(), "0"));
    EXPECT_EQ(1, VerifyIndex(again.get(), "1"));

    // The counter-signature no longer matches once the signature it signs changes.
    ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    Bytes changed(ASN1_STRING_get0_data(sig), ASN1_STRING_get0_data(sig) + ASN1_STRING_length(sig));
    changed[5] ^= 0x40;
    ASN1_OCTET_STRING_set(sig, changed.data(), static_cast<int>(changed.size()));
    EXPECT_EQ(0, VerifyIndex(again.get(), "0"));
    ERR_clear_error();
}

TEST(CounterSignature, CallbackFailureAddsNothing) {
    Signer s = MakeSigner("Signer");
    Bytes message = SignAttached(s, Content(10), false);
    const unsigned char* p = message.data();
    ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size())));
    Calls calls;
    calls.fail = true;
    EXPECT_EQ(0, CMS_add1_signerEx(cms.get(), "0", s.cert.get(), s.key.get(), nullptr, 0, Record, &calls));
    EXPECT_EQ(1, calls.count);
    EXPECT_EQ(0, CMS_add1_signerEx(cms.get(), "1", s.cert.get(), s.key.get(), nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(0, CMS_add1_signerEx(cms.get(), "x", s.cert.get(), s.key.get(), nullptr, 0, nullptr, nullptr));
    ERR_clear_error();
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    Calls none;
    EXPECT_EQ(0, CMS_enumCounterSignersEx(si, nullptr, 0, Record, &none));
    EXPECT_EQ(0, none.count);
}

TEST(SignerInfoEncoding, MatchesTheSignerInTheMessage) {
    Signer s = MakeSigner("Signer");
    Bytes message = SignAttached(s, Content(10), false);
    const unsigned char* p = message.data();
    ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size())));
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    int n = i2d_CMS_SignerInfoEx(si, nullptr);
    ASSERT_GT(n, 0);
    unsigned char* alloc = nullptr;
    ASSERT_EQ(n, i2d_CMS_SignerInfoEx(si, &alloc));
    ossl::OpensslBytesPtr owned(alloc);
    Bytes buf(static_cast<std::size_t>(n) + 1, 0xee);
    unsigned char* w = buf.data();
    ASSERT_EQ(n, i2d_CMS_SignerInfoEx(si, &w));
    EXPECT_EQ(buf.data() + n, w);
    EXPECT_EQ(0, std::memcmp(alloc, buf.data(), static_cast<std::size_t>(n)));
    // The SignerInfo stands in the DER message as it is (the last element of signerInfos).
    EXPECT_NE(message.end(), std::search(message.begin(), message.end(), alloc, alloc + n));
    EXPECT_EQ(0x30, alloc[0]);
    EXPECT_EQ(0, i2d_CMS_SignerInfoEx(nullptr, nullptr));
    ERR_clear_error();
}

} // namespace
