// ctest-labels: unit
#include "core/crypto/tavi_ProviderKnownBase.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Tavi::Crypto;

namespace {

const CProviderKnownBase& Known()
{
    return CProviderKnownBase::Instance();
}

TEST(KnownProviders, TableThenOurOwn)
{
    const CProvInfos& list = GetKnownProvInfos();
    ASSERT_EQ(list.size(), CProviderKnownBase::kTableEntries + 4);
    EXPECT_EQ(list[0].m_strName, L"Microsoft Base Cryptographic Provider v1.0");
    EXPECT_EQ(list[42].m_strName, L"Validata GOST R 34.10-2012 CSP");
    EXPECT_EQ(list[43].m_strName, kOwnRsaAesProviderName);
    EXPECT_EQ(list[44].m_strName, kOwnGost2001ProviderName);
    EXPECT_EQ(list[45].m_strName, kOwnGost2012_256ProviderName);
    EXPECT_EQ(list[46].m_strName, kOwnGost2012_512ProviderName);
    EXPECT_EQ(list[43].m_dwProvType, 24u);
    EXPECT_EQ(list[44].m_dwProvType, 75u);
    EXPECT_EQ(list[45].m_dwProvType, 80u);
    EXPECT_EQ(list[46].m_dwProvType, 81u);
    for (size_t i = 43; i < list.size(); ++i) {
        EXPECT_EQ(list[i].m_strName.rfind(L"Velmora Software ", 0), 0u);
        EXPECT_EQ(list[i].m_dwKind, 1u);
    }
    // Names are unique.
    for (const CProvInfo& info : list) {
        EXPECT_EQ(std::count_if(list.begin(), list.end(),
                                [&](const CProvInfo& other) { return other.m_strName == info.m_strName; }),
                  1);
    }
}

TEST(KnownProviders, GostNames)
{
    const auto& names = Known().m_GostProviderNames;
    ASSERT_EQ(names.size(), 23u + 3u);
    const std::vector<std::wstring> table(names.begin(), std::next(names.begin(), 23));
    auto has = [&](const wchar_t* name) { return std::find(table.begin(), table.end(), name) != table.end(); };
    EXPECT_TRUE(has(L"Signal-COM CPGOST Cryptographic Provider"));
    EXPECT_TRUE(has(L"eToken GOST"));
    EXPECT_FALSE(has(L"Signal-COM GOST Cryptographic Provider"));
    EXPECT_FALSE(has(L"Crypto-Pro SmartCard CSP"));
    EXPECT_EQ(names.back(), kOwnGost2012_512ProviderName);

    EXPECT_TRUE(CProviderKnownBase::IsKnownProvider(L"eToken GOST"));
    EXPECT_TRUE(CProviderKnownBase::IsKnownProvider(kOwnGost2001ProviderName));
    EXPECT_FALSE(CProviderKnownBase::IsKnownProvider(kOwnRsaAesProviderName));
    EXPECT_FALSE(CProviderKnownBase::IsKnownProvider(L"etoken gost"));
    EXPECT_FALSE(CProviderKnownBase::IsKnownProvider(nullptr));
}

TEST(KnownProviders, RowsWithFurtherValues)
{
    const CProvInfos& list = GetKnownProvInfos();
    const CProvInfo& hsm = list.GetByName(L"Crypto-Pro HSM CSP");
    ASSERT_EQ(hsm.m_KeyCarriers.size(), 1u);
    EXPECT_EQ(hsm.m_KeyCarriers.front().m_nCarrierType, 2);
    EXPECT_EQ(hsm.m_KeyCarriers.front().m_nMediaKind, 1);

    for (const wchar_t* name : {L"Crypto-Pro GOST R 34.10-94 KC1 CSP", L"Crypto-Pro GOST R 34.10-94 KC2 CSP"}) {
        const CProvInfo& row = list.GetByName(name);
        EXPECT_EQ(row.m_KeyCarriers.size(), 3u);
        EXPECT_EQ(row.m_pfnContainerOnCarrier, nullptr);
        EXPECT_FALSE(row.m_bConnectRemovableKeyCarrier);
    }

    const CProvInfo& etoken = list.GetByName(L"eToken GOST");
    EXPECT_EQ(etoken.m_dwKind, 6u);
    EXPECT_EQ(etoken.m_strTypeName, L"PKCS#11 Cryptographic Provider");
    EXPECT_EQ(etoken.m_strPkcs11Module, L"jcPKCS11.dll");
    EXPECT_EQ(etoken.m_dwProviderAlgId, 0x80DFu);
    ASSERT_EQ(etoken.m_KeyxAlgs.size(), 1u);
    EXPECT_EQ(etoken.m_KeyxAlgs.front().aiAlgid, 0xAA24u);
    EXPECT_STREQ(etoken.m_KeyxAlgs.front().szName, "Diffie-Hellman EL");
    EXPECT_EQ(list.GetByName(L"Rutoken ECP").m_strPkcs11Module, L"rtPKCS11ECP.dll");

    const CProvInfo& safesign = list.GetByName(L"SafeSign CSP Version 1.0");
    ASSERT_EQ(safesign.m_EncryptAlgs.size(), 1u);
    EXPECT_EQ(safesign.m_EncryptAlgs.front().dwNameLen, 3u);
    EXPECT_EQ(safesign.m_EncryptAlgs.front().dwLongNameLen, 23u);
    EXPECT_STREQ(safesign.m_EncryptAlgs.front().szLongName, "RSA Data Security's RC4");

    const CProvInfo& infotecs = list.GetByName(L"Infotecs Cryptographic Service Provider");
    ASSERT_EQ(infotecs.m_ExtraAlgs1.size(), 3u);
    EXPECT_EQ(infotecs.m_ExtraAlgs1.back().aiAlgid, 0x2400u);

    const CProvInfo& openssl = list.GetByName(L"OpenSSL RSA");
    EXPECT_EQ(openssl.m_dwKind, 2u);
    EXPECT_EQ(openssl.m_strTypeName, L"RSA");
    ASSERT_EQ(openssl.m_SignAlgs.size(), 1u);
    EXPECT_EQ(openssl.m_SignAlgs.front().dwMaxLen, 16384u);

    // Kinds: only the two tokens and OpenSSL are not CryptoAPI providers.
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const CProvInfo& i) { return (i.m_dwKind & 2) != 0; }), 3);
}

TEST(KnownProviders, ContainerOnCarrier)
{
    const CKeyCarrierInfo card(8, 2);
    EXPECT_TRUE(CProviderKnownBase::IsContainerOnCarrier(CKeyContainer(L"k", L"SCARD\\reader\\k", 1), card, 0));
    EXPECT_FALSE(CProviderKnownBase::IsContainerOnCarrier(CKeyContainer(L"k", L"REGISTRY\\k", 1), card, 0));
    EXPECT_FALSE(CProviderKnownBase::IsContainerOnCarrier(CKeyContainer(L"k", L"FAT12\\SCARD", 1), card, 0));
    EXPECT_FALSE(CProviderKnownBase::IsContainerOnCarrier(CKeyContainer(L"k", nullptr, 1), card, 0));
    EXPECT_FALSE(
        CProviderKnownBase::IsContainerOnCarrier(CKeyContainer(L"k", L"SCARD\\x", 1), CKeyCarrierInfo(16, 2), 0));
    EXPECT_TRUE(
        CProviderKnownBase::IsContainerOnCarrier(CKeyContainer(L"k", L"HDIMAGE\\x", 1), CKeyCarrierInfo(2, 1), 0));
}

} // namespace
