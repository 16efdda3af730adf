// Signing trust lists and reading them back: a list signed with an OpenSSL file key or a provider
// key (RSA and GOST R 34.10-2012) carries the given certificates and the signer's, its signature checks, and
// our reader gives back its entries, usage, fields, signer and signer attributes. A list without
// a signer carries the certificates only; missing signer parts are refused with 32000.
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_CTL.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_Oid.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/openssl/tavi_Pkcs7.h"
#include "core/store/tavi_CertificateStore.h"
#include "platform/capi/context_property.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/oids.h"
#include "platform/capi/algid.h"
#include "platform/win/filetime.h"

#include "support/blob_helpers.h"
#include "support/test_ctl.h"
#include "support/provider_signer.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/pkcs7.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::DerBytes;

constexpr std::int64_t kThisUpdate = 1700000000;
constexpr std::int64_t kNextUpdate = 1800000000;

CBlob BlobOf(const DerBytes& bytes)
{
    return CBlob(bytes.data(), bytes.size());
}

CCertificate NewCertificate(const std::string& cn)
{
    velmora::test::TestCertSpec spec;
    spec.subject = "CN=" + cn;
    const velmora::test::TestCert made = velmora::test::MakeTestCert(spec);
    CCertificate cert;
    cert.CreateCertificateContext(BlobOf(made.der));
    return cert;
}

DerBytes Sha1Of(const CCertificate& cert)
{
    const CBlob der = cert.GetEncoded();
    DerBytes hash(SHA_DIGEST_LENGTH);
    SHA1(der.GetData(), der.GetSize(), hash.data());
    return hash;
}

