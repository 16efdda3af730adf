// Trust-list entries and the lookup of their certificates in the user's ROOT, CA and MY stores:
// a certificate held only by CA or MY is found, one held by none fails unless missing ones are
// tolerated.
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CtlEntry.h"
#include "core/store/tavi_CertificateStore.h"
#include "platform/capi/context_property.h"
#include "platform/capi/store_api.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"

#include "support/blob_helpers.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <functional>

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

// ---- entries made from certificate properties ---------------------------------------------------

namespace entries {

using namespace Tavi;
using namespace Tavi::Crypto;

CBlob PropertyBytes(const CCertificate& cert, DWORD id)
{
    DWORD size = 0;
    EXPECT_TRUE(CertGetCertificateContextProperty(cert.GetCertContext(true), id, nullptr, &size));
    CBlob value;
    EXPECT_TRUE(CertGetCertificateContextProperty(cert.GetCertContext(true), id, value.GetBuffer(size), &size));
    value.Resize(size);
    return value;
}

// The attributes of an entry as "oid=hex of the one value".
std::vector<std::string> AttributeTexts(CCtlEntry& entry)
{
    std::vector<std::string> out;
    for (const CCryptAttribute& attribute : entry.GetAttributes()) {
        EXPECT_EQ(1u, attribute.size());
        out.push_back(attribute.GetObjId() + "=" + velmora::test::HexText(attribute.front().GetBlob()));
    }
    return out;
}

std::string OctetString(const CBlob& value)
{
    char length[3];
    std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(value.GetSize()));
    return std::string("04") + length + velmora::test::HexText(value);
}

CCertificate WithProperties()
{
    CCertificate cert = NewCertificate("With properties");
    PCCERT_CONTEXT context = cert.GetCertContext(true);
    const wchar_t friendly[] = L"Root";
    // UTF-16LE with its terminator, as the property keeps it.
    const unsigned char name[] = {'R', 0, 'o', 0, 'o', 0, 't', 0, 0, 0};
    CRYPT_DATA_BLOB blob{sizeof name, const_cast<BYTE*>(name)};
    EXPECT_TRUE(CertSetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    const unsigned char usage[] = {0x30, 0x0A, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
    CRYPT_DATA_BLOB usageBlob{sizeof usage, const_cast<BYTE*>(usage)};
    EXPECT_TRUE(CertSetCertificateContextProperty(context, CERT_ENHKEY_USAGE_PROP_ID, 0, &usageBlob));
    CRYPT_KEY_PROV_INFO provider{};
    provider.pwszContainerName = const_cast<wchar_t*>(friendly);
    provider.pwszProvName = const_cast<wchar_t*>(L"Local provider");
    EXPECT_TRUE(CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &provider));
    return cert;
}

TEST(CtlEntryProperties, PropertiesBecomeAttributesAndLocalOnesStayOut)
{
    const CCertificate cert = WithProperties();
    struct Case {
        DWORD flags;
        std::vector<DWORD> ids;
    } cases[] = {
        {0, {CERT_ENHKEY_USAGE_PROP_ID, CERT_FRIENDLY_NAME_PROP_ID}},
        {CTL_ENTRY_FROM_PROP_CHAIN_FLAG,
         {CERT_ENHKEY_USAGE_PROP_ID, CERT_FRIENDLY_NAME_PROP_ID, CERT_KEY_IDENTIFIER_PROP_ID,
          CERT_SUBJECT_PUBLIC_KEY_MD5_HASH_PROP_ID, CERT_SUBJECT_NAME_MD5_HASH_PROP_ID}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        CCtlEntry entry;
        entry.CreateFromCertificate(cert, c.flags);
        std::vector<std::string> expected;
        for (DWORD id : c.ids)
            expected.push_back("1.3.6.1.4.1.311.10.11." + std::to_string(id) + "=" + OctetString(PropertyBytes(cert, id)));
        EXPECT_EQ(expected, AttributeTexts(entry));
        EXPECT_EQ(velmora::test::HexText(PropertyBytes(cert, CERT_SHA1_HASH_PROP_ID)),
                  velmora::test::HexText(entry.GetSubjectIdentifier()));
    }
}

TEST(CtlEntryProperties, ShortBufferAsksForTheSize)
{
    const CCertificate cert = WithProperties();
    DWORD size = 0;
    ASSERT_TRUE(CertCreateCTLEntryFromCertificateContextProperties(cert.GetCertContext(true), 0, nullptr, 0, nullptr,
                                                                   nullptr, &size));
    std::vector<CTL_ENTRY> buffer(size / sizeof(CTL_ENTRY) + 1);
    DWORD shorter = size - 1;
    EXPECT_FALSE(CertCreateCTLEntryFromCertificateContextProperties(cert.GetCertContext(true), 0, nullptr, 0, nullptr,
                                                                    buffer.data(), &shorter));
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    EXPECT_EQ(size, shorter);
    EXPECT_FALSE(CertCreateCTLEntryFromCertificateContextProperties(nullptr, 0, nullptr, 0, nullptr, nullptr, &size));
    EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), GetLastError());
}

TEST(CtlEntryProperties, FlatBlobsWhosePointersLeaveThemAreRefused)
{
    CCtlEntry entry;
    entry.CreateFromCertificate(WithProperties(), 0);
    CCtlEntry good = entry;

    // A flat entry of our own: the identifier pointing into the blob, or past it.
    CBlob flat;
    unsigned char* base = flat.GetBuffer(sizeof(CTL_ENTRY) + 4);
    auto* raw = reinterpret_cast<CTL_ENTRY*>(base);
    *raw = CTL_ENTRY{};
    raw->SubjectIdentifier.cbData = 4;
    raw->SubjectIdentifier.pbData = base + sizeof(CTL_ENTRY);
    std::memcpy(base + sizeof(CTL_ENTRY), "\x01\x02\x03\x04", 4);
    entry.SetFromBlob(flat);
    EXPECT_EQ("01020304", velmora::test::HexText(entry.GetSubjectIdentifier()));
    EXPECT_TRUE(entry.GetAttributes().empty());

    static unsigned char outside[4];
    const std::vector<std::pair<const char*, std::function<void(CTL_ENTRY&)>>> bad = {
        {"identifier outside", [](CTL_ENTRY& e) { e.SubjectIdentifier.pbData = outside; }},
        {"identifier too long", [](CTL_ENTRY& e) { e.SubjectIdentifier.cbData = 5; }},
        {"attributes outside", [](CTL_ENTRY& e) {
             e.cAttribute = 1;
             e.rgAttribute = reinterpret_cast<CRYPT_ATTRIBUTE*>(outside);
         }},
        {"attribute count beyond the blob", [&](CTL_ENTRY& e) {
             e.cAttribute = 0x10000000;
             e.rgAttribute = reinterpret_cast<CRYPT_ATTRIBUTE*>(base);
         }},
    };
    for (const auto& [name, damage] : bad) {
        SCOPED_TRACE(name);
        CTL_ENTRY saved = *raw;
        damage(*raw);
        entry = good;
        EXPECT_EQ(87, velmora::test::OriginalCode([&] { entry.SetFromBlob(flat); }));
        EXPECT_EQ(velmora::test::HexText(good.GetSubjectIdentifier()), velmora::test::HexText(entry.GetSubjectIdentifier()));
        *raw = saved;
    }
    EXPECT_EQ(87, velmora::test::OriginalCode([&] { entry.SetFromBlob(velmora::test::Hex("0102")); }));
    entry.SetFromBlob(CBlob());
    EXPECT_TRUE(entry.IsEmpty());
}

} // namespace entries
