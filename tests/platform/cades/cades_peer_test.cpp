// ctest-labels: peer
// The CAdES library through the message session's CAdES operations, against real peers: a signature
// made by `openssl cms -sign -cades` is enhanced to CAdES-X Long Type 1 with time stamps from a
// loopback authority on `openssl ts -reply`, an OCSP answer from `openssl ocsp -index` for the
// signer and the root's CRL for the intermediate authority. `openssl cms -verify` still accepts
// the signature, both time stamps pass `openssl ts -verify` with the imprints RFC 5126 gives,
// verification and the value readers give what was put in, and tampered values, references or
// stamps give their statuses.
#include "core/cms/tavi_LowLevelMessage.h"

#include "core/cms/tavi_SignedData.h"
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_CadesExportFunc.h"
#include "core/xml/tavi_XMLNode.h"
#include "platform/capi/oids.h"
#include "support/blob_helpers.h"
#include "support/cades_pki.h"
#include "support/loopback_http_server.h"
#include "support/openssl_pki.h"
#include "support/provider_signer.h"
#include "support/run_command.h"
#include "support/test_root.h"
#include "support/user_store_helpers.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Tavi::CBlob;
using Tavi::CLowLevelMessage;
using Tavi::Crypto::CCadesExportFunc;
using velmora::test::CadesPki;
using velmora::test::HexDigits;
using velmora::test::Sha256;
using velmora::test::ErrorChain;
using velmora::test::HttpServerRequest;
using velmora::test::HttpServerResponse;
using velmora::test::LoopbackHttpServer;
using velmora::test::OpensslPki;
using velmora::test::ProviderSigner;
using velmora::test::ReadFile;
using velmora::test::RunCommand;
using velmora::test::WriteFile;
using Bytes = std::vector<unsigned char>;

constexpr const char* kContent = "CAdES test content\n";

CLowLevelMessage Decoded(const Bytes& der)
{
    CLowLevelMessage message;
    message.OpenMsgToDecode();
    message.MsgUpdate(der.data(), der.size(), true);
    return message;
}

Bytes Encoded(const CLowLevelMessage& message)
{
    CBlob out;
    message.MsgGetParam(CLowLevelMessage::kEncodedMessage, 0, out);
    return Bytes(out.begin(), out.end());
}

// The parsed message and its first signer, for reading and changing attributes.
struct Parsed {
    explicit Parsed(const Bytes& der, int index = 0)
    {
        const unsigned char* p = der.data();
        cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
        si = cms ? sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), index) : nullptr;
    }
    ~Parsed() { CMS_ContentInfo_free(cms); }

    int Count(const char* oid, bool signedAttribute = false) const
    {
        ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
        int n = 0;
        for (int loc = -1; (loc = signedAttribute ? CMS_signed_get_attr_by_OBJ(si, object, loc)
                                                  : CMS_unsigned_get_attr_by_OBJ(si, object, loc)) >= 0;)
            ++n;
        ASN1_OBJECT_free(object);
        return n;
    }
    // The DER of the first value of the unsigned attribute, and of the whole attribute.
    Bytes Value(const char* oid) const { return Encode(oid, true); }
    Bytes Attribute(const char* oid) const { return Encode(oid, false); }
    Bytes Encode(const char* oid, bool value) const
    {
        ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
        const int loc = CMS_unsigned_get_attr_by_OBJ(si, object, -1);
        ASN1_OBJECT_free(object);
        if (loc < 0)
            return {};
        X509_ATTRIBUTE* a = CMS_unsigned_get_attr(si, loc);
        unsigned char* out = nullptr;
        const int n = value ? i2d_ASN1_TYPE(X509_ATTRIBUTE_get0_type(a, 0), &out) : i2d_X509_ATTRIBUTE(a, &out);
        Bytes bytes(out, out + n);
        OPENSSL_free(out);
        return bytes;
    }
    Bytes SignatureValue() const
    {
        const ASN1_OCTET_STRING* s = CMS_SignerInfo_get0_signature(si);
        return Bytes(s->data, s->data + s->length);
    }
    // Replaces the attribute's value (removes it when value is empty).
    void Replace(const char* oid, const Bytes& value)
    {
        ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
        const int loc = CMS_unsigned_get_attr_by_OBJ(si, object, -1);
        if (loc >= 0)
            X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(si, loc));
        if (!value.empty())
            CMS_unsigned_add1_attr_by_OBJ(si, object, V_ASN1_SEQUENCE, value.data(), static_cast<int>(value.size()));
        ASN1_OBJECT_free(object);
    }
    Bytes Der() const
    {
        unsigned char* out = nullptr;
        const int n = i2d_CMS_ContentInfo(cms, &out);
        Bytes bytes(out, out + n);
        OPENSSL_free(out);
        return bytes;
    }

    CMS_ContentInfo* cms = nullptr;
    CMS_SignerInfo* si = nullptr;
};

