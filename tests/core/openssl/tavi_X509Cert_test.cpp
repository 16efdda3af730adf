// ctest-labels: unit peer
// Requests and certificates built by the OpenSSL wrappers are accepted by the openssl program
// (req -verify, verify -CAfile); names, digests, extensions and attributes behave as OpenSSL reads
// them.
#include "core/crypto/tavi_Certificate.h"
#include "core/openssl/tavi_EvpPKey.h"
#include "core/openssl/tavi_X509Attribute.h"
#include "core/openssl/tavi_X509Cert.h"
#include "core/openssl/tavi_X509Extension.h"
#include "core/openssl/tavi_X509Name.h"
#include "platform/openssl/ossl_ptr.h"

#include "support/blob_helpers.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <string>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::OriginalCode;

EVP_PKEY* NewKey()
{
    return EVP_EC_gen("P-256");
}

// The DER of an extension list made by OpenSSL from configuration values.
CBlob Extensions(const std::vector<std::pair<const char*, const char*>>& values)
{
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
    for (auto [name, value] : values)
        sk_X509_EXTENSION_push(exts, X509V3_EXT_conf(nullptr, &ctx, name, value));
    unsigned char* der = nullptr;
    int n = i2d_X509_EXTENSIONS(exts, &der);
    CBlob blob(der, static_cast<size_t>(n));
    OPENSSL_free(der);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    return blob;
}

void WriteDer(const std::filesystem::path& p, const CBlob& der)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(der.GetData()), static_cast<std::streamsize>(der.GetSize()));
}

std::list<CX509NameEntry> Subject(const std::wstring& cn)
{
    return {CX509NameEntry("2.5.4.6", L"RU"), CX509NameEntry("2.5.4.3", cn),
            CX509NameEntry("1.2.643.3.131.1.1", L"007700000000")};
}

TEST(X509Name, TextPartsBecomeRdnsInOrderWithNumericRegistrationNumbers)
{
    CX509Name name(L"CN=Иван Петров, 1.2.643.3.131.1.1=007700000000; C=RU");
    ASSERT_EQ(3u, name.GetEntries().size());
    X509_NAME* built = name.Build().Get();
    ASSERT_EQ(3, X509_NAME_entry_count(built));
    EXPECT_EQ(NID_commonName, OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(built, 0))));
    EXPECT_EQ(V_ASN1_NUMERICSTRING, ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(built, 1))));
    EXPECT_EQ(V_ASN1_UTF8STRING, ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(built, 0))));
    EXPECT_EQ(3, X509_NAME_ENTRY_set(X509_NAME_get_entry(built, 2)) + 1);

    CX509Name again;
    again.Decode(name.Encode());
    EXPECT_EQ(velmora::test::HexText(name.Encode()), velmora::test::HexText(again.Encode()));

    CX509Name badCountry(std::list<CX509NameEntry>{CX509NameEntry("2.5.4.6", L"Russia")});
    EXPECT_EQ(-1, OriginalCode([&] { badCountry.Build(); }));
    EXPECT_EQ(530, OriginalCode([] { CX509Name(L"CN=a, broken"); }));
    CX509Name empty(std::list<CX509NameEntry>{});
    EXPECT_EQ("3000", velmora::test::HexText(empty.Build().Encode()));
}

TEST(EvpMD, DigestsAndRefusals)
{
    CEvpMD sha1("1.3.14.3.2.26");
    sha1.Update("abc", 3);
    CBlob out;
    sha1.Final(out);
    EXPECT_EQ("A9993E364706816ABA3E25717850C26C9CD0D89D", velmora::test::HexText(out));
    EXPECT_EQ(static_cast<int>(0x80090008), OriginalCode([] { CEvpMD("no-such-digest"); }));
    EXPECT_EQ(-1, OriginalCode([] { CEvpMD("1.2.840.113549.1.1.1"); }));
    EXPECT_EQ(87, OriginalCode([] { CEvpMD m; m.SetDigest("", RCIPtr<CEngine>()); }));
    CEvpPKey none;
    EXPECT_EQ(1609, OriginalCode([&] { none.GetDefaultDigest(); }));
    CEvpPKey key(NewKey());
    EXPECT_EQ(NID_sha256, EVP_MD_get_type(key.GetDefaultDigest()->GetMD()));
}

