// ctest-labels: unit
// Certificate, CRL and CTL contexts: properties by id in the element record (shared by contexts
// that view one element, reported to the owning store), value checks, CRL and CTL decoding.
#include "platform/capi/asn1_der.h"
#include "platform/capi/cert_compare.h"
#include "platform/capi/context_element.h"
#include "platform/capi/context_property.h"
#include "platform/capi/signed_content.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"
#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using velmora::test::DerBytes;
constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct CertHolder {
    PCCERT_CONTEXT ctx = nullptr;
    explicit CertHolder(PCCERT_CONTEXT c) : ctx(c) {}
    ~CertHolder() { CertFreeCertificateContext(ctx); }
};

std::vector<BYTE> GetProp(PCCERT_CONTEXT ctx, DWORD id, DWORD* error = nullptr)
{
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(ctx, id, nullptr, &size)) {
        if (error) {
            *error = GetLastError();
        }
        return {};
    }
    std::vector<BYTE> out(size);
    EXPECT_TRUE(CertGetCertificateContextProperty(ctx, id, out.data(), &size));
    out.resize(size);
    return out;
}

class ContextPropertyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cert = velmora::test::MakeTestCert({});
        m_ctx = CertCreateCertificateContext(kEnc, m_cert.der.data(), static_cast<DWORD>(m_cert.der.size()));
        ASSERT_NE(m_ctx, nullptr);
    }
    void TearDown() override { CertFreeCertificateContext(m_ctx); }

    velmora::test::TestCert m_cert;
    PCCERT_CONTEXT m_ctx = nullptr;
};

