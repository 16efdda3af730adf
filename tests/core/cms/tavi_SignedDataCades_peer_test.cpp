// ctest-labels: peer
// CAdES-X Long Type 1 signatures made by CSignedData with a provider key, the time stamps from a
// loopback authority on `openssl ts -reply`: a new signature passes `openssl cms -verify` and
// its two time stamps `openssl ts -verify`; a co-signature joins a message made by openssl; a
// countersignature is placed by the CAdES library; a co-signature that fails leaves the previous
// signers exactly as they were, also when the library leaves signers behind.
#include "core/cms/tavi_SignedData.h"

#include "core/cms/tavi_LowLevelMessage.h"
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_CadesConnectionPara.h"
#include "core/crypto/tavi_CadesExportFunc.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_ProviderBackend.h"
#include "platform/capi/oids.h"
#include "platform/win/lasterror.h"
#include "support/blob_helpers.h"
#include "support/cades_pki.h"
#include "support/provider_signer.h"
#include "support/run_command.h"
#include "support/test_root.h"
#include "support/user_store_helpers.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/evp.h>

#include <atomic>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Tavi::CBlob;
using Tavi::CSignedData;
using Tavi::Crypto::CCadesExportFunc;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CSigner;
using velmora::test::CadesPki;
using velmora::test::HexDigits;
using velmora::test::Sha256;
using velmora::test::ErrorChain;
using velmora::test::ProviderSigner;
using velmora::test::ReadFile;
using velmora::test::RunCommand;
using velmora::test::WriteFile;
using Bytes = std::vector<unsigned char>;

constexpr int kCadesType = 96;
constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";

std::wstring W(const fs::path& p) { return Tavi::ToWide(p.string()); }

Bytes Der(X509_ATTRIBUTE* attribute, bool valueOnly)
{
    unsigned char* out = nullptr;
    const int n = valueOnly ? i2d_ASN1_TYPE(X509_ATTRIBUTE_get0_type(attribute, 0), &out)
                            : i2d_X509_ATTRIBUTE(attribute, &out);
    Bytes bytes(out, out + n);
    OPENSSL_free(out);
    return bytes;
}

// A saved message, parsed, for reading its signers.
struct Message {
    explicit Message(const std::string& der)
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    }
    ~Message() { CMS_ContentInfo_free(cms); }
    int Signers() const { return cms ? sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms)) : -1; }
    CMS_SignerInfo* Signer(int i) const { return sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), i); }
    // The unsigned attribute of the signer (null when absent), and how many there are.
    static X509_ATTRIBUTE* Unsigned(CMS_SignerInfo* si, const char* oid, int* count = nullptr)
    {
        ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
        X509_ATTRIBUTE* first = nullptr;
        int n = 0;
        for (int loc = -1; (loc = CMS_unsigned_get_attr_by_OBJ(si, object, loc)) >= 0; ++n)
            if (!first)
                first = CMS_unsigned_get_attr(si, loc);
        ASN1_OBJECT_free(object);
        if (count)
            *count = n;
        return first;
    }
    static Bytes SignatureValue(CMS_SignerInfo* si)
    {
        const ASN1_OCTET_STRING* s = CMS_SignerInfo_get0_signature(si);
        return Bytes(s->data, s->data + s->length);
    }
    CMS_ContentInfo* cms = nullptr;
};

