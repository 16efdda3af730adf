// ctest-labels: unit peer
// OpenSSL as the oracle of the structure codec: OpenSSL parses what we encode, and we decode what
// OpenSSL (the library, and `openssl req -x509`) makes and encode it back to the same bytes.
#include "platform/capi/oids.h"
#include "platform/capi/wincrypt.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"

#include "support/run_command.h"
#include "support/test_root.h"

#include "capi_walk.h"

#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/conf.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;
constexpr DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
void FreeExtensions(X509_EXTENSIONS* e) { sk_X509_EXTENSION_pop_free(e, X509_EXTENSION_free); }
using ExtsPtr = std::unique_ptr<X509_EXTENSIONS, Deleter<X509_EXTENSIONS, FreeExtensions>>;

std::string ToHex(const Bytes& b)
{
    std::string s;
    char buf[4];
    for (BYTE x : b) {
        std::snprintf(buf, sizeof(buf), "%02X", x);
        s += buf;
    }
    return s;
}

Bytes Encode(LPCSTR type, const void* info, DWORD flags = 0)
{
    DWORD size = 0;
    EXPECT_TRUE(CryptEncodeObjectEx(kEnc, type, info, flags, nullptr, nullptr, &size)) << std::hex << GetLastError();
    Bytes out(size);
    EXPECT_TRUE(CryptEncodeObjectEx(kEnc, type, info, flags, nullptr, out.data(), &size));
    out.resize(size);
    return out;
}

// Decodes into a buffer of exactly the reported size, checks every pointer, encodes again.
Bytes ReEncode(LPCSTR type, const Bytes& der)
{
    DWORD size = 0;
    if (!CryptDecodeObjectEx(kEnc, type, der.data(), static_cast<DWORD>(der.size()), 0, nullptr, nullptr, &size)) {
        ADD_FAILURE() << "decode failed: " << std::hex << GetLastError();
        return {};
    }
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    EXPECT_TRUE(CryptDecodeObjectEx(kEnc, type, der.data(), static_cast<DWORD>(der.size()), 0, nullptr, buffer.get(),
                                    &size));
    if (IS_INTRESOURCE(type)) {
        capi_walk::Walker w(buffer.get(), size);
        capi_walk::WalkByType(reinterpret_cast<std::uintptr_t>(type), buffer.get(), w);
        EXPECT_TRUE(w.ok()) << w.error();
    }
    return Encode(type, buffer.get());
}

template <class T, int (*I2D)(const T*, unsigned char**)>
Bytes ToDer(const T* object)
{
    unsigned char* p = nullptr;
    const int n = I2D(object, &p);
    EXPECT_GT(n, 0);
    Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}

Bytes ExtensionsDer(const X509* cert)
{
    unsigned char* p = nullptr;
    const int n = i2d_X509_EXTENSIONS(const_cast<X509_EXTENSIONS*>(X509_get0_extensions(cert)), &p);
    EXPECT_GT(n, 0);
    Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}

// The struct type that decodes the value of an extension, by its OID.
LPCSTR ValueType(const std::string& oid)
{
    static const std::string known[] = {szOID_KEY_USAGE,       szOID_ENHANCED_KEY_USAGE, szOID_BASIC_CONSTRAINTS2,
                                        szOID_CERT_POLICIES,   szOID_SUBJECT_ALT_NAME2,  szOID_ISSUER_ALT_NAME2,
                                        szOID_SUBJECT_KEY_IDENTIFIER, szOID_AUTHORITY_KEY_IDENTIFIER2,
                                        szOID_CRL_DIST_POINTS, szOID_AUTHORITY_INFO_ACCESS};
    for (const auto& k : known) {
        if (k == oid) {
            return k.c_str();
        }
    }
    return nullptr;
}

