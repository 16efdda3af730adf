// ctest-labels: unit
#include "core/crypto/tavi_ProvInfoReadCache.h"

#include "core/crypto/fake_provider_backend.h"
#include "core/crypto/tavi_Provider.h"
#include "core/crypto/tavi_ProviderBackend.h"
#include "core/crypto/tavi_ProviderKnownBase.h"
#include "core/base/tavi_exception.h"
#include "support/log_capture.h"
#include "support/temp_hive.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace Tavi;
using namespace Tavi::Crypto;
using velmora::test::Alg;
using velmora::test::FakeProvider;
using velmora::test::FakeProviderEnvironment;

namespace {

const wchar_t* const kCryptoPro = L"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider";

std::vector<std::wstring> Names(const CProvInfos& list)
{
    std::vector<std::wstring> names;
    for (const CProvInfo& info : list) {
        names.push_back(info.m_strName);
    }
    return names;
}

std::vector<ALG_ID> AlgIds(const CProvInfo::AlgList& list)
{
    std::vector<ALG_ID> ids;
    for (const CAlgInfo& alg : list) {
        ids.push_back(alg.aiAlgid);
    }
    return ids;
}

class ProvInfoReadCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeProvider rsa;
        rsa.name = L"Plain RSA Provider";
        rsa.type = PROV_RSA_FULL;
        rsa.keySpec = 1;
        rsa.sigIncrement = 512;
        rsa.keyxIncrement = 0;
        rsa.algs = {Alg(CALG_SHA1, 160, 160, 160, "SHA-1"), Alg(CALG_3DES, 192, 192, 192, "3DES"),
                    Alg(CALG_RSA_SIGN, 1024, 512, 2048, "RSA_SIGN"), Alg(CALG_RSA_KEYX, 2048, 512, 4096, "RSA_KEYX"),
                    Alg(0x4C04, 0, 0, 0, "SSL3 SHAMD5")}; // another class: skipped
        rsa.containers = {"first", "second-with-a-longer-name"};
        FakeProvider gost;
        gost.name = kCryptoPro;
        gost.type = PROV_GOST_2001_DH;
        gost.algs = {Alg(CALG_GR3411, 256, 256, 256, "GOST R 34.11-94"),
                     Alg(CALG_GR3410EL, 512, 512, 512, "GOST R 34.10-2001")};
        gost.containers = {"key1", "key2"};
        gost.uniqueNames = {"SCARD\\reader\\key1", "REGISTRY\\\\key2"};
        FakeProvider closed;
        closed.name = L"Does Not Open";
        closed.type = 1;
        closed.opens = false;
        FakeProvider dss;
        dss.name = L"DSS Provider";
        dss.type = PROV_DSS_DH;
        dss.keySpec = 3;
        env.backend->providers = {rsa, gost, closed, dss};
        env.backend->AddType(1, L"Plain RSA Provider", L"RSA Full (Signature and Key Exchange)");
        env.backend->AddType(75, kCryptoPro, L"GOST R 34.10-2001 Signature with Diffie-Hellman Key Exchange");
    }

    CProvInfos Read(int level, DWORD flags = 0, const wchar_t* name = nullptr)
    {
        CProvInfos list;
        FakeProviderEnvironment::Cache().EnumProvInfo(level, list, flags, name);
        return list;
    }

    FakeProviderEnvironment env;
};

TEST_F(ProvInfoReadCache, GeneralReadThenBuiltInEntries)
{
    const CProvInfos list = Read(PROVINFO_GENERAL);
    EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"Plain RSA Provider", kCryptoPro, L"DSS Provider",
                                                      L"Rutoken ECP", L"eToken GOST", L"OpenSSL RSA"}));
    EXPECT_EQ(list[0].m_dwKind, 1u);
    EXPECT_EQ(list[0].m_dwProvType, 1u);
    EXPECT_EQ(list[0].m_strTypeName, L"RSA Full (Signature and Key Exchange)");
    EXPECT_EQ(list[2].m_strTypeName, L""); // type 13 is not registered
    EXPECT_TRUE(list[0].m_HashAlgs.empty());
    EXPECT_EQ(env.backend->acquires.load(), 0);
    EXPECT_EQ(FakeProviderEnvironment::Cache().GetLevel(), PROVINFO_GENERAL);
}

