// ctest-labels: unit peer
// OpenSSL as the peer of the PKI value types: OpenSSL parses the extension lists we encode, and the
// extensions, public keys and signature algorithms of certificates made by `openssl req -x509`
// decode and encode back byte for byte through our classes.
#include "core/crypto/tavi_PKIKeyUsage.h"
#include "core/crypto/tavi_PKITypes.h"
#include "platform/capi/oids.h"

#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using Tavi::CBlob;
using namespace Tavi::Crypto;

template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
void FreeExtensions(X509_EXTENSIONS* e) { sk_X509_EXTENSION_pop_free(e, X509_EXTENSION_free); }
using ExtsPtr = std::unique_ptr<X509_EXTENSIONS, Deleter<X509_EXTENSIONS, FreeExtensions>>;
using BitsPtr = std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>>;
using BcPtr = std::unique_ptr<BASIC_CONSTRAINTS, Deleter<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>>;

std::string Hex(const CBlob& b)
{
    std::string s;
    char buf[4];
    for (unsigned char x : b) {
        std::snprintf(buf, sizeof buf, "%02X", x);
        s += buf;
    }
    return s;
}

std::string ObjText(const ASN1_OBJECT* obj)
{
    char buf[128];
    OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return buf;
}

template <class T, int (*I2d)(const T*, unsigned char**)>
CBlob ToDer(const T* object)
{
    const int size = I2d(object, nullptr);
    CBlob der(static_cast<size_t>(size > 0 ? size : 0));
    unsigned char* p = der.GetData();
    I2d(object, &p);
    return der;
}

// True when needle occurs as it is inside haystack: the bytes are the certificate's own.
bool Contains(const CBlob& haystack, const CBlob& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(PKITypesPeer, OpenSslParsesOurExtensionLists)
{
    CCertExtensions list;
    list.push_back(CCertKeyUsage(0xA0).ToExtension());
    list.push_back(CCertKeyUsage(0x8001).ToExtension());
    list.push_back(CBasicConstraints2(TRUE, TRUE, 3).ToExtension(true));
    list.push_back(CCertTemplate(L"User").ToExtension(false));
    const CBlob der = list.Encode();

    const unsigned char* p = der.GetData();
    ExtsPtr parsed(d2i_X509_EXTENSIONS(nullptr, &p, static_cast<long>(der.GetSize())));
    ASSERT_NE(nullptr, parsed);
    EXPECT_EQ(der.GetData() + der.GetSize(), p);
    ASSERT_EQ(4, sk_X509_EXTENSION_num(parsed.get()));

    const struct {
        const char* oid;
        int critical;
    } expected[] = {{"2.5.29.15", 1}, {"2.5.29.15", 1}, {"2.5.29.19", 1}, {"1.3.6.1.4.1.311.20.2", 0}};
    for (int i = 0; i < 4; ++i) {
        X509_EXTENSION* ext = sk_X509_EXTENSION_value(parsed.get(), i);
        EXPECT_EQ(expected[i].oid, ObjText(X509_EXTENSION_get_object(ext)));
        EXPECT_EQ(expected[i].critical, X509_EXTENSION_get_critical(ext));
    }

    BitsPtr ku(static_cast<ASN1_BIT_STRING*>(X509V3_EXT_d2i(sk_X509_EXTENSION_value(parsed.get(), 0))));
    ASSERT_NE(nullptr, ku);
    EXPECT_TRUE(ASN1_BIT_STRING_get_bit(ku.get(), 0)); // digitalSignature
    EXPECT_TRUE(ASN1_BIT_STRING_get_bit(ku.get(), 2)); // keyEncipherment
    EXPECT_FALSE(ASN1_BIT_STRING_get_bit(ku.get(), 1));
    BitsPtr ku2(static_cast<ASN1_BIT_STRING*>(X509V3_EXT_d2i(sk_X509_EXTENSION_value(parsed.get(), 1))));
    ASSERT_NE(nullptr, ku2);
    EXPECT_TRUE(ASN1_BIT_STRING_get_bit(ku2.get(), 7)); // encipherOnly
    EXPECT_TRUE(ASN1_BIT_STRING_get_bit(ku2.get(), 8)); // decipherOnly
    BcPtr bc(static_cast<BASIC_CONSTRAINTS*>(X509V3_EXT_d2i(sk_X509_EXTENSION_value(parsed.get(), 2))));
    ASSERT_NE(nullptr, bc);
    EXPECT_NE(0, bc->ca);
    EXPECT_EQ(3, ASN1_INTEGER_get(bc->pathlen));

    // OpenSSL writes the same bytes back.
    EXPECT_EQ(Hex(der), Hex(ToDer<X509_EXTENSIONS, i2d_X509_EXTENSIONS>(parsed.get())));

    // The empty list.
    const CBlob empty = CCertExtensions().Encode();
    p = empty.GetData();
    ExtsPtr none(d2i_X509_EXTENSIONS(nullptr, &p, static_cast<long>(empty.GetSize())));
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0, sk_X509_EXTENSION_num(none.get()));
}

