// Reading trust lists through CCtl: entries in order, usage, the signer's certificate and name,
// and the lookup of a certificate among the entries by its SHA-1 hash.
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_CTL.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_Oid.h"
#include "platform/capi/store_api.h"
#include "platform/win/lasterror.h"

#include "support/blob_helpers.h"
#include "support/test_ctl.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/sha.h>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::DerBytes;

constexpr std::int64_t kThisUpdate = 1700000000;

struct Made {
    velmora::test::TestCert made;
    CCertificate cert;
};

Made NewCertificate(const std::string& cn)
{
    velmora::test::TestCertSpec spec;
    spec.subject = "CN=" + cn;
    Made m{velmora::test::MakeTestCert(spec), {}};
    m.cert.CreateCertificateContext(CBlob(m.made.der.data(), m.made.der.size()));
    return m;
}

DerBytes Sha1(const velmora::test::TestCert& cert)
{
    DerBytes hash(SHA_DIGEST_LENGTH);
    SHA1(cert.der.data(), cert.der.size(), hash.data());
    return hash;
}

class CtlRead : public ::testing::Test {
protected:
    Made signer = NewCertificate("List Signer");
    Made first = NewCertificate("Listed One");
    Made second = NewCertificate("Listed Two");
    Made other = NewCertificate("Not Listed");
    CCtl ctl = velmora::test::MakeTestCtl("two", kThisUpdate, &signer.made, {Sha1(first.made), Sha1(second.made)});
};

TEST_F(CtlRead, EntriesComeBackInOrderWithTheirSubjectIdentifiers)
{
    std::list<CCtlEntry> entries{CCtlEntry()};
    ctl.GetEntries(entries);
    ASSERT_EQ(2u, entries.size());
    const DerBytes expected[] = {Sha1(first.made), Sha1(second.made)};
    std::size_t i = 0;
    for (CCtlEntry& entry : entries) {
        EXPECT_FALSE(entry.IsEmpty());
        EXPECT_EQ(velmora::test::HexText(CBlob(expected[i].data(), expected[i].size())),
                  velmora::test::HexText(entry.GetSubjectIdentifier()));
        EXPECT_TRUE(entry.GetAttributes().empty());
        ++i;
    }

    COids usage;
    usage.Add(COid("1.2.3"), false);
    ctl.GetSubjectUsage(usage);
    ASSERT_EQ(1u, usage.size());
    EXPECT_EQ("1.3.6.1.5.5.7.3.2", usage.begin()->first);
}

TEST_F(CtlRead, TheSignerIsTheCertificateTheMessageCarries)
{
    ASSERT_EQ(1u, ctl.GetSignerCount());
    CCertificate found;
    ASSERT_TRUE(ctl.GetSignerCertificate(found, 0));
    EXPECT_EQ(velmora::test::HexText(signer.cert.GetEncoded()), velmora::test::HexText(found.GetEncoded()));
    std::wstring name = L"stale";
    ctl.GetSignerName(name);
    EXPECT_NE(std::wstring::npos, name.find(L"List Signer")) << std::string(name.begin(), name.end());

    // An index past the signers clears the output.
    EXPECT_FALSE(ctl.GetSignerCertificate(found, 1));
    EXPECT_TRUE(found.IsEmpty());
}

TEST_F(CtlRead, ASignerNamedByKeyIdIsFoundAndAnAbsentCertificateIsNot)
{
    velmora::test::TestCertSpec spec;
    spec.subject = "CN=Key Id Signer";
    spec.extensions = {{"subjectKeyIdentifier", "hash"}};
    const velmora::test::TestCert keyIdSigner = velmora::test::MakeTestCert(spec);
    CCtl byKeyId = velmora::test::MakeTestCtl("kid", kThisUpdate, &keyIdSigner, {Sha1(first.made)}, CMS_USE_KEYID);
    CCertificate found;
    ASSERT_TRUE(byKeyId.GetSignerCertificate(found, 0));
    EXPECT_EQ(velmora::test::HexText(CBlob(keyIdSigner.der.data(), keyIdSigner.der.size())),
              velmora::test::HexText(found.GetEncoded()));

    CCtl noCerts = velmora::test::MakeTestCtl("bare", kThisUpdate, &signer.made, {Sha1(first.made)}, CMS_NOCERTS);
    EXPECT_EQ(1u, noCerts.GetSignerCount());
    EXPECT_FALSE(noCerts.GetSignerCertificate(found, 0));
    EXPECT_TRUE(found.IsEmpty());
}