// The certificates a signed list carries, as hex DER, sorted (DER sorts a SET OF).
std::vector<std::string> CarriedCertificates(const CBlob& message)
{
    CPkcs7 p7;
    p7.decode(message.GetData(), static_cast<long>(message.GetSize()));
    std::vector<std::string> out;
    STACK_OF(X509)* certs = p7.Get()->d.sign->cert;
    for (int i = 0; certs != nullptr && i < sk_X509_num(certs); ++i) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(sk_X509_value(certs, i), &der);
        out.push_back(velmora::test::HexText(CBlob(der, static_cast<size_t>(length))));
        OPENSSL_free(der);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> Sorted(std::vector<CCertificate> certs)
{
    std::vector<std::string> out;
    for (const CCertificate& cert : certs)
        out.push_back(velmora::test::HexText(cert.GetEncoded()));
    std::sort(out.begin(), out.end());
    return out;
}

int VerifySignature(const CBlob& message)
{
    CPkcs7 p7;
    p7.decode(message.GetData(), static_cast<long>(message.GetSize()));
    return p7.verify(PKCS7_NOVERIFY);
}

velmora::test::TrustListSpec FullSpec(const std::vector<CCertificate>& listed)
{
    velmora::test::TrustListSpec spec;
    spec.version = 1;
    spec.usage = {"1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4"};
    spec.listId = "velmora roots";
    spec.sequenceNumber = 0x0102;
    spec.thisUpdate = kThisUpdate;
    spec.nextUpdate = kNextUpdate;
    for (const CCertificate& cert : listed)
        spec.subjects.push_back({Sha1Of(cert), {{"1.3.6.1.4.1.311.10.11.11", DerBytes{0x04, 0x02, 0x61, 0x00}}}});
    spec.extensions = {{"1.3.6.1.4.1.311.10.11.105", {0x05, 0x00}}};
    return spec;
}

// ---- arguments --------------------------------------------------------------------------------

TEST(CtlSign, MissingSignerPartsAreRefused)
{
    CProvInfo info;
    info.m_dwKind = PROVINFO_KIND_OPENSSL;
    RCIPtr<CEngine> engine = CEngine::CreateEngine(info, nullptr);
    CSigner signer;
    CCertificate cert = NewCertificate("Signer");
    CKeyContainer container(L"unused");
    const CBlob content = BlobOf(velmora::test::TrustListContent({}));
    struct Case {
        const char* name;
        bool withEngine;
        CSigner* signer;
        CCertificate* cert;
        CKeyContainer* container;
    } cases[] = {
        {"engine without signer", true, nullptr, &cert, &container},
        {"engine without certificate", true, &signer, nullptr, &container},
        {"engine without key container", true, &signer, &cert, nullptr},
        {"signer without certificate", false, &signer, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(32000, velmora::test::OriginalCode([&] {
                      CCtl::SignCTL(content, {}, c.withEngine ? engine : RCIPtr<CEngine>(), c.signer, c.cert,
                                    c.container);
                  }));
    }
}

TEST(CtlSign, CryptoApiSignerNeedsItsKeyProperty)
{
    CSigner signer;
    CCertificate cert = NewCertificate("Signer");
    const CBlob content = BlobOf(velmora::test::TrustListContent({}));
    EXPECT_EQ(static_cast<int>(CRYPT_E_NO_KEY_PROPERTY), velmora::test::OriginalCode([&] {
                  CCtl::SignCTL(content, {}, RCIPtr<CEngine>(), &signer, &cert, nullptr);
              }));
}

TEST(CtlSign, ContentThatIsNoListIsRefused)
{
    for (const char* hex : {"", "0400", "3000ff"}) {
        SCOPED_TRACE(hex);
        EXPECT_THROW(CCtl::SignCTL(velmora::test::Hex(hex), {}, RCIPtr<CEngine>(), nullptr, nullptr, nullptr),
                     CException);
    }
}

TEST(CtlSign, ListWithoutSignerCarriesTheCertificatesInOrder)
{
    const CCertificate first = NewCertificate("First");
    const CCertificate second = NewCertificate("Second");
    const CBlob content = BlobOf(velmora::test::TrustListContent(FullSpec({first, second})));
    const CBlob message = CCtl::SignCTL(content, {first, second}, RCIPtr<CEngine>(), nullptr, nullptr, nullptr);

    EXPECT_EQ(Sorted({first, second}), CarriedCertificates(message));
    CCtl ctl;
    ctl.CreateCTLContext(message);
    EXPECT_EQ(velmora::test::HexText(content),
              velmora::test::HexText(CBlob(ctl.GetCTLContext(true)->pbCtlContent, ctl.GetCTLContext(true)->cbCtlContent)));
    EXPECT_EQ(0u, ctl.GetSignerCount());
    CCertificate none = first;
    EXPECT_FALSE(ctl.GetSignerCertificate(none, 0));
    EXPECT_TRUE(none.IsEmpty());
    std::list<CCtlEntry> entries;
    ctl.GetEntries(entries);
    EXPECT_EQ(2u, entries.size());
}

TEST(CtlSign, EntriesBuiltFromCertificatesSurviveTheSignedList)
{
    std::vector<CCertificate> certs{NewCertificate("One"), NewCertificate("Two"), NewCertificate("Three")};
    const unsigned char name[] = {'x', 0, 0, 0};
    CRYPT_DATA_BLOB friendly{sizeof name, const_cast<BYTE*>(name)};
    ASSERT_TRUE(CertSetCertificateContextProperty(certs[1].GetCertContext(true), CERT_FRIENDLY_NAME_PROP_ID, 0, &friendly));
    std::list<CCtlEntry> built;
    CCtl::BuildCtlEntries(built, certs, 0);
    ASSERT_EQ(3u, built.size());

    velmora::test::TrustListSpec spec;
    for (CCtlEntry& entry : built) {
        velmora::test::TrustedSubject subject{{entry.GetSubjectIdentifier().begin(), entry.GetSubjectIdentifier().end()}, {}};
        for (const CCryptAttribute& attribute : entry.GetAttributes()) {
            const CBlob& value = attribute.front().GetBlob();
            subject.attributes.emplace_back(attribute.GetObjId(), DerBytes(value.begin(), value.end()));
        }
        spec.subjects.push_back(subject);
    }
    CCtl ctl;
    ctl.CreateCTLContext(CCtl::SignCTL(BlobOf(velmora::test::TrustListContent(spec)), {}, RCIPtr<CEngine>(), nullptr,
                                       nullptr, nullptr));
    std::list<CCtlEntry> read;
    ctl.GetEntries(read);
    ASSERT_EQ(built.size(), read.size());
    auto expected = built.begin();
    for (CCtlEntry& entry : read) {
        EXPECT_EQ(velmora::test::HexText(expected->GetSubjectIdentifier()), velmora::test::HexText(entry.GetSubjectIdentifier()));
        ASSERT_EQ(expected->GetAttributes().size(), entry.GetAttributes().size());
        if (!entry.GetAttributes().empty()) {
            EXPECT_EQ("1.3.6.1.4.1.311.10.11.11", entry.GetAttributes().front().GetObjId());
            EXPECT_EQ("040478000000", velmora::test::HexText(entry.GetAttributes().front().front().GetBlob()));
        }
        ++expected;
    }
    std::vector<CCertificate> found;
    std::vector<CCertificateStore> none;
    EXPECT_FALSE(CCtl::FindCertificatesForEntries(found, read, &none, true));
}

// ---- the fields of a list ---------------------------------------------------------------------

TEST(CtlFields, AccessorsGiveTheListsFields)
{
    const CCertificate listed = NewCertificate("Listed");
    const CBlob content = BlobOf(velmora::test::TrustListContent(FullSpec({listed})));
    CCtl ctl;
    ctl.CreateCTLContext(CCtl::SignCTL(content, {}, RCIPtr<CEngine>(), nullptr, nullptr, nullptr));

    EXPECT_EQ(1u, ctl.GetVersion());
    CBlob blob = velmora::test::Hex("ff");
    ctl.GetListIdentifier(blob);
    EXPECT_EQ("velmora roots", std::string(blob.begin(), blob.end()));
    ctl.GetSequenceNumber(blob);
    EXPECT_EQ("0201", velmora::test::HexText(blob)); // least significant byte first
    FILETIME stored{};
    const std::wstring thisUpdate = ctl.GetThisUpdate(0, L"yyyy-MM-dd HH:mm:ss", &stored);
    EXPECT_EQ(L"2023-11-14 22:13:20", thisUpdate);
    EXPECT_EQ(velmora::win::UnixToFileTime(kThisUpdate).dwLowDateTime, stored.dwLowDateTime);
    EXPECT_EQ(L"2027-01-15 08:00:00", ctl.GetNextUpdate(0, L"yyyy-MM-dd HH:mm:ss", nullptr));
    CAlgId algorithm("1.2.3");
    ctl.GetSubjectAlgorithm(algorithm);
    EXPECT_EQ("1.3.14.3.2.26", algorithm.GetObjId());
    CCertExtensions extensions;
    extensions.emplace_back("1.2.3", CBlob(), false);
    ctl.GetExtensions(extensions);
    ASSERT_EQ(1u, extensions.size());
    EXPECT_EQ("1.3.6.1.4.1.311.10.11.105", extensions.front().GetObjId());
    EXPECT_EQ("0500", velmora::test::HexText(extensions.front().GetValue()));

    CBlob hash;
    ctl.ComputeHash(hash, CALG_SHA1);
    unsigned char expected[SHA_DIGEST_LENGTH];
    PCCTL_CONTEXT context = ctl.GetCTLContext(true);
    SHA1(context->pbCtlEncoded, context->cbCtlEncoded, expected);
    EXPECT_EQ(velmora::test::HexText(CBlob(expected, sizeof expected)), velmora::test::HexText(hash));
}

TEST(CtlFields, OptionalFieldsLeftOutReadAsEmpty)
{
    CCtl ctl;
    ctl.CreateCTLContext(CCtl::SignCTL(BlobOf(velmora::test::TrustListContent({})), {}, RCIPtr<CEngine>(), nullptr,
                                       nullptr, nullptr));
    EXPECT_EQ(0u, ctl.GetVersion());
    CBlob blob = velmora::test::Hex("ff");
    ctl.GetListIdentifier(blob);
    EXPECT_TRUE(blob.empty());
    blob = velmora::test::Hex("ff");
    ctl.GetSequenceNumber(blob);
    EXPECT_TRUE(blob.empty());
    FILETIME stored{1, 1};
    ctl.GetNextUpdate(0, L"yyyy", &stored);
    EXPECT_EQ(0u, stored.dwLowDateTime | stored.dwHighDateTime);
    CCertExtensions extensions;
    extensions.emplace_back("1.2.3", CBlob(), false);
    ctl.GetExtensions(extensions);
    EXPECT_TRUE(extensions.empty());
}

TEST(CtlFields, EmptyListRefusesEveryReader)
{
    const CCtl empty;
    CBlob blob;
    CAlgId algorithm;
    CCertExtensions extensions;
    CSigner signer;
    const std::vector<std::pair<const char*, std::function<void()>>> readers = {
        {"GetVersion", [&] { empty.GetVersion(); }},
        {"GetListIdentifier", [&] { empty.GetListIdentifier(blob); }},
        {"GetSequenceNumber", [&] { empty.GetSequenceNumber(blob); }},
        {"GetThisUpdate", [&] { empty.GetThisUpdate(0, L"yyyy", nullptr); }},
        {"GetNextUpdate", [&] { empty.GetNextUpdate(0, L"yyyy", nullptr); }},
        {"GetSubjectAlgorithm", [&] { empty.GetSubjectAlgorithm(algorithm); }},
        {"ComputeHash", [&] { empty.ComputeHash(blob, CALG_SHA1); }},
        {"GetSigner", [&] { empty.GetSigner(signer, 0); }},
    };
    for (const auto& [name, read] : readers) {
        SCOPED_TRACE(name);
        EXPECT_EQ(599, velmora::test::OriginalCode(read));
    }
    EXPECT_EQ((std::vector<int>{598, 599}), velmora::test::ErrorChain([&] { empty.GetExtensions(extensions); }));
}

// ---- signing with OpenSSL file keys -----------------------------------------------------------

class CtlSignOpenSsl : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        velmora::test::FileKeySigner made =
            velmora::test::MakeFileKeySigner(gost() ? L"gost list signer" : L"rsa list signer", L"List Signer", gost());
        if (made.engine.IsNull())
            GTEST_SKIP() << "the gost engine is missing";
        engine = made.engine;
        container = made.container;
        signerCert = made.certificate;
        signer.SetHashAlgorithm(gost() ? "1.2.643.7.1.1.2.2" : "2.16.840.1.101.3.4.2.1");
        signer.SetIncludeSigningTime(true);
        signer.SetComment(L"Roots of the year");
    }
    bool gost() const { return GetParam(); }

    RCIPtr<CEngine> engine;
    CKeyContainer container;
    CCertificate signerCert;
    CSigner signer;
    CCertificate first = NewCertificate("First listed");
    CCertificate second = NewCertificate("Second listed");
};

