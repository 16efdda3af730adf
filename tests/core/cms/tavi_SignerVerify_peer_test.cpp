// ctest-labels: peer
// Signers of messages the openssl program made: read back and verified against the content digest
// the signed data computes while the content passes; countersignatures made by the CMS extension
// calls (also several values in one attribute) are numbered by value and verified.
#include "core/cms/tavi_SignedData.h"
#include "core/cms/tavi_Signer.h"

#include "core/base/tavi_exception.h"
#include "platform/cmsext/cmsext.h"
#include "platform/openssl/ossl_ptr.h"
#include "support/blob_helpers.h"
#include "support/log_capture.h"
#include "support/openssl_pki.h"
#include "support/run_command.h"
#include "support/test_root.h"
#include "support/user_store_helpers.h"
#include "core/xml/tavi_XMLNode.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/pem.h>

#include <filesystem>

using Tavi::CSignedData;
using Tavi::Crypto::CSigner;
using velmora::test::ErrorChain;
using velmora::test::OpensslPki;
using velmora::test::ReadFile;
using velmora::test::RunCommand;
using velmora::test::WriteFile;
namespace fs = std::filesystem;
namespace ossl = velmora::ossl;

namespace {

std::wstring W(const fs::path& p) { return Tavi::ToWide(p.string()); }

const std::string kContent = "The content that every signer of these tests signs, with a marker: @@MARK@@.";

struct Case {
    const char* algorithm;
    bool attached;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.algorithm) + (info.param.attached ? "_attached" : "_detached");
}

class SignerVerifyPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { velmora::test::UseTempFolderInTestRoot(); }
    void SetUp() override
    {
        if (!OpensslPki::Available())
            GTEST_SKIP() << "openssl is missing";
        m_pki = std::make_unique<OpensslPki>();
        WriteFile(Path("content.bin"), kContent);
    }

    fs::path Path(const std::string& name) const { return m_pki->Dir() / name; }

    void MakeSigner(const std::string& name, const std::string& algorithm)
    {
        m_pki->MakeSelfSigned(name, "/CN=" + name, {"keyUsage = digitalSignature"}, algorithm);
    }

    // openssl cms -sign with every named signer (DER); extra options appended.
    fs::path Sign(const std::vector<std::string>& signers, const std::string& algorithm, bool attached,
                  const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"cms", "-sign", "-binary", "-in", "content.bin", "-outform", "DER",
                                      "-out", "message.p7s", "-md", OpensslPki::DigestOption(algorithm).substr(1)};
        if (algorithm.starts_with("gost"))
            args.insert(args.end(), {"-engine", "gost"});
        for (const auto& s : signers)
            args.insert(args.end(), {"-signer", s + ".pem", "-inkey", s + ".key"});
        if (attached)
            args.push_back("-nodetach");
        args.insert(args.end(), extra.begin(), extra.end());
        m_pki->Run(args);
        return Path("message.p7s");
    }

    // Loads and decodes the message; the content file for a detached one.
    std::unique_ptr<CSignedData> Load(const fs::path& message, const fs::path& content = {})
    {
        auto data = std::make_unique<CSignedData>();
        data->LoadFromFile(W(message), content.empty() ? L"" : W(content));
        data->DecodeMessage();
        return data;
    }

    std::vector<CSigner> Signers(const CSignedData& data)
    {
        std::vector<CSigner> signers;
        data.GetSigners(signers);
        return signers;
    }

    std::unique_ptr<OpensslPki> m_pki;
};

// The message with one byte of its content flipped (the content stands in it as it is).
void TamperAttached(const fs::path& message)
{
    std::string bytes = ReadFile(message);
    const auto at = bytes.find("@@MARK@@");
    ASSERT_NE(at, std::string::npos);
    bytes[at] ^= 1;
    WriteFile(message, bytes);
}