// A CMSG_SIGNER_INFO that carries the signer's unsigned attributes, as the message layer reads it.
class SignerInfoRecord {
public:
    explicit SignerInfoRecord(const Parsed& parsed)
    {
        const int count = std::max(0, CMS_unsigned_get_attr_count(parsed.si));
        m_oids.resize(count);
        m_values.resize(count);
        m_blobs.resize(count);
        for (int i = 0; i < count; ++i) {
            X509_ATTRIBUTE* a = CMS_unsigned_get_attr(parsed.si, i);
            char oid[128];
            OBJ_obj2txt(oid, sizeof oid, X509_ATTRIBUTE_get0_object(a), 1);
            m_oids[i] = oid;
            for (int j = 0; j < X509_ATTRIBUTE_count(a); ++j) {
                unsigned char* out = nullptr;
                const int n = i2d_ASN1_TYPE(X509_ATTRIBUTE_get0_type(a, j), &out);
                m_values[i].emplace_back(out, out + n);
                OPENSSL_free(out);
            }
        }
        for (int i = 0; i < count; ++i) {
            for (Bytes& v : m_values[i])
                m_blobs[i].push_back(CRYPT_ATTR_BLOB{static_cast<DWORD>(v.size()), v.data()});
            m_attributes.push_back(CRYPT_ATTRIBUTE{m_oids[i].data(), static_cast<DWORD>(m_blobs[i].size()),
                                                   m_blobs[i].data()});
        }
        info.UnauthAttrs.cAttr = static_cast<DWORD>(m_attributes.size());
        info.UnauthAttrs.rgAttr = m_attributes.data();
    }

    CMSG_SIGNER_INFO info{};

private:
    std::vector<std::string> m_oids;
    std::vector<std::vector<Bytes>> m_values;
    std::vector<std::vector<CRYPT_ATTR_BLOB>> m_blobs;
    std::vector<CRYPT_ATTRIBUTE> m_attributes;
};

class CadesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!OpensslPki::Available())
            return;
        s_pki = new CadesPki();
        CCadesExportFunc::LoadCadesDll(L"");
        velmora::test::UseTempFolderInTestRoot(); // the signed data's extracted content
        velmora::test::SetCertificateInUserStore(L"Root", s_pki->der.at("root"), true);
        s_base = new Bytes(s_pki->Sign("signer", kContent));
        CLowLevelMessage message = Decoded(*s_base);
        const CADES_SIGN_PARA para = SignPara(CADES_X_LONG_TYPE_1);
        message.CadesEnhanceSignature(0, &para);
        s_long = new Bytes(Encoded(message));
    }
    static void TearDownTestSuite()
    {
        delete s_long;
        delete s_base;
        delete s_pki;
        s_pki = nullptr;
        CCadesExportFunc::FreeCadesDll();
    }
    void SetUp() override
    {
        if (!s_pki)
            GTEST_SKIP() << "openssl is not installed";
    }

    static CADES_SIGN_PARA SignPara(DWORD type)
    {
        static std::wstring url;
        static CADES_SERVICE_CONNECTION_PARA service{};
        const std::string narrow = s_pki->server->Url("/tsa");
        url.assign(narrow.begin(), narrow.end());
        service = CADES_SERVICE_CONNECTION_PARA{sizeof(CADES_SERVICE_CONNECTION_PARA), url.c_str(), nullptr};
        return CADES_SIGN_PARA{sizeof(CADES_SIGN_PARA), type, nullptr, nullptr, nullptr, &service, nullptr};
    }

    // Certificate values in which the root is replaced by another certificate.
    static Bytes OtherCertificateValues()
    {
        Bytes values;
        for (const char* name : {"signer", "inter", "other"})
            values.insert(values.end(), s_pki->der.at(name).begin(), s_pki->der.at(name).end());
        const Bytes header{0x30, 0x82, static_cast<unsigned char>(values.size() >> 8),
                           static_cast<unsigned char>(values.size() & 0xFF)};
        values.insert(values.begin(), header.begin(), header.end());
        return values;
    }

    // What `openssl ts -verify` says of the token for the digest.
    static int VerifyStamp(const Bytes& token, const Bytes& digest)
    {
        const std::string bytes(token.begin(), token.end());
        WriteFile(s_pki->pki.Dir() / "token.der", bytes);
        return RunCommand({"openssl", "ts", "-verify", "-digest", HexDigits(digest), "-in", "token.der", "-token_in",
                           "-CAfile", "root.pem", "-untrusted", "tsa.pem"},
                          {}, s_pki->pki.Dir())
            .exitCode;
    }

    static CadesPki* s_pki;
    static Bytes* s_base;
    static Bytes* s_long;
};

CadesPki* CadesTest::s_pki = nullptr;
Bytes* CadesTest::s_base = nullptr;
Bytes* CadesTest::s_long = nullptr;