TEST(X509Attribute, CountersignatureAttributeCarriesTheSequence)
{
    const unsigned char seq[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    CX509Attribute attr;
    attr.Create("1.2.840.113549.1.9.6", V_ASN1_SEQUENCE, seq, sizeof seq);
    EXPECT_EQ("3012" "06092A864886F70D010906" "3105" "3003020105", velmora::test::HexText(attr.Encode()));
    EXPECT_EQ(-1, OriginalCode([&] { attr.Create("countersignature", V_ASN1_SEQUENCE, seq, sizeof seq); }));
    EXPECT_EQ(87, OriginalCode([&] { attr.Create("", V_ASN1_SEQUENCE, seq, sizeof seq); }));
    EXPECT_NE(nullptr, attr.Get());  // a failed Create keeps what was held

    CX509Attributes list;
    list.List().push_back(attr);
    CCryptAttributes core;
    list.ToCryptAttributes(core);
    ASSERT_EQ(1u, core.size());
    EXPECT_EQ("1.2.840.113549.1.9.6", core.front().GetObjId());
    CX509Attributes back(core, true);
    back.SetFromCryptAttributes(core, true);
    EXPECT_EQ(2, sk_X509_ATTRIBUTE_num(back.GetStack()));
    EXPECT_EQ(velmora::test::HexText(attr.Encode()), velmora::test::HexText(back.List().back().Encode()));
}

TEST(X509Extensions, DecodeAppendsAndStacksFollowBuild)
{
    CX509Extensions exts;
    exts.Decode(Extensions({{"keyUsage", "critical,digitalSignature"}}));
    exts.Decode(Extensions({{"basicConstraints", "CA:FALSE"}, {"extendedKeyUsage", "clientAuth"}}));
    ASSERT_EQ(3u, exts.size());
    exts.BuildStack();
    EXPECT_EQ(3, sk_X509_EXTENSION_num(exts.GetStack()));
    exts.Decode(Extensions({}));
    EXPECT_EQ(3u, exts.size());
}

class X509Peer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!velmora::test::HaveProgram("openssl"))
            GTEST_SKIP() << "openssl is not installed";
    }
    std::string Openssl(const std::vector<std::string>& args, int* exitCode = nullptr)
    {
        std::vector<std::string> argv{"openssl"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = velmora::test::RunCommand(argv, {}, dir.path());
        if (exitCode)
            *exitCode = r.exitCode;
        else
            EXPECT_EQ(0, r.exitCode) << r.err << r.out;
        return r.out + r.err;
    }
    velmora::test::TempDir dir;
};

TEST_F(X509Peer, SignedRequestVerifiesAndCarriesItsExtensions)
{
    CEvpPKey key(NewKey());
    CX509Req req;
    req.SetSubject(Subject(L"Request"));
    CX509Extensions exts;
    exts.Decode(Extensions({{"keyUsage", "critical,digitalSignature,nonRepudiation"}}));
    req.SetExtensions(exts);
    req.Sign(key);
    WriteDer(dir / "req.der", req.Encode());
    std::string text = Openssl({"req", "-inform", "DER", "-in", "req.der", "-verify", "-noout", "-text"});
    EXPECT_NE(std::string::npos, text.find("verify OK")) << text;
    EXPECT_NE(std::string::npos, text.find("Requested Extensions")) << text;
    EXPECT_NE(std::string::npos, text.find("Non Repudiation")) << text;
    // The signing key was lent for the call only.
    EXPECT_THROW(req.Build(), std::logic_error);

    // Without extensions the request still carries an empty extension request.
    CX509Req bare;
    bare.SetSubject(Subject(L"Bare"));
    bare.Sign(key);
    EXPECT_EQ(1, X509_REQ_get_attr_count(bare.Get()));
    EXPECT_EQ(NID_ext_req, OBJ_obj2nid(X509_ATTRIBUTE_get0_object(X509_REQ_get_attr(bare.Get(), 0))));
}