// Counter-signs signer 0 of the DER message with each named signer through the CMS extension
// call; with oneAttribute every value goes into a single countersignature attribute. The value
// numbered tamper (-1: none) gets one byte of its signature flipped.
std::string CounterSigned(const fs::path& dir, const std::string& der, const std::vector<std::string>& names,
                          bool oneAttribute, int tamper)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    EXPECT_TRUE(cms);
    for (const auto& name : names) {
        ossl::BioPtr certIn(BIO_new_file((dir / (name + ".pem")).c_str(), "r"));
        ossl::BioPtr keyIn(BIO_new_file((dir / (name + ".key")).c_str(), "r"));
        ossl::X509Ptr cert(PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr));
        ossl::PkeyPtr key(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
        EXPECT_EQ(CMS_add1_signerEx(cms.get(), "0", cert.get(), key.get(), nullptr, 0, nullptr, nullptr), 1) << name;
    }
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    std::vector<std::string> values;
    for (int pos; (pos = CMS_unsigned_get_attr_by_NID(si, NID_pkcs9_countersignature, -1)) >= 0;) {
        X509_ATTRIBUTE* attr = CMS_unsigned_delete_attr(si, pos);
        for (int v = 0; v < X509_ATTRIBUTE_count(attr); ++v) {
            const ASN1_STRING* seq = X509_ATTRIBUTE_get0_type(attr, v)->value.sequence;
            values.emplace_back(reinterpret_cast<const char*>(seq->data), static_cast<size_t>(seq->length));
        }
        X509_ATTRIBUTE_free(attr);
    }
    if (tamper >= 0)
        values[static_cast<size_t>(tamper)].back() ^= 1; // the signature value ends the SignerInfo
    X509_ATTRIBUTE* merged = nullptr;
    for (const auto& value : values) {
        if (!oneAttribute || merged == nullptr) {
            if (merged != nullptr) {
                CMS_unsigned_add1_attr(si, merged);
                X509_ATTRIBUTE_free(merged);
            }
            merged = X509_ATTRIBUTE_create_by_NID(nullptr, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, value.data(),
                                                  static_cast<int>(value.size()));
        } else {
            X509_ATTRIBUTE_set1_data(merged, V_ASN1_SEQUENCE, value.data(), static_cast<int>(value.size()));
        }
    }
    CMS_unsigned_add1_attr(si, merged);
    X509_ATTRIBUTE_free(merged);
    unsigned char* out = nullptr;
    const int n = i2d_CMS_ContentInfo(cms.get(), &out);
    std::string result(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return result;
}

class SignerVerifyCases : public SignerVerifyPeer, public ::testing::WithParamInterface<Case> {};

TEST_P(SignerVerifyCases, SignersOfOpensslMessagesVerifyAndATamperedContentFails)
{
    const Case c = GetParam();
    if (std::string(c.algorithm).starts_with("gost") && !OpensslPki::GostAvailable())
        GTEST_SKIP() << "the gost engine is missing";
    MakeSigner("alice", c.algorithm);
    MakeSigner("bob", c.algorithm);
    const fs::path message = Sign({"alice", "bob"}, c.algorithm, c.attached);
    {
        auto data = Load(message, c.attached ? fs::path() : Path("content.bin"));
        const auto signers = Signers(*data);
        ASSERT_EQ(signers.size(), 2u);
        for (CSigner signer : signers) {
            EXPECT_EQ(signer.GetVersion(), 1u);
            EXPECT_EQ(signer.GetSignatureType(), 1);
            EXPECT_EQ(signer.GetContentType(), "1.2.840.113549.1.7.1");
            EXPECT_EQ(signer.GetCounterSignatureIndex(), -1);
            EXPECT_FALSE(signer.GetHashAlgorithm().empty());
            EXPECT_FALSE(signer.GetHashEncryptionAlgorithm().empty());
            EXPECT_FALSE(signer.GetEncryptedHash().empty());
            EXPECT_FALSE(signer.GetIssuer().empty());
            EXPECT_FALSE(signer.GetSerialNumber().empty());
            Tavi::Crypto::CCertificate cert;
            EXPECT_TRUE(signer.GetCertificate(cert));
            // openssl adds contentType, signingTime, messageDigest and the capabilities.
            EXPECT_GE(signer.GetSignedAttributes().size(), 3u);
            EXPECT_EQ(signer.Verify(), CSigner::kStatusCorrect);
        }
        EXPECT_NE(signers[0].GetSerialNumber().size() + signers[0].GetIssuer().size(), 0u);
    }
    // One byte of the content changed.
    fs::path content;
    if (c.attached) {
        TamperAttached(message);
    } else {
        std::string bytes = kContent;
        bytes[3] ^= 1;
        WriteFile(Path("tampered.bin"), bytes);
        content = Path("tampered.bin");
    }
    auto data = Load(message, content);
    velmora::test::LogCapture log;
    for (CSigner signer : Signers(*data))
        EXPECT_EQ(signer.Verify(), CSigner::kStatusIncorrect);
    EXPECT_TRUE(log.Contains("Attr's hash mismatches self calculated"));
}

