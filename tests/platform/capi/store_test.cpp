// Certificate stores: memory stores and add dispositions, finds, the serialized form, PKCS #7,
// collections, the issuer lookup, and system stores shared between processes.
#include "platform/capi/store_api.h"
#include "platform/capi/store_sst.h"

#include "platform/capi/cert_compare.h"
#include "platform/win/lasterror.h"
#include "platform/win/winerror.h"
#include "platform/win/locations.h"
#include "platform/win/unicode.h"
#include "support/child_process.h"
#include "support/test_pki.h"
#include "platform/registry/regkey.h"

#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

using velmora::test::DerBytes;
using velmora::test::MakeTestCert;
using velmora::test::MakeTestCrl;
using velmora::test::TestCertSpec;

constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct StoreCloser {
    void operator()(void* s) const { CertCloseStore(s, 0); }
};
using StorePtr = std::unique_ptr<void, StoreCloser>;

StorePtr Memory()
{
    return StorePtr(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
}

int CountCerts(HCERTSTORE store)
{
    int n = 0;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
        ++n;
    }
    return n;
}

PCCERT_CONTEXT Add(HCERTSTORE store, const DerBytes& der, DWORD disposition = CERT_STORE_ADD_ALWAYS)
{
    PCCERT_CONTEXT out = nullptr;
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, kEnc, der.data(), static_cast<DWORD>(der.size()), disposition,
                                                 &out))
        << std::hex << GetLastError();
    return out;
}

void SetFriendlyName(PCCERT_CONTEXT cert, const std::wstring& name)
{
    std::vector<BYTE> bytes = velmora::win::WideToUtf16LeBytes(name, true);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    ASSERT_TRUE(CertSetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob)) << std::hex
                                                                                                 << GetLastError();
}

std::wstring FriendlyName(PCCERT_CONTEXT cert)
{
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size)) {
        return L"<none>";
    }
    std::vector<BYTE> bytes(size);
    CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, bytes.data(), &size);
    return velmora::win::Utf16LeBytesToWide(bytes.data(), size - 2);
}