CCertificate BoundCertificate(const ProviderSigner& signer, const std::wstring& container)
{
    const std::wstring provider = velmora::capi::OwnProviderName(PROV_RSA_AES);
    CRYPT_KEY_PROV_INFO info{const_cast<LPWSTR>(container.c_str()), const_cast<LPWSTR>(provider.c_str()),
                             PROV_RSA_AES, 0, 0, nullptr, AT_SIGNATURE};
    EXPECT_TRUE(CertSetCertificateContextProperty(signer.Cert(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    return CCertificate(signer.Cert(), TRUE);
}

CSigner Settings(bool detached)
{
    CSigner signer;
    signer.SetDetached(detached);
    signer.SetIncludeCertificates(2);
    signer.SetHashAlgorithm(kSha256);
    return signer;
}

// The library's add-signature entry point, replaced for a test: it adds signers and then fails.
PFN_CadesMsgAddEnhancedSignature g_realAdd = nullptr;
int g_signersToLeave = 0;

BOOL AddThenFail(HCRYPTMSG message, PCCADES_COSIGN_PARA para)
{
    CADES_COSIGN_PARA plain = *para;
    CADES_SIGN_PARA bes = *para->pCadesSignPara;
    bes.dwCadesType = CADES_BES; // no service is asked
    plain.pCadesSignPara = &bes;
    for (int i = 0; i < g_signersToLeave; ++i)
        if (!g_realAdd(message, &plain))
            return FALSE;
    SetLastError(0x80092010u); // CRYPT_E_REVOKED
    return FALSE;
}

class SignedDataCades : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!velmora::test::OpensslPki::Available())
            return;
        ASSERT_EQ(Tavi::Crypto::RegisterOwnProviders(), 0L);
        s_pki = new CadesPki();
        CCadesExportFunc::LoadCadesDll(L"");
        velmora::test::SetCertificateInUserStore(L"Root", s_pki->der.at("root"), true);
        s_first = new ProviderSigner(PROV_RSA_AES, szOID_RSA_SHA256RSA, L"cades sd first", L"CN=CAdES SD First");
        s_second = new ProviderSigner(PROV_RSA_AES, szOID_RSA_SHA256RSA, L"cades sd second", L"CN=CAdES SD Second");
        // Self-signed: each is its own trust anchor, which nothing revokes.
        velmora::test::SetCertificateInUserStore(L"Root", s_first->CertDer(), true);
        velmora::test::SetCertificateInUserStore(L"Root", s_second->CertDer(), true);
    }
    static void TearDownTestSuite()
    {
        delete s_second;
        delete s_first;
        delete s_pki;
        s_pki = nullptr;
        CCadesExportFunc::FreeCadesDll();
    }
    void SetUp() override
    {
        if (!s_pki)
            GTEST_SKIP() << "openssl is not installed";
        ASSERT_TRUE(CCadesExportFunc::IsLoadCadesDll());
        ASSERT_TRUE(s_first->Ok() && s_second->Ok());
        s_pki->tsaFails = false;
        service.SetAddress(s_pki->TsaUrl());
        first = BoundCertificate(*s_first, L"cades sd first");
        second = BoundCertificate(*s_second, L"cades sd second");
        content = m_tmp.path() / "content.bin";
        WriteFile(content, std::string(8 * 1024 * 1024, 'x') + "end");
        WriteFile(m_tmp.path() / "anchors.pem",
                  ReadFile(s_pki->pki.Dir() / "root.pem") + s_first->CertPem() + s_second->CertPem());
    }

    int OpensslVerify(const fs::path& message)
    {
        const auto r = RunCommand({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", message.string(),
                                   "-CAfile", (m_tmp.path() / "anchors.pem").string(), "-purpose", "any", "-out",
                                   (m_tmp.path() / "out.bin").string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.exitCode;
    }

    // What `openssl ts -verify` says of the token for the digest.
    int VerifyStamp(const Bytes& token, const Bytes& digest)
    {
        WriteFile(m_tmp.path() / "token.der", std::string(token.begin(), token.end()));
        return RunCommand({"openssl", "ts", "-verify", "-digest", HexDigits(digest), "-in", (m_tmp.path() / "token.der").string(),
                           "-token_in", "-CAfile", (s_pki->pki.Dir() / "root.pem").string(), "-untrusted",
                           (s_pki->pki.Dir() / "tsa.pem").string()})
            .exitCode;
    }

    // The X Long attributes of the signer, each once, and both time stamps accepted by openssl.
    void ExpectXLong(CMS_SignerInfo* si)
    {
        for (const char* oid : {szOID_SIGNATURE_TIME_STAMP, szOID_COMPLETE_CERT_REFS, szOID_COMPLETE_REVOCATION_REFS,
                                szOID_CERT_VALUES, szOID_REVOCATION_VALUES, szOID_CADES_C_TIME_STAMP}) {
            int count = 0;
            Message::Unsigned(si, oid, &count);
            EXPECT_EQ(count, 1) << oid;
        }
        const Bytes value = Message::SignatureValue(si);
        X509_ATTRIBUTE* stamp = Message::Unsigned(si, szOID_SIGNATURE_TIME_STAMP);
        X509_ATTRIBUTE* cadesC = Message::Unsigned(si, szOID_CADES_C_TIME_STAMP);
        ASSERT_TRUE(stamp && cadesC);
        EXPECT_EQ(VerifyStamp(Der(stamp, true), Sha256(value)), 0);
        Bytes input = value;
        for (const char* oid : {szOID_SIGNATURE_TIME_STAMP, szOID_COMPLETE_CERT_REFS, szOID_COMPLETE_REVOCATION_REFS}) {
            const Bytes a = Der(Message::Unsigned(si, oid), false);
            input.insert(input.end(), a.begin(), a.end());
        }
        EXPECT_EQ(VerifyStamp(Der(cadesC, true), Sha256(input)), 0);
    }

    // A message signed by openssl ("signer" of the PKI), attached, as a file.
    fs::path OpensslMessage()
    {
        const Bytes der = s_pki->Sign("signer", ReadFile(content));
        const fs::path file = m_tmp.path() / "openssl.p7s";
        WriteFile(file, std::string(der.begin(), der.end()));
        return file;
    }

    static CadesPki* s_pki;
    static ProviderSigner* s_first;
    static ProviderSigner* s_second;
    velmora::test::TempDir m_tmp;
    fs::path content;
    CCertificate first;
    CCertificate second;
    Tavi::Crypto::CCadesProxyPara proxy;
    Tavi::Crypto::CCadesServiceConnectionPara service;
};

CadesPki* SignedDataCades::s_pki = nullptr;
ProviderSigner* SignedDataCades::s_first = nullptr;
ProviderSigner* SignedDataCades::s_second = nullptr;

TEST_F(SignedDataCades, NewXLongSignaturePassesOpensslWithItsStampsAndReportsBothStages)
{
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        const fs::path signedFile = m_tmp.path() / "cades.p7s";
        CSignedData data;
        Tavi::CSignedDataProgress progress;
        data.SetProgressData(&progress);
        data.LoadFromFile(W(content), false, L"", 1.0);
        CSigner settings = Settings(detached);
        // Stage first, then the percentage: a stage is seen only with the progress it was set at.
        std::atomic<bool> done{false};
        std::vector<std::pair<int, double>> seen;
        std::thread watcher([&] {
            while (!done.load()) {
                const int stage = progress.stage.load();
                seen.emplace_back(stage, progress.percent.load());
                std::this_thread::yield();
            }
        });
        EXPECT_NO_THROW(data.Sign(settings, first, L"", kCadesType, true, &proxy, &service, nullptr));
        done = true;
        watcher.join();
        EXPECT_EQ(progress.stage.load(), 512);
        EXPECT_EQ(progress.percent.load(), 100.0);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(seen[i].second, seen[i - 1].second);
            }
            if (seen[i].first == 8) {
                EXPECT_GE(seen[i].second, 40.0); // set with the first pass's last piece
            }
            if (seen[i].first == 512) {
                EXPECT_GE(seen[i].second, 90.0); // set with the second pass's last piece
            }
        }
        data.SaveToFile(W(signedFile), 0, 0, detached);

        const std::string saved = ReadFile(signedFile);
        Message message(saved);
        ASSERT_EQ(message.Signers(), 1);
        ExpectXLong(message.Signer(0));
        ASN1_OBJECT* v2 = OBJ_txt2obj(szOID_SIGNING_CERTIFICATE_V2, 1);
        EXPECT_GE(CMS_signed_get_attr_by_OBJ(message.Signer(0), v2, -1), 0);
        ASN1_OBJECT_free(v2);
        std::vector<std::string> args = {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                         signedFile.string(), "-CAfile", (m_tmp.path() / "anchors.pem").string(),
                                         "-purpose", "any", "-out", (m_tmp.path() / "out.bin").string()};
        if (detached)
            args.insert(args.end(), {"-content", content.string()});
        const auto r = RunCommand(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(ReadFile(m_tmp.path() / "out.bin") == ReadFile(content));
        // The CAdES library finds the whole X Long form valid.
        Tavi::CLowLevelMessage reread;
        reread.OpenMsgToDecode(detached ? CMSG_DETACHED_FLAG : 0);
        reread.MsgUpdate(reinterpret_cast<const unsigned char*>(saved.data()), saved.size(), true);
        const Bytes contentBytes = [&] {
            const std::string c = ReadFile(content);
            return Bytes(c.begin(), c.end());
        }();
        const Bytes digest = Sha256(contentBytes);
        const CBlob digestBlob(digest.size(), digest.data());
        EXPECT_EQ(reread.CadesVerifySignature(0, &digestBlob), 0u);

        // The object now holds the decoded signature: another Sign co-signs.
        CSigner more = Settings(detached);
        data.Sign(more, second, L"", kCadesType, true, &proxy, &service, nullptr);
        EXPECT_EQ(data.GetSignerCount(), 2u);
    }
}