TEST_P(CtlSignOpenSsl, SignedListReadsBackWithItsSignerAndCertificates)
{
    const CBlob content = BlobOf(velmora::test::TrustListContent(FullSpec({first, second})));
    const std::time_t before = std::time(nullptr);
    const CBlob message = CCtl::SignCTL(content, {first, second}, engine, &signer, &signerCert, &container);
    ASSERT_FALSE(message.empty());

    EXPECT_EQ(Sorted({first, second, signerCert}), CarriedCertificates(message));
    EXPECT_EQ(1, VerifySignature(message));

    CCtl ctl;
    ctl.CreateCTLContext(message);
    std::list<CCtlEntry> entries;
    ctl.GetEntries(entries);
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(velmora::test::HexText(BlobOf(Sha1Of(first))), velmora::test::HexText(entries.front().GetSubjectIdentifier()));
    ASSERT_EQ(1u, entries.front().GetAttributes().size());
    EXPECT_EQ("1.3.6.1.4.1.311.10.11.11", entries.front().GetAttributes().front().GetObjId());
    EXPECT_FALSE(ctl.FindSubjectInCTL(second.GetCertContext(true)).IsEmpty());
    COids usage;
    ctl.GetSubjectUsage(usage);
    EXPECT_EQ(2u, usage.size());
    CBlob id;
    ctl.GetListIdentifier(id);
    EXPECT_EQ("velmora roots", std::string(id.begin(), id.end()));

    ASSERT_EQ(1u, ctl.GetSignerCount());
    CCertificate found;
    ASSERT_TRUE(ctl.GetSignerCertificate(found, 0));
    EXPECT_EQ(velmora::test::HexText(signerCert.GetEncoded()), velmora::test::HexText(found.GetEncoded()));
    std::wstring name;
    ctl.GetSignerName(name);
    EXPECT_NE(std::wstring::npos, name.find(L"List Signer"));

    CSigner read;
    read.SetComment(L"stale");
    ctl.GetSigner(read, 0);
    EXPECT_NE(nullptr, read.GetMessage().GetHandle());
    EXPECT_EQ(signer.GetHashAlgorithm(), read.GetHashAlgorithm());
    EXPECT_FALSE(read.GetHashEncryptionAlgorithm().empty());
    EXPECT_EQ(1u, read.GetVersion());
    EXPECT_EQ(L"Roots of the year", read.GetComment());
    const std::int64_t signedAt = velmora::win::FileTimeToUnix(*read.GetSigningTime());
    EXPECT_GE(signedAt, before - 1);
    EXPECT_LE(signedAt, std::time(nullptr) + 1);
    CCertificate readCert;
    ASSERT_TRUE(read.GetCertificate(readCert));
    EXPECT_EQ(velmora::test::HexText(signerCert.GetEncoded()), velmora::test::HexText(readCert.GetEncoded()));
    EXPECT_EQ(87, velmora::test::OriginalCode([&] { ctl.GetSigner(read, 1); }));
}

