// New signatures and co-signatures of CSignedData with keys of the OpenSSL engine, checked by
// OpenSSL's CMS_verify in-process: attached and detached, with and without attributes of the
// signer (a signing time only when asked for), certificates carried once, a signature time stamp
// through the caller's callback, and what a failing Sign refuses and leaves as it was.
#include "core/cms/tavi_SignedData.h"

#include "core/cms/tavi_AuxilaryParams.h"
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_ProviderBackend.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/oids.h"
#include "sign_fixtures.h"
#include "support/blob_helpers.h"
#include "support/provider_signer.h"
#include "support/test_pki.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/err.h>

#include <atomic>
#include <filesystem>
#include <thread>

using Tavi::CBlob;
using Tavi::CSignedData;
using Tavi::Crypto::CAuxilaryParams;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CSigner;
using velmora::test::ErrorChain;
namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return Tavi::ToWide(p.string()); }

struct CmsFree {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;

CmsPtr ReadCms(const fs::path& file)
{
    const std::string bytes = velmora::test::ReadFile(file);
    BIO* in = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    CmsPtr cms(d2i_CMS_bio(in, nullptr));
    BIO_free(in);
    return cms;
}

// Every signer verified (signature and content digest), the certificates not checked; the
// content as the message gives it (or the detached content).
bool Verify(const fs::path& message, const fs::path& detached, std::string* content = nullptr)
{
    CmsPtr cms = ReadCms(message);
    if (!cms)
        return false;
    BIO* dcont = detached.empty() ? nullptr : BIO_new_file(detached.c_str(), "rb");
    BIO* out = BIO_new(BIO_s_mem());
    const int ok = CMS_verify(cms.get(), nullptr, nullptr, dcont, out, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY);
    if (ok != 1)
        ERR_print_errors_fp(stderr);
    if (content) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(out, &data);
        content->assign(data, static_cast<size_t>(n));
    }
    BIO_free(out);
    BIO_free(dcont);
    return ok == 1;
}

int SignerCount(const fs::path& message)
{
    CmsPtr cms = ReadCms(message);
    return cms ? sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) : -1;
}

int AttrByTxt(CMS_SignerInfo* si, const char* oid, bool signedAttr)
{
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    const int at = signedAttr ? CMS_signed_get_attr_by_OBJ(si, object, -1) : CMS_unsigned_get_attr_by_OBJ(si, object, -1);
    ASN1_OBJECT_free(object);
    return at;
}

int CertificateCount(const fs::path& message)
{
    CmsPtr cms = ReadCms(message);
    STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
    const int n = certs ? sk_X509_num(certs) : 0;
    sk_X509_pop_free(certs, X509_free);
    return n;
}

CMS_SignerInfo* SignerOf(const CmsPtr& cms, int index) { return sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), index); }

class SignedDataSign : public ::testing::Test {
protected:
    void SetUp() override
    {
        content = dir.path() / "content.bin";
        velmora::test::WriteFile(content, velmora::test::TestContent(3 * 1024 * 1024 + 17));
        alice = MakeSigner("alice", "CN=Alice", "01");
        bob = MakeSigner("bob", "CN=Bob", "02");
    }
    CCertificate MakeSigner(const std::string& name, const std::string& subject, const std::string& serial)
    {
        velmora::test::TestCertSpec spec;
        spec.subject = subject;
        spec.serialHex = serial;
        velmora::test::TestCert cert = velmora::test::MakeTestCert(spec);
        return velmora::test::BindToOpenSslContainer(name, velmora::test::KeyPem(cert.key.get()), cert.der);
    }
    static CSigner Signer(bool detached)
    {
        CSigner signer;
        signer.SetDetached(detached);
        signer.SetIncludeCertificates(2);
        return signer;
    }
    // A new signature of the content by alice, saved to out.
    void SignNew(const fs::path& out, CSigner signer)
    {
        CSignedData data;
        ASSERT_EQ(data.LoadFromFile(W(content), false, L"", 1.0), 1);
        data.Sign(signer, alice, L"", 1, true, nullptr, nullptr, nullptr);
        EXPECT_EQ(data.GetPendingSignerCount(), 1u);
        data.SaveToFile(W(out), 0, 0, signer.IsDetached() != 0);
        EXPECT_EQ(data.GetPendingSignerCount(), 0u);
    }