TEST_F(SignedDataCades, CoSignatureJoinsAMessageMadeByOpenssl)
{
    const fs::path original = OpensslMessage();
    CSignedData data;
    data.LoadFromFile(W(original));
    CSigner settings = Settings(false);
    data.Sign(settings, first, L"", kCadesType, true, &proxy, &service, nullptr);
    const fs::path signedFile = m_tmp.path() / "cosigned.p7s";
    data.SaveToFile(W(signedFile), 0, 0, false);
    ASSERT_EQ(OpensslVerify(signedFile), 0);
    Message message(ReadFile(signedFile));
    ASSERT_EQ(message.Signers(), 2);
    // The openssl signer is left as it was; the new one is the X Long one.
    Message before(ReadFile(original));
    const Bytes old = Message::SignatureValue(before.Signer(0));
    const int added = Message::SignatureValue(message.Signer(0)) == old ? 1 : 0;
    EXPECT_EQ(Message::SignatureValue(message.Signer(1 - added)), old);
    ExpectXLong(message.Signer(added));
}

TEST_F(SignedDataCades, FailedCoSignatureLeavesThePreviousSignersByteForByte)
{
    const fs::path original = OpensslMessage();
    const fs::path reference = m_tmp.path() / "reference.p7s";
    {
        CSignedData untouched;
        untouched.LoadFromFile(W(original));
        untouched.DecodeMessage();
        untouched.SaveToFile(W(reference), 0, 0, false);
    }
    struct Case {
        const char* what;
        int signersLeft; // -1: the real library with a failing time-stamp service
        std::vector<int> errors;
    };
    const std::vector<Case> cases = {
        {"the time-stamp service fails", -1, {214, 521}},
        {"the library leaves its signer behind", 1, {214, 521, static_cast<int>(0x80092010u)}},
        {"the library leaves two signers behind", 2, {214, 444}},
    };
    g_realAdd = CCadesExportFunc::CadesMsgAddEnhancedSignature;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_pki->tsaFails = c.signersLeft < 0;
        g_signersToLeave = c.signersLeft;
        if (c.signersLeft >= 0)
            CCadesExportFunc::CadesMsgAddEnhancedSignature = AddThenFail;
        CSignedData data;
        data.LoadFromFile(W(original));
        CSigner settings = Settings(false);
        const std::vector<int> chain =
            ErrorChain([&] { data.Sign(settings, first, L"", kCadesType, true, &proxy, &service, nullptr); });
        CCadesExportFunc::CadesMsgAddEnhancedSignature = g_realAdd;
        ASSERT_GE(chain.size(), c.errors.size());
        EXPECT_EQ(std::vector<int>(chain.begin(), chain.begin() + static_cast<long>(c.errors.size())), c.errors);
        if (c.signersLeft == 2)
            continue; // the signers cannot be told apart: the message is dropped
        EXPECT_EQ(data.GetSignerCount(), 1u);
        const fs::path after = m_tmp.path() / "after.p7s";
        data.SaveToFile(W(after), 0, 0, false);
        EXPECT_TRUE(ReadFile(after) == ReadFile(reference));
    }
    s_pki->tsaFails = false;
}

