// ctest-labels: unit
#include "core/crypto/tavi_ProvInfo.h"

#include "core/crypto/tavi_ProviderKnownBase.h"
#include "core/xml/tavi_XMLEngineLibXML2.h"
#include "core/base/tavi_exception.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Tavi;
using namespace Tavi::Crypto;

namespace {

int ErrorId(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CException& e) {
        return GetOriginalErrorCode(e);
    }
    return -1;
}

// ---- Key carriers, containers, algorithm descriptions --------------------------------------------

TEST(KeyCarrierInfo, PatternsMatchByTypeAndMedium)
{
    const CKeyCarrierInfo card(8, 2);
    for (const CKeyCarrierInfo& pattern :
         {CKeyCarrierInfo(0, 2), CKeyCarrierInfo(8, 0), CKeyCarrierInfo(-1, -1), CKeyCarrierInfo(8, 2)}) {
        EXPECT_TRUE(card.Matches(pattern)) << pattern.m_nCarrierType << "," << pattern.m_nMediaKind;
    }
    EXPECT_FALSE(card.Matches(CKeyCarrierInfo(4, 2)));
    EXPECT_FALSE(card.Matches(CKeyCarrierInfo(8, 1)));
}

TEST(KeyContainer, NullNamesExtraAndComparison)
{
    CKeyContainer a(nullptr, nullptr, 1);
    CKeyContainer b(nullptr, nullptr, 1);
    EXPECT_TRUE(a.m_strContainerName.empty());
    EXPECT_EQ(a.GetContainerName(), nullptr);
    EXPECT_EQ(a.GetUniqueName(), nullptr);
    EXPECT_EQ(a, b);

    a.m_strExtra = L"extra";
    EXPECT_EQ(a, b); // the third text is not compared
    a.Set(L"name", L"SCARD\\x", 2);
    EXPECT_STREQ(a.GetContainerName(), L"name");
    EXPECT_NE(a, b);
    a.Clear();
    EXPECT_EQ(a.m_strExtra, L"extra");
    EXPECT_EQ(a.GetKeySpec(), 0u);
    const CKeyContainer copy(a);
    EXPECT_EQ(copy.m_strExtra, L"extra");
}