TEST_F(CadesTest, XLongType1CarriesEveryAttributeAndOpensslStillAcceptsIt)
{
    ASSERT_TRUE(s_long && !s_long->empty());
    Parsed parsed(*s_long);
    ASSERT_NE(parsed.si, nullptr);
    EXPECT_EQ(parsed.Count(szOID_SIGNING_CERTIFICATE_V2, true), 1);
    for (const char* oid : {szOID_SIGNATURE_TIME_STAMP, szOID_COMPLETE_CERT_REFS, szOID_COMPLETE_REVOCATION_REFS,
                            szOID_CERT_VALUES, szOID_REVOCATION_VALUES, szOID_CADES_C_TIME_STAMP})
        EXPECT_EQ(parsed.Count(oid), 1) << oid;

    WriteFile(s_pki->pki.Dir() / "long.der", std::string(s_long->begin(), s_long->end()));
    const auto verify = RunCommand({"openssl", "cms", "-verify", "-inform", "DER", "-in", "long.der", "-CAfile",
                                    "root.pem", "-purpose", "any", "-out", "verified.txt"},
                                   {}, s_pki->pki.Dir());
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    EXPECT_EQ(ReadFile(s_pki->pki.Dir() / "verified.txt"), kContent);
}

TEST_F(CadesTest, BothTimeStampsPassOpensslWithTheirImprints)
{
    Parsed parsed(*s_long);
    // The signature time stamp covers the signature value.
    EXPECT_EQ(VerifyStamp(parsed.Value(szOID_SIGNATURE_TIME_STAMP), Sha256(parsed.SignatureValue())), 0);
    // The CAdES-C time stamp covers the signature value, the time stamp and the references
    // attributes, each attribute as its whole DER.
    Bytes input = parsed.SignatureValue();
    for (const char* oid : {szOID_SIGNATURE_TIME_STAMP, szOID_COMPLETE_CERT_REFS, szOID_COMPLETE_REVOCATION_REFS}) {
        const Bytes a = parsed.Attribute(oid);
        input.insert(input.end(), a.begin(), a.end());
    }
    EXPECT_EQ(VerifyStamp(parsed.Value(szOID_CADES_C_TIME_STAMP), Sha256(input)), 0);
    // A wrong imprint is refused by the peer too.
    EXPECT_NE(VerifyStamp(parsed.Value(szOID_CADES_C_TIME_STAMP), Sha256(parsed.SignatureValue())), 0);
}

TEST_F(CadesTest, VerificationGivesTheTypeAndTheValuesReadBack)
{
    CLowLevelMessage message = Decoded(*s_long);
    EXPECT_EQ(message.CadesVerifySignature(0, nullptr), 0u);
    const Bytes digest = Sha256(Bytes(kContent, kContent + std::strlen(kContent)));
    const CBlob good(digest.size(), digest.data());
    EXPECT_EQ(message.CadesVerifySignature(0, &good), 0u);
    CBlob wrong = good;
    wrong[0] ^= 1;
    EXPECT_EQ(message.CadesVerifySignature(0, &wrong), CADES_VERIFY_BAD_SIGNATURE);

    // The form found and the times, as the library reports them.
    PCADES_VERIFICATION_INFO info = nullptr;
    ASSERT_TRUE(CCadesExportFunc::CadesMsgVerifySignature(message.GetHandle(), 0, nullptr, &info));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dwCadesType, CADES_X_LONG_TYPE_1);
    EXPECT_NE(info->pSignatureTimeStampTime, nullptr);
    EXPECT_NE(info->pCadesCTimeStampTime, nullptr);
    ASSERT_NE(info->pSignerCert, nullptr);
    EXPECT_EQ(Bytes(info->pSignerCert->pbCertEncoded, info->pSignerCert->pbCertEncoded + info->pSignerCert->cbCertEncoded),
              s_pki->der.at("signer"));
    CCadesExportFunc::CadesFreeVerificationInfo(info);

    Parsed parsed(*s_long);
    SignerInfoRecord record(parsed);
    std::vector<CBlob> certificates{CBlob(3)};
    ASSERT_TRUE(CLowLevelMessage::CadesGetCertificateValues(&record.info, certificates));
    ASSERT_EQ(certificates.size(), 3u); // the earlier entry is gone
    EXPECT_EQ(Bytes(certificates[0].begin(), certificates[0].end()), s_pki->der.at("signer"));
    EXPECT_EQ(Bytes(certificates[1].begin(), certificates[1].end()), s_pki->der.at("inter"));
    EXPECT_EQ(Bytes(certificates[2].begin(), certificates[2].end()), s_pki->der.at("root"));

    std::vector<CBlob> crls;
    std::vector<CBlob> ocsps;
    ASSERT_TRUE(CLowLevelMessage::CadesGetRevocationValues(&record.info, &crls, &ocsps));
    ASSERT_EQ(crls.size(), 1u);
    EXPECT_EQ(Bytes(crls[0].begin(), crls[0].end()), s_pki->der.at("root.crl"));
    ASSERT_EQ(ocsps.size(), 1u);
    const unsigned char* p = ocsps[0].data();
    OCSP_BASICRESP* basic = d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(ocsps[0].size()));
    ASSERT_NE(basic, nullptr);
    EXPECT_EQ(OCSP_resp_count(basic), 1);
    OCSP_BASICRESP_free(basic);
    // A null list is skipped.
    EXPECT_TRUE(CLowLevelMessage::CadesGetRevocationValues(&record.info, nullptr, &ocsps));

    // A signature without values: false, and the lists stay as they were.
    Parsed plain(*s_base);
    SignerInfoRecord none(plain);
    EXPECT_FALSE(CLowLevelMessage::CadesGetCertificateValues(&none.info, certificates));
    EXPECT_EQ(certificates.size(), 3u);
    EXPECT_FALSE(CLowLevelMessage::CadesGetRevocationValues(&none.info, &crls, &ocsps));
    EXPECT_EQ(crls.size(), 1u);
}

