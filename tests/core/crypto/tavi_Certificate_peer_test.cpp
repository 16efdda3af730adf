// ctest-labels: peer
// CCertificate, CCrl and the request XML against certificates, CRLs and requests made by openssl
// (req -x509, ca, ca -gencrl; GOST keys through the gost engine).
#include "core/crypto/tavi_CRL.h"
#include "core/crypto/tavi_CertUtil.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_CertificateInfo.h"
#include "core/crypto/tavi_CertificateRequestInfo.h"
#include "platform/capi/signed_content.h"
#include "support/blob_helpers.h"
#include "support/openssl_pki.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::OpensslPki;

CBlob ToBlob(const std::vector<unsigned char>& der)
{
    return CBlob(der.data(), der.size());
}

CCertificate Load(OpensslPki& pki, const std::string& pem)
{
    CCertificate cert;
    cert.CreateCertificateContext(ToBlob(pki.ReadDer(pem)));
    return cert;
}

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

class CertificatePeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!OpensslPki::Available()) {
            GTEST_SKIP() << "openssl is not installed";
        }
    }
};

TEST_F(CertificatePeerTest, SerialAndNameTextsAgreeWithOpenssl)
{
    OpensslPki pki;
    pki.MakeSelfSigned("names", "/C=RU/O=Org, \"Quoted\"/OU=Unit/CN=Holder+2.5.4.5=SN-77/businessCategory=bare",
                       {"basicConstraints = CA:FALSE"});
    pki.MakeSelfSigned("plain", "/C=RU/O=Org, \"Quoted\"/CN=Plain/SNILS=12345678901", {"basicConstraints = CA:FALSE"});
    pki.MakeCa("ca", "/C=RU/O=Test CA/CN=Root");
    pki.Issue("ca", "leaf", "/CN=Leaf/O=Org", {"keyUsage = digitalSignature"});
    CCertificate names = Load(pki, "names.pem");
    CCertificate leaf = Load(pki, "leaf.pem");

    for (auto* item : {&names, &leaf}) {
        const std::string pem = item == &names ? "names.pem" : "leaf.pem";
        std::string serial = pki.Run({"x509", "-in", pem, "-noout", "-serial"});
        serial = serial.substr(serial.find('=') + 1);
        serial.erase(serial.find_last_not_of("\r\n") + 1);
        EXPECT_EQ(item->getSerialNumber(), Wide(serial));
    }
    EXPECT_EQ(names.getSerialNumber(), L"0100AB");
    EXPECT_EQ(leaf.getSerialNumber(), L"1A2B3C");

    // Reversed X.500 text: most specific first, multi-valued RDN split in reverse, bare OID.
    EXPECT_EQ(names.getSubjectName(false),
              L"2.5.4.15=bare, CN=Holder, SERIALNUMBER=SN-77, OU=Unit, O=\"Org, \"\"Quoted\"\"\", C=RU");
    EXPECT_EQ(names.getSubjectName(true),
              L"CN=Holder,O=\"Org, \"\"Quoted\"\"\",OU=Unit,C=RU,2.5.4.15=bare,SERIALNUMBER=SN-77");
    EXPECT_EQ(names.GetSubjectNameNormalized(),
              L"CN=Holder, O=Org, \"Quoted\", OU=Unit, C=RU, 2.5.4.15=bare, SERIALNUMBER=SN-77");
    EXPECT_EQ(names.GetSubjectShortName(), L"Holder");
    EXPECT_EQ(leaf.getIssuerName(true), L"CN=Root,O=Test CA,C=RU");
    EXPECT_EQ(leaf.GetIssuerShortName(), L"Root");
    EXPECT_EQ(names.getIssuerName(false), names.getSubjectName(false));

    // The text encodes back to the subject's DER (single-valued RDNs: the text form splits the
    // members of a multi-valued one).
    CCertificate plain = Load(pki, "plain.pem");
    CBlob der;
    CCertUtil::StringToName(plain.getSubjectName(false), der,
                            CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_FORCE_UTF8_DIR_STR_FLAG);
    const CERT_NAME_BLOB& subject = plain.GetCertContext(true)->pCertInfo->Subject;
    EXPECT_EQ(velmora::test::HexText(der), velmora::test::HexText(CBlob(subject.pbData, subject.cbData)));

    // Validity as openssl prints it (UTC), with no conversion.
    std::string notAfter = pki.Run({"x509", "-in", "leaf.pem", "-noout", "-enddate", "-dateopt", "iso_8601"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(notAfter, m, std::regex("(\\d\\d)(\\d\\d)-(\\d\\d)-(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d)Z")));
    EXPECT_EQ(leaf.GetNotAfter(0, L"yyMMddHHmmssZ"),
              Wide(m[2].str() + m[3].str() + m[4].str() + m[5].str() + m[6].str() + m[7].str() + "Z"));
    CCertificate ca = Load(pki, "ca.pem");
    DWORD flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;
    leaf.VerifySubjectCertificateContext(ca.GetCertContext(true), &flags);
    EXPECT_EQ(flags, 0u);
    flags = CERT_STORE_SIGNATURE_FLAG;
    names.VerifySubjectCertificateContext(ca.GetCertContext(true), &flags);
    EXPECT_EQ(flags, CERT_STORE_SIGNATURE_FLAG);
    EXPECT_TRUE(ca.IsRootCertificate());
    EXPECT_FALSE(leaf.IsRootCertificate());
}

TEST_F(CertificatePeerTest, KeyUsageAndEnhancedKeyUsage)
{
    OpensslPki pki;
    pki.MakeSelfSigned("usage", "/CN=Usage",
                       {"keyUsage = critical,digitalSignature,nonRepudiation",
                        "extendedKeyUsage = clientAuth,emailProtection,1.2.643.2.2.34.6"});
    pki.MakeSelfSigned("none", "/CN=None", {"subjectAltName = email:x@example.org"});
    CCertificate usage = Load(pki, "usage.pem");
    CCertificate none = Load(pki, "none.pem");
    EXPECT_EQ(usage.GetIntendedKeyUsage(), 0xC0u);
    EXPECT_EQ(none.GetIntendedKeyUsage(), 0u);

    std::vector<std::string> oids{"kept"};
    usage.GetEnhancedKeyUsage(oids, true);
    EXPECT_EQ(oids, (std::vector<std::string>{"kept", "1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.4", "1.2.643.2.2.34.6"}));
    none.GetEnhancedKeyUsage(oids, false);
    EXPECT_TRUE(oids.empty()); // any usage
    usage.AddEnhancedKeyUsageIdentifier("1.3.6.1.5.5.7.3.4");
    usage.GetEnhancedKeyUsage(oids, false);
    EXPECT_EQ(oids, (std::vector<std::string>{"1.3.6.1.5.5.7.3.4"}));

    std::wstring name;
    EXPECT_TRUE(usage.GetNameString(3, 0, const_cast<char*>("2.5.4.3"), name));
    EXPECT_EQ(name, L"Usage");
    EXPECT_FALSE(usage.GetNameString(3, 0, const_cast<char*>("2.5.4.4"), name));
    EXPECT_TRUE(name.empty());
    EXPECT_FALSE(usage.IsRootCertificate()); // no basic constraints
}

struct QualifiedCase {
    const char* name;
    const char* algorithm;
    const char* subject;
    bool allExtensions;
    const wchar_t* inn;
    const wchar_t* ogrn;
    const wchar_t* snils;
    bool qualified;
};

const QualifiedCase kQualified[] = {
    {"gost2001", "gost2001", "/C=RU/SN=Иванов/GN=Иван/SNILS=12345678901/CN=Иванов Иван", true, L"", L"", L"12345678901",
     true},
    {"gost2012_256", "gost2012_256", "/C=RU/INN=007712345678/OGRN=1027700132195/O=ООО \"Ромашка\"/CN=Ромашка", true,
     L"007712345678", L"1027700132195", L"", true},
    {"gost2012_512", "gost2012_512", "/C=RU/1.2.643.100.5=304500116000157/INN=500100732259/CN=ИП Петров", true,
     L"500100732259", L"304500116000157", L"", true},
    {"rsa", "rsa", "/C=RU/SNILS=12345678901/CN=RSA", true, L"", L"", L"12345678901", false},
    {"inn_only", "gost2012_256", "/C=RU/INN=007712345678/CN=Only INN", true, L"007712345678", L"", L"", false},
    {"no_cdp", "gost2012_256", "/C=RU/SNILS=12345678901/CN=No CDP", false, L"", L"", L"12345678901", false},
    {"both_ogrn", "gost2012_256", "/OGRNIP=304500116000157/OGRN=1027700132195/INN=007712345678/CN=Both", true,
     L"007712345678", L"1027700132195", L"", true},
    {"inn_in_rdn", "gost2012_256", "/C=RU/CN=Multi+INN=007712345678/SNILS=12345678901", true, L"", L"",
     L"12345678901", true},
};

TEST_F(CertificatePeerTest, SubjectIdentifiersAndQualifiedCertificates)
{
    if (!OpensslPki::GostAvailable()) {
        GTEST_SKIP() << "the gost engine is not installed";
    }
    OpensslPki pki;
    for (const auto& c : kQualified) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> extensions = {
            "subjectKeyIdentifier = hash", "authorityKeyIdentifier = keyid:always",
            "keyUsage = critical,digitalSignature,nonRepudiation", "certificatePolicies = 1.2.643.100.113.1",
            "1.2.643.100.111 = ASN1:UTF8String:Signature tool", "1.2.643.100.112 = ASN1:UTF8String:CA tools"};
        if (c.allExtensions) {
            extensions.push_back("crlDistributionPoints = URI:http://example.org/ca.crl");
        }
        pki.MakeSelfSigned(c.name, c.subject, extensions, c.algorithm);
        CCertificate cert = Load(pki, std::string(c.name) + ".pem");
        EXPECT_EQ(cert.getINN(), c.inn);
        EXPECT_EQ(cert.getOGRN(), c.ogrn);
        EXPECT_EQ(cert.getSNILS(), c.snils);
        EXPECT_EQ(cert.IsQualifiedCertificate(), c.qualified);
        if (std::string(c.name) == "gost2001") {
            EXPECT_EQ(cert.getSURNAME(), L"Иванов");
            EXPECT_EQ(cert.getGIVENNAME(), L"Иван");
            EXPECT_EQ(cert.GetSignatureAlgorithmOid(), "1.2.643.2.2.3");
        }
    }
}

