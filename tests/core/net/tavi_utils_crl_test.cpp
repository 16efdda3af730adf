// ctest-labels: unit peer
// CRL download from the distribution points of a certificate: over HTTP from a loopback server,
// from files, and from a slapd started by the test; the resume index, the time budget, and the
// addresses that must not be read.
#include "core/base/tavi_exception.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/utils/tavi_utils.h"
#include "platform/win/winerror.h"
#include "support/blob_helpers.h"
#include "support/loopback_http_server.h"
#include "support/slapd_server.h"
#include "support/dist_points.h"
#include "support/test_pki.h"
#include "support/test_root.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

using Tavi::CBlob;
using Tavi::CUtils;
using velmora::test::HttpServerRequest;
using velmora::test::HttpServerResponse;
using velmora::test::LoopbackHttpServer;
using velmora::test::OriginalCode;
using velmora::test::PkiDistributionPoint;

namespace {

// The codes of every record of a failure, newest first.
std::vector<int> Codes(const std::function<void()>& f)
{
    std::vector<int> codes;
    try {
        f();
    } catch (const Tavi::CException& e) {
        for (const auto& info : e.GetInfos())
            codes.push_back(std::wcstol(info.m_strCode.c_str(), nullptr, 10));
    }
    return codes;
}

bool IsCrl(const CBlob& bytes)
{
    const unsigned char* p = bytes.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size()));
    const bool ok = crl != nullptr && p == bytes.data() + bytes.size();
    X509_CRL_free(crl);
    return ok;
}

class CrlDownload : public ::testing::Test {
protected:
    CrlDownload()
        : issuer(velmora::test::MakeTestCert(CaSpec())),
          crl(CrlText(issuer)),
          server([this](const HttpServerRequest& r) {
              if (r.target == "/ca.crl")
                  return HttpServerResponse{200, {}, crl, slow};
              return HttpServerResponse{404, {}, "", {}};
          })
    {
        ::unsetenv("http_proxy");
        ::unsetenv("all_proxy");
        ::unsetenv("ALL_PROXY");
    }

    Tavi::Crypto::CCertificate Certificate(const std::vector<PkiDistributionPoint>& points)
    {
        const auto der = velmora::test::MakeCertificateWithDistributionPoints("leaf", points);
        Tavi::Crypto::CCertificate cert;
        cert.CreateCertificateContext(CBlob(der.data(), der.size()));
        return cert;
    }

    std::string CrlUrl() const { return server.Url("/ca.crl"); }

    static velmora::test::TestCertSpec CaSpec()
    {
        velmora::test::TestCertSpec spec;
        spec.subject = "CN=Velmora CRL CA";
        return spec;
    }

    static std::string CrlText(const velmora::test::TestCert& ca)
    {
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        const auto der = velmora::test::MakeTestCrl(ca.der, ca.key.get(), {{"03E9", now - 60, -1}}, now - 60, now + 86400);
        return std::string(der.begin(), der.end());
    }

    velmora::test::TestCert issuer;
    std::string crl;
    std::chrono::milliseconds slow{0};
    LoopbackHttpServer server;
    velmora::test::TempDir dir;
};

} // namespace

TEST_F(CrlDownload, HttpDistributionPointDeliversTheCrl)
{
    int index = 0;
    CBlob out;
    CUtils::DownloadCrlByDistributionPoints(out, Certificate({{{CrlUrl()}}}), nullptr, nullptr, &index);
    EXPECT_TRUE(IsCrl(out));
    EXPECT_EQ(std::string(out.begin(), out.end()), crl);
    EXPECT_EQ(index, 0);
}

TEST_F(CrlDownload, FailingAddressesArePassedOverInOrder)
{
    struct Case {
        std::vector<PkiDistributionPoint> points;
        int expectedIndex;
    } cases[] = {
        // An HTTPS point is not served; the next point is.
        {{{{"https://127.0.0.1:1/ca.crl"}}, {{CrlUrl()}}}, 1},
        // A directory name in a full name fails (508); the URL after it is tried.
        {{{{"CN=Directory", true}, {CrlUrl()}}}, 1},
        // A 404 and then the CRL.
        {{{{server.Url("/missing.crl")}, {CrlUrl()}}}, 1},
    };
    for (const auto& c : cases) {
        int index = 0;
        CBlob out(5, "stale");
        CUtils::DownloadCrlByDistributionPoints(out, Certificate(c.points), nullptr, nullptr, &index);
        EXPECT_TRUE(IsCrl(out));
        EXPECT_EQ(index, c.expectedIndex);
    }
}

TEST_F(CrlDownload, ResumeIndexAndFailures)
{
    const auto cert = Certificate({{{"https://127.0.0.1:1/a.crl"}, {server.Url("/missing.crl")}}});
    CBlob out;

    // Every address fails: 686 over the last failure (679 for the 404), the index on it.
    int index = 0;
    auto codes = Codes([&] { CUtils::DownloadCrlByDistributionPoints(out, cert, nullptr, nullptr, &index); });
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes.front(), 686);
    EXPECT_EQ(codes.back(), 679);
    EXPECT_EQ(index, 1);

    // Resuming past the last address: -1 and a plain 686.
    index = 2;
    codes = Codes([&] { CUtils::DownloadCrlByDistributionPoints(out, cert, nullptr, nullptr, &index); });
    EXPECT_EQ(codes, std::vector<int>{686});
    EXPECT_EQ(index, -1);

    // Resuming at 1 skips the first address.
    index = 1;
    CUtils::DownloadCrlByDistributionPoints(out, Certificate({{{"https://x/"}, {"https://y/"}}, {{CrlUrl()}}}), nullptr,
                                            nullptr, &index);
    EXPECT_EQ(index, 2);

    // No extension at all.
    codes = Codes([&] { CUtils::DownloadCrlByDistributionPoints(out, Certificate({}), nullptr, nullptr, &index); });
    EXPECT_EQ(codes.front(), 686);
    EXPECT_EQ(codes.back(), 685);
}