TEST_F(CadesTest, TamperedValuesReferencesAndStampsGiveTheirStatuses)
{
    Parsed original(*s_long);
    const Bytes signatureStamp = original.Value(szOID_SIGNATURE_TIME_STAMP);
    const Bytes cadesCStamp = original.Value(szOID_CADES_C_TIME_STAMP);
    const Bytes otherValues = OtherCertificateValues();

    struct Case {
        const char* what;
        std::function<void(Parsed&)> change;
        DWORD status;
    };
    const std::vector<Case> cases = {
        {"untouched", [](Parsed&) {}, CADES_VERIFY_SUCCESS},
        {"a certificate value replaced", [&](Parsed& p) { p.Replace(szOID_CERT_VALUES, otherValues); },
         CADES_VERIFY_REFS_AND_VALUES_NO_MATCH},
        {"the revocation values gone", [](Parsed& p) { p.Replace(szOID_REVOCATION_VALUES, {}); },
         CADES_VERIFY_INVALID_REFS_AND_VALUES},
        {"the CAdES-C stamp over other data", [&](Parsed& p) { p.Replace(szOID_CADES_C_TIME_STAMP, signatureStamp); },
         CADES_VERIFY_NO_VALID_CADES_C_TIMESTAMP},
        {"the signature stamp over other data", [&](Parsed& p) { p.Replace(szOID_SIGNATURE_TIME_STAMP, cadesCStamp); },
         CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP},
    };
    for (const Case& c : cases) {
        Parsed copy(*s_long);
        c.change(copy);
        CLowLevelMessage message = Decoded(copy.Der());
        EXPECT_EQ(message.CadesVerifySignature(0, nullptr), c.status) << c.what;
    }
}

TEST_F(CadesTest, TimeStampOnlyAndARevokedSignerLeaveTheSignatureAsItWas)
{
    CLowLevelMessage stamped = Decoded(*s_base);
    const CADES_SIGN_PARA t = SignPara(CADES_T);
    stamped.CadesEnhanceSignature(0, &t);
    Parsed parsedT(Encoded(stamped));
    EXPECT_EQ(parsedT.Count(szOID_SIGNATURE_TIME_STAMP), 1);
    EXPECT_EQ(parsedT.Count(szOID_CERT_VALUES), 0);
    EXPECT_EQ(stamped.CadesVerifySignature(0, nullptr), 0u);

    // The OCSP responder says the second signer is revoked: nothing is added.
    s_pki->pki.Revoke("inter", "revoked", "keyCompromise");
    CLowLevelMessage revoked = Decoded(s_pki->Sign("revoked", kContent));
    const Bytes before = Encoded(revoked);
    const CADES_SIGN_PARA x = SignPara(CADES_X_LONG_TYPE_1);
    EXPECT_EQ(ErrorChain([&] { revoked.CadesEnhanceSignature(0, &x); }),
              (std::vector<int>{520, static_cast<int>(0x80092010u)})); // CRYPT_E_REVOKED
    EXPECT_EQ(Encoded(revoked), before);

    // Signer index out of range and no message.
    EXPECT_EQ(ErrorChain([&] { revoked.CadesEnhanceSignature(1, &x); }),
              (std::vector<int>{520, static_cast<int>(0x80091008u)}));
    CLowLevelMessage closed;
    EXPECT_EQ(ErrorChain([&] { closed.CadesEnhanceSignature(0, &x); }), (std::vector<int>{520, 171}));
}