    velmora::test::TempDir dir;
    fs::path content;
    CCertificate alice;
    CCertificate bob;
};

struct NewCase {
    bool detached;
    bool attributes;
};

class SignedDataSignNew : public SignedDataSign, public ::testing::WithParamInterface<NewCase> {};

TEST_P(SignedDataSignNew, VerifiesWithTheSignersAttributesOnly)
{
    CSigner signer = Signer(GetParam().detached);
    if (GetParam().attributes) {
        signer.SetComment(L"Signed by a test");
        signer.SetIncludeSigningTime(true);
        signer.SetSigningTime(FILETIME{0xD53E8000u, 0x01D9A5B0u});
    }
    const fs::path out = dir.path() / "signed.p7s";
    SignNew(out, signer);
    std::string verified;
    ASSERT_TRUE(Verify(out, GetParam().detached ? content : fs::path(), &verified));
    if (!GetParam().detached) {
        EXPECT_TRUE(verified == velmora::test::ReadFile(content));
    }
    CmsPtr cms = ReadCms(out);
    EXPECT_EQ(CMS_is_detached(cms.get()), GetParam().detached ? 1 : 0);
    CMS_SignerInfo* si = SignerOf(cms, 0);
    if (GetParam().attributes) {
        EXPECT_GE(CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1), 0);
        EXPECT_GE(CMS_signed_get_attr_by_NID(si, NID_pkcs9_messageDigest, -1), 0);
        EXPECT_GE(CMS_signed_get_attr_by_NID(si, NID_pkcs9_contentType, -1), 0);
        EXPECT_GE(AttrByTxt(si, "1.2.643.2.45.1.1.1", true), 0);
    } else {
        // No attributes of its own: OpenSSL's way without signed attributes, and no signing time.
        EXPECT_EQ(CMS_signed_get_attr_count(si), -1);
    }
    EXPECT_EQ(CertificateCount(out), 1);
}

INSTANTIATE_TEST_SUITE_P(Forms, SignedDataSignNew,
                         ::testing::Values(NewCase{false, false}, NewCase{false, true}, NewCase{true, false},
                                           NewCase{true, true}));

TEST_F(SignedDataSign, CoSignatureVerifiesBesideTheFirstAndCarriesEachCertificateOnce)
{
    for (const bool detached : {false, true}) {
        SCOPED_TRACE(detached);
        const fs::path first = dir.path() / "first.p7s";
        const fs::path both = dir.path() / "both.p7s";
        SignNew(first, Signer(detached));
        CSignedData data;
        ASSERT_EQ(data.LoadFromFile(W(first), detached ? W(content) : std::wstring()), 1);
        // Bob asks for a digest the message does not use; alice signs a second time.
        CSigner second = Signer(detached);
        second.SetHashAlgorithm("2.16.840.1.101.3.4.2.2");
        data.Sign(second, bob, L"", 1, true, nullptr, nullptr, nullptr);
        CSigner third = Signer(detached);
        data.Sign(third, alice, L"", 1, true, nullptr, nullptr, nullptr);
        EXPECT_EQ(data.GetSignerCertificates().size(), 2u);
        data.SaveToFile(W(both), 0, 0, detached);
        EXPECT_EQ(SignerCount(both), 3);
        EXPECT_EQ(CertificateCount(both), 2);
        EXPECT_TRUE(Verify(both, detached ? content : fs::path()));
        // Our own reader verifies every signer too.
        CSignedData reread;
        reread.LoadFromFile(W(both), detached ? W(content) : std::wstring());
        reread.DecodeMessage();
        std::vector<CSigner> signers;
        ASSERT_EQ(reread.GetSigners(signers), 3u);
        for (CSigner& s : signers)
            EXPECT_EQ(s.Verify(), CSigner::kStatusCorrect);
        // Co-signers always carry signed attributes, without a signing time unless asked.
        CmsPtr cms = ReadCms(both);
        EXPECT_GE(CMS_signed_get_attr_by_NID(SignerOf(cms, 1), NID_pkcs9_messageDigest, -1), 0);
        EXPECT_LT(CMS_signed_get_attr_by_NID(SignerOf(cms, 1), NID_pkcs9_signingTime, -1), 0);
    }
}