TEST(AlgInfo, NamesLengthsAndComparison)
{
    const CAlgInfo gost(0x801E, "GOST R 34.11-94", nullptr);
    EXPECT_STREQ(gost.szLongName, "GOST R 34.11-94");
    EXPECT_EQ(gost.dwNameLen, 16u);
    EXPECT_EQ(gost.dwLongNameLen, 16u);
    EXPECT_EQ(gost.dwDefaultLen, 0u);
    EXPECT_EQ(gost.dwMinLen, 0u);
    EXPECT_EQ(gost.dwMaxLen, 0u);

    const CAlgInfo longName(0x8004, 1, 2, 3, "ABCDEFGHIJKLMNOPQRSTUVWXY", nullptr); // 25 characters
    EXPECT_STREQ(longName.szName, "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(longName.dwNameLen, 20u);
    EXPECT_STREQ(longName.szLongName, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    EXPECT_EQ(longName.dwLongNameLen, 26u);

    CAlgInfo a(0x6610, 256, 256, 256, "AES", "Advanced");
    CAlgInfo b(0x6610, 256, 256, 256, "AES", "Advanced");
    EXPECT_EQ(a, b);
    b.dwProtocols = 1;
    EXPECT_NE(a, b);
    b.dwProtocols = 0;
    b.m_ExtraValues.push_back(1);
    EXPECT_NE(a, b);
    b.Clear();
    EXPECT_EQ(b.aiAlgid, 0u);
    EXPECT_TRUE(b.m_ExtraValues.empty());

    // Without any name, Set keeps the names; dwProtocols is never touched by Set.
    a.dwProtocols = 7;
    a.Set(0x660E, 128, 128, 128, nullptr, nullptr);
    EXPECT_STREQ(a.szName, "AES");
    EXPECT_EQ(a.dwProtocols, 7u);

    PROV_ENUMALGS_EX raw{};
    raw.aiAlgid = 0x2400;
    raw.dwProtocols = 5;
    const CAlgInfo fromRaw(raw);
    EXPECT_EQ(fromRaw.aiAlgid, 0x2400u);
    EXPECT_EQ(fromRaw.dwProtocols, 5u);
}

// ---- Provider descriptions -------------------------------------------------------------------------

CProvInfo GostProvider()
{
    CProvInfo info(75, L"Some GOST", L"GOST");
    info.m_SignAlgs.emplace_back(0x2E23, nullptr, nullptr);
    info.m_HashAlgs.emplace_back(0x801E, nullptr, nullptr);
    return info;
}

TEST(ProvInfo, SupportsAlgClassWithFallbacks)
{
    const CProvInfo info = GostProvider();
    EXPECT_TRUE(info.SupportsAlgClass(0x2E23, ALG_CLASS_SIGNATURE, true));
    EXPECT_TRUE(info.SupportsAlgClass(0x2E1E, ALG_CLASS_SIGNATURE, false)); // 34.10-94 -> 2001
    EXPECT_FALSE(info.SupportsAlgClass(0x2E1E, ALG_CLASS_SIGNATURE, true));
    EXPECT_TRUE(info.SupportsAlgClass(0x801E, ALG_CLASS_SIGNATURE, false)); // signature -> hash
    EXPECT_FALSE(info.SupportsAlgClass(0x801E, ALG_CLASS_SIGNATURE, true));
    EXPECT_TRUE(info.SupportsAlgClass(0x801E, 0, true));
    EXPECT_TRUE(info.SupportsAlgClass(0x801E, ALG_CLASS_ALL, true));
    EXPECT_FALSE(info.SupportsAlgClass(0x6610, 0, false));
    EXPECT_EQ(ErrorId([&] { info.SupportsAlgClass(0x6610, ALG_CLASS_MSG_ENCRYPT, false); }), 444);
    EXPECT_EQ(ErrorId([&] { info.GetAlgList(ALG_CLASS_MSG_ENCRYPT); }), 444);
}

TEST(ProvInfo, CheckContainerReaderPrefix)
{
    CProvInfo pro(75, L"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", L"");
    pro.m_bConnectRemovableKeyCarrier = true;
    EXPECT_TRUE(pro.CheckContainerReaderPrefix(L"FAT12\\a\\b"));
    EXPECT_TRUE(pro.CheckContainerReaderPrefix(L"SCARD\\reader\\key"));
    EXPECT_TRUE(pro.CheckContainerReaderPrefix(L"DS\\x"));
    EXPECT_FALSE(pro.CheckContainerReaderPrefix(L"HDIMAGE\\key"));
    EXPECT_FALSE(pro.CheckContainerReaderPrefix(L"fat12\\a"));

    CProvInfo other(75, L"Other", L"");
    other.m_bConnectRemovableKeyCarrier = true;
    EXPECT_TRUE(other.CheckContainerReaderPrefix(L"HDIMAGE\\key"));
    other.m_bConnectRemovableKeyCarrier = false;
    EXPECT_FALSE(other.CheckContainerReaderPrefix(L"SCARD\\key"));
}

TEST(ProvInfo, CarriersAndDevices)
{
    CProvInfo info;
    info.m_KeyCarriers = {CKeyCarrierInfo(1, 1), CKeyCarrierInfo(4, 2), CKeyCarrierInfo(8, 2)};
    info.m_Containers = {CKeyContainer(L"a", L"REGISTRY\\a", 1), CKeyContainer(L"b", L"SCARD\\r\\b", 1),
                         CKeyContainer(L"c", nullptr, 1)};
    const auto removable = info.GetKeyCarriers(CKeyCarrierInfo(0, 2));
    ASSERT_EQ(removable.size(), 2u);
    EXPECT_EQ(removable.front().m_nCarrierType, 4);

    EXPECT_EQ(info.GetDevices(CKeyCarrierInfo(8, 2)).size(), 3u); // no container test: all
    info.m_pfnContainerOnCarrier = &CProviderKnownBase::IsContainerOnCarrier;
    const auto onCard = info.GetDevices(CKeyCarrierInfo(8, 2));
    ASSERT_EQ(onCard.size(), 1u);
    EXPECT_EQ(onCard.front().m_strContainerName, L"b");
}

TEST(ProvInfo, ReadsXmlAndClearKeepsTheModule)
{
    CXMLEngineLibXML2 engine;
    engine.Parse("<Provider><Name>Велмора</Name><Type>4294967295</Type><Other>1</Other></Provider>");
    CProvInfo info;
    info.m_dwKind = 6;
    info.m_strPkcs11Module = L"module.so";
    info.ReadFromXML(engine);
    EXPECT_EQ(info.m_dwKind, 0u);
    EXPECT_EQ(info.m_strName, L"Велмора");
    EXPECT_EQ(info.m_dwProvType, 0xFFFFFFFFu);
    info.Clear();
    EXPECT_TRUE(info.m_strName.empty());
    EXPECT_EQ(info.m_strPkcs11Module, L"module.so");

    CXMLNode wrong("Providers", "");
    EXPECT_EQ(ErrorId([&] { info.ReadFromXML(wrong); }), 87);
    CXMLNode badType("Provider", "");
    badType.AddChild(CXMLNode("Type", "x1"));
    EXPECT_EQ(ErrorId([&] { info.ReadFromXML(badType); }), 602);
    CXMLNode parent("Root", "");
    EXPECT_EQ(ErrorId([&] { info.WriteToXMLTree(parent); }), 504);
}

TEST(ProvInfo, MergeKnownInfoCopiesWhatIsSet)
{
    CProvInfos known;
    CProvInfo entry(0, L"Known", L"");
    entry.m_dwKeySpec = 3;
    entry.m_bExportableKeys = true;
    entry.m_KeyCarriers = {CKeyCarrierInfo(8, 2)};
    entry.m_pfnContainerOnCarrier = &CProviderKnownBase::IsContainerOnCarrier;
    entry.m_dwKind = 6;
    entry.m_strPkcs11Module = L"x.so";
    known.push_back(entry);

    CProvInfo info(24, L"Known", L"Type name");
    info.m_dwKind = 1;
    info.m_HashAlgs.emplace_back(0x8004, nullptr, nullptr);
    info.m_Containers = {CKeyContainer(L"c", nullptr, 0)};
    EXPECT_TRUE(info.MergeKnownInfo(&known));
    EXPECT_EQ(info.m_dwProvType, 24u);           // 0 in the entry: kept
    EXPECT_EQ(info.m_strTypeName, L"Type name"); // empty in the entry: kept
    EXPECT_EQ(info.m_HashAlgs.size(), 1u);
    EXPECT_EQ(info.m_dwKeySpec, 3u);
    EXPECT_TRUE(info.m_bExportableKeys);
    EXPECT_EQ(info.m_KeyCarriers.size(), 1u);
    EXPECT_NE(info.m_pfnContainerOnCarrier, nullptr);
    EXPECT_EQ(info.m_dwKind, 1u);                // never merged
    EXPECT_TRUE(info.m_strPkcs11Module.empty()); // never merged
    EXPECT_EQ(info.m_Containers.size(), 1u);

    CProvInfo stranger(1, L"Unknown", L"");
    EXPECT_FALSE(stranger.MergeKnownInfo(&known));
    EXPECT_FALSE(stranger.MergeKnownInfo(nullptr));
}

// ---- Provider lists -----------------------------------------------------------------------------------

CProvInfos SampleList()
{
    CProvInfos list;
    CProvInfo capi(1, L"CAPI", L"");
    capi.m_dwKind = 1;
    capi.m_HashAlgs.emplace_back(0x801E, nullptr, nullptr);
    CProvInfo openssl(1, L"OpenSSL", L"");
    openssl.m_dwKind = 2;
    openssl.m_SignAlgs.emplace_back(0x2400, nullptr, nullptr);
    CProvInfo token(1, L"Token", L"");
    token.m_dwKind = 6;
    token.m_SignAlgs.emplace_back(0x2E23, nullptr, nullptr);
    list.push_back(capi);
    list.push_back(openssl);
    list.push_back(token);
    return list;
}

TEST(ProvInfos, FindAndGetByName)
{
    CProvInfos list = SampleList();
    EXPECT_EQ(list.FindByName(L"OpenSSL") - list.begin(), 1);
    EXPECT_EQ(list.FindByName(L"openssl"), list.end());
    EXPECT_EQ(list.GetByName(L"Token").m_dwKind, 6u);
    EXPECT_EQ(ErrorId([&] { list.GetByName(L"None"); }), 1168);
    EXPECT_EQ(list.FindByAlgClass(0x2E1E, ALG_CLASS_SIGNATURE, false) - list.begin(), 2);
    EXPECT_EQ(list.FindByAlgClass(0x801E, ALG_CLASS_SIGNATURE, false) - list.begin(), 0);
    EXPECT_EQ(list.FindByAlgClass(0x801E, ALG_CLASS_SIGNATURE, true), list.end());
}

TEST(ProvInfos, Filters)
{
    CProvInfos list = SampleList();
    EXPECT_EQ(list.ApplyFilter(CProvInfos::CFilterCallBackData()), 0u);
    EXPECT_EQ(list.size(), 3u);

    DWORD capiOnly = 1;
    EXPECT_EQ(list.ApplyFilter({&CProvInfos::FilterByKind, &capiOnly}), 2u);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].m_strName, L"CAPI");

    list = SampleList();
    DWORD notCapi = 2;
    auto notToken = [](const CProvInfo& info, void*) { return info.m_strName != L"Token"; };
    EXPECT_EQ(list.ApplyFilters({{&CProvInfos::FilterByKind, &notCapi}, {notToken, nullptr}, {}}), 2u);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].m_strName, L"OpenSSL");
    EXPECT_FALSE(CProvInfos::FilterByKind(list[0], nullptr));
}