INSTANTIATE_TEST_SUITE_P(Algorithms, SignerVerifyCases,
                         ::testing::Values(Case{"rsa", true}, Case{"rsa", false}, Case{"ec", true}, Case{"ec", false},
                                           Case{"gost2012_256", true}, Case{"gost2012_256", false}),
                         CaseName);

TEST_F(SignerVerifyPeer, SignatureWithoutSignedAttributesIsCheckedOverTheContentDigest)
{
    MakeSigner("alice", "rsa");
    const fs::path message = Sign({"alice"}, "rsa", true, {"-noattr"});
    {
        auto data = Load(message);
        auto signers = Signers(*data);
        ASSERT_EQ(signers.size(), 1u);
        EXPECT_TRUE(signers[0].GetSignedAttributes().empty());
        EXPECT_EQ(signers[0].Verify(), CSigner::kStatusCorrect);
    }
    TamperAttached(message);
    auto data = Load(message);
    EXPECT_EQ(Signers(*data)[0].Verify(), CSigner::kStatusIncorrect);
}

TEST_F(SignerVerifyPeer, StatusesWithoutCertificateContentOrWithAnUnknownType)
{
    MakeSigner("alice", "rsa");
    // Neither the message nor the user's stores hold the certificate.
    auto data = Load(Sign({"alice"}, "rsa", true, {"-nocerts"}));
    CSigner signer = Signers(*data)[0];
    Tavi::Crypto::CCertificate none;
    EXPECT_FALSE(signer.GetCertificate(none));
    EXPECT_EQ(signer.Verify(), CSigner::kStatusInvalidCertificate);

    // A detached signature without its content has no digest to check against.
    data = Load(Sign({"alice"}, "rsa", false));
    signer = Signers(*data)[0];
    EXPECT_EQ(signer.Verify(), CSigner::kStatusIncorrect);

    // CAdES-X Long Type 1 without the CAdES library: checked as a basic signature, status 17.
    data = Load(Sign({"alice"}, "rsa", true));
    signer = Signers(*data)[0];
    signer.SetSignatureType(CSigner::kSignatureTypeXLongType1);
    EXPECT_EQ(signer.Verify(), CSigner::kStatusCadesNotVerified);

    // The container signature type and unknown types are refused; so is a missing data file.
    struct Refusal {
        int type;
        std::wstring dataFile;
        int inner;
    } refusals[] = {{4096, L"", 444}, {0, L"", 444}, {1, W(Path("missing.bin")), 2}};
    for (const auto& r : refusals) {
        signer.SetSignatureType(r.type);
        signer.SetDataFileName(r.dataFile);
        EXPECT_EQ(ErrorChain([&] { signer.Verify(); }), (std::vector<int>{232, r.inner})) << r.type;
    }
}

