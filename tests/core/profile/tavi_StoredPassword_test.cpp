// ctest-labels: unit
#include "core/profile/tavi_StoredPassword.h"

#include "core/profile/tavi_DictionaryStore.h"
#include "core/profile/tavi_ServiceProfile.h"
#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/unicode.h"
#include "support/log_capture.h"
#include "support/temp_hive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace Tavi;
using namespace Tavi::TaviProfile;
using velmora::test::LogCapture;
using velmora::test::ScopedHiveRoot;

namespace {

bool Contains(const CBlob& blob, const std::vector<unsigned char>& needle)
{
    return std::search(blob.begin(), blob.end(), needle.begin(), needle.end()) != blob.end();
}

class StoredPassword : public ::testing::TestWithParam<std::string> {
protected:
    ScopedHiveRoot m_root;
};

TEST_P(StoredPassword, RoundTripsAndHidesThePlainText)
{
    const std::string password = GetParam();
    const CBlob blob = ProtectStoredPassword(password);
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(UnprotectStoredPassword(blob), password);
    EXPECT_NE(ProtectStoredPassword(password), blob) << "each protection is fresh";
    if (password.size() >= 3) {
        EXPECT_FALSE(Contains(blob, std::vector<unsigned char>(password.begin(), password.end()))) << "UTF-8 visible";
        const auto wide = velmora::win::WideToUtf16LeBytes(velmora::win::Utf8ToWide(password));
        EXPECT_FALSE(Contains(blob, wide)) << "UTF-16 visible";
    }
}

INSTANTIATE_TEST_SUITE_P(Passwords, StoredPassword,
                         ::testing::Values(std::string("p"), std::string("Pa$$w0rd"),
                                           std::string("\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"),
                                           std::string("emoji \xF0\x9F\x94\x91 key"), std::string(300, 'z')));

TEST(StoredPasswordEdges, EmptyAndShortBlobsGiveEmptyTextQuietly)
{
    ScopedHiveRoot root;
    EXPECT_TRUE(ProtectStoredPassword("").empty());
    LogCapture log;
    for (size_t n = 0; n < 4; ++n)
        EXPECT_EQ(UnprotectStoredPassword(CBlob(n)), "") << n;
    EXPECT_TRUE(log.Messages().empty());
}

TEST(StoredPasswordEdges, ABlobThatDoesNotOpenGivesEmptyTextAndAWarningWithoutTheSecret)
{
    ScopedHiveRoot root;
    const std::string secret = "hunter2-secret";
    CBlob blob = ProtectStoredPassword(secret);
    CBlob changed = blob;
    changed[changed.size() / 2] ^= 0x20;
    CBlob foreign;
    {
        ScopedHiveRoot other; // another user's key
        foreign = ProtectStoredPassword(secret);
    }
    for (const CBlob& bad : {changed, foreign, CBlob(10)}) {
        LogCapture log;
        EXPECT_EQ(UnprotectStoredPassword(bad), "");
        ASSERT_EQ(log.Events().size(), 1u);
        EXPECT_EQ(log.Events()[0].level, LOG_WARN);
        EXPECT_EQ(log.Messages()[0].find(secret), std::string::npos);
    }
    EXPECT_EQ(UnprotectStoredPassword(blob), secret);
}

TEST(ServiceProfileRecord, ClearEmptiesEverythingAndCopiesKeepTheSwitch)
{
    CWebServiceProfile p;
    p.SetServiceAddress(L"https://ws");
    p.SetPassword("pw");
    p.SetClientCertificatePIN("1234");
    p.SetClientCertificate(CBlob("\x30\x00", 2));
    p.SetUseProxy(1);
    p.SetSynchronizeWithService(1);
    CWebServiceProfile copy(p);
    EXPECT_EQ(copy.GetSynchronizeWithService(), 1);
    EXPECT_EQ(CWebServiceProfile(static_cast<const CServiceProfile&>(p)).GetSynchronizeWithService(), 0);
    p.Clear();
    EXPECT_EQ(p.GetServiceAddress(), L"");
    EXPECT_EQ(p.GetPassword(), "");
    EXPECT_EQ(p.GetClientCertificatePIN(), "");
    EXPECT_TRUE(p.GetClientCertificate().empty());
    EXPECT_EQ(p.GetUseProxy(), 0);
    EXPECT_EQ(p.GetSynchronizeWithService(), 0);
    EXPECT_EQ(copy.GetClientCertificatePIN(), "1234");
    EXPECT_EQ(CAuthParams::TextToAuthType(L"ntlm"), 4);
    EXPECT_EQ(CAuthParams::AuthTypeToText(8), L"NEGOTIATE");
    EXPECT_EQ(CAuthParams::AuthTypeToText(3), L"");
}

class CMemoryDictionaryStore : public COidsDictionaryStore {
public:
    void Load() override {}
    void Close() override {}
    void Save() override {}
};

TEST(DictionaryStore, AddKeepsCopiesWithTheirType)
{
    CMemoryDictionaryStore store;
    CTaviDictionary d;
    d.SetType(7);
    d.Add(Crypto::COid("1.2.3", L"three"), false);
    store.AddDictionary(d);
    d.SetType(SIGN_USAGE);
    d.Clear();
    EXPECT_EQ(d.GetType(), SIGN_USAGE) << "clearing entries keeps the type";
    store.Add(d);
    ASSERT_EQ(store.GetCount(), 2u);
    CTaviDictionary out;
    store.GetDictionary(0, out);
    EXPECT_EQ(out.GetType(), 7);
    EXPECT_EQ(out.at("1.2.3"), L"three");
    EXPECT_THROW(store.GetDictionary(2, out), CException);
}

} // namespace
