// Trust-list entries and the lookup of their certificates in the user's ROOT, CA and MY stores:
// a certificate held only by CA or MY is found, one held by none fails unless missing ones are
// tolerated.
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CtlEntry.h"
#include "core/store/tavi_CertificateStore.h"
#include "platform/capi/store_api.h"

#include "support/blob_helpers.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;

CCertificate NewCertificate(const std::string& cn)
{
    velmora::test::TestCertSpec spec;
    spec.subject = "CN=" + cn;
    velmora::test::TestCert made = velmora::test::MakeTestCert(spec);
    CCertificate cert;
    cert.CreateCertificateContext(CBlob(made.der.data(), made.der.size()));
    return cert;
}

void AddToUserStore(const wchar_t* name, const CCertificate& cert)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER, name);
    ASSERT_NE(nullptr, store);
    ASSERT_TRUE(CertAddCertificateContextToStore(store, cert.GetCertContext(true), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(store, 0);
}

TEST(CtlEntry, EntriesNameCertificatesByTheirHash)
{
    CCertificate cert = NewCertificate("Entry");
    CCtlEntry entry;
    EXPECT_TRUE(entry.IsEmpty());
    entry.CreateFromCertificate(cert, 0);
    EXPECT_FALSE(entry.IsEmpty());
    unsigned char hash[20];
    SHA1(cert.GetEncoded().GetData(), cert.GetEncoded().GetSize(), hash);
    EXPECT_EQ(velmora::test::HexText(CBlob(hash, 20)), velmora::test::HexText(entry.GetSubjectIdentifier()));
    CCtlEntry copy(entry);
    entry.Clear();
    EXPECT_TRUE(entry.IsEmpty());
    EXPECT_FALSE(copy.IsEmpty());
}

TEST(CtlEntry, CertificatesInCaOrMyAreFoundNotOnlyThoseInRoot)
{
    CCertificate inRoot = NewCertificate("In root");
    CCertificate inCa = NewCertificate("In CA");
    CCertificate inMy = NewCertificate("In MY");
    CCertificate nowhere = NewCertificate("Nowhere");
    AddToUserStore(L"ROOT", inRoot);
    AddToUserStore(L"CA", inCa);
    AddToUserStore(L"MY", inMy);

    std::list<CCtlEntry> entries;
    CCtlEntry::BuildCtlEntries(entries, {inCa, inRoot, inMy}, 0);
    std::vector<CCertificate> found;
    EXPECT_TRUE(CCtlEntry::FindCertificatesForEntries(found, entries, nullptr, false));
    ASSERT_EQ(3u, found.size());
    EXPECT_EQ(velmora::test::HexText(inCa.GetEncoded()), velmora::test::HexText(found[0].GetEncoded()));
    EXPECT_EQ(velmora::test::HexText(inMy.GetEncoded()), velmora::test::HexText(found[2].GetEncoded()));

    std::list<CCtlEntry> withMissing;
    CCtlEntry::BuildCtlEntries(withMissing, {nowhere, inMy}, 0);
    EXPECT_EQ(1168, velmora::test::OriginalCode([&] { CCtlEntry::FindCertificatesForEntries(found, withMissing, nullptr, false); }));
    EXPECT_TRUE(CCtlEntry::FindCertificatesForEntries(found, withMissing, nullptr, true));
    EXPECT_EQ(1u, found.size());

    CCertificate single;
    EXPECT_TRUE(withMissing.back().FindCertificate(single, nullptr, false));
    EXPECT_FALSE(withMissing.front().FindCertificate(single, nullptr, true));
    EXPECT_TRUE(single.IsEmpty());
}

} // namespace