TEST_F(SignerVerifyPeer, CertificatesComeFromTheMessageOrTheStoresAndTheirStatusFromTheChain)
{
    m_pki->MakeCa("ca", "/CN=Test CA");
    m_pki->Issue("ca", "carol", "/CN=carol", {"keyUsage = digitalSignature"});
    const auto caDer = m_pki->ReadDer("ca.pem");
    const auto carolDer = m_pki->ReadDer("carol.pem");
    {
        auto data = Load(Sign({"carol"}, "rsa", true, {"-certfile", "ca.pem"}));
        CSigner signer = Signers(*data)[0];
        EXPECT_EQ(signer.Verify(), CSigner::kStatusCorrect);
        // The message carries the CA as an intermediate only: no trusted root.
        DWORD trust = 0;
        EXPECT_EQ(signer.VerifyCertificate(nullptr, nullptr, 0, false, &trust), CSigner::kStatusIncorrect);
        EXPECT_NE(trust, 0u);
        velmora::test::SetCertificateInUserStore(L"Root", caDer, true);
        EXPECT_EQ(signer.VerifyCertificate(nullptr, nullptr, 0, false, &trust), CSigner::kStatusCorrect);
        EXPECT_EQ(trust, 0u);
        velmora::test::SetCertificateInUserStore(L"Root", caDer, false);
    }
    // Without certificates in the message the user's AddressBook store gives the signer's.
    const fs::path bare = Sign({"carol"}, "rsa", true, {"-nocerts"});
    EXPECT_EQ(Signers(*Load(bare))[0].VerifyCertificate(nullptr, nullptr, 0, false), CSigner::kStatusInvalidCertificate);
    velmora::test::SetCertificateInUserStore(L"AddressBook", carolDer, true);
    auto data = Load(bare);
    CSigner signer = Signers(*data)[0];
    Tavi::Crypto::CCertificate found;
    EXPECT_TRUE(signer.GetCertificate(found));
    EXPECT_EQ(signer.Verify(), CSigner::kStatusCorrect);
    velmora::test::SetCertificateInUserStore(L"AddressBook", carolDer, false);
}

TEST_F(SignerVerifyPeer, GetSignerRefusesAnIndexPastTheSigners)
{
    MakeSigner("alice", "rsa");
    auto data = Load(Sign({"alice"}, "rsa", true));
    CSigner signer;
    data->ConstructSigner(signer);
    EXPECT_EQ(ErrorChain([&] { data->GetSigner(1, signer); }), (std::vector<int>{220, 221}));
    data->GetSigner(0, signer);
    EXPECT_EQ(signer.GetDataFileName(), data->GetContentFileName());
}

} // namespace