TEST_P(CtlSignOpenSsl, ChangedContentNoLongerVerifies)
{
    const CBlob content = BlobOf(velmora::test::TrustListContent(FullSpec({first})));
    CBlob message = CCtl::SignCTL(content, {}, engine, &signer, &signerCert, &container);
    // The list identifier's text sits in the message once: change one of its letters.
    const std::string text(message.begin(), message.end());
    const size_t at = text.find("velmora roots");
    ASSERT_NE(std::string::npos, at);
    message.GetData()[at] = 'V';
    EXPECT_EQ(0, VerifySignature(message));
}

TEST_P(CtlSignOpenSsl, SignerWithoutHashAlgorithmUsesTheKeysDigest)
{
    signer.SetHashAlgorithm("");
    const CBlob message = CCtl::SignCTL(BlobOf(velmora::test::TrustListContent({})), {}, engine, &signer,
                                        &signerCert, &container);
    EXPECT_EQ(1, VerifySignature(message));
    CCtl ctl;
    ctl.CreateCTLContext(message);
    CSigner read;
    ctl.GetSigner(read, 0);
    EXPECT_EQ(gost() ? "1.2.643.7.1.1.2.2" : "2.16.840.1.101.3.4.2.1", read.GetHashAlgorithm());
}

// ---- signing with provider keys (the CryptoAPI route) ------------------------------------------