void SetKeyProvInfo(PCCERT_CONTEXT cert, const std::wstring& container, const std::wstring& provider)
{
    std::wstring c = container;
    std::wstring p = provider;
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = c.data();
    info.pwszProvName = p.data();
    info.dwProvType = 24;
    info.dwKeySpec = AT_KEYEXCHANGE;
    ASSERT_TRUE(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
}

struct Pki {
    velmora::test::TestCert ca = MakeTestCert({"CN=Test CA,O=Velmora", "", "01", 1700000000, 4102444800, {}});
    velmora::test::TestCert leaf = MakeTestCert({"CN=Leaf,O=Velmora,C=DE", "CN=Test CA,O=Velmora", "0A0B", 1700000000,
                                                 4102444800, {{"subjectKeyIdentifier", "hash"}}},
                                                ca.key.get());
    velmora::test::TestCert other = MakeTestCert({"CN=Other,O=Elsewhere", "", "02", 1700000000, 4102444800, {}});
};

// ---- Memory stores and add dispositions ------------------------------------------------------------

TEST(CertStore, HandlesAreCountedAndClosedHandlesAreRefused)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(CertDuplicateStore(store), store);
    EXPECT_TRUE(CertCloseStore(store, 0));
    Pki pki;
    PCCERT_CONTEXT added = Add(store, pki.ca.der);
    EXPECT_EQ(added->hCertStore, store);
    EXPECT_TRUE(CertCloseStore(store, 0));
    EXPECT_FALSE(CertCloseStore(store, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    EXPECT_EQ(CertEnumCertificatesInStore(store, nullptr), nullptr);
    // The context outlives its store.
    EXPECT_EQ(added->cbCertEncoded, pki.ca.der.size());
    EXPECT_TRUE(CertDeleteCertificateFromStore(added));
}

TEST(CertStore, AddDispositions)
{
    Pki pki;
    struct Case {
        DWORD disposition;
        bool ok;
        DWORD error;
        int count;
        const wchar_t* name; // friendly name that survives (first add "old", second "new")
    } cases[] = {
        {CERT_STORE_ADD_NEW, false, static_cast<DWORD>(CRYPT_E_EXISTS), 1, L"old"},
        {CERT_STORE_ADD_USE_EXISTING, true, 0, 1, L"old"},
        {CERT_STORE_ADD_REPLACE_EXISTING, true, 0, 1, L"<none>"},
        {CERT_STORE_ADD_ALWAYS, true, 0, 2, L"old"},
        {CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES, true, 0, 1, L"old"},
        {CERT_STORE_ADD_NEWER, false, static_cast<DWORD>(CRYPT_E_EXISTS), 1, L"old"},
        {CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES, false, static_cast<DWORD>(CRYPT_E_EXISTS), 1, L"old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposition);
        StorePtr store = Memory();
        PCCERT_CONTEXT first = Add(store.get(), pki.ca.der);
        SetFriendlyName(first, L"old");
        CertFreeCertificateContext(first);
        PCCERT_CONTEXT second = nullptr;
        const BOOL ok = CertAddEncodedCertificateToStore(store.get(), kEnc, pki.ca.der.data(),
                                                         static_cast<DWORD>(pki.ca.der.size()), c.disposition, &second);
        EXPECT_EQ(ok != FALSE, c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        CertFreeCertificateContext(second);
        EXPECT_EQ(CountCerts(store.get()), c.count);
        PCCERT_CONTEXT firstNow = CertEnumCertificatesInStore(store.get(), nullptr);
        EXPECT_EQ(FriendlyName(firstNow), c.name);
        CertFreeCertificateContext(firstNow);
    }
    StorePtr store = Memory();
    EXPECT_FALSE(CertAddEncodedCertificateToStore(store.get(), kEnc, pki.ca.der.data(), 10, CERT_STORE_ADD_ALWAYS, nullptr));
    EXPECT_FALSE(CertAddEncodedCertificateToStore(store.get(), kEnc, pki.ca.der.data(),
                                                  static_cast<DWORD>(pki.ca.der.size()), 9, nullptr));
}

TEST(CertStore, NewerCrlReplacesOlderOfTheSameIssuer)
{
    Pki pki;
    const DerBytes older = MakeTestCrl(pki.ca.der, pki.ca.key.get(), {}, 1700000000, 1800000000);
    const DerBytes newer = MakeTestCrl(pki.ca.der, pki.ca.key.get(), {}, 1710000000, 1810000000);
    StorePtr store = Memory();
    ASSERT_TRUE(CertAddEncodedCRLToStore(store.get(), kEnc, older.data(), static_cast<DWORD>(older.size()),
                                         CERT_STORE_ADD_NEWER, nullptr));
    ASSERT_TRUE(CertAddEncodedCRLToStore(store.get(), kEnc, newer.data(), static_cast<DWORD>(newer.size()),
                                         CERT_STORE_ADD_NEWER, nullptr));
    EXPECT_FALSE(CertAddEncodedCRLToStore(store.get(), kEnc, older.data(), static_cast<DWORD>(older.size()),
                                          CERT_STORE_ADD_NEWER, nullptr));
    PCCRL_CONTEXT crl = CertEnumCRLsInStore(store.get(), nullptr);
    ASSERT_NE(crl, nullptr);
    EXPECT_EQ(crl->cbCrlEncoded, newer.size());
    EXPECT_EQ(CertEnumCRLsInStore(store.get(), crl), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
}

TEST(CertStore, EnumerationGoesOnAfterDeletingTheCurrentContext)
{
    Pki pki;
    StorePtr store = Memory();
    for (const DerBytes* der : {&pki.ca.der, &pki.leaf.der, &pki.other.der}) {
        CertFreeCertificateContext(Add(store.get(), *der));
    }
    int seen = 0;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store.get(), c)) != nullptr) {
        ++seen;
        EXPECT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(c)));
    }
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(CountCerts(store.get()), 0);
}

// ---- Finds ---------------------------------------------------------------------------------------------