TEST_F(ProvInfoReadCache, AlgorithmsKeyLengthsAndKeySpec)
{
    const CProvInfos list = Read(PROVINFO_ALGORITHMS);
    const CProvInfo& rsa = list.GetByName(L"Plain RSA Provider");
    EXPECT_EQ(AlgIds(rsa.m_HashAlgs), (std::vector<ALG_ID>{CALG_SHA1}));
    EXPECT_EQ(AlgIds(rsa.m_EncryptAlgs), (std::vector<ALG_ID>{CALG_3DES}));
    EXPECT_EQ(AlgIds(rsa.m_SignAlgs), (std::vector<ALG_ID>{CALG_RSA_SIGN}));
    EXPECT_EQ(AlgIds(rsa.m_KeyxAlgs), (std::vector<ALG_ID>{CALG_RSA_KEYX}));
    EXPECT_EQ(rsa.m_SignKeySizes, (std::list<DWORD>{512, 1024, 1536, 2048}));
    EXPECT_EQ(rsa.m_KeyxKeySizes, (std::list<DWORD>{4096})); // no increment: the maximum
    EXPECT_EQ(rsa.m_dwSignKeyLen, 1024u);
    EXPECT_EQ(rsa.m_dwKeyxKeyLen, 2048u);
    EXPECT_EQ(rsa.m_dwKeySpec, 1u);
    EXPECT_EQ(list.GetByName(L"DSS Provider").m_dwKeySpec, AT_SIGNATURE);
    // The built-in entries cannot be acquired and keep their own algorithms.
    EXPECT_EQ(AlgIds(list.GetByName(L"OpenSSL RSA").m_SignAlgs), (std::vector<ALG_ID>{CALG_RSA_SIGN}));
    for (DWORD flags : env.backend->acquireFlags) {
        EXPECT_EQ(flags, CRYPT_VERIFYCONTEXT | CRYPT_SILENT);
    }
}

TEST_F(ProvInfoReadCache, CachedForThreeHundredSeconds)
{
    const CProvInfos first = Read(PROVINFO_ALGORITHMS);
    const int registryReads = env.backend->registryReads.load();
    const int acquires = env.backend->acquires.load();
    EXPECT_EQ(registryReads, 1);

    FakeProvider added;
    added.name = L"Installed Later";
    added.type = PROV_RSA_FULL;
    env.backend->providers.insert(env.backend->providers.begin(), added);

    env.now += 300;
    const CProvInfos second = Read(PROVINFO_ALGORITHMS);
    EXPECT_EQ(env.backend->registryReads.load(), registryReads);
    EXPECT_EQ(env.backend->acquires.load(), acquires);
    EXPECT_EQ(Names(second), Names(first));
    EXPECT_EQ(AlgIds(second[0].m_SignAlgs), AlgIds(first[0].m_SignAlgs));

    env.now += 1;
    const CProvInfos third = Read(PROVINFO_ALGORITHMS);
    EXPECT_EQ(env.backend->registryReads.load(), registryReads + 1);
    ASSERT_FALSE(third.empty());
    EXPECT_EQ(third[0].m_strName, L"Installed Later");
}

