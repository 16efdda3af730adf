// ctest-labels: unit peer
// Names of certificates that `openssl req -x509` makes decode into CCertName and encode back to
// the same bytes; OpenSSL parses the names we build from text.
#include "core/crypto/tavi_certname.h"
#include "core/xml/tavi_XMLNode.h"

#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Tavi::Crypto;
using Tavi::CBlob;
using Bytes = std::vector<unsigned char>;

constexpr DWORD kX500 = CERT_X500_NAME_STR;

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct NameFree {
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
};

Bytes B(const CBlob& blob)
{
    return Bytes(blob.begin(), blob.end());
}

// The DER of the subject of a certificate that openssl makes with the string mask.
Bytes SubjectOfOpenSslCertificate(const std::string& stringMask, const std::string& subject)
{
    velmora::test::TempDir dir;
    velmora::test::WriteFile(dir / "req.cnf", "[req]\n"
                                              "distinguished_name = dn\n"
                                              "string_mask = " +
                                                  stringMask +
                                                  "\n"
                                                  "utf8 = yes\n"
                                                  "[dn]\n");
    const auto result = velmora::test::RunCommand({"openssl",
                                                   "req",
                                                   "-x509",
                                                   "-newkey",
                                                   "ec",
                                                   "-pkeyopt",
                                                   "ec_paramgen_curve:P-256",
                                                   "-nodes",
                                                   "-keyout",
                                                   (dir / "key.pem").string(),
                                                   "-out",
                                                   (dir / "cert.der").string(),
                                                   "-outform",
                                                   "DER",
                                                   "-days",
                                                   "1",
                                                   "-config",
                                                   (dir / "req.cnf").string(),
                                                   "-subj",
                                                   subject,
                                                   "-multivalue-rdn",
                                                   "-utf8"});
    EXPECT_EQ(0, result.exitCode) << result.err;
    const std::string bytes = velmora::test::ReadFile(dir / "cert.der");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
    if (!cert) {
        ADD_FAILURE() << "openssl made no certificate";
        return {};
    }
    unsigned char* der = nullptr;
    const int size = i2d_X509_NAME(X509_get_subject_name(cert.get()), &der);
    Bytes out(der, der + size);
    OPENSSL_free(der);
    return out;
}

// C=RU/ST=Москва/L=Moscow/O=ООО "Рога", Inc/OU=IT+CN=Иван/INN=.../SNILS=.../emailAddress=...
const std::string kSubject = "/C=RU/ST=\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0/L=Moscow/"
                             "O=\xd0\x9e\xd0\x9e\xd0\x9e \"\xd0\xa0\xd0\xbe\xd0\xb3\xd0\xb0\", Inc/"
                             "OU=IT+CN=\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd/INN=007700000000/SNILS=12345678901/"
                             "emailAddress=a@b.ru";

class CertNamePeer : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!velmora::test::HaveProgram("openssl")) {
            GTEST_SKIP() << "openssl is not installed";
        }
    }
};

TEST_P(CertNamePeer, OpenSslNamesRoundTrip)
{
    const Bytes der = SubjectOfOpenSslCertificate(GetParam(), kSubject);
    ASSERT_FALSE(der.empty());
    CCertName name(CBlob(der.data(), der.size()));
    ASSERT_EQ(9u, name.size());
    EXPECT_EQ(der, B(name.Encode()));

    // The value types OpenSSL chose: Cyrillic in BMPString (default mask) or UTF8String (utf8only),
    // ASCII in PrintableString (default mask), the national identifiers as NumericString.
    const bool utf8 = std::string(GetParam()) == "utf8only";
    EXPECT_EQ(RDN_VT_PRINTABLE, name[0].GetType());
    EXPECT_EQ(utf8 ? RDN_VT_UTF8 : RDN_VT_BMP, name[1].GetType());
    EXPECT_EQ(utf8 ? RDN_VT_UTF8 : RDN_VT_PRINTABLE, name[2].GetType());
    EXPECT_EQ(RDN_VT_NUMERIC, name[6].GetType());
    EXPECT_EQ(RDN_VT_NUMERIC, name[7].GetType());
    EXPECT_EQ(RDN_VT_IA5, name[8].GetType());

    EXPECT_EQ(L"\u041c\u043e\u0441\u043a\u0432\u0430", name.GetAttributeValue(RDN_ATTR_S));
    EXPECT_EQ(L"Moscow", name.GetAttributeValue(RDN_ATTR_L));
    EXPECT_EQ(L"\u041e\u041e\u041e \"\u0420\u043e\u0433\u0430\", Inc", name.GetAttributeValue(RDN_ATTR_O));
    EXPECT_EQ(L"\u0418\u0432\u0430\u043d", name.GetAttributeValue(RDN_ATTR_CN));
    EXPECT_EQ(L"007700000000", name.GetAttributeValue(RDN_ATTR_INN));
    EXPECT_EQ(L"RU", name.GetAttributeValue(RDN_ATTR_C));
    EXPECT_EQ(L"C=RU, S=\u041c\u043e\u0441\u043a\u0432\u0430, L=Moscow, "
              L"O=\"\u041e\u041e\u041e \"\"\u0420\u043e\u0433\u0430\"\", Inc\", OU=IT, CN=\u0418\u0432\u0430\u043d, "
              L"INN=007700000000, SNILS=12345678901, E=a@b.ru",
              name.ToString(kX500));

    // Through XML and back, the name encodes to the same bytes.
    Tavi::CXMLNode root("Root", L"");
    name.WriteToXMLTree(root);
    CCertName back;
    back.ReadFromXML(*root.FindByPath("DirectoryName"));
    EXPECT_EQ(der, B(back.Encode()));

    // A copy through the DER blob view gives the same name.
    CCertName viaBlob(name.GetEncoded());
    EXPECT_EQ(der, B(viaBlob.Encode()));
}

INSTANTIATE_TEST_SUITE_P(StringMasks, CertNamePeer, ::testing::Values("default", "utf8only", "pkix"));

TEST(CertNamePeerOpenSsl, ParsesNamesBuiltFromText)
{
    CCertName name(L"CN=\u0418\u0432\u0430\u043d + OU=IT, O=\"A, B\", INN=007700000000, SNILS=12345678901, "
                   L"1.2.3.4=x, E=a@b.ru",
                   kX500);
    const Bytes der = B(name.Encode());
    const unsigned char* p = der.data();
    std::unique_ptr<X509_NAME, NameFree> parsed(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(7, X509_NAME_entry_count(parsed.get()));
    // The multi-valued RDN stays one RDN.
    EXPECT_EQ(X509_NAME_ENTRY_set(X509_NAME_get_entry(parsed.get(), 0)),
              X509_NAME_ENTRY_set(X509_NAME_get_entry(parsed.get(), 1)));
    const int inn = X509_NAME_get_index_by_NID(parsed.get(), NID_INN, -1);
    ASSERT_GE(inn, 0);
    EXPECT_EQ(V_ASN1_NUMERICSTRING, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(parsed.get(), inn))->type);
    unsigned char* back = nullptr;
    const int size = i2d_X509_NAME(parsed.get(), &back);
    EXPECT_EQ(der, Bytes(back, back + size));
    OPENSSL_free(back);
}

} // namespace