TEST_F(CadesTest, WithoutTheLibraryAnXLongSignatureIsCheckedAsBasicWithStatus17)
{
    CCadesExportFunc::FreeCadesDll();
    CLowLevelMessage message = Decoded(*s_long);
    Tavi::Crypto::CSigner signer(&message);
    signer.LoadFromMessage(message, 0, false, L"");
    signer.SetSignatureType(Tavi::Crypto::CSigner::kSignatureTypeXLongType1);
    const Bytes digest = Sha256(Bytes(kContent, kContent + std::strlen(kContent)));
    signer.SetContentDigest(CBlob(digest.size(), digest.data()));
    EXPECT_EQ(signer.Verify(), Tavi::Crypto::CSigner::kStatusCadesNotVerified);
    CCadesExportFunc::LoadCadesDll(L"");
}

// A signed file read through the signed data, its first signer loaded as the message object does.
struct LoadedSigner {
    explicit LoadedSigner(const Bytes& der)
    {
        static int n = 0;
        const auto file = s_dir() / ("loaded" + std::to_string(++n) + ".p7s");
        WriteFile(file, std::string(der.begin(), der.end()));
        data.LoadFromFile(Tavi::ToWide(file.string()));
        data.DecodeMessage();
        data.ConstructSigner(signer);
        data.GetSigner(0, signer);
    }
    static std::filesystem::path s_dir()
    {
        const auto dir = velmora::test::TestRoot() / "signed";
        std::filesystem::create_directories(dir);
        return dir;
    }
    Tavi::CSignedData data;
    Tavi::Crypto::CSigner signer;
};

std::vector<Bytes> AsBytes(const std::list<CBlob>& list)
{
    std::vector<Bytes> out;
    for (const CBlob& b : list)
        out.emplace_back(b.begin(), b.end());
    return out;
}

TEST_F(CadesTest, SignedDataLoadsAnXLongSignerWithItsValuesAndTheLibraryVerifiesIt)
{
    using Tavi::Crypto::CSigner;
    LoadedSigner loaded(*s_long);
    CSigner& signer = loaded.signer;
    EXPECT_EQ(signer.GetSignatureType(), CSigner::kSignatureTypeXLongType1);
    EXPECT_EQ(AsBytes(signer.GetCertificateValues()),
              (std::vector<Bytes>{s_pki->der.at("signer"), s_pki->der.at("inter"), s_pki->der.at("root")}));
    EXPECT_EQ(AsBytes(signer.GetCrlValues()), std::vector<Bytes>{s_pki->der.at("root.crl")});
    ASSERT_EQ(signer.GetOcspValues().size(), 1u);
    const CBlob& ocsp = signer.GetOcspValues().front();
    const unsigned char* p = ocsp.data();
    OCSP_BASICRESP* answer = d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(ocsp.size()));
    EXPECT_NE(answer, nullptr);
    OCSP_BASICRESP_free(answer);
    Parsed parsed(*s_long);
    ASSERT_NE(signer.GetTimeStamp(CSigner::kTimeStampSignature), nullptr);
    EXPECT_EQ(Bytes(signer.GetTimeStamp(CSigner::kTimeStampSignature)->begin(),
                    signer.GetTimeStamp(CSigner::kTimeStampSignature)->end()),
              parsed.Value(szOID_SIGNATURE_TIME_STAMP));
    EXPECT_NE(signer.GetTimeStamp(CSigner::kTimeStampEsc), nullptr);
    Tavi::Crypto::CCertificate certificate;
    ASSERT_TRUE(signer.GetCertificate(certificate));
    EXPECT_EQ(Bytes(certificate.GetCertContextRaw()->pbCertEncoded,
                    certificate.GetCertContextRaw()->pbCertEncoded + certificate.GetCertContextRaw()->cbCertEncoded),
              s_pki->der.at("signer"));
    EXPECT_EQ(signer.Verify(), CSigner::kStatusCorrect);

    // Without the library the values are not read and the signature is checked as a basic one.
    CCadesExportFunc::FreeCadesDll();
    LoadedSigner basic(*s_long);
    CCadesExportFunc::LoadCadesDll(L"");
    EXPECT_EQ(basic.signer.GetSignatureType(), CSigner::kSignatureTypeXLongType1);
    EXPECT_TRUE(basic.signer.GetCertificateValues().empty());
    EXPECT_TRUE(basic.signer.GetOcspValues().empty());
    EXPECT_EQ(basic.signer.Verify(), CSigner::kStatusCorrect); // the library is back by now
    CCadesExportFunc::FreeCadesDll();
    EXPECT_EQ(basic.signer.Verify(), CSigner::kStatusCadesNotVerified);
    CCadesExportFunc::LoadCadesDll(L"");
}

