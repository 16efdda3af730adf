// ctest-labels: unit
// CProvider's shared provider contexts and CKey's own key handles over our software providers.
#include "core/crypto/tavi_Key.h"
#include "core/crypto/tavi_Provider.h"
#include "core/crypto/tavi_ProviderBackend.h"
#include "core/crypto/tavi_ProviderKnownBase.h"

#include "platform/win/winerror.h"
#include "support/blob_helpers.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::OriginalCode;
using velmora::test::OuterCode;

bool Alive(HCRYPTPROV handle)
{
    DWORD type = 0;
    DWORD size = sizeof(type);
    return CryptGetProvParam(handle, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &size, 0) != FALSE;
}

TEST(ProviderContext, CopiesShareOneContextUntilTheLastLetsGo)
{
    HCRYPTPROV handle = 0;
    {
        auto first = std::make_unique<CProvider>();
        first->AcquireContext(nullptr, kOwnRsaAesProviderName, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
        handle = first->GetHandle();
        CProvider second(*first);
        EXPECT_EQ(second.GetHandle(), handle);
        second = handle; // the same handle: no count changes
        first.reset();
        EXPECT_TRUE(Alive(handle));
        CProvInfo info;
        second.GetProvType(info);
        EXPECT_EQ(info.m_strName, kOwnRsaAesProviderName);
        EXPECT_EQ(info.m_dwProvType, PROV_RSA_AES);
        CBlob random;
        second.GenRandom(random, 8);
        EXPECT_EQ(random.GetSize(), 8u);
    }
    EXPECT_FALSE(Alive(handle));

    // A borrowed handle stays open for its creator.
    HCRYPTPROV own = 0;
    ASSERT_TRUE(CryptAcquireContextW(&own, nullptr, kOwnRsaAesProviderName, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    { CProvider borrowed(own); }
    EXPECT_TRUE(Alive(own));
    CryptReleaseContext(own, 0);

    CProvider empty;
    EXPECT_EQ(OriginalCode([&] { empty.ContextAddRef(0, nullptr, 0); }), 248);
    EXPECT_EQ(empty.ReleaseContext(HCRYPTPROV(0), true), TRUE);
    EXPECT_EQ(empty.ReleaseContext(HCRYPTPROV(0xDEAD), false), FALSE);
    EXPECT_EQ(OriginalCode([&] { empty.ReleaseContext(HCRYPTPROV(0xDEAD), true); }), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OuterCode([&] { empty.GenRandom(*std::make_unique<CBlob>(), 8); }), 553);
    EXPECT_EQ(OriginalCode([&] { empty.GenRandom(*std::make_unique<CBlob>(), 8); }), 248);
}

TEST(ProviderContext, KeysAreDuplicatedNeverShared)
{
    CProvider provider;
    provider.AcquireContext(nullptr, kOwnRsaAesProviderName, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
    CKey key;
    provider.GenKey(key, CALG_AES_128, CRYPT_EXPORTABLE);
    ASSERT_NE(key.Handle(), 0u);
    {
        CKey copy(key);
        EXPECT_NE(copy.Handle(), key.Handle());
    }
    CBlob alg;
    key.GetKeyParam(KP_ALGID, alg, 0);
    ASSERT_EQ(alg.GetSize(), sizeof(ALG_ID));
    CBlob blob;
    EXPECT_TRUE(key.ExportKey(0, PLAINTEXTKEYBLOB, 0, blob));
    CKey imported;
    EXPECT_TRUE(imported.ImportKey(provider.GetHandle(), 0, 0, blob));

    CKey empty;
    empty = CKey();
    EXPECT_EQ(empty.DestroyKey(true), FALSE);
    EXPECT_EQ(empty.GetHandle(false), 0u);
    EXPECT_EQ(OriginalCode([&] { empty.GetHandle(true); }), 439);
    EXPECT_EQ(OuterCode([&] { empty.DuplicateKey(0); }), 442);
    EXPECT_EQ(OuterCode([&] { empty.GetKeyParam(KP_ALGID, alg, 0); }), 549);
    EXPECT_EQ(OriginalCode([&] { empty.GetKeyParam(KP_ALGID, alg, 0); }), 439);
    // A held key is destroyed by assignment from an empty one.
    key = CKey();
    EXPECT_EQ(key.Handle(), 0u);
    EXPECT_EQ(OuterCode([&] { provider.GetUserKey(AT_SIGNATURE, key); }), 443);
    EXPECT_EQ(OriginalCode([&] { provider.GetUserKey(AT_SIGNATURE, key); }), static_cast<int>(NTE_NO_KEY));
}

TEST(ProviderContext, EnumProvidersReadsTheRegistrations)
{
    ASSERT_EQ(RegisterOwnProviders(), 0L);
    CProvInfos list;
    CProvider::EnumProviders(list, true);
    size_t own = 0;
    for (const CProvInfo& info : list) {
        if (info.m_strName.rfind(L"Velmora Software", 0) == 0) {
            ++own;
            EXPECT_TRUE(info.m_strTypeName.empty());
        }
    }
    EXPECT_EQ(own, 4u);
}

} // namespace