TEST_F(ProvInfoReadCache, AcquireFlagsReadAgainWithoutDuplicates)
{
    const CProvInfos before = Read(PROVINFO_ALGORITHMS);
    const int registryReads = env.backend->registryReads.load();
    const CProvInfos after = Read(PROVINFO_ALGORITHMS, CRYPT_MACHINE_KEYSET);
    EXPECT_EQ(env.backend->registryReads.load(), registryReads); // the general information stays
    EXPECT_EQ(env.backend->acquireFlags.back(), CRYPT_MACHINE_KEYSET | CRYPT_VERIFYCONTEXT | CRYPT_SILENT);
    ASSERT_EQ(after.size(), before.size());
    const CProvInfo& rsa = after.GetByName(L"Plain RSA Provider");
    EXPECT_EQ(rsa.m_HashAlgs.size(), 1u);
    EXPECT_EQ(rsa.m_SignAlgs.size(), 1u);
    EXPECT_EQ(rsa.m_SignKeySizes.size(), 4u);
    EXPECT_EQ(rsa.m_KeyxKeySizes.size(), 1u);
    // Reading again, with or without flags, duplicates nothing either.
    const CProvInfos again = Read(PROVINFO_CONTAINERS, CRYPT_MACHINE_KEYSET);
    EXPECT_EQ(again.GetByName(L"Plain RSA Provider").m_HashAlgs.size(), 1u);
    EXPECT_EQ(again.GetByName(L"Plain RSA Provider").m_Containers.size(), 2u);
    EXPECT_EQ(again.size(), before.size());
}

TEST_F(ProvInfoReadCache, AcquireFlagsOnAColdCacheStillReadTheProviders)
{
    const CProvInfos list = Read(PROVINFO_ALGORITHMS, CRYPT_MACHINE_KEYSET);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list.GetByName(L"Plain RSA Provider").m_HashAlgs.size(), 1u);
}

TEST_F(ProvInfoReadCache, ContainersOfOneProviderThenOfAll)
{
    Read(PROVINFO_ALGORITHMS);
    const CProvInfos named = Read(PROVINFO_CONTAINERS, 0, kCryptoPro);
    const CProvInfo& gost = named.GetByName(kCryptoPro);
    ASSERT_EQ(gost.m_Containers.size(), 2u);
    EXPECT_EQ(gost.m_Containers.front().m_strContainerName, L"key1");
    EXPECT_EQ(gost.m_Containers.front().m_strUniqueName, L"SCARD\\reader\\key1"); // type 75 has unique names
    EXPECT_EQ(gost.m_Containers.back().m_strUniqueName, L"REGISTRY\\\\key2");
    EXPECT_TRUE(named.GetByName(L"Plain RSA Provider").m_Containers.empty());
    EXPECT_EQ(FakeProviderEnvironment::Cache().GetLevel(), PROVINFO_ALGORITHMS);

    const CProvInfos all = Read(PROVINFO_CONTAINERS);
    const CProvInfo& rsa = all.GetByName(L"Plain RSA Provider");
    ASSERT_EQ(rsa.m_Containers.size(), 2u);
    EXPECT_EQ(rsa.m_Containers.back().m_strContainerName, L"second-with-a-longer-name");
    EXPECT_TRUE(rsa.m_Containers.back().m_strUniqueName.empty()); // type 1: no unique names
    EXPECT_EQ(all.GetByName(kCryptoPro).m_Containers.size(), 2u);
    EXPECT_EQ(FakeProviderEnvironment::Cache().GetLevel(), PROVINFO_CONTAINERS);
}

TEST_F(ProvInfoReadCache, CopiesDoNotReachTheCache)
{
    CProvInfos list = Read(PROVINFO_ALGORITHMS);
    list[0].m_HashAlgs.clear();
    list.clear();
    const CProvInfos again = Read(PROVINFO_ALGORITHMS);
    EXPECT_EQ(again[0].m_HashAlgs.size(), 1u);
}