TEST(ProvInfos, FindIndexByAlgOid)
{
    CProvInfos list = SampleList();
    EXPECT_EQ(CProvInfos::FindIndexByAlgOid("1.2.643.2.2.9", list), 0);
    EXPECT_EQ(CProvInfos::FindIndexByAlgOid("1.2.840.113549.1.1.1", list), 1);
    EXPECT_EQ(CProvInfos::FindIndexByAlgOid("1.2.643.2.2.19", list), 2);
    EXPECT_EQ(CProvInfos::FindIndexByAlgOid("1.2.3", list), -1);
    EXPECT_EQ(CProvInfos::FindIndexByAlgOid("1.2.643.2.2.9", CProvInfos()), -1);
    EXPECT_EQ(CProvInfos::FindIndexByAlgOid(nullptr, list), -1);
}

TEST(ProvInfos, GostAlgorithmOids)
{
    for (const char* oid :
         {"1.2.643.7.1.1.1.2", "1.2.643.7.1.1.1.1", "1.2.643.2.2.19", "1.2.643.2.2.98", "1.2.643.2.2.21"}) {
        EXPECT_TRUE(IsGostAlgorithmOid(oid)) << oid;
    }
    EXPECT_FALSE(IsGostAlgorithmOid("1.2.643.2.2.3"));
    EXPECT_FALSE(IsGostAlgorithmOid("1.2.643.2.2.19.1"));
    EXPECT_FALSE(IsGostAlgorithmOid(nullptr));
}

} // namespace