TEST_F(SignedDataSign, SecondSignatureBeforeSavingJoinsTheNewMessage)
{
    CSignedData data;
    ASSERT_EQ(data.LoadFromFile(W(content), false, L"", 1.0), 1);
    CSigner one = Signer(false);
    CSigner two = Signer(false);
    two.SetComment(L"second");
    data.Sign(one, alice, L"", 1, true, nullptr, nullptr, nullptr);
    data.Sign(two, bob, L"", 1, true, nullptr, nullptr, nullptr);
    const fs::path out = dir.path() / "two.p7s";
    data.SaveToFile(W(out), 1, 0, false); // Base64 with armour
    EXPECT_EQ(velmora::test::ReadFile(out).rfind("----- BEGIN PKCS7 SIGNED -----\r\n", 0), 0u);
    CSignedData reread;
    reread.LoadFromFile(W(out));
    reread.DecodeMessage();
    EXPECT_EQ(reread.GetSignerCount(), 2u);
    const fs::path der = dir.path() / "two.der";
    reread.SaveToFile(W(der), 0, 0, false);
    EXPECT_TRUE(Verify(der, {}));
}

// Each refused call raises its wrapper around the cause and leaves the object as it was: no
// certificate or engine kept, the message unchanged.
TEST_F(SignedDataSign, RefusedSignatureLeavesTheObjectAsItWas)
{
    const fs::path first = dir.path() / "first.p7s";
    SignNew(first, Signer(false));
    struct Case {
        const char* name;
        bool coSign;
        int type;
        int include;
        bool timeStamp;
        bool badAttribute;
        std::vector<int> chain;
    };
    const Case cases[] = {
        {"type 0, new", false, 0, 2, false, false, {526, 444}},
        {"type 0, co-signature", true, 0, 2, false, false, {214, 444}},
        {"time stamp without callback", false, 1, 2, true, false, {526, 87}},
        {"inclusion value 3", true, 1, 3, false, false, {214, 32000}},
        {"CAdES with an OpenSSL key, new", false, 96, 2, false, false, {526, 238}},
        {"CAdES with an OpenSSL key, co-signature", true, 96, 2, false, false, {214, 238}},
        {"attribute that is no DER, new", false, 1, 2, false, true, {526}},
        {"attribute that is no DER, co-signature", true, 1, 2, false, true, {214}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSignedData data;
        if (c.coSign) {
            data.LoadFromFile(W(first));
            data.DecodeMessage();
        } else {
            data.LoadFromFile(W(content), false, L"", 1.0);
        }
        CSigner signer = Signer(false);
        signer.SetIncludeCertificates(c.include);
        if (c.timeStamp)
            signer.SetTimeStampTypes(CSigner::kTimeStampSignature);
        if (c.badAttribute) {
            Tavi::Crypto::CCryptAttribute attribute;
            attribute.SetObjId("1.2.3.4");
            attribute.emplace_back(velmora::test::Hex("FFFF"));
            signer.GetSignedAttributes().push_back(attribute);
        }
        CAuxilaryParams noCallback;
        const std::vector<int> chain =
            ErrorChain([&] { data.Sign(signer, bob, L"", c.type, true, nullptr, nullptr, &noCallback); });
        ASSERT_GE(chain.size(), c.chain.size());
        EXPECT_EQ(chain.front(), c.chain.front());
        if (c.chain.size() > 1) {
            EXPECT_EQ(chain.back(), c.chain.back());
        }
        EXPECT_TRUE(data.GetSignerCertificates().empty());
        EXPECT_EQ(data.GetEngineCount(), 0u);
        EXPECT_EQ(data.GetPendingSignerCount(), 0u);
        if (c.coSign) {
            EXPECT_EQ(data.GetSignerCount(), 1u);
            const fs::path again = dir.path() / "again.p7s";
            data.SaveToFile(W(again), 0, 0, false);
            EXPECT_EQ(SignerCount(again), 1);
            EXPECT_EQ(CertificateCount(again), 1);
            EXPECT_TRUE(Verify(again, {}));
        } else {
            // The content stays loaded: a good signature follows.
            CSigner good = Signer(false);
            data.Sign(good, alice, L"", 1, true, nullptr, nullptr, nullptr);
            const fs::path out = dir.path() / "after.p7s";
            data.SaveToFile(W(out), 0, 0, false);
            EXPECT_EQ(SignerCount(out), 1);
            EXPECT_TRUE(Verify(out, {}));
        }
    }
}

struct TimeStampCalls {
    std::string seen;
    int calls = 0;
};

// A stand-in token: a ContentInfo of the signature value (the peer tests use a real TSA).
void FakeTimeStamp(void* context, const std::wstring& file, CBlob& token)
{
    auto* calls = static_cast<TimeStampCalls*>(context);
    ++calls->calls;
    calls->seen = velmora::test::ReadFile(Tavi::ToAnsi(file));
    BIO* in = BIO_new_mem_buf(calls->seen.data(), static_cast<int>(calls->seen.size()));
    CMS_ContentInfo* data = CMS_data_create(in, CMS_BINARY);
    unsigned char* der = nullptr;
    const int n = i2d_CMS_ContentInfo(data, &der);
    token.assign(der, der + n);
    OPENSSL_free(der);
    CMS_ContentInfo_free(data);
    BIO_free(in);
}

TEST_F(SignedDataSign, SignatureTimeStampComesFromTheCallbackOverTheSignatureValue)
{
    for (const bool coSign : {false, true}) {
        SCOPED_TRACE(coSign);
        const fs::path first = dir.path() / "first.p7s";
        SignNew(first, Signer(false));
        CSignedData data;
        if (coSign)
            data.LoadFromFile(W(first));
        else
            data.LoadFromFile(W(content), false, L"", 1.0);
        TimeStampCalls calls;
        CAuxilaryParams auxiliary;
        auxiliary.SetTimeStampCallback(&FakeTimeStamp, &calls);
        CSigner signer = Signer(false);
        signer.SetTimeStampTypes(CSigner::kTimeStampSignature);
        data.Sign(signer, bob, L"", 1, true, nullptr, nullptr, &auxiliary);
        EXPECT_EQ(calls.calls, 0); // the signature value exists only once the content has passed
        const fs::path out = dir.path() / "stamped.p7s";
        data.SaveToFile(W(out), 0, 0, false);
        EXPECT_EQ(calls.calls, 1);
        EXPECT_TRUE(Verify(out, {}));
        CmsPtr cms = ReadCms(out);
        CMS_SignerInfo* si = SignerOf(cms, coSign ? 1 : 0);
        const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
        EXPECT_EQ(calls.seen, std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                          static_cast<size_t>(ASN1_STRING_length(value))));
        const int at = AttrByTxt(si, "1.2.840.113549.1.9.16.2.14", false);
        ASSERT_GE(at, 0);
        ASN1_TYPE* stamp = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0);
        ASSERT_EQ(stamp->type, V_ASN1_SEQUENCE);
    }
}