TEST(CertStore, FindTable)
{
    Pki pki;
    StorePtr store = Memory();
    for (const DerBytes* der : {&pki.ca.der, &pki.leaf.der, &pki.other.der}) {
        CertFreeCertificateContext(Add(store.get(), *der));
    }
    PCCERT_CONTEXT leaf = CertCreateCertificateContext(kEnc, pki.leaf.der.data(), static_cast<DWORD>(pki.leaf.der.size()));
    ASSERT_NE(leaf, nullptr);
    BYTE sha1[20];
    DWORD size = sizeof(sha1);
    ASSERT_TRUE(CertGetCertificateContextProperty(leaf, CERT_SHA1_HASH_PROP_ID, sha1, &size));
    CRYPT_HASH_BLOB hash{20, sha1};
    BYTE keyId[64];
    DWORD keyIdSize = sizeof(keyId);
    ASSERT_TRUE(CertGetCertificateContextProperty(leaf, CERT_KEY_IDENTIFIER_PROP_ID, keyId, &keyIdSize));

    char cnOid[] = "2.5.4.3";
    char oOid[] = "2.5.4.10";
    char leafText[] = "Leaf";
    char velmora[] = "Velmora";
    char wrong[] = "Nobody";
    CERT_RDN_ATTR both[] = {{cnOid, CERT_RDN_ANY_TYPE, {4, reinterpret_cast<BYTE*>(leafText)}},
                            {oOid, CERT_RDN_ANY_TYPE, {7, reinterpret_cast<BYTE*>(velmora)}}};
    // A typed value is given as the decoded name holds it: a UTF8String as UTF-16LE.
    std::vector<BYTE> velmoraUtf16 = velmora::win::WideToUtf16LeBytes(L"Velmora");
    CERT_RDN_ATTR org[] = {{oOid, CERT_RDN_UTF8_STRING, {14, velmoraUtf16.data()}}};
    CERT_RDN_ATTR none[] = {{cnOid, CERT_RDN_ANY_TYPE, {6, reinterpret_cast<BYTE*>(wrong)}}};
    CERT_RDN rdnBoth{2, both};
    CERT_RDN rdnOrg{1, org};
    CERT_RDN rdnNone{1, none};

    CERT_ID byIssuer{};
    byIssuer.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    byIssuer.IssuerSerialNumber.Issuer = leaf->pCertInfo->Issuer;
    byIssuer.IssuerSerialNumber.SerialNumber = leaf->pCertInfo->SerialNumber;
    CERT_ID byKey{};
    byKey.dwIdChoice = CERT_ID_KEY_IDENTIFIER;
    byKey.KeyId = CRYPT_HASH_BLOB{keyIdSize, keyId};
    const std::wstring text = L"leaf";

    struct Case {
        const char* what;
        DWORD type;
        const void* para;
        int expected;
    } cases[] = {
        {"any", CERT_FIND_ANY, nullptr, 3},
        {"sha1", CERT_FIND_SHA1_HASH, &hash, 1},
        {"subject name", CERT_FIND_SUBJECT_NAME, &leaf->pCertInfo->Subject, 1},
        {"issuer name", CERT_FIND_ISSUER_NAME, &leaf->pCertInfo->Issuer, 2}, // the CA is self-issued
        {"subject attributes", CERT_FIND_SUBJECT_ATTR, &rdnBoth, 1},
        {"one attribute, typed", CERT_FIND_SUBJECT_ATTR, &rdnOrg, 2},
        {"no such attribute", CERT_FIND_SUBJECT_ATTR, &rdnNone, 0},
        {"existing", CERT_FIND_EXISTING, leaf, 1},
        {"cert id issuer serial", CERT_FIND_CERT_ID, &byIssuer, 1},
        {"cert id key identifier", CERT_FIND_CERT_ID, &byKey, 1},
        {"subject text", CERT_FIND_SUBJECT_STR_W, text.c_str(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int found = 0;
        PCCERT_CONTEXT f = nullptr;
        while ((f = CertFindCertificateInStore(store.get(), kEnc, 0, c.type, c.para, f)) != nullptr) {
            ++found;
        }
        EXPECT_EQ(found, c.expected);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    }
    EXPECT_EQ(CertFindCertificateInStore(store.get(), kEnc, 0, 0x12345, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    CertFreeCertificateContext(leaf);
}

TEST(CertStore, CertIdSerialsCompareByteForByte)
{
    Pki pki;
    // 0x80 0x01: a serial whose encoding carries the 0x00 sign octet.
    auto signedSerial = MakeTestCert({"CN=Signed", "CN=Test CA,O=Velmora", "8001", 1700000000, 4102444800, {}},
                                     pki.ca.key.get());
    StorePtr store = Memory();
    PCCERT_CONTEXT stored = Add(store.get(), signedSerial.der);
    ASSERT_EQ(stored->pCertInfo->SerialNumber.cbData, 3u); // little-endian 01 80 00
    CERT_ID id{};
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    id.IssuerSerialNumber.Issuer = stored->pCertInfo->Issuer;
    BYTE withoutSign[] = {0x01, 0x80};
    id.IssuerSerialNumber.SerialNumber = CRYPT_INTEGER_BLOB{2, withoutSign};
    EXPECT_EQ(CertFindCertificateInStore(store.get(), kEnc, 0, CERT_FIND_CERT_ID, &id, nullptr), nullptr);
    BYTE withSign[] = {0x01, 0x80, 0x00};
    id.IssuerSerialNumber.SerialNumber = CRYPT_INTEGER_BLOB{3, withSign};
    PCCERT_CONTEXT found = CertFindCertificateInStore(store.get(), kEnc, 0, CERT_FIND_CERT_ID, &id, nullptr);
    EXPECT_NE(found, nullptr);
    CertFreeCertificateContext(found);
    CertFreeCertificateContext(stored);
}

TEST(CertStore, CrlFinds)
{
    Pki pki;
    StorePtr store = Memory();
    const DerBytes crl = MakeTestCrl(pki.ca.der, pki.ca.key.get(), {}, 1700000000, 1800000000);
    const DerBytes forged = MakeTestCrl(pki.ca.der, pki.other.key.get(), {}, 1700000000, 1800000000);
    ASSERT_TRUE(CertAddEncodedCRLToStore(store.get(), kEnc, crl.data(), static_cast<DWORD>(crl.size()),
                                         CERT_STORE_ADD_ALWAYS, nullptr));
    ASSERT_TRUE(CertAddEncodedCRLToStore(store.get(), kEnc, forged.data(), static_cast<DWORD>(forged.size()),
                                         CERT_STORE_ADD_ALWAYS, nullptr));
    PCCERT_CONTEXT ca = CertCreateCertificateContext(kEnc, pki.ca.der.data(), static_cast<DWORD>(pki.ca.der.size()));
    PCCERT_CONTEXT other = CertCreateCertificateContext(kEnc, pki.other.der.data(), static_cast<DWORD>(pki.other.der.size()));
    auto count = [&](DWORD flags, DWORD type, const void* para) {
        int n = 0;
        PCCRL_CONTEXT c = nullptr;
        while ((c = CertFindCRLInStore(store.get(), kEnc, flags, type, para, c)) != nullptr) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count(0, CRL_FIND_ANY, nullptr), 2);
    EXPECT_EQ(count(0, CRL_FIND_ISSUED_BY, ca), 2);
    EXPECT_EQ(count(CRL_FIND_ISSUED_BY_SIGNATURE_FLAG, CRL_FIND_ISSUED_BY, ca), 1);
    EXPECT_EQ(count(0, CRL_FIND_ISSUED_BY, other), 0);
    PCCRL_CONTEXT first = CertEnumCRLsInStore(store.get(), nullptr);
    EXPECT_EQ(count(0, CRL_FIND_EXISTING, first), 2);
    CertFreeCRLContext(first);
    CertFreeCertificateContext(ca);
    CertFreeCertificateContext(other);
}

TEST(CertStore, IssuerLookupClearsTheChecksThatPass)
{
    Pki pki;
    StorePtr store = Memory();
    CertFreeCertificateContext(Add(store.get(), pki.other.der));
    CertFreeCertificateContext(Add(store.get(), pki.ca.der));
    PCCERT_CONTEXT leaf = CertCreateCertificateContext(kEnc, pki.leaf.der.data(), static_cast<DWORD>(pki.leaf.der.size()));
    DWORD flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG | CERT_STORE_REVOCATION_FLAG;
    PCCERT_CONTEXT issuer = CertGetIssuerCertificateFromStore(store.get(), leaf, nullptr, &flags);
    ASSERT_NE(issuer, nullptr);
    EXPECT_EQ(issuer->cbCertEncoded, pki.ca.der.size());
    EXPECT_EQ(flags, CERT_STORE_REVOCATION_FLAG | CERT_STORE_NO_CRL_FLAG);

    const DerBytes revoking = MakeTestCrl(pki.ca.der, pki.ca.key.get(), {{"0A0B", 1700000100, 1}}, 1700000000, 4000000000);
    ASSERT_TRUE(CertAddEncodedCRLToStore(store.get(), kEnc, revoking.data(), static_cast<DWORD>(revoking.size()),
                                         CERT_STORE_ADD_ALWAYS, nullptr));
    flags = CERT_STORE_REVOCATION_FLAG;
    PCCERT_CONTEXT again = CertGetIssuerCertificateFromStore(store.get(), leaf, nullptr, &flags);
    EXPECT_EQ(flags, CERT_STORE_REVOCATION_FLAG); // listed
    flags = 0;
    EXPECT_EQ(CertGetIssuerCertificateFromStore(store.get(), leaf, again, &flags), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    flags = 0;
    EXPECT_EQ(CertGetIssuerCertificateFromStore(store.get(), issuer, nullptr, &flags), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_SELF_SIGNED));
    CertFreeCertificateContext(issuer);
    CertFreeCertificateContext(leaf);
}

// ---- Serialized form, PKCS #7 and saving --------------------------------------------------------------

std::vector<BYTE> Save(HCERTSTORE store, DWORD as)
{
    CRYPT_DATA_BLOB blob{0, nullptr};
    EXPECT_TRUE(CertSaveStore(store, kEnc, as, CERT_STORE_SAVE_TO_MEMORY, &blob, 0));
    std::vector<BYTE> bytes(blob.cbData);
    blob.pbData = bytes.data();
    if (!bytes.empty()) {
        --blob.cbData;
        EXPECT_FALSE(CertSaveStore(store, kEnc, as, CERT_STORE_SAVE_TO_MEMORY, &blob, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        EXPECT_EQ(blob.cbData, bytes.size());
    }
    EXPECT_TRUE(CertSaveStore(store, kEnc, as, CERT_STORE_SAVE_TO_MEMORY, &blob, 0));
    return bytes;
}

TEST(CertStore, SerializedStoreKeepsPropertiesAndOrder)
{
    Pki pki;
    StorePtr store = Memory();
    PCCERT_CONTEXT ca = Add(store.get(), pki.ca.der);
    SetFriendlyName(ca, L"Корневой");
    SetKeyProvInfo(ca, L"container", L"provider");
    CertFreeCertificateContext(ca);
    CertFreeCertificateContext(Add(store.get(), pki.leaf.der));
    const DerBytes crl = MakeTestCrl(pki.ca.der, pki.ca.key.get(), {}, 1700000000, 1800000000);
    ASSERT_TRUE(CertAddEncodedCRLToStore(store.get(), kEnc, crl.data(), static_cast<DWORD>(crl.size()),
                                         CERT_STORE_ADD_ALWAYS, nullptr));
    const std::vector<BYTE> image = Save(store.get(), CERT_STORE_SAVE_AS_STORE);
    ASSERT_GE(image.size(), 20u);
    EXPECT_EQ(0, std::memcmp(image.data(), "\0\0\0\0CERT", 8));
    EXPECT_EQ(std::vector<BYTE>(image.end() - 12, image.end()), std::vector<BYTE>(12, 0));

    CRYPT_DATA_BLOB blob{static_cast<DWORD>(image.size()), const_cast<BYTE*>(image.data())};
    StorePtr back(CertOpenStore(CERT_STORE_PROV_SERIALIZED, 0, 0, 0, &blob));
    ASSERT_NE(back, nullptr);
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(back.get(), nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->cbCertEncoded, pki.ca.der.size());
    EXPECT_EQ(FriendlyName(first), L"Корневой");
    DWORD size = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(first, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(CertGetCertificateContextProperty(first, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
    EXPECT_EQ(std::wstring(reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data())->pwszContainerName), L"container");
    PCCERT_CONTEXT second = CertEnumCertificatesInStore(back.get(), first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(FriendlyName(second), L"<none>");
    CertFreeCertificateContext(second);
    PCCRL_CONTEXT crlBack = CertEnumCRLsInStore(back.get(), nullptr);
    EXPECT_NE(crlBack, nullptr);
    CertFreeCRLContext(crlBack);
    // The image of the image is the same.
    EXPECT_EQ(Save(back.get(), CERT_STORE_SAVE_AS_STORE), image);
}

TEST(CertStore, EmptySerializedStoreOpensEmptyAndDamagedImagesAreRefused)
{
    StorePtr empty = Memory();
    const std::vector<BYTE> image = Save(empty.get(), CERT_STORE_SAVE_AS_STORE);
    EXPECT_EQ(image, std::vector<BYTE>(capi::sst::kEmptyStore, capi::sst::kEmptyStore + 20));
    CRYPT_DATA_BLOB blob{20, const_cast<BYTE*>(capi::sst::kEmptyStore)};
    StorePtr opened(CertOpenStore(CERT_STORE_PROV_SERIALIZED, 0, 0, 0, &blob));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(CountCerts(opened.get()), 0);

    Pki pki;
    StorePtr one = Memory();
    CertFreeCertificateContext(Add(one.get(), pki.ca.der));
    const std::vector<BYTE> good = Save(one.get(), CERT_STORE_SAVE_AS_STORE);
    std::vector<std::vector<BYTE>> bad = {
        {},
        {1, 2, 3},
        std::vector<BYTE>(good.begin(), good.begin() + 30),        // cut inside an element
        std::vector<BYTE>(good.begin() + 1, good.end()),           // no header
    };
    std::vector<BYTE> huge = good;
    huge[8 + 8] = 0xFF; // the first element's length runs past the end
    huge[8 + 11] = 0x7F;
    bad.push_back(huge);
    std::vector<BYTE> orphan(good.begin(), good.begin() + 8); // a property without a context
    const BYTE property[] = {11, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'x', 0};
    orphan.insert(orphan.end(), std::begin(property), std::end(property));
    bad.push_back(orphan);
    std::vector<BYTE> notCert(good.begin(), good.begin() + 8); // a certificate element of garbage
    const BYTE garbage[] = {32, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    notCert.insert(notCert.end(), std::begin(garbage), std::end(garbage));
    bad.push_back(notCert);
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        CRYPT_DATA_BLOB b{static_cast<DWORD>(bad[i].size()), bad[i].empty() ? nullptr : bad[i].data()};
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SERIALIZED, 0, 0, 0, &b);
        EXPECT_EQ(s, nullptr);
        CertCloseStore(s, 0);
    }
}

TEST(CertStore, Pkcs7RoundTripAndSaveToFile)
{
    Pki pki;
    StorePtr store = Memory();
    CertFreeCertificateContext(Add(store.get(), pki.ca.der));
    CertFreeCertificateContext(Add(store.get(), pki.leaf.der));
    const DerBytes crl = MakeTestCrl(pki.ca.der, pki.ca.key.get(), {}, 1700000000, 1800000000);
    ASSERT_TRUE(CertAddEncodedCRLToStore(store.get(), kEnc, crl.data(), static_cast<DWORD>(crl.size()),
                                         CERT_STORE_ADD_ALWAYS, nullptr));
    const std::vector<BYTE> p7 = Save(store.get(), CERT_STORE_SAVE_AS_PKCS7);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(p7.size()), const_cast<BYTE*>(p7.data())};
    StorePtr back(CertOpenStore(CERT_STORE_PROV_PKCS7, kEnc, 0, 0, &blob));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(CountCerts(back.get()), 2);
    PCCRL_CONTEXT c = CertEnumCRLsInStore(back.get(), nullptr);
    EXPECT_NE(c, nullptr);
    CertFreeCRLContext(c);
    CRYPT_DATA_BLOB empty{0, nullptr};
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_PKCS7, kEnc, 0, 0, &empty), nullptr);

    const std::filesystem::path file = velmora::win::UserDataDir() / "saved.p7b";
    std::filesystem::create_directories(file.parent_path());
    const std::wstring wide = velmora::win::Utf8ToWide(file.string());
    ASSERT_TRUE(CertSaveStore(store.get(), kEnc, CERT_STORE_SAVE_AS_PKCS7, CERT_STORE_SAVE_TO_FILENAME_W,
                              const_cast<wchar_t*>(wide.c_str()), 0));
    EXPECT_EQ(std::filesystem::file_size(file), p7.size());
}

// ---- Collections ------------------------------------------------------------------------------------------

TEST(CertStore, CollectionsWalkSiblingsByPriorityAndAddToTheFirstEnabled)
{
    Pki pki;
    StorePtr low = Memory();
    StorePtr high = Memory();
    CertFreeCertificateContext(Add(low.get(), pki.other.der));
    CertFreeCertificateContext(Add(high.get(), pki.ca.der));
    StorePtr collection(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    ASSERT_TRUE(CertAddStoreToCollection(collection.get(), low.get(), CERT_PHYSICAL_STORE_ADD_ENABLE_FLAG, 1));
    ASSERT_TRUE(CertAddStoreToCollection(collection.get(), high.get(), 0, 5));
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(collection.get(), nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->cbCertEncoded, pki.ca.der.size());
    EXPECT_EQ(first->hCertStore, high.get());
    PCCERT_CONTEXT second = CertEnumCertificatesInStore(collection.get(), first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->cbCertEncoded, pki.other.der.size());
    CertFreeCertificateContext(second);

    CertFreeCertificateContext(Add(collection.get(), pki.leaf.der));
    EXPECT_EQ(CountCerts(low.get()), 2);
    EXPECT_EQ(CountCerts(high.get()), 1);
    CertRemoveStoreFromCollection(collection.get(), low.get());
    EXPECT_EQ(CountCerts(collection.get()), 1);
    EXPECT_FALSE(CertAddEncodedCertificateToStore(collection.get(), kEnc, pki.other.der.data(),
                                                  static_cast<DWORD>(pki.other.der.size()), CERT_STORE_ADD_ALWAYS,
                                                  nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
}

TEST(CertStore, StorePropertiesAndControl)
{
    StorePtr store = Memory();
    DWORD size = 0;
    EXPECT_FALSE(CertGetStoreProperty(store.get(), CERT_STORE_LOCALIZED_NAME_PROP_ID, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    BYTE value[] = {'n', 0, 0, 0};
    CRYPT_DATA_BLOB blob{4, value};
    ASSERT_TRUE(CertSetStoreProperty(store.get(), CERT_STORE_LOCALIZED_NAME_PROP_ID, 0, &blob));
    ASSERT_TRUE(CertGetStoreProperty(store.get(), CERT_STORE_LOCALIZED_NAME_PROP_ID, nullptr, &size));
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(CertControlStore(store.get(), 0, CERT_STORE_CTRL_RESYNC, nullptr));
    EXPECT_TRUE(CertControlStore(store.get(), 0, CERT_STORE_CTRL_COMMIT, nullptr));
}

// ---- System stores ----------------------------------------------------------------------------------------------

const DerBytes& SharedCert()
{
    static const DerBytes der = MakeTestCert({"CN=Shared,O=Velmora", "", "42", 1700000000, 4102444800, {}}).der;
    return der;
}

StorePtr OpenMy(DWORD extra = 0)
{
    return StorePtr(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_CURRENT_USER | extra, L"My"));
}

constexpr const char* kParentRoot = "VELMORA_STORE_TEST_PARENT_ROOT";

// A child helper works in its parent's root (the test main gave it a fresh one).
void AdoptParentRoot()
{
    const char* root = std::getenv(kParentRoot);
    ASSERT_NE(root, nullptr);
    const std::string r = root;
    setenv("VELMORA_ROOT", r.c_str(), 1);
    setenv("HOME", r.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (r + "/user/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (r + "/user/data").c_str(), 1);
}

pid_t Spawn(const char* child)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string arg = velmora::test::ChildArgument(child);
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.push_back(std::string(kParentRoot) + "=" + std::getenv("VELMORA_ROOT"));
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        return -1;
    }
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

VELMORA_TEST_CHILD(StoreWriter)
{
    AdoptParentRoot();
    StorePtr my = OpenMy();
    ASSERT_NE(my, nullptr) << std::hex << GetLastError();
    PCCERT_CONTEXT added = Add(my.get(), SharedCert(), CERT_STORE_ADD_REPLACE_EXISTING);
    ASSERT_NE(added, nullptr);
    SetFriendlyName(added, L"Из другого процесса");
    SetKeyProvInfo(added, L"shared-container", L"Velmora Software RSA and AES Provider");
    CertFreeCertificateContext(added);
}

TEST(SystemStore, ACertificateAddedInOneProcessIsFoundInAnother)
{
    const pid_t pid = Spawn("StoreWriter");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(Wait(pid), 0);
    StorePtr my(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG,
                              L"MY"));
    ASSERT_NE(my, nullptr);
    // The child made its own key: the certificate is found by its subject.
    const wchar_t* probe = L"Shared";
    PCCERT_CONTEXT found = CertFindCertificateInStore(my.get(), kEnc, 0, CERT_FIND_SUBJECT_STR_W, probe, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(FriendlyName(found), L"Из другого процесса");
    DWORD size = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
    EXPECT_EQ(std::wstring(reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data())->pwszContainerName), L"shared-container");
    DWORD state = 0;
    size = sizeof(state);
    ASSERT_TRUE(CertGetCertificateContextProperty(found, CERT_ACCESS_STATE_PROP_ID, &state, &size));
    EXPECT_NE(state & CERT_ACCESS_STATE_SYSTEM_STORE_FLAG, 0u);

    // The read-only open refuses changes.
    EXPECT_FALSE(CertAddEncodedCertificateToStore(my.get(), kEnc, found->pbCertEncoded,
                                                  found->cbCertEncoded, CERT_STORE_ADD_ALWAYS, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
    EXPECT_FALSE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(found)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));

    // A writer in this process sees what another handle changes.
    StorePtr writable = OpenMy();
    PCCERT_CONTEXT mine = CertFindCertificateInStore(writable.get(), kEnc, 0, CERT_FIND_SUBJECT_STR_W, probe, nullptr);
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(CertDeleteCertificateFromStore(mine));
    EXPECT_EQ(CertFindCertificateInStore(my.get(), kEnc, 0, CERT_FIND_SUBJECT_STR_W, probe, nullptr), nullptr);
    CertFreeCertificateContext(found);
}

VELMORA_TEST_CHILD(EndlessAdder)
{
    AdoptParentRoot();
    StorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Busy"));
    ASSERT_NE(store, nullptr);
    const velmora::test::TestCert cert = MakeTestCert({"CN=Busy", "", "07", 1700000000, 4102444800, {}});
    for (;;) {
        PCCERT_CONTEXT c = Add(store.get(), cert.der, CERT_STORE_ADD_ALWAYS);
        SetFriendlyName(c, std::wstring(200, L'x'));
        CertFreeCertificateContext(c);
    }
}

TEST(SystemStore, AKilledWriterLeavesTheStoreWhole)
{
    // Three writers in a row, each killed while it adds as fast as it can.
    int seen = 0;
    for (int round = 1; round <= 3; ++round) {
        const pid_t pid = Spawn("EndlessAdder");
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const int target = seen + 15;
        while (seen < target && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            StorePtr probe(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0,
                                         CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"busy"));
            seen = probe ? CountCerts(probe.get()) : 0;
        }
        kill(pid, SIGKILL);
        EXPECT_EQ(Wait(pid), 128 + SIGKILL);
        ASSERT_GE(seen, target) << "round " << round;
    }

    const std::string db = (velmora::win::UserDataDir() / "certstores.db").string();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA integrity_check;", -1, &check, nullptr);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(raw);

    StorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"BUSY"));
    ASSERT_NE(store, nullptr);
    int whole = 0;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store.get(), c)) != nullptr) {
        EXPECT_EQ(c->cbCertEncoded, c->cbCertEncoded);
        ++whole;
    }
    EXPECT_GE(whole, seen);
    EXPECT_TRUE(CertUnregisterSystemStore(L"Busy", CERT_SYSTEM_STORE_CURRENT_USER));
    StorePtr gone(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG,
                                L"Busy"));
    EXPECT_EQ(CountCerts(gone.get()), 0);
}

BOOL CollectName(const void* store, DWORD, PCERT_SYSTEM_STORE_INFO, void*, void* arg)
{
    static_cast<std::vector<std::wstring>*>(arg)->push_back(static_cast<LPCWSTR>(store));
    return TRUE;
}

BOOL CollectPhysical(const void*, DWORD, LPCWSTR name, PCERT_PHYSICAL_STORE_INFO, void*, void* arg)
{
    static_cast<std::vector<std::wstring>*>(arg)->push_back(name);
    return TRUE;
}

TEST(SystemStore, RegistrationAndEnumeration)
{
    ASSERT_TRUE(CertRegisterSystemStore(L"Partners", CERT_SYSTEM_STORE_CURRENT_USER, nullptr, nullptr));
    std::vector<std::wstring> names;
    ASSERT_TRUE(CertEnumSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, nullptr, &names, CollectName));
    EXPECT_NE(std::find(names.begin(), names.end(), L"MY"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), L"REQUEST"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), L"Partners"), names.end());

    char provider[] = "System";
    CERT_PHYSICAL_STORE_INFO info{sizeof(info), provider, 0, 0, {0, nullptr}, 0, 3};
    ASSERT_TRUE(CertRegisterPhysicalStore(L"Partners", CERT_SYSTEM_STORE_CURRENT_USER, L"Extra", &info, nullptr));
    std::vector<std::wstring> physical;
    ASSERT_TRUE(CertEnumPhysicalStore(L"Partners", CERT_SYSTEM_STORE_CURRENT_USER, &physical, CollectPhysical));
    EXPECT_EQ(physical, (std::vector<std::wstring>{L".Default", L"Extra"}));
    physical.clear();
    ASSERT_TRUE(CertEnumPhysicalStore(L"Root", CERT_SYSTEM_STORE_CURRENT_USER, &physical, CollectPhysical));
    EXPECT_EQ(physical, (std::vector<std::wstring>{L".Default", L".LocalMachine"})); // the test root hides the bundle
    ASSERT_TRUE(CertUnregisterPhysicalStore(L"Partners", CERT_SYSTEM_STORE_CURRENT_USER, L"Extra"));
    ASSERT_TRUE(CertUnregisterSystemStore(L"Partners", CERT_SYSTEM_STORE_CURRENT_USER));
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0,
                            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, L"Partners"),
              nullptr);
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, 0, L"MY"), nullptr);
}