// Every extension value, the whole extension list and the subject encode back byte for byte.
void ExpectCertificateRoundTrips(const X509* cert, int expectedKnown)
{
    int known = 0;
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        X509_EXTENSION* ext = X509_get_ext(cert, i);
        char oid[128];
        OBJ_obj2txt(oid, sizeof(oid), X509_EXTENSION_get_object(ext), 1);
        const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
        const Bytes value(data->data, data->data + data->length);
        if (LPCSTR type = ValueType(oid)) {
            ++known;
            EXPECT_EQ(ToHex(value), ToHex(ReEncode(type, value))) << oid;
        }
    }
    EXPECT_EQ(expectedKnown, known);
    const Bytes exts = ExtensionsDer(cert);
    EXPECT_EQ(ToHex(exts), ToHex(ReEncode(capi::X509_EXTENSIONS, exts)));
    const Bytes subject = ToDer<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(cert));
    EXPECT_EQ(ToHex(subject), ToHex(ReEncode(capi::X509_NAME, subject)));
    EXPECT_EQ(ToHex(subject), ToHex(ReEncode(X509_UNICODE_NAME, subject)));
    const Bytes spki = ToDer<X509_PUBKEY, i2d_X509_PUBKEY>(X509_get_X509_PUBKEY(cert));
    EXPECT_EQ(ToHex(spki), ToHex(ReEncode(X509_PUBLIC_KEY_INFO, spki)));
}

std::wstring NameText(const Bytes& der, DWORD type)
{
    CERT_NAME_BLOB blob{static_cast<DWORD>(der.size()), const_cast<BYTE*>(der.data())};
    std::wstring text(CertNameToStrW(kEnc, &blob, type, nullptr, 0), L'\0');
    CertNameToStrW(kEnc, &blob, type, text.data(), static_cast<DWORD>(text.size()));
    text.pop_back();
    return text;
}

void AddEntry(X509_NAME* name, const char* field, int type, const Bytes& bytes, int set = 0)
{
    ASSERT_EQ(1, X509_NAME_add_entry_by_txt(name, field, type, bytes.data(), static_cast<int>(bytes.size()), -1, set));
}

Bytes Utf8(const std::wstring& text)
{
    const std::string s = velmora::win::WideToUtf8(text);
    return Bytes(s.begin(), s.end());
}

Bytes Bmp(const std::wstring& text)
{
    Bytes le = velmora::win::WideToUtf16LeBytes(text);
    for (std::size_t i = 0; i + 1 < le.size(); i += 2) {
        std::swap(le[i], le[i + 1]);
    }
    return le;
}

TEST(CapiOpenSslPeer, NamesMadeByOpenSslDecodeAndEncodeBack)
{
    NamePtr name(X509_NAME_new());
    AddEntry(name.get(), "C", V_ASN1_PRINTABLESTRING, Bytes{'R', 'U'});
    AddEntry(name.get(), "ST", V_ASN1_UTF8STRING, Utf8(L"\u041c\u043e\u0441\u043a\u0432\u0430"));
    AddEntry(name.get(), "O", V_ASN1_BMPSTRING, Bmp(L"\u041e\u041e\u041e \"\u0420\u043e\u0433\u0430\""));
    AddEntry(name.get(), "OU", V_ASN1_PRINTABLESTRING, Bytes{'S', 'a', 'l', 'e', 's', ',', ' ', 'E', 'U'});
    AddEntry(name.get(), "CN", V_ASN1_UTF8STRING, Utf8(L"\u0418\u0432\u0430\u043d"));
    AddEntry(name.get(), "title", V_ASN1_UTF8STRING, Utf8(L"Boss"), -1); // joins the CN's RDN (sorted first)
    AddEntry(name.get(), "1.2.643.3.131.1.1", V_ASN1_NUMERICSTRING, Bytes{'0', '0', '7', '7', '0', '0'});
    AddEntry(name.get(), "1.2.643.100.3", V_ASN1_NUMERICSTRING, Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1'});
    AddEntry(name.get(), "emailAddress", V_ASN1_IA5STRING, Bytes{'a', '@', 'b', '.', 'r', 'u'});
    const Bytes der = ToDer<X509_NAME, i2d_X509_NAME>(name.get());

    EXPECT_EQ(ToHex(der), ToHex(ReEncode(capi::X509_NAME, der)));
    EXPECT_EQ(ToHex(der), ToHex(ReEncode(X509_UNICODE_NAME, der)));
    EXPECT_EQ(L"C=RU, S=\u041c\u043e\u0441\u043a\u0432\u0430, O=\"\u041e\u041e\u041e \"\"\u0420\u043e\u0433\u0430\"\"\", "
              L"OU=\"Sales, EU\", T=Boss + CN=\u0418\u0432\u0430\u043d, INN=007700, SNILS=12345678901, E=a@b.ru",
              NameText(der, CERT_X500_NAME_STR));
    // The text reads back into a name that OpenSSL parses, with the national identifiers as NumericString.
    const std::wstring text = NameText(der, CERT_X500_NAME_STR);
    DWORD size = 0;
    ASSERT_TRUE(CertStrToNameW(kEnc, text.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr));
    Bytes back(size);
    ASSERT_TRUE(CertStrToNameW(kEnc, text.c_str(), CERT_X500_NAME_STR, nullptr, back.data(), &size, nullptr));
    const unsigned char* p = back.data();
    NamePtr parsed(d2i_X509_NAME(nullptr, &p, static_cast<long>(back.size())));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(0, X509_NAME_cmp(parsed.get(), name.get()));
    const int inn = X509_NAME_get_index_by_OBJ(parsed.get(), OBJ_txt2obj("1.2.643.3.131.1.1", 1), -1);
    ASSERT_GE(inn, 0);
    EXPECT_EQ(V_ASN1_NUMERICSTRING, ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(parsed.get(), inn))));
    EXPECT_EQ(V_ASN1_BMPSTRING, ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(parsed.get(), 2))));
}