TEST_F(SignedDataCades, CountersignatureIsPlacedByTheLibraryWithItsStamps)
{
    CSignedData data;
    data.LoadFromFile(W(OpensslMessage()));
    CSigner settings = Settings(false);
    data.CounterSign(0, first, settings, L"", kCadesType, true, &proxy, &service, nullptr);
    const fs::path signedFile = m_tmp.path() / "countersigned.p7s";
    data.SaveToFile(W(signedFile), 0, 0, false);
    ASSERT_EQ(OpensslVerify(signedFile), 0);
    Message message(ReadFile(signedFile));
    ASSERT_EQ(message.Signers(), 1);
    X509_ATTRIBUTE* counter = Message::Unsigned(message.Signer(0), "1.2.840.113549.1.9.6");
    ASSERT_NE(counter, nullptr);
    const Bytes value = Der(counter, true);
    const std::string text = velmora::test::HexText(CBlob(value.size(), value.data()));
    EXPECT_NE(text.find("060B2A864886F70D010910020E"), std::string::npos); // signature time stamp
    EXPECT_NE(text.find("060B2A864886F70D0109100219"), std::string::npos); // CAdES-C time stamp

    // Without the service parameters a CAdES type is refused before anything changes.
    EXPECT_EQ(ErrorChain([&] {
                  data.CounterSign(0, first, settings, L"", kCadesType, true, &proxy, nullptr, nullptr);
              }).front(),
              231);
}