TEST_F(ProvInfoReadCache, OnlyKnownMergesTheTable)
{
    CProvInfos list;
    list.EnumProvInfos(PROVINFO_ALGORITHMS, nullptr, nullptr, true, 0);
    EXPECT_EQ(Names(list), (std::vector<std::wstring>{kCryptoPro, L"Rutoken ECP", L"eToken GOST", L"OpenSSL RSA"}));
    const CProvInfo& gost = list[0];
    EXPECT_EQ(gost.m_KeyCarriers.size(), 3u);
    EXPECT_TRUE(gost.m_bConnectRemovableKeyCarrier);
    EXPECT_TRUE(gost.m_bExportableKeys);
    EXPECT_EQ(gost.m_dwKeySpec, 3u);
    EXPECT_NE(gost.m_pfnContainerOnCarrier, nullptr);
    EXPECT_EQ(AlgIds(gost.m_SignAlgs), (std::vector<ALG_ID>{CALG_GR3410EL})); // the provider's own answers
    EXPECT_EQ(gost.m_dwKind, 1u);

    CProvInfos everything;
    everything.EnumProvInfos(PROVINFO_GENERAL, nullptr, nullptr, false, 0);
    EXPECT_EQ(everything.size(), 6u);
    EXPECT_FALSE(everything.GetByName(kCryptoPro).m_bConnectRemovableKeyCarrier); // not merged
}

TEST_F(ProvInfoReadCache, ByNameAndFilters)
{
    CProvInfos list;
    list.EnumProvInfos(PROVINFO_GENERAL, nullptr, L"DSS Provider", false, 0);
    EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"DSS Provider"}));
    list.EnumProvInfos(PROVINFO_GENERAL, nullptr, L"eToken GOST", false, 0);
    EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"eToken GOST"}));
    list.EnumProvInfos(PROVINFO_GENERAL, nullptr, L"Nobody", false, 0);
    EXPECT_TRUE(list.empty());

    DWORD capiOnly = 1;
    const CProvInfos::CFilters filters = {{}, {&CProvInfos::FilterByKind, &capiOnly}};
    list.EnumProvInfos(PROVINFO_GENERAL, &filters, nullptr, false, 0);
    EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"Plain RSA Provider", kCryptoPro, L"DSS Provider"}));
}

TEST_F(ProvInfoReadCache, ConcurrentReadersAreSafe)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                CProvInfos list;
                const int level = 1 + (t + round) % 3;
                list.EnumProvInfos(level, nullptr, nullptr, false, (round % 5 == 0) ? CRYPT_MACHINE_KEYSET : 0);
                if (t == 0 && round % 10 == 0) {
                    env.now += 301; // expire the cache while others read
                }
                if (list.size() != 6u) {
                    failures[t] = "size " + std::to_string(list.size());
                    return;
                }
                const CProvInfo& rsa = list.GetByName(L"Plain RSA Provider");
                if (rsa.m_HashAlgs.size() > 1 || rsa.m_SignKeySizes.size() > 4 || rsa.m_Containers.size() > 2) {
                    failures[t] = "duplicates";
                    return;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& failure : failures) {
        EXPECT_TRUE(failure.empty()) << failure;
    }
}

// ---- Registered provider types ------------------------------------------------------------------

TEST_F(ProvInfoReadCache, ProviderTypesAreCachedForSixHundredSeconds)
{
    env.backend->types.push_back({L"Type 080", std::nullopt, L"GOST 2012"});
    velmora::test::LogCapture log;
    CProvInfos types;
    CProvider::EnumProviderTypes(types);
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0].m_dwProvType, 1u);
    EXPECT_EQ(types[1].m_dwProvType, 75u);
    EXPECT_EQ(types[1].m_strName, kCryptoPro);
    EXPECT_EQ(types[2].m_dwProvType, 80u);
    EXPECT_TRUE(types[2].m_strName.empty());
    EXPECT_EQ(types[2].m_strTypeName, L"GOST 2012");
    EXPECT_TRUE(log.Contains("Type 080"));
    EXPECT_EQ(env.backend->typeReads.load(), 1);

    env.now += 600;
    CProvider::EnumProviderTypes(types);
    EXPECT_EQ(env.backend->typeReads.load(), 1);
    types[0].m_strName = L"changed";
    CProvider::EnumProviderTypes(types);
    EXPECT_EQ(types[0].m_strName, L"Plain RSA Provider");
    env.now += 1;
    CProvider::EnumProviderTypes(types);
    EXPECT_EQ(env.backend->typeReads.load(), 2);
}