TEST_F(CadesTest, TamperedXLongSignaturesGiveTheLibraryStatusThroughTheSignedData)
{
    Parsed original(*s_long);
    const Bytes signatureStamp = original.Value(szOID_SIGNATURE_TIME_STAMP);
    const Bytes cadesCStamp = original.Value(szOID_CADES_C_TIME_STAMP);
    const Bytes otherValues = OtherCertificateValues();
    // The attached content with one byte changed: the signed data's digest no longer matches.
    auto changeContent = [](const Bytes& der) {
        Bytes out = der;
        const std::string text(kContent);
        auto at = std::search(out.begin(), out.end(), text.begin(), text.end());
        if (at != out.end())
            *at ^= 1;
        return out;
    };

    // Each case replaces the value of one unsigned attribute; without one, the content changes.
    struct Case {
        const char* what;
        const char* oid;
        const Bytes* value;
        DWORD status;
    };
    const std::vector<Case> cases = {
        {"a certificate value replaced", szOID_CERT_VALUES, &otherValues, CADES_VERIFY_REFS_AND_VALUES_NO_MATCH},
        {"the CAdES-C stamp over other data", szOID_CADES_C_TIME_STAMP, &signatureStamp,
         CADES_VERIFY_NO_VALID_CADES_C_TIMESTAMP},
        {"the signature stamp over other data", szOID_SIGNATURE_TIME_STAMP, &cadesCStamp,
         CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP},
        {"the content changed", nullptr, nullptr, CADES_VERIFY_BAD_SIGNATURE},
    };
    for (const Case& c : cases) {
        Parsed changed(*s_long);
        if (c.oid != nullptr)
            changed.Replace(c.oid, *c.value);
        LoadedSigner loaded(c.oid != nullptr ? changed.Der() : changeContent(*s_long));
        EXPECT_EQ(loaded.signer.GetSignatureType(), Tavi::Crypto::CSigner::kSignatureTypeXLongType1) << c.what;
        EXPECT_EQ(loaded.signer.Verify(), 100 + static_cast<int>(c.status)) << c.what;
    }
}

TEST_F(CadesTest, TheSignerReportShowsTheStampsAndValuesOfAnXLongSigner)
{
    LoadedSigner loaded(*s_long);
    Tavi::CXMLNode root("Signatures", L"");
    loaded.signer.WriteToXML(root, L"");
    ASSERT_EQ(root.GetChildCount(), 1);
    const Tavi::CXMLNode* attributes = root.GetChild(0)->FindByPath("Attributes");
    ASSERT_NE(attributes, nullptr);
    std::map<std::string, const Tavi::CXMLNode*> values;
    for (int i = 0; i < attributes->GetChildCount(); ++i) {
        const Tavi::CXMLNode* a = attributes->GetChild(i);
        values[Tavi::ToAnsi(a->FindByPath("OID")->GetValue())] = a->FindByPath("Value");
    }
    for (const char* oid : {szOID_SIGNATURE_TIME_STAMP, szOID_CADES_C_TIME_STAMP}) {
        ASSERT_TRUE(values.count(oid)) << oid;
        EXPECT_NE(values[oid]->FindByPath("TimeStamp"), nullptr) << oid;
    }
    ASSERT_TRUE(values.count(szOID_CERT_VALUES));
    const Tavi::CXMLNode* certificates = values[szOID_CERT_VALUES]->FindByPath("CertValues");
    ASSERT_NE(certificates, nullptr);
    EXPECT_EQ(certificates->GetChildCount(), 3);
    ASSERT_TRUE(values.count(szOID_REVOCATION_VALUES));
    const Tavi::CXMLNode* revocation = values[szOID_REVOCATION_VALUES]->FindByPath("RevocationValues");
    ASSERT_NE(revocation, nullptr);
    ASSERT_NE(revocation->FindByPath("CRLs"), nullptr);
    EXPECT_EQ(revocation->FindByPath("CRLs")->GetChildCount(), 1);
    ASSERT_NE(revocation->FindByPath("OCSPResponses/OCSPResponse"), nullptr);
    EXPECT_EQ(revocation->FindByPath("OCSPResponses")->GetChildCount(), 1);

    // The caller's writers render the stamps and answers.
    int stamps = 0;
    int answers = 0;
    loaded.signer.SetTimeStampWriter([&](const CBlob&, Tavi::CXMLNode&) { ++stamps; });
    loaded.signer.SetOcspResponseWriter([&](const CBlob&, Tavi::CXMLNode&) { ++answers; });
    Tavi::CXMLNode again("Signatures", L"");
    loaded.signer.WriteToXML(again, L"");
    EXPECT_EQ(stamps, 2);
    EXPECT_EQ(answers, 1);
}