TEST_F(X509Peer, IssuedCertificateVerifiesWithRandomSerialsAndGeneralizedTimeFrom2050)
{
    CEvpPKey caKey(NewKey());
    CX509Cert ca;
    ca.SetVersion(2);
    ca.SetIssuer(Subject(L"Test CA"));
    ca.SetSubject(Subject(L"Test CA"));
    ca.SetNotBefore(CDateTime(std::int64_t{1700000000}));
    ca.SetNotAfter(CDateTime(std::int64_t{2524608000}));  // 2050-01-01
    CX509Extensions caExts;
    caExts.Decode(Extensions({{"basicConstraints", "critical,CA:TRUE"}, {"keyUsage", "critical,keyCertSign,cRLSign"}}));
    ca.SetExtensions(caExts);
    ca.Sign(caKey);

    RCIPtr<CEvpPKey> userKey(new CEvpPKey(NewKey()));
    CX509Cert user;
    user.SetVersion(2);
    user.SetIssuer(Subject(L"Test CA"));
    user.SetSubject(Subject(L"User"));
    user.SetNotBefore(CDateTime(std::int64_t{1700000000}, 123000));
    user.SetNotAfter(CDateTime(std::int64_t{2538000000}));  // 2050-06-04
    user.SetPublicKey(userKey);
    user.Sign(caKey);
    const std::string firstSerial = velmora::test::HexText(CBlob(ASN1_STRING_get0_data(X509_get0_serialNumber(user.Get())),
                                                                 ASN1_STRING_length(X509_get0_serialNumber(user.Get()))));
    user.Sign(caKey);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(user.Get());
    ASSERT_EQ(8, ASN1_STRING_length(serial));
    EXPECT_NE(0, ASN1_STRING_get0_data(serial)[0] & 0x80);
    EXPECT_NE(firstSerial, velmora::test::HexText(CBlob(ASN1_STRING_get0_data(serial), 8)));
    EXPECT_EQ(V_ASN1_GENERALIZEDTIME, ASN1_STRING_type(X509_get0_notAfter(user.Get())));
    EXPECT_EQ(V_ASN1_UTCTIME, ASN1_STRING_type(X509_get0_notBefore(user.Get())));
    EXPECT_EQ(0, EVP_PKEY_eq(userKey->Get(), X509_get0_pubkey(user.Get())) - 1);

    WriteDer(dir / "ca.der", ca.Encode());
    WriteDer(dir / "user.der", user.Encode());
    Openssl({"x509", "-inform", "DER", "-in", "ca.der", "-out", "ca.pem"});
    Openssl({"x509", "-inform", "DER", "-in", "user.der", "-out", "user.pem"});
    std::string verified = Openssl({"verify", "-CAfile", "ca.pem", "user.pem"});
    EXPECT_NE(std::string::npos, verified.find("user.pem: OK")) << verified;
    std::string dates = Openssl({"x509", "-in", "user.pem", "-noout", "-enddate", "-serial"});
    EXPECT_NE(std::string::npos, dates.find("2050 GMT")) << dates;
    // The DER INTEGER of the serial: a leading zero and eight bytes.
    EXPECT_NE(std::string::npos, velmora::test::HexText(user.Encode()).find("020900")) << dates;

    // Through the core's certificate and back.
    CCertificate core;
    user.ToCertificate(core);
    CX509Cert back(core);
    EXPECT_EQ(0, X509_cmp(back.Get(), user.Get()));
    CX509Certs certs(std::vector<CCertificate>{core}, true);
    EXPECT_TRUE(certs.Contains(core));
    EXPECT_TRUE(certs.Contains(back.Get()));
    EXPECT_FALSE(certs.Contains(ca.Get()));
    EXPECT_EQ(87, OriginalCode([&] { certs.Contains(static_cast<X509*>(nullptr)); }));
    EXPECT_EQ(1, sk_X509_num(certs.GetStack()));
    std::vector<CCertificate> out{core, core};
    certs.GetCertificates(out);
    EXPECT_EQ(1u, out.size());
    CX509Cert empty;
    EXPECT_TRUE(empty < user);
    EXPECT_FALSE(user < empty);
    EXPECT_EQ(1609, OriginalCode([&] { empty.GetPublicKey(); }));
}

} // namespace