TEST_F(ProvInfoReadCache, ShortProviderTypeKeyNamesGiveTypeZero)
{
    // A sub-key name shorter than its "Type " prefix is read within its own length.
    env.backend->types.push_back({L"Typ", L"Short", L"Short name"});
    env.backend->types.push_back({L"Type ", L"Empty", L"Empty number"});
    CProvInfos types;
    CProvider::EnumProviderTypes(types);
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(types[2].m_dwProvType, 0u);
    EXPECT_EQ(types[2].m_strName, L"Short");
    EXPECT_EQ(types[3].m_dwProvType, 0u);
}

TEST_F(ProvInfoReadCache, ProviderTypesFailureIsWrapped)
{
    env.backend->typesError = 2;
    CProvInfos types;
    types.emplace_back();
    try {
        CProvider::EnumProviderTypes(types);
        FAIL() << "no exception";
    } catch (const CException& e) {
        EXPECT_EQ(GetOriginalErrorCode(e), 2);
        ASSERT_GE(e.GetInfos().size(), 2u);
        EXPECT_EQ(e.GetInfo().m_strCode.rfind(L"571", 0), 0u);
        EXPECT_EQ(e.GetInfo().m_strTypeName, L"Tavi::Crypto::CProvider");
    }
    EXPECT_TRUE(types.empty());
}

// ---- The registry-backed back end -----------------------------------------------------------------

TEST(RegistryProviderBackend, OurOwnProvidersAreRegisteredAndAnswer)
{
    velmora::test::ClearHives();
    SetProviderBackend(nullptr); // the registry-backed one
    auto& cache = CProvInfoBase::CProvInfoReadCache::Instance();
    cache.Reset();
    CProvider::ResetTypesCache();

    CProvInfos list;
    list.EnumProvInfos(PROVINFO_ALGORITHMS, nullptr, nullptr, false, 0);
    EXPECT_EQ(Names(list), (std::vector<std::wstring>{L"Rutoken ECP", L"eToken GOST", L"OpenSSL RSA"}));

    ASSERT_EQ(RegisterOwnProviders(), 0L);
    cache.Reset();
    CProvider::ResetTypesCache();
    list.EnumProvInfos(PROVINFO_CONTAINERS, nullptr, nullptr, true, 0);
    ASSERT_EQ(list.size(), 4u + 3u);
    const CProvInfo& gost = list.GetByName(kOwnGost2012_256ProviderName);
    EXPECT_EQ(gost.m_dwProvType, PROV_GOST_2012_256);
    EXPECT_EQ(gost.m_strTypeName, kTypeNameGost2012_256);
    EXPECT_EQ(AlgIds(gost.m_SignAlgs), (std::vector<ALG_ID>{CALG_GR3410_12_256}));
    EXPECT_EQ(gost.m_SignKeySizes, (std::list<DWORD>{512}));
    const CProvInfo& rsa = list.GetByName(kOwnRsaAesProviderName);
    EXPECT_EQ(rsa.m_SignKeySizes.size(), 16u);
    EXPECT_TRUE(rsa.m_Containers.empty());
    EXPECT_TRUE(rsa.SupportsAlgClass(CALG_AES_256, ALG_CLASS_DATA_ENCRYPT, true));

    // Registering again changes nothing.
    ASSERT_EQ(RegisterOwnProviders(), 0L);
    cache.Reset();
    list.EnumProvInfos(PROVINFO_GENERAL, nullptr, nullptr, false, 0);
    EXPECT_EQ(list.size(), 7u);
    cache.Reset();
    CProvider::ResetTypesCache();
}

} // namespace