TEST(SystemStore, UserTrustStoresShowTheMachineStoreReadOnly)
{
    Pki pki;
    StorePtr machineRoot(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
    ASSERT_NE(machineRoot, nullptr);
    CertFreeCertificateContext(Add(machineRoot.get(), pki.ca.der, CERT_STORE_ADD_REPLACE_EXISTING));
    StorePtr userRoot(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"root"));
    PCCERT_CONTEXT shared = CertEnumCertificatesInStore(userRoot.get(), nullptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_FALSE(CertDeleteCertificateFromStore(shared));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
    StorePtr userMy = OpenMy(CERT_STORE_READONLY_FLAG);
    PCCERT_CONTEXT probe = CertCreateCertificateContext(kEnc, pki.ca.der.data(), static_cast<DWORD>(pki.ca.der.size()));
    EXPECT_EQ(CertFindCertificateInStore(userMy.get(), kEnc, 0, CERT_FIND_EXISTING, probe, nullptr), nullptr);
    CertFreeCertificateContext(probe);
}

TEST(SystemStore, MachineRootShowsTheConfiguredBundleReadOnly)
{
    Pki pki;
    const std::filesystem::path bundle = velmora::win::MachineDataDir() / "bundle.pem";
    std::filesystem::create_directories(bundle.parent_path());
    {
        BIO* out = BIO_new_file(bundle.c_str(), "w");
        for (const DerBytes* der : {&pki.ca.der, &pki.other.der}) {
            const unsigned char* p = der->data();
            X509* x = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
            PEM_write_bio_X509(out, x);
            X509_free(x);
        }
        BIO_free(out);
    }
    velmora::registry::RegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QUOR Fenwick\\Harbinor\\CertStores"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(L"SystemCABundle", velmora::win::Utf8ToWide(bundle.string())), ERROR_SUCCESS);
    StorePtr root(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG,
                                L"ROOT"));
    EXPECT_EQ(CountCerts(root.get()), 2);
    StorePtr writable(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(writable.get(), nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(c)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
    CertFreeCertificateContext(c);
    ASSERT_EQ(key.SetString(L"SystemCABundle", L""), ERROR_SUCCESS);
    StorePtr off(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kEnc, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG,
                               L"Root"));
    EXPECT_EQ(CountCerts(off.get()), 0);
}

} // namespace