// GetSigner looks further than the message: a signer certificate the list leaves out is taken from
// the user's stores (by issuer and serial number, or by key id) when one holds it.
TEST_F(CtlRead, ASignerLeftOutOfTheMessageIsFoundInTheUsersStores)
{
    velmora::test::TestCertSpec spec;
    spec.subject = "CN=Stored Key Id Signer";
    spec.extensions = {{"subjectKeyIdentifier", "hash"}};
    const velmora::test::TestCert keyIdSigner = velmora::test::MakeTestCert(spec);
    CCertificate keyIdCert;
    keyIdCert.CreateCertificateContext(CBlob(keyIdSigner.der.data(), keyIdSigner.der.size()));
    struct Case {
        const char* name;
        CCtl ctl;
        const CCertificate* cert;
    } cases[] = {
        {"issuer and serial",
         velmora::test::MakeTestCtl("bare", kThisUpdate, &signer.made, {Sha1(first.made)}, CMS_NOCERTS), &signer.cert},
        {"key id",
         velmora::test::MakeTestCtl("bare kid", kThisUpdate, &keyIdSigner, {Sha1(first.made)}, CMS_NOCERTS | CMS_USE_KEYID),
         &keyIdCert},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSigner read;
        c.ctl.GetSigner(read, 0);
        CCertificate found;
        EXPECT_FALSE(read.GetCertificate(found));

        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                         CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
        ASSERT_NE(nullptr, store);
        ASSERT_TRUE(CertAddCertificateContextToStore(store, c.cert->GetCertContext(true), CERT_STORE_ADD_REPLACE_EXISTING,
                                                     nullptr));
        CertCloseStore(store, 0);
        c.ctl.GetSigner(read, 0);
        ASSERT_TRUE(read.GetCertificate(found));
        EXPECT_EQ(velmora::test::HexText(c.cert->GetEncoded()), velmora::test::HexText(found.GetEncoded()));
        // GetSignerCertificate keeps to the message.
        EXPECT_FALSE(c.ctl.GetSignerCertificate(found, 0));
    }
}

TEST_F(CtlRead, AnUnsignedListHasNoSigner)
{
    CCtl unsigned_ = velmora::test::MakeTestCtl("none", kThisUpdate, nullptr);
    EXPECT_EQ(0u, unsigned_.GetSignerCount());
    CCertificate found = signer.cert;
    EXPECT_FALSE(unsigned_.GetSignerCertificate(found, 0));
    EXPECT_TRUE(found.IsEmpty());
    std::wstring name = L"stale";
    unsigned_.GetSignerName(name);
    EXPECT_TRUE(name.empty());
}

TEST_F(CtlRead, FindSubjectInCtlFindsListedCertificatesOnly)
{
    CCtlEntry entry = ctl.FindSubjectInCTL(second.cert.GetCertContext(true));
    ASSERT_FALSE(entry.IsEmpty());
    const DerBytes hash = Sha1(second.made);
    EXPECT_EQ(velmora::test::HexText(CBlob(hash.data(), hash.size())),
              velmora::test::HexText(entry.GetSubjectIdentifier()));
    EXPECT_TRUE(ctl.FindSubjectInCTL(other.cert.GetCertContext(true)).IsEmpty());
    EXPECT_TRUE(ctl.FindSubjectInCTL(signer.cert.GetCertContext(true)).IsEmpty());
}

TEST_F(CtlRead, AnySubjectMatchesTheIdentifierAndTheListsAlgorithm)
{
    PCCTL_CONTEXT context = ctl.GetCTLContext(true);
    DerBytes hash = Sha1(first.made);
    CTL_ANY_SUBJECT_INFO subject{};
    subject.SubjectIdentifier = {static_cast<DWORD>(hash.size()), hash.data()};
    PCTL_ENTRY found = CertFindSubjectInCTL(X509_ASN_ENCODING, CTL_ANY_SUBJECT_TYPE, &subject, context, 0);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(&context->pCtlInfo->rgCTLEntry[0], found);

    char sha1[] = "1.3.14.3.2.26";
    subject.SubjectAlgorithm.pszObjId = sha1;
    EXPECT_EQ(found, CertFindSubjectInCTL(X509_ASN_ENCODING, CTL_ANY_SUBJECT_TYPE, &subject, context, 0));
    char md5[] = "1.2.840.113549.2.5";
    subject.SubjectAlgorithm.pszObjId = md5;
    EXPECT_EQ(nullptr, CertFindSubjectInCTL(X509_ASN_ENCODING, CTL_ANY_SUBJECT_TYPE, &subject, context, 0));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_NOT_FOUND), GetLastError());

    subject.SubjectAlgorithm.pszObjId = nullptr;
    hash.back() ^= 1;
    EXPECT_EQ(nullptr, CertFindSubjectInCTL(X509_ASN_ENCODING, CTL_ANY_SUBJECT_TYPE, &subject, context, 0));
    EXPECT_EQ(nullptr, CertFindSubjectInCTL(X509_ASN_ENCODING, 7, &subject, context, 0));
    EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), GetLastError());
    EXPECT_EQ(nullptr, CertFindSubjectInCTL(X509_ASN_ENCODING, CTL_CERT_SUBJECT_TYPE, nullptr, context, 0));
}

TEST(CtlReadEmpty, ReadersOfAnEmptyListRaise)
{
    CCtl empty;
    std::list<CCtlEntry> entries;
    EXPECT_EQ((std::vector<int>{598, 599}), velmora::test::ErrorChain([&] { empty.GetEntries(entries); }));
    EXPECT_EQ(599, velmora::test::OuterCode([&] { empty.GetSignerCount(); }));
    CCertificate cert;
    EXPECT_EQ(599, velmora::test::OuterCode([&] { empty.GetSignerCertificate(cert, 0); }));
}

} // namespace