// The encode records of one signer with a provider key: SHA-256, its certificate included.
struct SignerRecords {
    explicit SignerRecords(const ProviderSigner& signer)
    {
        info.cbSize = sizeof info;
        info.pCertInfo = signer.Cert()->pCertInfo;
        info.hCryptProv = signer.Prov();
        info.dwKeySpec = AT_SIGNATURE;
        info.HashAlgorithm.pszObjId = const_cast<LPSTR>("2.16.840.1.101.3.4.2.1");
        certificate = {static_cast<DWORD>(signer.CertDer().size()), const_cast<BYTE*>(signer.CertDer().data())};
        signedInfo = {sizeof signedInfo, 1, &info, 1, &certificate, 0, nullptr};
        context = signer.Cert();
        cades = {sizeof cades, &signedInfo, 1, &context, 0, nullptr};
    }
    CMSG_SIGNER_ENCODE_INFO info{};
    CERT_BLOB certificate{};
    CMSG_SIGNED_ENCODE_INFO signedInfo{};
    PCCERT_CONTEXT context = nullptr;
    CADES_ENCODE_INFO cades{};
};

TEST_F(CadesTest, ProviderKeysSignCosignAndCountersignThroughTheLibrary)
{
    ProviderSigner first(PROV_RSA_AES, szOID_RSA_SHA256RSA, L"cades first", L"CN=CAdES First");
    ProviderSigner second(PROV_RSA_AES, szOID_RSA_SHA256RSA, L"cades second", L"CN=CAdES Second");
    ASSERT_TRUE(first.Ok() && second.Ok());
    // Self-signed: each is its own trust anchor; the second is also known as a correspondent.
    velmora::test::SetCertificateInUserStore(L"Root", first.CertDer(), true);
    velmora::test::SetCertificateInUserStore(L"Root", second.CertDer(), true);
    velmora::test::SetCertificateInUserStore(L"AddressBook", second.CertDer(), true);

    // A new detached signature: the library's message, fed and signed by the session.
    SignerRecords records(first);
    CLowLevelMessage encoder;
    encoder.CadesOpenToEncode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG, &records.cades, nullptr,
                              nullptr);
    EXPECT_EQ(ErrorChain([&] {
                  encoder.CadesOpenToEncode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CMSG_DETACHED_FLAG,
                                            &records.cades, nullptr, nullptr);
              }),
              (std::vector<int>{173, 172}));
    encoder.MsgUpdate(reinterpret_cast<const unsigned char*>(kContent), std::strlen(kContent), true);
    CBlob encoded;
    encoder.MsgGetParam(CMSG_CONTENT_PARAM, 0, encoded);
    const Bytes signature(encoded.begin(), encoded.end());
    EXPECT_EQ(Parsed(signature).Count(szOID_SIGNING_CERTIFICATE_V2, true), 1);
    WriteFile(s_pki->pki.Dir() / "first.pem", first.CertPem());
    WriteFile(s_pki->pki.Dir() / "both.pem", first.CertPem() + second.CertPem());
    WriteFile(s_pki->pki.Dir() / "content.txt", kContent);
    WriteFile(s_pki->pki.Dir() / "detached.der", std::string(signature.begin(), signature.end()));
    auto verify = [&](const char* caFile) {
        return RunCommand({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", "detached.der", "-content",
                           "content.txt", "-CAfile", caFile, "-purpose", "any", "-out", "out.txt"},
                          {}, s_pki->pki.Dir());
    };
    const auto first_ = verify("first.pem");
    EXPECT_EQ(first_.exitCode, 0) << first_.err;

    // Enhanced to CAdES-T, co-signed and countersigned, each through the library.
    CLowLevelMessage message = Decoded(signature);
    const Bytes digestBytes = Sha256(Bytes(kContent, kContent + std::strlen(kContent)));
    const CBlob digest(digestBytes.size(), digestBytes.data());
    CADES_SIGN_PARA t = SignPara(CADES_T);
    message.CadesEnhanceSignature(0, &t);
    EXPECT_EQ(message.CadesVerifySignature(0, &digest), 0u);
    // Without the content's digest a detached signature cannot be checked.
    EXPECT_EQ(ErrorChain([&] { message.CadesVerifySignature(0, nullptr); }), (std::vector<int>{191, 87}));

    SignerRecords cosigner(second);
    CADES_SIGN_PARA secondT = SignPara(CADES_T);
    secondT.pSignerCert = second.Cert();
    const CADES_COSIGN_PARA cosign{sizeof cosign, &cosigner.info, &secondT};
    message.CadesAddEnhancedSignature(&cosign);
    std::uint32_t count = 0;
    message.GetSignerCount(&count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(message.CadesVerifySignature(1, &digest), 0u);
    WriteFile(s_pki->pki.Dir() / "detached.der", [&] {
        const Bytes b = Encoded(message);
        return std::string(b.begin(), b.end());
    }());
    const auto both = verify("both.pem");
    EXPECT_EQ(both.exitCode, 0) << both.err;

    const CADES_COSIGN_PARA countersigner{sizeof countersigner, &cosigner.info, &secondT};
    message.CadesCountersign(0, 1, &countersigner);
    CBlob signerInfo;
    message.GetSignerInfo(0, signerInfo);
    // The encoding sorts its signers: the countersigned one is the one with the attribute.
    const Bytes whole = Encoded(message);
    Bytes countersignature;
    for (int i = 0; i < 2 && countersignature.empty(); ++i)
        countersignature = Parsed(whole, i).Value("1.2.840.113549.1.9.6");
    ASSERT_FALSE(countersignature.empty());
    const CBlob counter(countersignature.size(), countersignature.data());
    EXPECT_EQ(CLowLevelMessage::CadesVerifyCountersignatureEncoded(signerInfo, counter, nullptr, 0,
                                                                   X509_ASN_ENCODING | PKCS_7_ASN_ENCODING),
              0u);
    CBlob wrongCounter = counter;
    wrongCounter[wrongCounter.size() - 5] ^= 1; // inside the signature value
    EXPECT_NE(ErrorChain([&] {
                  CLowLevelMessage::CadesVerifyCountersignatureEncoded(signerInfo, wrongCounter, nullptr, 0,
                                                                       X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
              }),
              std::vector<int>{});

    // The encoded form gives the attribute, its countersignature carrying a signature time stamp.
    CBlob attribute;
    CLowLevelMessage::CadesCountersignEncoded(signerInfo.data(), static_cast<DWORD>(signerInfo.size()), 1,
                                              &countersigner, attribute, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
    const unsigned char* p = attribute.data();
    X509_ATTRIBUTE* decoded = d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(attribute.size()));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(decoded)), NID_pkcs9_countersignature);
    ASSERT_EQ(X509_ATTRIBUTE_count(decoded), 1);
    unsigned char* value = nullptr;
    const int n = i2d_ASN1_TYPE(X509_ATTRIBUTE_get0_type(decoded, 0), &value);
    const CBlob made(static_cast<std::size_t>(n), value);
    OPENSSL_free(value);
    X509_ATTRIBUTE_free(decoded);
    EXPECT_NE(velmora::test::HexText(made).find("060B2A864886F70D010910020E"), std::string::npos);
    velmora::test::SetCertificateInUserStore(L"AddressBook", second.CertDer(), false);
}

