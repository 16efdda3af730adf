// ctest-labels: unit
#include "Common/Logging/RegistryLoggerSettings.h"

#include "platform/registry/registry.h"
#include "support/temp_hive.h"

#include <gtest/gtest.h>

using namespace Logging;

TEST(RegistryLoggerSettings, KeepsBothValuesInTheUsersLoggerKey)
{
    velmora::test::ClearHives();
    auto settings = MakeRegistryLoggerSettings();
    ASSERT_NE(settings, nullptr);

    // Without the key nothing is read and nothing is written.
    EXPECT_FALSE(settings->Read(kConfigFileValue).has_value());
    EXPECT_FALSE(settings->Write(kConfigFileValue, L"/x.cfg"));
    EXPECT_FALSE(velmora::registry::KeyExists(HKEY_CURRENT_USER, kLoggerKey));

    ASSERT_TRUE(settings->EnsureKey());
    EXPECT_FALSE(settings->Read(kLogFileValue).has_value());
    ASSERT_TRUE(settings->Write(kConfigFileValue, L"/home/u/Документы/Velmora/VelmoraLogConfig.cfg"));
    ASSERT_TRUE(settings->Write(kLogFileValue, L""));
    EXPECT_EQ(settings->Read(kConfigFileValue), L"/home/u/Документы/Velmora/VelmoraLogConfig.cfg");
    EXPECT_EQ(settings->Read(kLogFileValue), L"");

    // Stored as REG_SZ in "Software\QUOR Fenwick\Harbinor\Logger", found in any case.
    velmora::registry::RegKey key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, L"SOFTWARE\\quor fenwick\\HARBINOR\\logger"), 0L);
    velmora::registry::RegValue v;
    ASSERT_EQ(key.QueryValue(L"configfile", v), 0L);
    EXPECT_EQ(v.type, REG_SZ);

    // A value of another type reads as missing.
    velmora::registry::RegKey writable;
    ASSERT_EQ(writable.Open(HKEY_CURRENT_USER, kLoggerKey, KEY_READ | KEY_WRITE), 0L);
    ASSERT_EQ(writable.SetDword(kLogFileValue, 1), 0L);
    EXPECT_FALSE(settings->Read(kLogFileValue).has_value());
}