TEST_F(SignedDataCades, RefusedOrCancelledSignatureLeavesTheObjectReadyForAnother)
{
    CSignedData data;
    data.LoadFromFile(W(content), false, L"", 1.0);
    CSigner settings = Settings(false);
    // Without the proxy or the service parameter objects a CAdES type is refused (444).
    EXPECT_EQ(ErrorChain([&] { data.Sign(settings, first, L"", kCadesType, true, nullptr, &service, nullptr); }),
              (std::vector<int>{526, 444}));
    EXPECT_EQ(ErrorChain([&] { data.Sign(settings, first, L"", kCadesType, true, &proxy, nullptr, nullptr); }),
              (std::vector<int>{526, 444}));
    // Cancelled while the content is fed: nothing is signed over part of the content.
    data.SetCancel(1);
    EXPECT_EQ(ErrorChain([&] { data.Sign(settings, first, L"", kCadesType, true, &proxy, &service, nullptr); }),
              (std::vector<int>{526, 1223}));
    data.SetCancel(0);
    // A time-stamp service that fails: the new signature is not left half made.
    s_pki->tsaFails = true;
    EXPECT_EQ(ErrorChain([&] { data.Sign(settings, first, L"", kCadesType, true, &proxy, &service, nullptr); })
                  .front(),
              526);
    s_pki->tsaFails = false;
    // Still a new signature, not a co-signature of something left behind.
    data.Sign(settings, first, L"", kCadesType, true, &proxy, &service, nullptr);
    EXPECT_EQ(data.GetSignerCount(), 1u);
    const fs::path signedFile = m_tmp.path() / "after-refusals.p7s";
    data.SaveToFile(W(signedFile), 0, 0, false);
    EXPECT_EQ(OpensslVerify(signedFile), 0);
}

} // namespace