TEST_F(CertificatePeerTest, CrlEntriesReasonsAndTimesAgreeWithOpenssl)
{
    OpensslPki pki;
    pki.MakeCa("ca", "/CN=CRL CA");
    pki.Issue("ca", "a", "/CN=A", {});
    pki.Issue("ca", "b", "/CN=B", {});
    pki.Issue("ca", "c", "/CN=C", {});
    pki.Revoke("ca", "a", "keyCompromise");
    pki.Revoke("ca", "c", "");
    pki.GenCrl("ca", "ca");
    const std::string text = pki.Run({"crl", "-in", "ca.crl.pem", "-noout", "-text"});

    // Local time far from UTC shows any extra shift.
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "XYZ-10", 1);
    tzset();

    CCrl crl;
    crl.CreateContext(ToBlob(pki.ReadDer("ca.crl.pem", true)));
    std::list<CCrlEntry> entries;
    ASSERT_EQ(crl.GetEntries(entries), 2u);
    std::regex serialLine("Serial Number: ([0-9A-F]+)");
    std::vector<std::wstring> printed;
    for (std::sregex_iterator it(text.begin(), text.end(), serialLine), end; it != end; ++it) {
        printed.push_back(Wide((*it)[1].str()));
    }
    ASSERT_EQ(printed.size(), 2u);
    auto entry = entries.begin();
    EXPECT_EQ(entry->GetSerialNumber(), printed[0]);
    DWORD reason = 99;
    ASSERT_TRUE(entry->GetReasonCode(reason));
    EXPECT_EQ(reason, 1u); // keyCompromise, as openssl prints it
    EXPECT_NE(text.find("Key Compromise"), std::string::npos);
    ++entry;
    EXPECT_EQ(entry->GetSerialNumber(), printed[1]);
    EXPECT_FALSE(entry->GetReasonCode(reason));
    EXPECT_EQ(reason, 1u);

    CCertificate revoked = Load(pki, "a.pem");
    CCertificate good = Load(pki, "b.pem");
    CCrlEntry found;
    EXPECT_TRUE(crl.FindCertificate(revoked.GetCertContext(true), &found));
    EXPECT_EQ(found.GetSerialNumber(), revoked.getSerialNumber());
    EXPECT_FALSE(crl.FindCertificate(good.GetCertContext(true), &found));
    EXPECT_EQ(found.GetSerialNumber(), revoked.getSerialNumber()); // left as it was

    // ThisUpdate with no conversion is openssl's UTC time; with -1 shifted once (+10 h).
    std::string last = pki.Run({"crl", "-in", "ca.crl.pem", "-noout", "-lastupdate", "-dateopt", "iso_8601"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(last, m, std::regex("(\\d\\d\\d\\d)-(\\d\\d)-(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d)Z")));
    std::wstring thisUpdate;
    crl.GetThisUpdate(thisUpdate, 0, L"yyyyMMddHHmmss");
    EXPECT_EQ(thisUpdate, Wide(m[1].str() + m[2].str() + m[3].str() + m[4].str() + m[5].str() + m[6].str()));
    std::tm utc{};
    utc.tm_year = std::stoi(m[1].str()) - 1900;
    utc.tm_mon = std::stoi(m[2].str()) - 1;
    utc.tm_mday = std::stoi(m[3].str());
    utc.tm_hour = std::stoi(m[4].str()) + 10;
    utc.tm_min = std::stoi(m[5].str());
    utc.tm_sec = std::stoi(m[6].str());
    const std::time_t shifted = timegm(&utc);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y%m%d%H%M%S", std::gmtime(&shifted));
    crl.GetThisUpdate(thisUpdate, -1, L"yyyyMMddHHmmss");
    EXPECT_EQ(thisUpdate, Wide(expected));
    std::wstring nextUpdate;
    crl.GetNextUpdate(nextUpdate, 0, L"yyyyMMddHHmmss");
    EXPECT_GT(nextUpdate, Wide(m[1].str() + m[2].str() + m[3].str() + m[4].str() + m[5].str() + m[6].str()));

    std::wstring issuer;
    crl.GetIssuerName(issuer, true);
    EXPECT_EQ(issuer, L"CN=CRL CA");

    if (saved.empty()) {
        unsetenv("TZ");
    } else {
        setenv("TZ", saved.c_str(), 1);
    }
    tzset();

    // The CRL's XML form: NextUpdate before ThisUpdate.
    CXMLNode parent("Root", L"");
    crl.WriteToXMLTree(parent);
    const CXMLNode* info = parent.GetChild(0)->GetChild(0);
    std::vector<std::string> names;
    for (int i = 0; i < info->GetChildCount(); ++i) {
        names.push_back(info->GetChild(i)->GetName());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Version", "SignatureAlgorithm", "Issuer", "NextUpdate", "ThisUpdate",
                                               "Extensions"}));
}