TEST_F(ContextPropertyTest, FriendlyNameRoundTripAndMissingProperty)
{
    DWORD error = 0;
    EXPECT_TRUE(GetProp(m_ctx, CERT_FRIENDLY_NAME_PROP_ID, &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(CRYPT_E_NOT_FOUND));

    auto name = velmora::win::WideToUtf16LeBytes(L"Мой ключ 🔑", true);
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(name.size()), name.data()};
    ASSERT_TRUE(CertSetCertificateContextProperty(m_ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    EXPECT_EQ(GetProp(m_ctx, CERT_FRIENDLY_NAME_PROP_ID), name);

    // A short buffer gets the size needed and ERROR_MORE_DATA.
    std::vector<BYTE> small(4);
    DWORD size = 4;
    EXPECT_FALSE(CertGetCertificateContextProperty(m_ctx, CERT_FRIENDLY_NAME_PROP_ID, small.data(), &size));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, name.size());

    // Null removes it.
    ASSERT_TRUE(CertSetCertificateContextProperty(m_ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, nullptr));
    error = 0;
    GetProp(m_ctx, CERT_FRIENDLY_NAME_PROP_ID, &error);
    EXPECT_EQ(error, static_cast<DWORD>(CRYPT_E_NOT_FOUND));
}

TEST_F(ContextPropertyTest, HashesAreComputedOnDemand)
{
    unsigned char sha1[20];
    unsigned int n = 0;
    EVP_Digest(m_cert.der.data(), m_cert.der.size(), sha1, &n, EVP_sha1(), nullptr);
    EXPECT_EQ(CertEnumCertificateContextProperties(m_ctx, 0), 0u); // nothing kept yet
    EXPECT_EQ(GetProp(m_ctx, CERT_SHA1_HASH_PROP_ID), std::vector<BYTE>(sha1, sha1 + 20));
    EXPECT_EQ(GetProp(m_ctx, CERT_MD5_HASH_PROP_ID).size(), 16u);
    EXPECT_EQ(GetProp(m_ctx, CERT_KEY_IDENTIFIER_PROP_ID).size(), 20u);
    // Computed values are kept and enumerated in id order.
    EXPECT_EQ(CertEnumCertificateContextProperties(m_ctx, 0), CERT_SHA1_HASH_PROP_ID);
    EXPECT_EQ(CertEnumCertificateContextProperties(m_ctx, CERT_SHA1_HASH_PROP_ID), CERT_MD5_HASH_PROP_ID);
    EXPECT_EQ(CertEnumCertificateContextProperties(m_ctx, CERT_MD5_HASH_PROP_ID), CERT_KEY_IDENTIFIER_PROP_ID);
    EXPECT_EQ(CertEnumCertificateContextProperties(m_ctx, CERT_KEY_IDENTIFIER_PROP_ID), 0u);
}

TEST_F(ContextPropertyTest, KeyProviderInfoSetAndReadBack)
{
    BYTE paramData[] = {1, 2, 3};
    CRYPT_KEY_PROV_PARAM param{7, paramData, 3, 0};
    std::wstring container = L"контейнер-1", provider = L"Velmora Software Provider";
    CRYPT_KEY_PROV_INFO info{container.data(), provider.data(), 75, 0, 1, &param, 2};
    ASSERT_TRUE(CertSetCertificateContextProperty(m_ctx, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));

    const auto bytes = GetProp(m_ctx, CERT_KEY_PROV_INFO_PROP_ID);
    ASSERT_GE(bytes.size(), sizeof(CRYPT_KEY_PROV_INFO));
    const auto* read = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(bytes.data());
    EXPECT_EQ(std::wstring(read->pwszContainerName), container);
    EXPECT_EQ(std::wstring(read->pwszProvName), provider);
    EXPECT_EQ(read->dwProvType, 75u);
    EXPECT_EQ(read->dwKeySpec, 2u);
    ASSERT_EQ(read->cProvParam, 1u);
    EXPECT_EQ(read->rgProvParam[0].dwParam, 7u);
    EXPECT_EQ(std::vector<BYTE>(read->rgProvParam[0].pbData, read->rgProvParam[0].pbData + 3),
              std::vector<BYTE>(paramData, paramData + 3));
    // The key spec follows the key-provider info.
    const auto spec = GetProp(m_ctx, CERT_KEY_SPEC_PROP_ID);
    ASSERT_EQ(spec.size(), 4u);
    EXPECT_EQ(spec[0], 2);

    // Kept self-relative in the element: offsets, UTF-16LE.
    std::vector<BYTE> stored;
    ASSERT_TRUE(capi::ElementOf(m_ctx)->GetProperty(CERT_KEY_PROV_INFO_PROP_ID, stored));
    const DWORD containerOffset = stored[0] | stored[1] << 8;
    EXPECT_EQ(velmora::win::Utf16LeBytesToWide(stored.data() + containerOffset, container.size() * 2), container);
}

TEST_F(ContextPropertyTest, MalformedValuesAreRefusedWith87)
{
    const auto element = capi::ElementOf(m_ctx);
    struct Case {
        DWORD id;
        std::vector<BYTE> bytes;
    };
    const std::vector<Case> cases = {
        {CERT_ACCESS_STATE_PROP_ID, {1, 0, 0}},
        {CERT_KEY_SPEC_PROP_ID, {1, 0, 0, 0, 0}},
        {CERT_DATE_STAMP_PROP_ID, {1, 2, 3}},
        {CERT_KEY_PROV_INFO_PROP_ID, std::vector<BYTE>(27, 0)},
        // Container name offset beyond the value.
        {CERT_KEY_PROV_INFO_PROP_ID, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Text without terminator.
        {CERT_KEY_PROV_INFO_PROP_ID, {28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 0}},
        // A million parameters in a 28-byte value.
        {CERT_KEY_PROV_INFO_PROP_ID, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x42, 0x0F, 0, 28, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(element->SetProperty(c.id, c.bytes)) << c.id << " size " << c.bytes.size();
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(element->HasProperty(c.id));
    }
    CERT_KEY_CONTEXT keyContext{3, 0, 0};
    EXPECT_FALSE(CertSetCertificateContextProperty(m_ctx, CERT_KEY_CONTEXT_PROP_ID, 0, &keyContext));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CRYPT_DATA_BLOB noBytes{5, nullptr};
    EXPECT_FALSE(CertSetCertificateContextProperty(m_ctx, CERT_DESCRIPTION_PROP_ID, 0, &noBytes));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    const DWORD state = 1;
    ASSERT_TRUE(CertSetCertificateContextProperty(m_ctx, CERT_ACCESS_STATE_PROP_ID, 0, &state));
    EXPECT_EQ(GetProp(m_ctx, CERT_ACCESS_STATE_PROP_ID), (std::vector<BYTE>{1, 0, 0, 0}));
}

// A store stand-in: records what it is told, can refuse.
class RecordingOwner : public capi::ElementOwner {
public:
    bool PropertyChanged(capi::ContextElement&, DWORD id, const std::vector<BYTE>* value, DWORD) override
    {
        changes.push_back({id, value != nullptr});
        if (refuse) {
            SetLastError(ERROR_ACCESS_DENIED);
        }
        return !refuse;
    }
    DWORD AccessState() const override { return CERT_ACCESS_STATE_WRITE_PERSIST_FLAG; }
    bool RemoveElement(capi::ContextElement&) override
    {
        ++removed;
        if (refuse) {
            SetLastError(ERROR_ACCESS_DENIED);
        }
        return !refuse;
    }
    int removed = 0;
    std::vector<std::pair<DWORD, bool>> changes;
    bool refuse = false;
};

TEST_F(ContextPropertyTest, ContextsOfOneElementShareItsPropertiesAndTellItsOwner)
{
    const auto element = capi::ElementOf(m_ctx);
    int storeTag = 0;
    CertHolder view(capi::NewCertificateContext(kEnc, m_cert.der.data(), static_cast<DWORD>(m_cert.der.size()),
                                                element, &storeTag));
    ASSERT_NE(view.ctx, nullptr);
    EXPECT_NE(view.ctx, m_ctx);
    EXPECT_EQ(view.ctx->hCertStore, &storeTag);
    EXPECT_EQ(capi::ElementOf(view.ctx), element);

    auto owner = std::make_shared<RecordingOwner>();
    element->SetOwner(owner);
    EXPECT_EQ(GetProp(m_ctx, CERT_ACCESS_STATE_PROP_ID), (std::vector<BYTE>{1, 0, 0, 0}));

    BYTE text[] = {'a', 0, 0, 0};
    CRYPT_DATA_BLOB blob{4, text};
    ASSERT_TRUE(CertSetCertificateContextProperty(view.ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    EXPECT_EQ(GetProp(m_ctx, CERT_FRIENDLY_NAME_PROP_ID), std::vector<BYTE>(text, text + 4));
    ASSERT_TRUE(CertSetCertificateContextProperty(m_ctx, CERT_DESCRIPTION_PROP_ID,
                                                  CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG, &blob));
    ASSERT_TRUE(CertSetCertificateContextProperty(m_ctx, CERT_KEY_PROV_HANDLE_PROP_ID, 0,
                                                  reinterpret_cast<const void*>(HCRYPTPROV{42})));
    ASSERT_TRUE(CertSetCertificateContextProperty(m_ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, nullptr));
    EXPECT_EQ(owner->changes, (std::vector<std::pair<DWORD, bool>>{{CERT_FRIENDLY_NAME_PROP_ID, true},
                                                                    {CERT_FRIENDLY_NAME_PROP_ID, false}}));

    owner->refuse = true;
    EXPECT_FALSE(CertSetCertificateContextProperty(m_ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CertSetCertificateContextProperty(m_ctx, CERT_FRIENDLY_NAME_PROP_ID,
                                                  CERT_SET_PROPERTY_IGNORE_PERSIST_ERROR_FLAG, &blob));
    EXPECT_FALSE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(view.ctx)));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    owner->refuse = false;
    EXPECT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(view.ctx)));
    EXPECT_EQ(owner->removed, 2);
    owner.reset(); // the store went away: the element keeps working without it
    EXPECT_TRUE(CertSetCertificateContextProperty(m_ctx, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    DWORD error = 0;
    GetProp(m_ctx, CERT_ACCESS_STATE_PROP_ID, &error);
    EXPECT_EQ(error, static_cast<DWORD>(CRYPT_E_NOT_FOUND));
}

TEST(CertCompare, IntegerBlobsIgnoreSignExtension)
{
    struct Case {
        std::vector<BYTE> a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {{0x01}, {0x01, 0x00}, true},          // positive with a leading zero
        {{0x80, 0x00}, {0x80}, false},         // 128 against -128
        {{0xFF}, {0xFF, 0xFF}, true},          // -1
        {{0x01, 0x02}, {0x01, 0x03}, false},
        {{}, {0x00}, false},
        {{0x00}, {0x00, 0x00}, true},
    };
    for (const auto& c : cases) {
        auto a = c.a, b = c.b;
        CRYPT_INTEGER_BLOB x{static_cast<DWORD>(a.size()), a.data()}, y{static_cast<DWORD>(b.size()), b.data()};
        EXPECT_EQ(CertCompareIntegerBlob(&x, &y) != 0, c.equal);
    }
}

TEST(CrlContext, EntriesTimesAndFindCertificate)
{
    using velmora::test::MakeTestCert;
    auto ca = MakeTestCert({"CN=Test CA", "", "01", 1700000000, 4102444800, {{"basicConstraints", "critical,CA:TRUE"}}});
    auto revoked = MakeTestCert({"CN=Revoked", "CN=Test CA", "1A2B", 1700000000, 1900000000, {}}, ca.key.get());
    auto good = MakeTestCert({"CN=Good", "CN=Test CA", "1A2C", 1700000000, 1900000000, {}}, ca.key.get());
    const DerBytes der = velmora::test::MakeTestCrl(ca.der, ca.key.get(),
                                                    {{"1A2B", 1710000000, 1}, {"00FF", 1710000100, -1}},
                                                    1710001000, 1712000000);
    PCCRL_CONTEXT crl = CertCreateCRLContext(kEnc, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(crl, nullptr);
    const CRL_INFO* info = crl->pCrlInfo;
    EXPECT_EQ(info->dwVersion, 1u);
    EXPECT_EQ(velmora::win::FileTimeToUnix(info->ThisUpdate), 1710001000);
    EXPECT_EQ(velmora::win::FileTimeToUnix(info->NextUpdate), 1712000000);
    ASSERT_EQ(info->cCRLEntry, 2u);
    // Sorted by number; 255 needs a sign byte: FF 00 little-endian.
    EXPECT_EQ(info->rgCRLEntry[0].SerialNumber.cbData, 2u);
    PCCERT_CONTEXT revokedCtx = CertCreateCertificateContext(kEnc, revoked.der.data(), static_cast<DWORD>(revoked.der.size()));
    PCCERT_CONTEXT goodCtx = CertCreateCertificateContext(kEnc, good.der.data(), static_cast<DWORD>(good.der.size()));
    PCRL_ENTRY entry = nullptr;
    ASSERT_TRUE(CertFindCertificateInCRL(revokedCtx, crl, 0, nullptr, &entry));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(velmora::win::FileTimeToUnix(entry->RevocationDate), 1710000000);
    ASSERT_EQ(entry->cExtension, 1u);
    EXPECT_STREQ(entry->rgExtension[0].pszObjId, "2.5.29.21");
    ASSERT_TRUE(CertFindCertificateInCRL(goodCtx, crl, 0, nullptr, &entry));
    EXPECT_EQ(entry, nullptr);

    const FILETIME before = velmora::win::UnixToFileTime(1710000999), inside = velmora::win::UnixToFileTime(1711000000),
                   after = velmora::win::UnixToFileTime(1712000001);
    EXPECT_EQ(CertVerifyCRLTimeValidity(&before, info), -1);
    EXPECT_EQ(CertVerifyCRLTimeValidity(&inside, info), 0);
    EXPECT_EQ(CertVerifyCRLTimeValidity(&after, info), 1);

    // CRL contexts keep properties as certificates do.
    EXPECT_EQ(CertEnumCRLContextProperties(crl, 0), 0u);
    DWORD size = 0;
    EXPECT_TRUE(CertGetCRLContextProperty(crl, CERT_SHA1_HASH_PROP_ID, nullptr, &size));
    EXPECT_EQ(size, 20u);
    PCCRL_CONTEXT dup = CertDuplicateCRLContext(crl);
    EXPECT_EQ(dup, crl);
    CertFreeCRLContext(dup);
    CertFreeCRLContext(crl);
    CertFreeCertificateContext(revokedCtx);
    CertFreeCertificateContext(goodCtx);

    DerBytes broken = der;
    broken.resize(broken.size() / 2);
    EXPECT_EQ(CertCreateCRLContext(kEnc, broken.data(), static_cast<DWORD>(broken.size())), nullptr);
    EXPECT_NE(GetLastError(), 0u);
}

// A signed message around a trust list (no signers needed to read the list).
DerBytes SignedMessage(const char* contentType, const capi::der::Bytes& content, bool inOctetString)
{
    using namespace capi::der;
    Bytes encap;
    AppendOid(encap, contentType);
    AppendTlv(encap, ContextTag(0, true), inOctetString ? Tlv(kOctetString, content) : content);
    Bytes signedData;
    AppendInt64(signedData, kInteger, 1);
    AppendTlv(signedData, kSet, Bytes{});
    AppendTlv(signedData, kSequence, encap);
    AppendTlv(signedData, kSet, Bytes{});
    Bytes info;
    AppendOid(info, "1.2.840.113549.1.7.2");
    AppendTlv(info, ContextTag(0, true), Tlv(kSequence, signedData));
    return Tlv(kSequence, info);
}

capi::der::Bytes TrustList()
{
    using namespace capi::der;
    Bytes usage;
    AppendOid(usage, "1.3.6.1.5.5.7.3.2");
    Bytes list;
    AppendTlv(list, kSequence, usage);
    AppendTlv(list, kOctetString, Bytes{'L', 'I'});
    AppendInt64(list, kInteger, 0x0102);
    AppendTime(list, velmora::win::UnixToFileTime(1710000000), true);
    Bytes alg;
    AppendOid(alg, "1.3.14.3.2.26");
    AppendTlv(list, kSequence, alg);
    Bytes subject;
    AppendTlv(subject, kOctetString, Bytes(20, 0xAB));
    Bytes attr;
    AppendOid(attr, "1.3.6.1.4.1.311.10.11.11");
    AppendTlv(attr, kSet, Tlv(kOctetString, Bytes{'x'}));
    AppendTlv(subject, kSet, Tlv(kSequence, attr));
    AppendTlv(list, kSequence, Tlv(kSequence, subject));
    return Tlv(kSequence, list);
}

TEST(CtlContext, ReadsTheTrustListOfASignedMessage)
{
    for (bool wrapped : {false, true}) {
        const DerBytes der = SignedMessage("1.3.6.1.4.1.311.10.1", TrustList(), wrapped);
        PCCTL_CONTEXT ctl = CertCreateCTLContext(kEnc, der.data(), static_cast<DWORD>(der.size()));
        ASSERT_NE(ctl, nullptr) << std::hex << GetLastError();
        EXPECT_EQ(DerBytes(ctl->pbCtlContent, ctl->pbCtlContent + ctl->cbCtlContent), TrustList());
        const CTL_INFO* info = ctl->pCtlInfo;
        ASSERT_EQ(info->SubjectUsage.cUsageIdentifier, 1u);
        EXPECT_STREQ(info->SubjectUsage.rgpszUsageIdentifier[0], "1.3.6.1.5.5.7.3.2");
        EXPECT_EQ(info->ListIdentifier.cbData, 2u);
        ASSERT_EQ(info->SequenceNumber.cbData, 2u);
        EXPECT_EQ(info->SequenceNumber.pbData[0], 0x02);
        EXPECT_EQ(velmora::win::FileTimeToUnix(info->ThisUpdate), 1710000000);
        EXPECT_EQ(info->NextUpdate.dwHighDateTime, 0u);
        EXPECT_STREQ(info->SubjectAlgorithm.pszObjId, "1.3.14.3.2.26");
        ASSERT_EQ(info->cCTLEntry, 1u);
        EXPECT_EQ(info->rgCTLEntry[0].SubjectIdentifier.cbData, 20u);
        ASSERT_EQ(info->rgCTLEntry[0].cAttribute, 1u);
        EXPECT_STREQ(info->rgCTLEntry[0].rgAttribute[0].pszObjId, "1.3.6.1.4.1.311.10.11.11");
        EXPECT_EQ(ctl->hCryptMsg, nullptr);
        CertFreeCTLContext(ctl);
    }
    const DerBytes other = SignedMessage("1.2.840.113549.1.7.1", TrustList(), true);
    EXPECT_EQ(CertCreateCTLContext(kEnc, other.data(), static_cast<DWORD>(other.size())), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_UNEXPECTED_MSG_TYPE));
}

} // namespace

namespace {

std::vector<std::max_align_t> DecodeInto(LPCSTR type, const DerBytes& der, DWORD flags)
{
    DWORD size = 0;
    EXPECT_TRUE(CryptDecodeObjectEx(kEnc, type, der.data(), static_cast<DWORD>(der.size()), flags, nullptr, nullptr, &size));
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    EXPECT_TRUE(CryptDecodeObjectEx(kEnc, type, der.data(), static_cast<DWORD>(der.size()), flags, nullptr,
                                    buffer.data(), &size));
    return buffer;
}

TEST(SignedContent, DecodesReversedSignatureAndEncodesBack)
{
    const auto cert = velmora::test::MakeTestCert({});
    const auto plain = DecodeInto(X509_CERT, cert.der, CRYPT_DECODE_NO_SIGNATURE_BYTE_REVERSAL_FLAG);
    const auto reversed = DecodeInto(X509_CERT, cert.der, 0);
    const auto* a = reinterpret_cast<const CERT_SIGNED_CONTENT_INFO*>(plain.data());
    const auto* b = reinterpret_cast<const CERT_SIGNED_CONTENT_INFO*>(reversed.data());
    ASSERT_EQ(a->Signature.cbData, b->Signature.cbData);
    EXPECT_EQ(a->Signature.pbData[0], b->Signature.pbData[b->Signature.cbData - 1]);
    EXPECT_STREQ(a->SignatureAlgorithm.pszObjId, "1.2.840.10045.4.3.2");
    // The to-be-signed part starts after the outer header (4 octets here).
    EXPECT_EQ(DerBytes(a->ToBeSigned.pbData, a->ToBeSigned.pbData + a->ToBeSigned.cbData),
              DerBytes(cert.der.begin() + 4, cert.der.begin() + 4 + a->ToBeSigned.cbData));

    DWORD size = 0;
    ASSERT_TRUE(CryptEncodeObjectEx(kEnc, X509_CERT, b, 0, nullptr, nullptr, &size));
    DerBytes again(size);
    ASSERT_TRUE(CryptEncodeObjectEx(kEnc, X509_CERT, b, 0, nullptr, again.data(), &size));
    EXPECT_EQ(again, cert.der);

    // The TBSCertificate encodes again from the context's CERT_INFO.
    CertHolder ctx(CertCreateCertificateContext(kEnc, cert.der.data(), static_cast<DWORD>(cert.der.size())));
    ASSERT_TRUE(CryptEncodeObjectEx(kEnc, X509_CERT_TO_BE_SIGNED, ctx.ctx->pCertInfo, 0, nullptr, nullptr, &size));
    DerBytes tbs(size);
    ASSERT_TRUE(CryptEncodeObjectEx(kEnc, X509_CERT_TO_BE_SIGNED, ctx.ctx->pCertInfo, 0, nullptr, tbs.data(), &size));
    EXPECT_EQ(tbs, DerBytes(a->ToBeSigned.pbData, a->ToBeSigned.pbData + a->ToBeSigned.cbData));
    // It has no decoder: only the whole certificate is read (as a context).
    EXPECT_FALSE(CryptDecodeObjectEx(kEnc, X509_CERT_TO_BE_SIGNED, tbs.data(), size, 0, nullptr, nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

} // namespace