TEST_F(CadesTest, AnXLongCountersignerVerifiesThroughTheLibraryUnderItsParent)
{
    using Tavi::Crypto::CSigner;
    ProviderSigner counter(PROV_RSA_AES, szOID_RSA_SHA256RSA, L"cades counter", L"CN=CAdES Counter");
    ASSERT_TRUE(counter.Ok());
    velmora::test::SetCertificateInUserStore(L"Root", counter.CertDer(), true);
    SignerRecords records(counter);
    CADES_SIGN_PARA x = SignPara(CADES_X_LONG_TYPE_1);
    x.pSignerCert = counter.Cert();
    const CADES_COSIGN_PARA para{sizeof para, &records.info, &x};
    CLowLevelMessage message = Decoded(*s_long);
    message.CadesCountersign(0, 1, &para);
    const Bytes countersigned = Encoded(message);

    LoadedSigner loaded(countersigned);
    ASSERT_EQ(loaded.signer.GetCounterSignerCount(), 1u);
    CSigner& countersigner = loaded.signer.GetCounterSigner(0);
    EXPECT_EQ(countersigner.GetSignatureType(), CSigner::kSignatureTypeXLongType1);
    EXPECT_EQ(AsBytes(countersigner.GetCertificateValues()).front(), counter.CertDer());
    EXPECT_EQ(countersigner.Verify(), CSigner::kStatusCorrect);
    EXPECT_EQ(loaded.signer.Verify(), CSigner::kStatusCorrect);

    // The countersigner's signature value changed inside the message.
    Bytes tampered = countersigned;
    const CBlob& value = countersigner.GetEncryptedHash();
    auto at = std::search(tampered.begin(), tampered.end(), value.begin(), value.end());
    ASSERT_NE(at, tampered.end());
    at[value.size() / 2] ^= 1;
    LoadedSigner broken(tampered);
    ASSERT_EQ(broken.signer.GetCounterSignerCount(), 1u);
    EXPECT_EQ(broken.signer.GetCounterSigner(0).Verify(), 100 + static_cast<int>(CADES_VERIFY_BAD_SIGNATURE));

    // With the countersignature taken out of the message, the countersigner read before is not
    // found any more: 87 inside 232.
    DWORD attributeIndex = 0;
    for (const auto& attribute : loaded.signer.GetUnsignedAttributes()) {
        if (attribute.GetObjId() == "1.2.840.113549.1.9.6")
            break;
        ++attributeIndex;
    }
    loaded.signer.DeleteSignature(attributeIndex);
    EXPECT_EQ(ErrorChain([&] { countersigner.Verify(); }), (std::vector<int>{232, 87}));
    velmora::test::SetCertificateInUserStore(L"Root", counter.CertDer(), false);
}

} // namespace