std::vector<std::string> ChildNames(const CXMLNode* node)
{
    std::vector<std::string> names;
    for (int i = 0; i < node->GetChildCount(); ++i) {
        names.push_back(node->GetChild(i)->GetName());
    }
    return names;
}

TEST_F(CertificatePeerTest, XmlFormsOfCertificatesAndRequests)
{
    OpensslPki pki;
    pki.MakeSelfSigned("x", "/CN=XML", {"basicConstraints = CA:FALSE"});
    CCertificate cert = Load(pki, "x.pem");
    CXMLNode parent("Root", L"");
    cert.WriteToXMLTree(parent);
    const CXMLNode* element = parent.GetChild(0);
    EXPECT_EQ(element->GetName(), "Certificate");
    const auto top = ChildNames(element);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0], "TBSCertificate");
    EXPECT_EQ(top[2], "SignatureAlgorithm");
    EXPECT_EQ(top[3], "SignatureValue");
    EXPECT_EQ(ChildNames(element->GetChild(0)),
              (std::vector<std::string>{"Version", "SerialNumber", "SignatureAlgorithm", "Issuer", "Validity", "Subject",
                                        "SubjectPublicKeyInfo", "Extensions"}));
    EXPECT_EQ(element->GetChild(0)->GetChild(0)->GetValue(), L"3");
    EXPECT_EQ(element->GetChild(0)->GetChild(1)->GetValue(), L"0100AB");

    CCertificate empty;
    EXPECT_EQ(velmora::test::OriginalCode([&] { empty.WriteToXMLTree(parent); }), 131);
    EXPECT_EQ(parent.GetChildCount(), 1);

    // A request made by openssl req.
    pki.MakeKey("r", "rsa");
    velmora::test::WriteFile(pki.Dir() / "r.cnf", "[req]\ndistinguished_name = dn\n[dn]\n[ext]\nkeyUsage = digitalSignature\n");
    pki.Run({"req", "-new", "-key", "r.key", "-subj", "/CN=Request/O=Org", "-config", "r.cnf", "-reqexts", "ext",
             "-outform", "DER", "-out", "r.der"});
    const std::string bytes = velmora::test::ReadFile(pki.Dir() / "r.der");
    const CBlob request(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
    CXMLNode requestParent("Root", L"");
    CertificateRequestToXml(request, requestParent);
    const CXMLNode* req = requestParent.GetChild(0);
    EXPECT_EQ(req->GetName(), "CertificationRequest");
    EXPECT_EQ(ChildNames(req), (std::vector<std::string>{"CertificationRequestInfo", "SignatureAlgorithm", "Signature"}));
    EXPECT_EQ(ChildNames(req->GetChild(0)),
              (std::vector<std::string>{"Version", "Subject", "SubjectPublicKeyInfo", "Attributes"}));

    CCertificateRequestInfo info;
    info.Decode(request);
    EXPECT_EQ(info.GetVersion(), 0u);
    EXPECT_EQ(info.GetSubject().ToString(CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG), L"O=Org, CN=Request");
    ASSERT_EQ(info.GetAttributes().size(), 1u);
    EXPECT_EQ(info.GetAttributes().front().GetObjId(), "1.2.840.113549.1.9.14");

    // A certificate info round trip through CERT_INFO.
    CCertificateInfo certInfo(cert.GetCertContext(true)->pCertInfo);
    EXPECT_EQ(certInfo.GetCertInfoVersion(), 2u);
    certInfo.UpdateCertInfo();
    DWORD size = 0;
    ASSERT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, certInfo.GetCertInfo(), 0, nullptr,
                                    nullptr, &size));
    std::vector<BYTE> tbs(size);
    ASSERT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_CERT_TO_BE_SIGNED, certInfo.GetCertInfo(), 0, nullptr,
                                    tbs.data(), &size));
    const CBlob whole = cert.GetEncoded();
    // The TBSCertificate follows the outer SEQUENCE header (4 octets for this size).
    EXPECT_EQ(velmora::test::HexText(CBlob(tbs.data(), size)),
              velmora::test::HexText(CBlob(whole.GetData() + 4, size)));
}

} // namespace
