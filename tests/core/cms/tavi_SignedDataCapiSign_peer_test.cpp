// ctest-labels: peer
// Signatures made by CSignedData with keys of our CryptoAPI-compatible providers (the message
// session's encode side) pass `openssl cms -verify`: new ones attached and detached, co-signatures
// of them, RSA and GOST R 34.10-2012; a signature time stamp lands on the new signer.
#include "core/cms/tavi_SignedData.h"

#include "core/base/tavi_exception.h"
#include "core/cms/tavi_AuxilaryParams.h"
#include "core/cms/tavi_Signer.h"
#include "core/crypto/tavi_Certificate.h"
#include "core/crypto/tavi_ProviderBackend.h"
#include "platform/capi/oids.h"
#include "support/blob_helpers.h"
#include "support/openssl_pki.h"
#include "support/provider_signer.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>

namespace fs = std::filesystem;
using Tavi::CBlob;
using Tavi::CSignedData;
using Tavi::Crypto::CCertificate;
using Tavi::Crypto::CSigner;
using velmora::test::OpensslPki;
using velmora::test::ProviderSigner;
using velmora::test::ReadFile;
using velmora::test::RunCommand;
using velmora::test::WriteFile;

namespace {

std::wstring W(const fs::path& p) { return Tavi::ToWide(p.string()); }

struct Algorithm {
    const char* name;
    DWORD type;
    const char* signatureOid;
    const char* hashOid;
    bool gost;
};

// A certificate whose key-provider property names the provider signer's container.
CCertificate BoundCertificate(const ProviderSigner& signer, DWORD type, const std::wstring& container)
{
    const std::wstring provider = velmora::capi::OwnProviderName(type);
    CRYPT_KEY_PROV_INFO info{const_cast<LPWSTR>(container.c_str()), const_cast<LPWSTR>(provider.c_str()), type, 0, 0,
                             nullptr, AT_SIGNATURE};
    EXPECT_TRUE(CertSetCertificateContextProperty(signer.Cert(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    return CCertificate(signer.Cert(), TRUE);
}

CSigner Settings(bool detached, const char* hashOid)
{
    CSigner signer;
    signer.SetDetached(detached);
    signer.SetIncludeCertificates(2);
    signer.SetHashAlgorithm(hashOid);
    signer.SetComment(L"Provider key");
    return signer;
}

class CapiSignPeer : public ::testing::TestWithParam<Algorithm> {
protected:
    void SetUp() override
    {
        if (!OpensslPki::Available())
            GTEST_SKIP() << "openssl is missing";
        if (GetParam().gost && !OpensslPki::GostAvailable())
            GTEST_SKIP() << "the gost engine is missing";
        ASSERT_EQ(Tavi::Crypto::RegisterOwnProviders(), 0L);
        content = m_tmp.path() / "content.bin";
        WriteFile(content, std::string(3 * 1024 * 1024 + 11, 'c') + "end");
    }

    int Verify(const fs::path& message, bool detached, const std::string& roots)
    {
        WriteFile(m_tmp.path() / "roots.pem", roots);
        std::vector<std::string> args = {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                         message.string(), "-CAfile", (m_tmp.path() / "roots.pem").string(),
                                         "-purpose", "any", "-out", (m_tmp.path() / "out.bin").string()};
        if (GetParam().gost)
            args.insert(args.begin() + 2, {"-engine", "gost"});
        if (detached)
            args.insert(args.end(), {"-content", content.string()});
        const auto r = RunCommand(args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(ReadFile(m_tmp.path() / "out.bin") == ReadFile(content));
        return r.exitCode;
    }

    velmora::test::TempDir m_tmp;
    fs::path content;
};

TEST_P(CapiSignPeer, NewSignaturesAndCoSignaturesPassOpensslVerify)
{
    const Algorithm& a = GetParam();
    const std::wstring firstName = L"capi first " + Tavi::ToWide(a.name);
    const std::wstring secondName = L"capi second " + Tavi::ToWide(a.name);
    ProviderSigner first(a.type, a.signatureOid, firstName, L"CN=First provider signer");
    ProviderSigner second(a.type, a.signatureOid, secondName, L"CN=Second provider signer");
    ASSERT_TRUE(first.Ok() && second.Ok());
    CCertificate firstCert = BoundCertificate(first, a.type, firstName);
    CCertificate secondCert = BoundCertificate(second, a.type, secondName);
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "attached");
        const fs::path signedFile = m_tmp.path() / "signed.p7s";
        {
            CSignedData data;
            Tavi::CSignedDataProgress progress;
            data.SetProgressData(&progress);
            data.LoadFromFile(W(content), false, L"", 1.0);
            CSigner settings = Settings(detached, a.hashOid);
            data.Sign(settings, firstCert, L"", 1, true, nullptr, nullptr, nullptr);
            EXPECT_EQ(progress.percent.load(), 100.0);
            data.SaveToFile(W(signedFile), 0, 0, detached);
        }
        ASSERT_EQ(Verify(signedFile, detached, first.CertPem()), 0);

        const fs::path coSigned = m_tmp.path() / "cosigned.p7s";
        {
            CSignedData data;
            data.LoadFromFile(W(signedFile), detached ? W(content) : std::wstring());
            CSigner settings = Settings(detached, a.hashOid);
            data.Sign(settings, secondCert, L"", 1, true, nullptr, nullptr, nullptr);
            EXPECT_EQ(data.GetSignerCount(), 2u);
            data.SaveToFile(W(coSigned), 0, 0, detached);
        }
        ASSERT_EQ(Verify(coSigned, detached, first.CertPem() + second.CertPem()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, CapiSignPeer,
                         ::testing::Values(Algorithm{"Rsa", PROV_RSA_AES, szOID_RSA_SHA256RSA, "2.16.840.1.101.3.4.2.1", false},
                                           Algorithm{"Gost2012_256", PROV_GOST_2012_256, "1.2.643.7.1.1.3.2",
                                                     "1.2.643.7.1.1.2.2", true},
                                           Algorithm{"Gost2012_512", PROV_GOST_2012_512, "1.2.643.7.1.1.3.3",
                                                     "1.2.643.7.1.1.2.3", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StampSeen {
    std::string signature;
};

void Stamp(void* context, const std::wstring& file, CBlob& token)
{
    static_cast<StampSeen*>(context)->signature = ReadFile(Tavi::ToAnsi(file));
    token = velmora::test::Hex("30 0F 06 09 2A 86 48 86 F7 0D 01 07 01 A0 02 04 00"); // a ContentInfo
}

TEST(CapiSign, SignatureTimeStampGoesOnTheNewSignerAndAnotherSignCoSigns)
{
    ASSERT_EQ(Tavi::Crypto::RegisterOwnProviders(), 0L);
    velmora::test::TempDir tmp;
    const fs::path content = tmp.path() / "content.bin";
    WriteFile(content, "stamped content");
    ProviderSigner signer(PROV_RSA_AES, szOID_RSA_SHA256RSA, L"capi stamped", L"CN=Stamped");
    ASSERT_TRUE(signer.Ok());
    CCertificate certificate = BoundCertificate(signer, PROV_RSA_AES, L"capi stamped");
    StampSeen seen;
    Tavi::Crypto::CAuxilaryParams auxiliary;
    auxiliary.SetTimeStampCallback(Stamp, &seen);
    CSignedData data;
    data.LoadFromFile(W(content), false, L"", 1.0);
    CSigner settings = Settings(false, "2.16.840.1.101.3.4.2.1");
    settings.SetTimeStampTypes(CSigner::kTimeStampSignature);
    data.Sign(settings, certificate, L"", 1, true, nullptr, nullptr, &auxiliary);

    const CBlob encoded = data.Encode();
    const unsigned char* p = encoded.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(encoded.size()));
    ASSERT_NE(cms, nullptr);
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    EXPECT_EQ(seen.signature, std::string(reinterpret_cast<const char*>(value->data), static_cast<size_t>(value->length)));
    ASN1_OBJECT* oid = OBJ_txt2obj("1.2.840.113549.1.9.16.2.14", 1);
    EXPECT_GE(CMS_unsigned_get_attr_by_OBJ(si, oid, -1), 0);
    ASN1_OBJECT_free(oid);
    CMS_ContentInfo_free(cms);

    // The object now holds a decoded message: a failing Sign reports the co-signature's id.
    CSigner again = Settings(false, "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(velmora::test::ErrorChain([&] { data.Sign(again, certificate, L"", 0, true, nullptr, nullptr, nullptr); })
                  .front(),
              214);
    data.Sign(again, certificate, L"", 1, true, nullptr, nullptr, nullptr);
    EXPECT_EQ(data.GetSignerCount(), 2u);
}

} // namespace