TEST_F(SignedDataSign, DetachedMessageWithoutItsContentIsNotCoSigned)
{
    const fs::path first = dir.path() / "first.p7s";
    SignNew(first, Signer(true));
    CSignedData data;
    EXPECT_EQ(data.LoadFromFile(W(first)), 0);
    CSigner signer = Signer(true);
    EXPECT_EQ(ErrorChain([&] { data.Sign(signer, bob, L"", 1, true, nullptr, nullptr, nullptr); }),
              (std::vector<int>{214, 207}));
    EXPECT_TRUE(data.GetSignerCertificates().empty());
}

TEST_F(SignedDataSign, NothingLoadedIsRefused)
{
    CSignedData data;
    CSigner signer = Signer(false);
    EXPECT_EQ(ErrorChain([&] { data.Sign(signer, alice, L"", 1, true, nullptr, nullptr, nullptr); }),
              (std::vector<int>{526, 145}));
    EXPECT_EQ(ErrorChain([&] { data.LoadFromFile(L"", false, L"", 1.0); }), (std::vector<int>{199, 200}));
    const fs::path empty = dir.path() / "empty";
    velmora::test::WriteFile(empty, "");
    EXPECT_EQ(ErrorChain([&] { data.LoadFromFile(W(empty), false, L"", 1.0); }), (std::vector<int>{199, 1006}));
}

} // namespace