TEST(CapiOpenSslPeer, OpenSslParsesOurEncodings)
{
    // Extensions.
    BYTE usage[] = {0x03, 0x02, 0x05, 0xA0};
    BYTE constraints[] = {0x30, 0x03, 0x01, 0x01, 0xFF};
    CERT_EXTENSION list[2] = {{const_cast<char*>(szOID_KEY_USAGE), TRUE, {4, usage}},
                              {const_cast<char*>(szOID_BASIC_CONSTRAINTS2), FALSE, {5, constraints}}};
    CERT_EXTENSIONS exts{2, list};
    const Bytes der = Encode(capi::X509_EXTENSIONS, &exts);
    const unsigned char* p = der.data();
    ExtsPtr parsed(d2i_X509_EXTENSIONS(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(2, sk_X509_EXTENSION_num(parsed.get()));
    EXPECT_EQ(NID_key_usage, OBJ_obj2nid(X509_EXTENSION_get_object(sk_X509_EXTENSION_value(parsed.get(), 0))));
    EXPECT_EQ(1, X509_EXTENSION_get_critical(sk_X509_EXTENSION_value(parsed.get(), 0)));
    EXPECT_EQ(0, X509_EXTENSION_get_critical(sk_X509_EXTENSION_value(parsed.get(), 1)));
    auto* bc = static_cast<BASIC_CONSTRAINTS*>(X509V3_EXT_d2i(sk_X509_EXTENSION_value(parsed.get(), 1)));
    ASSERT_NE(nullptr, bc);
    EXPECT_TRUE(bc->ca);
    BASIC_CONSTRAINTS_free(bc);

    // Alternative names with every kind OpenSSL reads.
    std::wstring mail = L"a@b.ru", url = L"http://x/y";
    BYTE ip[] = {10, 0, 0, 1};
    CERT_ALT_NAME_ENTRY entries[3] = {};
    entries[0].dwAltNameChoice = CERT_ALT_NAME_RFC822_NAME;
    entries[0].pwszRfc822Name = mail.data();
    entries[1].dwAltNameChoice = CERT_ALT_NAME_URL;
    entries[1].pwszURL = url.data();
    entries[2].dwAltNameChoice = CERT_ALT_NAME_IP_ADDRESS;
    entries[2].IPAddress = {4, ip};
    CERT_ALT_NAME_INFO alt{3, entries};
    const Bytes altDer = Encode(szOID_SUBJECT_ALT_NAME2, &alt);
    p = altDer.data();
    GENERAL_NAMES* names = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(altDer.size()));
    ASSERT_NE(nullptr, names);
    EXPECT_EQ(3, sk_GENERAL_NAME_num(names));
    EXPECT_EQ(GEN_URI, sk_GENERAL_NAME_value(names, 1)->type);
    GENERAL_NAMES_free(names);
}

TEST(CapiOpenSslPeer, CertificateFromOpenSslReqRoundTrips)
{
    if (!velmora::test::HaveProgram("openssl")) {
        GTEST_SKIP() << "openssl is not installed";
    }
    velmora::test::TempDir dir;
    const std::string config =
        "[req]\n"
        "distinguished_name = dn\n"
        "string_mask = utf8only\n"
        "utf8 = yes\n"
        "[dn]\n"
        "[ext]\n"
        "keyUsage = critical, digitalSignature, nonRepudiation, keyEncipherment\n"
        "extendedKeyUsage = clientAuth, emailProtection, 1.2.643.2.2.34.6\n"
        "basicConstraints = critical, CA:TRUE, pathlen:2\n"
        "subjectKeyIdentifier = hash\n"
        "authorityKeyIdentifier = keyid:always, issuer:always\n"
        "subjectAltName = email:user@example.ru, DNS:example.ru, URI:http://example.ru/, IP:192.168.0.1, "
        "RID:1.2.3.4, dirName:alt_dn, otherName:1.3.6.1.4.1.311.20.2.3;UTF8:user@example.ru\n"
        "certificatePolicies = ia5org, 1.2.643.100.113.1, @cps\n"
        "crlDistributionPoints = URI:http://example.ru/ca.crl\n"
        "authorityInfoAccess = OCSP;URI:http://example.ru/ocsp, caIssuers;URI:http://example.ru/ca.cer\n"
        "[alt_dn]\n"
        "CN = Alt\n"
        "[cps]\n"
        "policyIdentifier = 1.2.3.4.5\n"
        "CPS.1 = http://example.ru/cps\n"
        "userNotice.1 = @notice\n"
        "[notice]\n"
        "explicitText = \"Notice text\"\n"
        "organization = \"Org\"\n"
        "noticeNumbers = 1, 2\n";
    velmora::test::WriteFile(dir / "req.cnf", config);
    const std::string subject = "/C=RU/O=\xd0\x9e\xd0\x9e\xd0\x9e \"\xd0\xa0\xd0\xbe\xd0\xb3\xd0\xb0\", Inc/"
                                "CN=\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd+OU=IT/INN=007700000000/SNILS=12345678901";
    const auto result = velmora::test::RunCommand(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         (dir / "key.pem").string(), "-out", (dir / "cert.der").string(), "-outform", "DER", "-days", "1", "-config",
         (dir / "req.cnf").string(), "-extensions", "ext", "-subj", subject, "-multivalue-rdn", "-utf8"});
    ASSERT_EQ(0, result.exitCode) << result.err;
    const std::string bytes = velmora::test::ReadFile(dir / "cert.der");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
    ASSERT_TRUE(cert);
    ExpectCertificateRoundTrips(cert.get(), 9);

    const Bytes subjectDer = ToDer<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(cert.get()));
    EXPECT_EQ(L"C=RU, O=\"\u041e\u041e\u041e \"\"\u0420\u043e\u0433\u0430\"\", Inc\", OU=IT + CN=\u0418\u0432\u0430\u043d, "
              L"INN=007700000000, SNILS=12345678901",
              NameText(subjectDer, CERT_X500_NAME_STR));

    // The policy qualifiers survive decoding.
    const int at = X509_get_ext_by_NID(cert.get(), NID_certificate_policies, -1);
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(cert.get(), at));
    DWORD size = 0;
    CERT_POLICIES_INFO* policies = nullptr;
    ASSERT_TRUE(CryptDecodeObjectEx(kEnc, X509_CERT_POLICIES, data->data, static_cast<DWORD>(data->length),
                                    CRYPT_DECODE_ALLOC_FLAG, nullptr, &policies, &size));
    ASSERT_EQ(2u, policies->cPolicyInfo);
    EXPECT_STREQ("1.2.3.4.5", policies->rgPolicyInfo[1].pszPolicyIdentifier);
    ASSERT_EQ(2u, policies->rgPolicyInfo[1].cPolicyQualifier);
    EXPECT_STREQ(szOID_PKIX_POLICY_QUALIFIER_USERNOTICE, policies->rgPolicyInfo[1].rgPolicyQualifier[1].pszPolicyQualifierId);
    LocalFree(policies);
}

} // namespace
