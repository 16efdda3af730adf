// ctest-labels: unit peer
// Requests made through our providers: signed with the key's own signature algorithm (openssl
// req -verify accepts them), and a placeholder in the user's "REQUEST" store naming the container
// and the provider that hold the key.
#include "core/crypto/tavi_CertificateRequest.h"
#include "core/crypto/tavi_CertificateRequestInfo.h"
#include "core/crypto/tavi_PKITypes.h"
#include "core/crypto/tavi_ProvInfo.h"
#include "core/crypto/tavi_certname.h"
#include "platform/capi/cert_context.h"
#include "platform/capi/context_property.h"
#include "platform/capi/cryptprov.h"
#include "platform/capi/store_api.h"

#include "support/blob_helpers.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <fstream>
#include <set>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::OriginalCode;

CCertificateRequestInfo RequestInfo(DWORD providerType, const std::wstring& cn)
{
    CCertificateRequestInfo info;
    info.SetProvInfo(CProvInfo(providerType));
    CKeysetInfo keyset;
    keyset.SetNewKeyset(true);
    keyset.SetKeySpec(AT_SIGNATURE);
    keyset.SetExportable(true);
    info.SetKeysetInfo(keyset);
    info.SetSubject(CCertName(L"CN=" + cn + L", C=RU", CERT_X500_NAME_STR));
    return info;
}

struct Placeholder {
    std::wstring container;
    std::wstring provider;
    DWORD type = 0;
    DWORD keySpec = 0;
    DWORD serialLength = 0;
    bool selfIssued = false;
};

std::vector<Placeholder> RequestStore()
{
    std::vector<Placeholder> out;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER, L"REQUEST");
    if (store == nullptr)
        return out;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(store, c)) {
        Placeholder p;
        DWORD size = 0;
        if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
            std::vector<BYTE> buffer(size);
            CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size);
            auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
            p.container = info->pwszContainerName;
            p.provider = info->pwszProvName;
            p.type = info->dwProvType;
            p.keySpec = info->dwKeySpec;
        }
        p.serialLength = c->pCertInfo->SerialNumber.cbData;
        p.selfIssued = c->pCertInfo->Issuer.cbData == c->pCertInfo->Subject.cbData &&
                       std::memcmp(c->pCertInfo->Issuer.pbData, c->pCertInfo->Subject.pbData, c->pCertInfo->Subject.cbData) == 0;
        out.push_back(p);
    }
    CertCloseStore(store, 0);
    return out;
}

TEST(CertificateRequest, OtherKindsAreRefused)
{
    CCertificateRequest maker;
    CBlob out;
    EXPECT_EQ(32000, OriginalCode([&] { maker.CreateRequest(RequestInfo(24, L"Kind"), 2, out); }));
    EXPECT_EQ(87, OriginalCode([] { GenerateRandom(0, 20); }));
    EXPECT_EQ(36u, GenerateContainerName().size());
}

class CertificateRequestTypes : public ::testing::TestWithParam<std::pair<DWORD, const char*>> {};

TEST_P(CertificateRequestTypes, SignedWithTheKeysAlgorithmAndPlaceholderStored)
{
    const auto [type, signatureOid] = GetParam();
    const size_t before = RequestStore().size();
    CCertificateRequest maker;
    CBlob der;
    maker.CreateRequest(RequestInfo(type, L"Request " + std::to_wstring(type)), 1, der);
    const unsigned char* p = der.GetData();
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.GetSize()));
    ASSERT_NE(nullptr, req);
    const X509_ALGOR* alg = nullptr;
    X509_REQ_get0_signature(req, nullptr, &alg);
    char oid[128];
    OBJ_obj2txt(oid, sizeof oid, alg->algorithm, 1);
    EXPECT_STREQ(signatureOid, oid);
    X509_REQ_free(req);

    if (type == 24 && velmora::test::HaveProgram("openssl")) {
        velmora::test::TempDir dir;
        std::ofstream(dir / "req.der", std::ios::binary).write(reinterpret_cast<const char*>(der.GetData()),
                                                                static_cast<std::streamsize>(der.GetSize()));
        auto r = velmora::test::RunCommand({"openssl", "req", "-inform", "DER", "-in", "req.der", "-verify", "-noout"}, {}, dir.path());
        EXPECT_EQ(0, r.exitCode) << r.err;
    }

    std::vector<Placeholder> stored = RequestStore();
    ASSERT_EQ(before + 1, stored.size());
    std::set<std::wstring> containers;
    for (const Placeholder& placeholder : stored) {
        containers.insert(placeholder.container);
        if (placeholder.type != type)
            continue;
        EXPECT_EQ(36u, placeholder.container.size());
        EXPECT_EQ(velmora::capi::OwnProviderName(type), placeholder.provider);
        EXPECT_EQ(static_cast<DWORD>(AT_SIGNATURE), placeholder.keySpec);
        EXPECT_EQ(20u, placeholder.serialLength);
        EXPECT_TRUE(placeholder.selfIssued);
    }
    EXPECT_EQ(stored.size(), containers.size()) << "every request has a container of its own";
}

INSTANTIATE_TEST_SUITE_P(Providers, CertificateRequestTypes,
                         ::testing::Values(std::pair<DWORD, const char*>{24, "1.2.840.113549.1.1.11"},
                                           std::pair<DWORD, const char*>{75, "1.2.643.2.2.3"},
                                           std::pair<DWORD, const char*>{80, "1.2.643.7.1.1.3.2"}));

} // namespace