using velmora::test::ProviderKeyCase;

class CtlSignProvider : public ::testing::TestWithParam<ProviderKeyCase> {
protected:
    void SetUp() override
    {
        key = std::make_unique<velmora::test::ProviderSigner>(GetParam().type, GetParam().signatureOid,
                                                             L"ctl " + Tavi::ToWide(GetParam().name),
                                                             L"CN=Provider List Signer, O=Velmora");
        ASSERT_TRUE(key->Ok());
        signerCert = velmora::test::ProviderKeyCertificate(key->CertDer(), GetParam().type,
                                                          L"ctl " + Tavi::ToWide(GetParam().name));
        signer.SetHashAlgorithm(GetParam().hashOid);
        signer.SetIncludeSigningTime(true);
        signer.SetResource(L"file:roots.stl");
    }

    std::unique_ptr<velmora::test::ProviderSigner> key;
    CCertificate signerCert;
    CSigner signer;
    CCertificate listed = NewCertificate("Provider listed");
};

TEST_P(CtlSignProvider, ProviderKeySignsAListThatReadsBack)
{
    velmora::test::TrustListSpec spec = FullSpec({listed});
    const CBlob message = CCtl::SignCTL(BlobOf(velmora::test::TrustListContent(spec)), {listed}, RCIPtr<CEngine>(),
                                        &signer, &signerCert, nullptr);
    EXPECT_EQ(1, VerifySignature(message));
    EXPECT_EQ(Sorted({listed, signerCert}), CarriedCertificates(message));

    CCertificate readCert;
    const CSigner read = velmora::test::ReadOnlySigner(message, listed, readCert);
    EXPECT_EQ(GetParam().hashOid, read.GetHashAlgorithm());
    EXPECT_EQ(L"file:roots.stl", read.GetResource());
    EXPECT_EQ(velmora::test::HexText(signerCert.GetEncoded()), velmora::test::HexText(readCert.GetEncoded()));

    // A changed list no longer verifies.
    CBlob changed = message;
    const std::string text(changed.begin(), changed.end());
    changed.GetData()[text.find("velmora roots")] = 'V';
    EXPECT_EQ(0, VerifySignature(changed));
}

TEST_P(CtlSignProvider, CryptoApiEngineChoosesTheSameRoute)
{
    CProvInfo info;
    info.m_dwKind = PROVINFO_KIND_CAPI;
    const RCIPtr<CEngine> engine = CEngine::CreateEngine(info, nullptr);
    CKeyContainer unused(L"not used");
    const CBlob message = CCtl::SignCTL(BlobOf(velmora::test::TrustListContent({})), {}, engine, &signer,
                                        &signerCert, &unused);
    EXPECT_EQ(1, VerifySignature(message));
}

INSTANTIATE_TEST_SUITE_P(Keys, CtlSignProvider, ::testing::ValuesIn(velmora::test::ProviderKeyCases()),
                         [](const ::testing::TestParamInfo<ProviderKeyCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Keys, CtlSignOpenSsl, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gost" : "Rsa"; });

} // namespace
