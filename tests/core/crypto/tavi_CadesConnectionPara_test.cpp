// ctest-labels: unit
// The CAdES connection parameters: emptiness, the flat records they make (null when empty, the
// nested authentication record), records read back, and strings that point into the objects.
#include "core/crypto/tavi_CadesConnectionPara.h"

#include "support/test_pki.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Tavi::CSmartBufferByte;
using Tavi::Crypto::CADES_AUTH_PARA;
using Tavi::Crypto::CADES_PROXY_PARA;
using Tavi::Crypto::CADES_SERVICE_CONNECTION_PARA;
using Tavi::Crypto::CCadesAuthPara;
using Tavi::Crypto::CCadesProxyPara;
using Tavi::Crypto::CCadesServiceConnectionPara;
using Tavi::Crypto::CCertificate;

CCertificate TestCertificate()
{
    const auto cert = velmora::test::MakeTestCert({});
    CCertificate certificate;
    certificate.CreateCertificateContext(cert.der.data(), static_cast<DWORD>(cert.der.size()));
    return certificate;
}

TEST(CadesConnectionParaTest, EmptyObjectsGiveNullOrAnEmptyRecord)
{
    CSmartBufferByte pool;
    CCadesServiceConnectionPara service;
    EXPECT_TRUE(service.IsEmpty());
    EXPECT_EQ(service.GetPara(pool, true), nullptr);
    EXPECT_EQ(pool.OwnedCount(), 2u); // both records were made all the same

    const CADES_SERVICE_CONNECTION_PARA* record = service.GetPara(pool, false);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->dwSize, 24u);
    EXPECT_EQ(record->wszUri, nullptr);
    EXPECT_EQ(record->pAuthPara, nullptr);

    CCadesProxyPara proxy;
    EXPECT_EQ(proxy.GetPara(pool, true), nullptr);
    const CADES_PROXY_PARA* proxyRecord = proxy.GetPara(pool, false);
    ASSERT_NE(proxyRecord, nullptr);
    EXPECT_EQ(proxyRecord->dwSize, 24u);
}

TEST(CadesConnectionParaTest, AddressWithoutAuthenticationHasNoAuthenticationRecord)
{
    CSmartBufferByte pool;
    CCadesServiceConnectionPara service;
    service.SetAddress(L"http://tsa.example/stamp");
    for (bool nullWhenEmpty : {false, true}) {
        const CADES_SERVICE_CONNECTION_PARA* record = service.GetPara(pool, nullWhenEmpty);
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->wszUri, L"http://tsa.example/stamp");
        EXPECT_EQ(record->pAuthPara, nullptr);
    }

    service.GetAuthPara().SetAuthType(1);
    service.GetAuthPara().SetUserName(L"user");
    service.GetAuthPara().SetPassword(L"secret");
    const CADES_SERVICE_CONNECTION_PARA* record = service.GetPara(pool, true);
    ASSERT_NE(record->pAuthPara, nullptr);
    EXPECT_EQ(record->pAuthPara->dwSize, 32u);
    EXPECT_EQ(record->pAuthPara->dwAuthType, 1u);
    EXPECT_STREQ(record->pAuthPara->wszUsername, L"user");
    EXPECT_STREQ(record->pAuthPara->wszPassword, L"secret");
    EXPECT_EQ(record->pAuthPara->pClientCertificate, nullptr);
}

TEST(CadesConnectionParaTest, ClientCertificateAloneIsNotEmptyAndSurvivesClear)
{
    const CCertificate certificate = TestCertificate();
    CCadesAuthPara auth(0, L"", L"", &certificate);
    EXPECT_FALSE(auth.IsEmpty());
    CSmartBufferByte pool;
    const CADES_AUTH_PARA* record = auth.GetPara(pool, true);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->pClientCertificate, auth.GetClientCertificate().GetCertContext());
    EXPECT_NE(record->pClientCertificate, nullptr);
    EXPECT_EQ(record->wszUsername, nullptr);
    EXPECT_EQ(record->wszPassword, nullptr);

    auth.SetAuthType(8);
    auth.SetUserName(L"u");
    auth.Clear();
    EXPECT_EQ(auth.GetAuthType(), 0u);
    EXPECT_TRUE(auth.GetUserName().empty());
    EXPECT_FALSE(auth.IsEmpty());
}

TEST(CadesConnectionParaTest, SetParaReadsRecordsAndNewRecordsPointIntoTheObject)
{
    const CCertificate certificate = TestCertificate();
    wchar_t user[] = L"reader";
    CADES_AUTH_PARA auth{sizeof(CADES_AUTH_PARA), 16, user, nullptr, certificate.GetCertContext()};
    wchar_t address[] = L"proxy.example:3128";
    CADES_PROXY_PARA given{sizeof(CADES_PROXY_PARA), address, &auth};

    CCadesProxyPara proxy;
    proxy.SetPara(&given);
    EXPECT_EQ(proxy.GetAddress(), L"proxy.example:3128");
    EXPECT_EQ(proxy.GetAuthPara().GetAuthType(), 16u);
    EXPECT_EQ(proxy.GetAuthPara().GetUserName(), L"reader");
    EXPECT_TRUE(proxy.GetAuthPara().GetPassword().empty());
    EXPECT_FALSE(proxy.GetAuthPara().GetClientCertificate().IsEmpty());

    CSmartBufferByte pool;
    const CADES_PROXY_PARA* made = proxy.GetPara(pool, true);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->wszProxyUri, address);
    EXPECT_EQ(made->wszProxyUri, proxy.GetAddress().c_str());
    ASSERT_NE(made->pProxyAuthPara, nullptr);
    EXPECT_EQ(made->pProxyAuthPara->wszUsername, proxy.GetAuthPara().GetUserName().c_str());
    std::wcscpy(user, L"change");
    EXPECT_STREQ(made->pProxyAuthPara->wszUsername, L"reader");

    // A record whose strings are null reads as empty; null clears address, type and strings.
    CADES_AUTH_PARA blank{sizeof(CADES_AUTH_PARA), 1, nullptr, nullptr, nullptr};
    CADES_PROXY_PARA nulls{sizeof(CADES_PROXY_PARA), nullptr, &blank};
    proxy.SetPara(&nulls);
    EXPECT_TRUE(proxy.GetAddress().empty());
    EXPECT_TRUE(proxy.GetAuthPara().GetUserName().empty());
    EXPECT_EQ(proxy.GetAuthPara().GetAuthType(), 1u);
    EXPECT_TRUE(proxy.GetAuthPara().GetClientCertificate().IsEmpty());

    CCadesServiceConnectionPara service;
    service.SetAddress(L"http://tsa");
    service.GetAuthPara().SetAuthType(2);
    service.GetAuthPara().SetPassword(L"pw");
    service.SetPara(nullptr);
    EXPECT_TRUE(service.IsEmpty());
}

} // namespace