TEST_F(CrlDownload, FilesAreReadOnlyWhenRegularAndNamedByAFileUrl)
{
    velmora::test::WriteFile(dir / "ca.crl", crl);
    CBlob out;
    CUtils::DownloadCrlByUrl(out, L"file://" + Tavi::ToWide((dir / "ca.crl").string()), nullptr, nullptr);
    EXPECT_TRUE(IsCrl(out));

    // A FIFO is never opened (opening one would block or wake a writer).
    const auto fifo = dir / "fifo.crl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(OriginalCode([&] { CUtils::DownloadCrlByUrl(out, L"file://" + Tavi::ToWide(fifo.string()), nullptr, nullptr); }),
              static_cast<int>(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(out.empty());

    // A file above the cap is refused before it is read (a sparse file costs no disk).
    const auto huge = dir / "huge.crl";
    velmora::test::WriteFile(huge, "x");
    std::filesystem::resize_file(huge, CUtils::kMaxCrlSize + 1);
    EXPECT_EQ(OriginalCode([&] { CUtils::DownloadCrlByUrl(out, L"file://" + Tavi::ToWide(huge.string()), nullptr, nullptr); }),
              static_cast<int>(ERROR_FILE_TOO_LARGE));

    // The scheme must begin the address, exactly as written; an empty file delivers nothing.
    velmora::test::WriteFile(dir / "empty.crl", "");
    for (const std::wstring& url : {L"see file://" + Tavi::ToWide((dir / "ca.crl").string()),
                                   L"FILE://" + Tavi::ToWide((dir / "ca.crl").string()),
                                   L"file://" + Tavi::ToWide((dir / "empty.crl").string())}) {
        EXPECT_EQ(OriginalCode([&] { CUtils::DownloadCrlByUrl(out, url, nullptr, nullptr); }), 686) << Tavi::ToAnsi(url);
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(CrlDownload, TimeBudgetBoundsTheDownloadAndIsCharged)
{
    DWORD budget = 60000;
    CBlob out;
    CUtils::DownloadCrlByUrl(out, Tavi::ToWide(CrlUrl()), nullptr, &budget);
    EXPECT_GT(budget, 0u);
    EXPECT_LT(budget, 60000u + 1);

    slow = std::chrono::seconds(20);
    budget = 400;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OriginalCode([&] { CUtils::DownloadCrlByUrl(out, Tavi::ToWide(CrlUrl()), nullptr, &budget); }),
              static_cast<int>(ERROR_WINHTTP_TIMEOUT));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)); // a bound, far below the delay
    EXPECT_EQ(budget, 0u);

    // A spent budget tries nothing (an idle server of its own would have seen a request).
    LoopbackHttpServer idle([](const HttpServerRequest&) { return HttpServerResponse{200, {}, "x", {}}; });
    EXPECT_EQ(OriginalCode([&] { CUtils::DownloadCrlByUrl(out, Tavi::ToWide(idle.Url("/ca.crl")), nullptr, &budget); }),
              static_cast<int>(ERROR_TIMEOUT));
    idle.Stop();
    EXPECT_TRUE(idle.Requests().empty());
}

TEST_F(CrlDownload, LdapDistributionPoint)
{
    if (!velmora::test::SlapdServer::Available())
        GTEST_SKIP() << "slapd is missing";
    const std::string crlBase64 = CBlob(crl.data(), crl.size()).ToBase64(nullptr, nullptr, 0);
    velmora::test::SlapdServer slapd("dn: ou=crl,dc=example,dc=org\nobjectClass: organizationalUnit\nou: crl\n\n"
                                     "dn: cn=Test CA,ou=crl,dc=example,dc=org\nobjectClass: cRLDistributionPoint\n"
                                     "cn: Test CA\ncertificateRevocationList;binary:: " + crlBase64 + "\n\n");
    ASSERT_EQ(slapd.Error(), "");
    const std::string base = "ldap://127.0.0.1:" + std::to_string(slapd.port()) + "/";

    int index = 0;
    CBlob out;
    const auto cert = Certificate({{{"https://unused/"},
                                    {base + "cn=Test%20CA,ou=crl,dc=example,dc=org?certificateRevocationList;binary?base?"
                                            "objectClass=cRLDistributionPoint"}}});
    DWORD budget = 30000;
    CUtils::DownloadCrlByDistributionPoints(out, cert, nullptr, &budget, &index);
    EXPECT_TRUE(IsCrl(out));
    EXPECT_EQ(std::string(out.begin(), out.end()), crl);
    EXPECT_EQ(index, 1);

    // An entry that is no distribution point: no entry found.
    EXPECT_EQ(OriginalCode([&] { CUtils::DownloadCrlByUrl(out, Tavi::ToWide(base + "ou=crl,dc=example,dc=org?x?base"), nullptr, nullptr); }),
              687);
}
