// ctest-labels: unit
#include "core/pkirequest/tavi_XMLPKIRequestStore.h"

#include "core/pkirequest/tavi_XMLPKIRequest.h"
#include "core/xml/tavi_XMLEngineLibXML2.h"
#include "platform/win/unicode.h"
#include "support/blob_helpers.h"
#include "support/test_pki.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Tavi;
using namespace Tavi::TaviPKIRequest;
using velmora::test::ErrorChain;
using velmora::test::ReadFile;
using velmora::test::WriteFile;
using velmora::test::OriginalCode;

namespace {

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
{
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

// A serialized certificate store holding one certificate (a property element first).
CBlob StoreOf(const velmora::test::DerBytes& der)
{
    std::vector<unsigned char> bytes = {0, 0, 0, 0, 'C', 'E', 'R', 'T'};
    auto element = [&](std::uint32_t id, const std::vector<unsigned char>& data) {
        for (std::uint32_t v : {id, 1u, static_cast<std::uint32_t>(data.size())})
            for (int k = 0; k < 4; ++k)
                bytes.push_back(static_cast<unsigned char>(v >> (8 * k)));
        bytes.insert(bytes.end(), data.begin(), data.end());
    };
    element(11, {'n', 0, 0, 0}); // a friendly name property
    element(32, der);
    element(0, {});
    return CBlob(bytes.data(), bytes.size());
}

// The DER of a signed PKCS#10 request for the key.
CBlob RequestOf(EVP_PKEY* key)
{
    X509_REQ* req = X509_REQ_new();
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Requester"), -1, -1, 0);
    X509_REQ_set_subject_name(req, name);
    X509_REQ_set_pubkey(req, key);
    X509_REQ_sign(req, key, EVP_sha256());
    unsigned char* der = nullptr;
    const int size = i2d_X509_REQ(req, &der);
    CBlob blob(der, static_cast<size_t>(size));
    OPENSSL_free(der);
    X509_NAME_free(name);
    X509_REQ_free(req);
    return blob;
}

std::string ElementText(const CTaviPKIRequest& request)
{
    CXMLEngineLibXML2 doc;
    doc.SetName("Root");
    CXmlPKIRequest(request).WriteToXMLTree(doc);
    std::string text;
    doc.Serialize(text, "    ");
    return text;
}

CXmlPKIRequest ReadElement(const std::string& children)
{
    CXMLEngineLibXML2 doc;
    doc.Parse("<PKIRequest>" + children + "</PKIRequest>");
    CXmlPKIRequest request;
    request.ReadFromXML(doc);
    return request;
}

TEST(XmlPKIRequest, ADefaultRecordWritesOnlyTheFixedElements)
{
    CTaviPKIRequest request;
    ASSERT_EQ(request.ID.size(), 38u);
    EXPECT_EQ(ElementText(request), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                                    "<Root>\n"
                                    "    <PKIRequest>\n"
                                    "        <ID>" + velmora::win::WideToUtf8(request.ID) + "</ID>\n"
                                    "        <RequestType>-1</RequestType>\n"
                                    "        <CAType>-1</CAType>\n"
                                    "        <RevocationReason>-1</RevocationReason>\n"
                                    "        <Status>-1</Status>\n"
                                    "        <Request />\n"
                                    "    </PKIRequest>\n"
                                    "</Root>\n");
}

TEST(XmlPKIRequest, RequestTimes)
{
    CTaviPKIRequest request;
    request.RequestGenTime = Time(2024, 1, 15, 10, 30, 0);
    request.RequestGenTime.wDayOfWeek = 1;
    request.RequestGenTime.wMilliseconds = 250;
    EXPECT_NE(ElementText(request).find("<RequestGenTime>20240115103000Z</RequestGenTime>"), std::string::npos);
    const SYSTEMTIME read = ReadElement("<RequestGenTime>20240115103000Z</RequestGenTime>").RequestGenTime;
    const SYSTEMTIME expected = Time(2024, 1, 15, 10, 30, 0);
    EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0);

    // Times that name no instant are not written.
    for (const SYSTEMTIME& absent : {SYSTEMTIME{}, Time(2024, 13, 15, 10, 30, 0), Time(1601, 1, 1, 0, 0, 0)}) {
        request.RequestGenTime = absent;
        EXPECT_EQ(ElementText(request).find("RequestGenTime"), std::string::npos);
    }
    // ... nor read.
    const SYSTEMTIME noZ = ReadElement("<RequestGenTime>20240115103000</RequestGenTime>").RequestGenTime;
    EXPECT_EQ(std::memcmp(&noZ, &expected, sizeof noZ), 0);
    const SYSTEMTIME empty = ReadElement("<RequestGenTime />").RequestGenTime;
    EXPECT_EQ(empty.wYear, 0);
    for (const char* bad : {"20241315103000Z", "20240230103000Z", "20240115243000Z", "2024011510300Z",
                            "2024-01-15 10:30:00", "20240115103000ZZ", "x0240115103000Z"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(OriginalCode([&] { ReadElement(std::string("<RequestGenTime>") + bad + "</RequestGenTime>"); }), 602);
    }
}

TEST(XmlPKIRequest, ValueCases)
{
    struct Case {
        const char* xml;
        int status; // expected Status, or the failure's id when fail is set
        bool fail;
    } cases[] = {
        {"<Status>-1</Status>", -1, false},
        {"<Status></Status>", 0, false},
        {"<Status>8</Status><Status>4</Status>", 4, false},
        {"<Status>4294967295</Status>", -1, false},
        {"<Status>4294967296</Status>", 602, true},
        {"<Status>3a</Status>", 602, true},
        {"<Status>0x0A</Status>", 602, true},
        {"<Unknown>1</Unknown>", -1, false},
        {"<Request>0x0A</Request>", -1, false},
        {"<Request>zz</Request>", 13, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        if (c.fail) {
            EXPECT_EQ(OriginalCode([&] { ReadElement(c.xml); }), c.status);
            continue;
        }
        EXPECT_EQ(ReadElement(c.xml).Status, c.status);
    }
    const CXmlPKIRequest request = ReadElement("<Request>0a-0b\n0C</Request><OperCertificate><X /></OperCertificate>");
    EXPECT_EQ(velmora::test::HexText(request.Request), "0A0B0C");
    EXPECT_TRUE(request.OperCertificate.empty());
    EXPECT_TRUE(request.ID.empty());

    CXMLEngineLibXML2 wrong;
    wrong.Parse("<PKIRequests />");
    CXmlPKIRequest kept;
    const std::wstring id = kept.ID;
    EXPECT_EQ(OriginalCode([&] { kept.ReadFromXML(wrong); }), 459);
    CXMLEngineLibXML2 bad;
    bad.Parse("<PKIRequest><ID>x</ID><CAType>x</CAType></PKIRequest>");
    EXPECT_EQ(OriginalCode([&] { kept.ReadFromXML(bad); }), 602);
    EXPECT_EQ(kept.ID, id);
}

class XMLPKIRequestStoreTest : public ::testing::Test {
protected:
    velmora::test::TempDir dir;
    std::filesystem::path file = dir / "requests.xml";
    std::wstring path = velmora::win::Utf8ToWide(file.string());
};

TEST_F(XMLPKIRequestStoreTest, RecordsRoundTripWithReadableCertificates)
{
    velmora::test::TestCertSpec spec;
    spec.subject = "CN=Operator";
    const velmora::test::TestCert cert = velmora::test::MakeTestCert(spec);

    CTaviPKIRequest full;
    full.Request = RequestOf(cert.key.get());
    full.CertificationRequest = full.Request;
    full.RequestID = L"ra-1 <&>";
    full.OperCertificate = StoreOf(cert.der);
    full.SignCertificate = StoreOf(cert.der);
    full.CertificateTemplate = CBlob("\0\0\0\0CERT\0\0\0\0\0\0\0\0\0\0\0\0", 20); // an empty store
    full.RequestType = REQUEST_TYPE_INFO;
    full.CAType = CA_TYPE_WEB_SERVICE;
    full.RevocationReason = REVOCATION_REASON_CERTIFICATE_UNHOLD;
    full.Comment = L"\u041a\u043e\u043c\u043c\u0435\u043d\u0442";
    full.CertHoldDuration = L"7";
    full.OperCertSerNum = L"0102";
    full.OperCertSubject = L"CN=Operator";
    full.RequestGenTime = Time(2024, 1, 15, 10, 30, 0);
    full.Status = REQUEST_PENDING;
    CTaviPKIRequest plain;

    CXMLPKIRequestStore store(path);
    store.Add(full);
    store.Add(plain);
    store.Save();
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<PKIRequestStore>\n    <PKIRequests>\n"
                         "        <PKIRequest>\n",
                         0),
              0u);
    for (const char* readable : {"<OperCertificate>", "<SignCertificate>", "<CertificationRequest>"})
        EXPECT_NE(text.find(readable), std::string::npos) << readable;
    EXPECT_EQ(text.find("<CertificateTemplate>"), std::string::npos); // its store holds no certificate
    EXPECT_NE(text.find("<CertificateTemplateDER>"), std::string::npos);

    CXMLPKIRequestStore again(path);
    again.Load();
    std::uint32_t count = 0;
    ASSERT_EQ(again.GetCount(count), 2u);
    CTaviPKIRequest read;
    again.GetRequest(0, read);
    EXPECT_EQ(read.ID, full.ID);
    EXPECT_EQ(read.Request, full.Request);
    EXPECT_EQ(read.RequestID, full.RequestID);
    EXPECT_EQ(read.OperCertificate, full.OperCertificate);
    EXPECT_EQ(read.SignCertificate, full.SignCertificate);
    EXPECT_EQ(read.CertificateTemplate, full.CertificateTemplate);
    EXPECT_EQ(read.RequestType, full.RequestType);
    EXPECT_EQ(read.CAType, full.CAType);
    EXPECT_EQ(read.RevocationReason, -1);
    EXPECT_EQ(read.Comment, full.Comment);
    EXPECT_EQ(read.CertHoldDuration, full.CertHoldDuration);
    EXPECT_EQ(read.OperCertSerNum, full.OperCertSerNum);
    EXPECT_EQ(read.OperCertSubject, full.OperCertSubject);
    EXPECT_EQ(std::memcmp(&read.RequestGenTime, &full.RequestGenTime, sizeof read.RequestGenTime), 0);
    EXPECT_EQ(read.Status, full.Status);
    EXPECT_TRUE(read.CertificationRequest.empty());
    again.GetRequest(1, read);
    EXPECT_EQ(read.ID, plain.ID);
    EXPECT_TRUE(read.Request.empty());
}

TEST_F(XMLPKIRequestStoreTest, ListsOfEveryRequestsElementAreRead)
{
    WriteFile(file, "<PKIRequestStore><PKIRequests><PKIRequest><ID>a</ID></PKIRequest><Other /></PKIRequests>"
                    "<Other><PKIRequest><ID>x</ID></PKIRequest></Other>"
                    "<PKIRequests><PKIRequest><ID>b</ID></PKIRequest><PKIRequest><ID>b</ID></PKIRequest>"
                    "</PKIRequests></PKIRequestStore>");
    CXMLPKIRequestStore store(path);
    store.Load();
    std::uint32_t count = 0;
    ASSERT_EQ(store.GetCount(count), 3u);
    CTaviPKIRequest r;
    store.GetRequest(2, r);
    EXPECT_EQ(r.ID, L"b");
}

TEST_F(XMLPKIRequestStoreTest, AFileThatCannotBeReadFailsLoadAndIsNotReplaced)
{
    const std::string good = "<PKIRequest><ID>a</ID><Status>1</Status></PKIRequest>";
    struct Case {
        std::string text;
        int cause;
    } cases[] = {
        {"<PKIRequests>" + good + "</PKIRequests>", 459},
        {"<PKIRequestStore><PKIRequests>" + good +
             "<PKIRequest><RequestGenTime>20241315103000Z</RequestGenTime></PKIRequest>" + good +
             "</PKIRequests></PKIRequestStore>",
         602},
        {"<PKIRequestStore><PKIRequests>" + good + "<PKIRequest><Status>1x</Status></PKIRequest>" +
             "</PKIRequests></PKIRequestStore>",
         602},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(file, c.text);
        CXMLPKIRequestStore store(path);
        store.Add(CTaviPKIRequest());
        const std::vector<int> chain = ErrorChain([&] { store.Load(); });
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain.front(), 147);
        EXPECT_EQ(chain.back(), c.cause);
        std::uint32_t count = 1;
        EXPECT_EQ(store.GetCount(count), 0u);
        EXPECT_EQ(ErrorChain([&] { store.Save(); }), std::vector<int>{kUnreadStoreFile});
        EXPECT_EQ(ReadFile(file), c.text);
    }
    std::filesystem::remove(file);
    CXMLPKIRequestStore missing(path);
    EXPECT_EQ(ErrorChain([&] { missing.Load(); }).front(), 147);
    missing.Save();
    EXPECT_TRUE(std::filesystem::exists(file));
}

} // namespace