struct KeyCase {
    const char* name;
    std::vector<std::string> keyArgs; // inserted after "req -x509"
    DWORD bits;
};

class PKITypesCertificatePeer : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PKITypesCertificatePeer, CertificatePartsRoundTripByteForByte)
{
    if (!velmora::test::HaveProgram("openssl")) {
        GTEST_SKIP() << "openssl is not installed";
    }
    const KeyCase& c = GetParam();
    velmora::test::TempDir dir;
    velmora::test::WriteFile(dir / "req.cnf",
                             "[req]\n"
                             "distinguished_name = dn\n"
                             "prompt = no\n"
                             "x509_extensions = ext\n"
                             "[dn]\n"
                             "CN = Peer test\n"
                             "[ext]\n"
                             "keyUsage = critical, digitalSignature, keyEncipherment, decipherOnly\n"
                             "extendedKeyUsage = serverAuth, clientAuth, 1.2.643.2.2.34.6\n"
                             "basicConstraints = critical, CA:TRUE, pathlen:2\n"
                             "subjectKeyIdentifier = hash\n");
    std::vector<std::string> argv = {"openssl", "req", "-x509", "-config", (dir / "req.cnf").string()};
    argv.insert(argv.end(), c.keyArgs.begin(), c.keyArgs.end());
    argv.insert(argv.end(), {"-nodes", "-keyout", (dir / "key.pem").string(), "-outform", "DER", "-out",
                             (dir / "cert.der").string(), "-days", "1"});
    const auto result = velmora::test::RunCommand(argv);
    if (result.exitCode != 0 && std::string(c.name) == "Gost2012") {
        GTEST_SKIP() << "the gost engine is not available: " << result.err;
    }
    ASSERT_EQ(0, result.exitCode) << result.err;
    const std::string bytes = velmora::test::ReadFile(dir / "cert.der");
    const CBlob certDer(bytes.data(), bytes.size());
    const unsigned char* p = certDer.GetData();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.GetSize())));
    ASSERT_NE(nullptr, cert);

    // Extensions: the list, and the key usage and basic constraints values through their classes.
    const CBlob extsDer = ToDer<X509_EXTENSIONS, i2d_X509_EXTENSIONS>(X509_get0_extensions(cert.get()));
    ASSERT_TRUE(Contains(certDer, extsDer));
    CCertExtensions exts;
    exts.Decode(extsDer);
    ASSERT_EQ(4u, exts.size());
    EXPECT_EQ(Hex(extsDer), Hex(exts.Encode()));
    exts.BuildView();
    CCertExtensions fromView(exts.GetCertExtensions()->cExtension, exts.GetExtensionArray());
    EXPECT_EQ(Hex(extsDer), Hex(fromView.Encode()));

    const CCertExtension* ku = exts.FindExtension(szOID_KEY_USAGE);
    ASSERT_NE(nullptr, ku);
    CCertKeyUsage usage;
    usage.Decode(ku->GetValue());
    EXPECT_EQ(0x80A0u, usage.GetKeyUsage());
    EXPECT_EQ(Hex(ku->GetValue()), Hex(usage.Encode()));
    EXPECT_EQ(Hex(ku->GetValue()), Hex(usage.ToExtension().GetValue()));
    EXPECT_TRUE(ku->GetCritical());

    const CCertExtension* bcExt = exts.FindExtension(szOID_BASIC_CONSTRAINTS2);
    ASSERT_NE(nullptr, bcExt);
    CBasicConstraints2 bc;
    bc.Decode(bcExt->GetValue());
    EXPECT_TRUE(bc.IsCA());
    ASSERT_NE(nullptr, bc.GetPathLenConstraint());
    EXPECT_EQ(2u, *bc.GetPathLenConstraint());
    EXPECT_EQ(Hex(bcExt->GetValue()), Hex(bc.Encode()));

    const CCertExtension* eku = exts.FindExtension(szOID_ENHANCED_KEY_USAGE);
    ASSERT_NE(nullptr, eku);
    EXPECT_FALSE(eku->GetCritical());

    // The XML form and back keeps every extension, criticality included.
    Tavi::CXMLNode parent("P", L"");
    exts.WriteToXMLTree(parent);
    CCertExtensions back;
    back.ReadFromXML(*parent.FindByPath("Extensions"));
    EXPECT_EQ(Hex(extsDer), Hex(back.Encode()));

    // The subject public key info and its length.
    const CBlob spkiDer = ToDer<X509_PUBKEY, i2d_X509_PUBKEY>(X509_get_X509_PUBKEY(cert.get()));
    ASSERT_TRUE(Contains(certDer, spkiDer));
    CSubjectPublicKeyInfo spki;
    spki.Decode(spkiDer);
    EXPECT_EQ(Hex(spkiDer), Hex(spki.Encode()));
    EXPECT_EQ(c.bits, spki.GetPublicKeyLength());
    // The key is measured by OpenSSL itself (for GOST keys the measure loaded the gost engine).
    const unsigned char* k = spkiDer.GetData();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &k, static_cast<long>(spkiDer.GetSize()));
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(static_cast<int>(c.bits), EVP_PKEY_get_bits(key));
    EVP_PKEY_free(key);
    const CBlob algDer = spki.GetAlgorithm().EncodeDer(true);
    EXPECT_TRUE(Contains(spkiDer, algDer));

    // The signature algorithm identifier through the identifier's own reader and writer.
    const CBlob sigAlgDer = ToDer<X509_ALGOR, i2d_X509_ALGOR>(X509_get0_tbs_sigalg(cert.get()));
    ASSERT_TRUE(Contains(certDer, sigAlgDer));
    CAlgId sigAlg;
    EXPECT_EQ(sigAlgDer.GetSize(), sigAlg.DecodeDer(sigAlgDer.GetData(), sigAlgDer.GetSize(), true));
    EXPECT_EQ(Hex(sigAlgDer), Hex(sigAlg.EncodeDer(true)));
    CAlgId rebuilt(sigAlg.GetObjId().c_str());
    if (!sigAlg.GetParameters().IsEmpty()) {
        rebuilt.SetParameters(sigAlg.GetParameters());
    }
    EXPECT_EQ(Hex(sigAlgDer), Hex(rebuilt.EncodeDer(true)));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PKITypesCertificatePeer,
    ::testing::Values(KeyCase{"Rsa", {"-newkey", "rsa:2048"}, 2048},
                      KeyCase{"EcP256", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, 256},
                      KeyCase{"Ed25519", {"-newkey", "ed25519"}, 256},
                      KeyCase{"Gost2012",
                              {"-engine", "gost", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A", "-md_gost12_256"},
                              256}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

} // namespace