namespace {

// A save cancelled while the content streams leaves no file and the signer waiting; the next save
// digests the content afresh (nothing of the cancelled pass counts) and verifies.
TEST_F(SignedDataSign, CancelledSaveOfANewSignatureCanBeRepeated)
{
    const fs::path big = dir.path() / "big.bin";
    velmora::test::WriteFile(big, velmora::test::TestContent(48 * 1024 * 1024));
    for (const bool detached : {false, true}) {
        SCOPED_TRACE(detached);
        CSignedData data;
        Tavi::CSignedDataProgress progress;
        data.SetProgressData(&progress);
        data.LoadFromFile(W(big), false, L"", 1.0);
        CSigner signer = Signer(detached);
        data.Sign(signer, alice, L"", 1, true, nullptr, nullptr, nullptr);
        const fs::path out = dir.path() / (detached ? "cancelled-detached.p7s" : "cancelled.p7s");
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            while (!done.load() && progress.percent.load() <= 0)
                std::this_thread::yield();
            data.SetCancel(1);
        });
        const std::vector<int> chain = ErrorChain([&] { data.SaveToFile(W(out), 0, 0, detached); });
        done = true;
        watcher.join();
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain.front(), 204);
        EXPECT_EQ(chain.back(), 1223);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(data.GetPendingSignerCount(), 1u);
        data.SetCancel(0);
        data.SaveToFile(W(out), 0, 0, detached);
        EXPECT_EQ(data.GetPendingSignerCount(), 0u);
        EXPECT_TRUE(Verify(out, detached ? big : fs::path()));
    }
}

} // namespace

namespace {

void NoToken(void*, const std::wstring&, CBlob& token) { token.clear(); }

// A provider key's new signature whose time stamp fails leaves the object as it was: no decoded
// message, so the next Sign makes a new signature again.
TEST_F(SignedDataSign, FailedTimeStampOfAProviderSignatureLeavesANewSigningObject)
{
    ASSERT_EQ(Tavi::Crypto::RegisterOwnProviders(), 0L);
    velmora::test::ProviderSigner key(PROV_RSA_AES, szOID_RSA_SHA256RSA, L"sign rollback", L"CN=Rollback");
    ASSERT_TRUE(key.Ok());
    const std::wstring provider = velmora::capi::OwnProviderName(PROV_RSA_AES);
    CRYPT_KEY_PROV_INFO info{const_cast<LPWSTR>(L"sign rollback"), const_cast<LPWSTR>(provider.c_str()), PROV_RSA_AES,
                             0, 0, nullptr, AT_SIGNATURE};
    ASSERT_TRUE(CertSetCertificateContextProperty(key.Cert(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    CCertificate certificate(key.Cert(), TRUE);

    CSignedData data;
    data.LoadFromFile(W(content), false, L"", 1.0);
    CAuxilaryParams auxiliary;
    auxiliary.SetTimeStampCallback(&NoToken, nullptr);
    CSigner stamped = Signer(false);
    stamped.SetHashAlgorithm("2.16.840.1.101.3.4.2.1");
    stamped.SetTimeStampTypes(CSigner::kTimeStampSignature);
    EXPECT_EQ(ErrorChain([&] { data.Sign(stamped, certificate, L"", 1, true, nullptr, nullptr, &auxiliary); }).front(),
              526);
    EXPECT_TRUE(data.GetSignerCertificates().empty());
    // Still a new signature (526 for its failures), and a good one follows.
    EXPECT_EQ(ErrorChain([&] { data.Sign(stamped, alice, L"", 0, true, nullptr, nullptr, &auxiliary); }).front(), 526);
    CSigner plain = Signer(false);
    data.Sign(plain, alice, L"", 1, true, nullptr, nullptr, nullptr);
    const fs::path out = dir.path() / "after-stamp.p7s";
    data.SaveToFile(W(out), 0, 0, false);
    EXPECT_EQ(SignerCount(out), 1);
    EXPECT_TRUE(Verify(out, {}));
}

} // namespace