namespace {

// Countersignatures numbered by value: two values in one attribute, or two attributes, give the
// same countersigners 0 and 1, and verification and the report take the same one for each number.
class CounterSignatureLayouts : public SignerVerifyPeer, public ::testing::WithParamInterface<bool> {};

TEST_P(CounterSignatureLayouts, CountersignersAreNumberedByValueInLoadingVerificationAndReport)
{
    const bool oneAttribute = GetParam();
    MakeSigner("alice", "rsa");
    MakeSigner("bob", "ec");
    MakeSigner("carol", "rsa");
    const fs::path message = Sign({"alice"}, "rsa", true);
    // Carol's countersignature (number 1) is damaged.
    WriteFile(message, CounterSigned(m_pki->Dir(), ReadFile(message), {"bob", "carol"}, oneAttribute, 1));

    const std::string printed = m_pki->Run({"cms", "-cmsout", "-print", "-inform", "DER", "-in", "message.p7s"});
    EXPECT_NE(printed.find("countersignature"), std::string::npos);
    // The base signature is whole.
    auto r = RunCommand({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", message.string(), "-CAfile",
                         Path("alice.pem").string(), "-purpose", "any", "-out", Path("out.bin").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    auto data = Load(message);
    CSigner signer = Signers(*data)[0];
    EXPECT_EQ(signer.GetUnsignedAttributes().size(), oneAttribute ? 1u : 2u);
    ASSERT_EQ(signer.GetCounterSignerCount(), 2u);
    EXPECT_EQ(signer.Verify(), CSigner::kStatusCorrect);
    const char* names[] = {"CN=bob", "CN=carol"};
    const int statuses[] = {CSigner::kStatusCorrect, CSigner::kStatusIncorrect};
    for (unsigned i = 0; i < 2; ++i) {
        CSigner& counter = signer.GetCounterSigner(i);
        EXPECT_EQ(counter.GetCounterSignatureIndex(), static_cast<int>(i));
        EXPECT_EQ(counter.GetCounterSignaturePath(), std::vector<int>{static_cast<int>(i)});
        EXPECT_EQ(counter.GetSignerIndex(), 0u);
        Tavi::Crypto::CCertificate cert;
        ASSERT_TRUE(counter.GetCertificate(cert));
        EXPECT_EQ(Tavi::ToAnsi(cert.getSubjectName(false)), names[i]);
        EXPECT_EQ(counter.Verify(), statuses[i]) << i;
        Tavi::CBlob signed_;
        counter.GetCounterSignedHash(signed_);
        EXPECT_EQ(signed_, signer.GetEncryptedHash());
        EXPECT_TRUE(counter.GetUnsignedAttributes().empty());
    }
    EXPECT_EQ(ErrorChain([&] { Tavi::CBlob out; signer.GetCounterSignedHash(out); }), std::vector<int>{444});

    // The report nests the countersigners in the same order, with the statuses verification gives.
    signer.SetStatusProvider([](CSigner& s, const std::wstring&, int flag, int& status) {
        if (flag == 1)
            status = s.Verify();
    });
    Tavi::CXMLNode root("Signatures", L"");
    signer.WriteToXML(root, L"file:message.p7s");
    EXPECT_EQ(Tavi::ToAnsi(root.FindByPath("Signature/Issuer")->GetValue()), "CN=alice");
    EXPECT_EQ(Tavi::ToAnsi(root.FindByPath("Signature/SerialNumber")->GetValue()), "0100AB");
    EXPECT_NE(root.FindByPath("Signature/SignerCertificate"), nullptr);
    EXPECT_EQ(Tavi::ToAnsi(root.FindByPath("Signature/Status/SignStatus")->GetValue()), "1");
    const Tavi::CXMLNode* counters = root.FindByPath("Signature/CounterSignatures");
    ASSERT_NE(counters, nullptr);
    ASSERT_EQ(counters->GetChildCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const Tavi::CXMLNode* issuer = counters->GetChild(i)->FindByPath("Issuer");
        ASSERT_NE(issuer, nullptr);
        EXPECT_EQ(Tavi::ToAnsi(issuer->GetValue()), names[i]);
        const Tavi::CXMLNode* status = counters->GetChild(i)->FindByPath("Status/SignStatus");
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(Tavi::ToAnsi(status->GetValue()), std::to_string(statuses[i]));
    }
    // Every countersignature value is in the attribute's Value.
    int derValues = 0;
    const Tavi::CXMLNode* attributes = root.FindByPath("Signature/Attributes");
    for (int i = 0; i < attributes->GetChildCount(); ++i) {
        const Tavi::CXMLNode* attribute = attributes->GetChild(i);
        if (attribute->FindByPath("OID")->GetValue() == L"1.2.840.113549.1.9.6")
            derValues += attribute->FindByPath("Value")->GetChildCount();
    }
    EXPECT_EQ(derValues, 2);

    // Removing the first unsigned attribute changes the message, not the signer in hand.
    signer.DeleteSignature(0);
    EXPECT_EQ(signer.GetCounterSignerCount(), 2u);
    CSigner reread;
    data->ConstructSigner(reread);
    data->GetSigner(0, reread);
    ASSERT_EQ(reread.GetCounterSignerCount(), oneAttribute ? 0u : 1u);
    if (!oneAttribute) {
        EXPECT_EQ(reread.GetCounterSigner(0).Verify(), CSigner::kStatusIncorrect); // carol's is now number 0
    }
    EXPECT_EQ(ErrorChain([&] { signer.DeleteSignature(5); }),
              (std::vector<int>{233, static_cast<int>(0x80091008)}));
}

// DER of a TLV.
std::string Wrap(unsigned char tag, const std::string& content)
{
    std::string out(1, static_cast<char>(tag));
    const size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string length;
        for (size_t l = n; l; l >>= 8)
            length.insert(length.begin(), static_cast<char>(l & 0xff));
        out += static_cast<char>(0x80 | length.size());
        out += length;
    }
    return out + content;
}

// The SignerInfo (DER) counter-signed by the named signer: lent to a SignedData of its own, which
// the CMS extension call counter-signs.
std::string CounterSignSignerInfo(const fs::path& dir, const std::string& signerInfo, const std::string& name)
{
    const std::string signedDataOid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 11);
    const std::string head("\x02\x01\x01\x31\x00\x30\x0b\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01", 18);
    const std::string der = Wrap(0x30, signedDataOid + Wrap(0xa0, Wrap(0x30, head + Wrap(0x31, signerInfo))));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    ossl::CmsPtr holder(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    EXPECT_TRUE(holder);
    ossl::BioPtr certIn(BIO_new_file((dir / (name + ".pem")).c_str(), "r"));
    ossl::BioPtr keyIn(BIO_new_file((dir / (name + ".key")).c_str(), "r"));
    ossl::X509Ptr cert(PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr));
    ossl::PkeyPtr key(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
    EXPECT_EQ(CMS_add1_signerEx(holder.get(), "0", cert.get(), key.get(), nullptr, CMS_NOCERTS, nullptr, nullptr), 1);
    unsigned char* out = nullptr;
    const int n = i2d_CMS_SignerInfoEx(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(holder.get()), 0), &out);
    std::string result(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return result;
}

TEST_F(SignerVerifyPeer, NestedCountersignersAreFoundAgainAlongTheirNumbers)
{
    MakeSigner("alice", "rsa");
    MakeSigner("bob", "rsa");
    MakeSigner("carol", "ec");
    const fs::path message = Sign({"alice"}, "rsa", true, {"-certfile", "carol.pem"});
    const std::string countersigned = CounterSigned(m_pki->Dir(), ReadFile(message), {"bob"}, true, -1);
    // Carol counter-signs bob's countersignature.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(countersigned.data());
    ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(countersigned.size())));
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    const int pos = CMS_unsigned_get_attr_by_NID(si, NID_pkcs9_countersignature, -1);
    X509_ATTRIBUTE* attr = CMS_unsigned_delete_attr(si, pos);
    const ASN1_STRING* bob = X509_ATTRIBUTE_get0_type(attr, 0)->value.sequence;
    const std::string nested = CounterSignSignerInfo(
        m_pki->Dir(), std::string(reinterpret_cast<const char*>(bob->data), static_cast<size_t>(bob->length)), "carol");
    X509_ATTRIBUTE_free(attr);
    CMS_unsigned_add1_attr_by_NID(si, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, nested.data(),
                                  static_cast<int>(nested.size()));
    unsigned char* out = nullptr;
    const int n = i2d_CMS_ContentInfo(cms.get(), &out);
    WriteFile(message, std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)));
    OPENSSL_free(out);

    auto data = Load(message);
    CSigner signer = Signers(*data)[0];
    ASSERT_EQ(signer.GetCounterSignerCount(), 1u);
    CSigner& first = signer.GetCounterSigner(0);
    ASSERT_EQ(first.GetCounterSignerCount(), 1u);
    CSigner& second = first.GetCounterSigner(0);
    EXPECT_EQ(second.GetCounterSignaturePath(), (std::vector<int>{0, 0}));
    EXPECT_EQ(second.GetSignerIndex(), 0u);
    Tavi::CBlob countersigned_;
    second.GetCounterSignedHash(countersigned_);
    EXPECT_EQ(countersigned_, first.GetEncryptedHash());
    EXPECT_EQ(signer.Verify(), CSigner::kStatusCorrect);
    EXPECT_EQ(first.Verify(), CSigner::kStatusCorrect);
    EXPECT_EQ(second.Verify(), CSigner::kStatusCorrect);
    Tavi::CXMLNode root("Signatures", L"");
    signer.WriteToXML(root, L"");
    const Tavi::CXMLNode* deepest = root.FindByPath("Signature/CounterSignatures/Signature/CounterSignatures/Signature");
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(Tavi::ToAnsi(deepest->FindByPath("Issuer")->GetValue()), "CN=carol");
}

INSTANTIATE_TEST_SUITE_P(Layouts, CounterSignatureLayouts, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("OneAttribute") : std::string("TwoAttributes");
                         });

} // namespace
