// ctest-labels: unit
#include "pkcs11/Errors.h"
#include "pkcs11/Utils.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

using QuorPKCS11::CUtils;

namespace {

bool EndsWith(const std::wstring& s, const std::wstring& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Pkcs11Errors, ReturnValueTexts)
{
    std::wstring pin = CUtils::GetErrorText(CKR_PIN_INCORRECT, true);
    EXPECT_EQ(pin, QuorPKCS11::LoadResourceString(179, false) + L" (PKCS#11: 0x000000a0)");
    EXPECT_EQ(QuorPKCS11::LoadResourceString(225, true), L"PKCS#11: ");

    // Not in the table: the unknown-code text, always with the code.
    std::wstring rejected = CUtils::GetErrorText(CKR_FUNCTION_REJECTED, false);
    EXPECT_EQ(rejected, QuorPKCS11::LoadResourceString(224, false) + L" (PKCS#11: 0x00000200)");
    EXPECT_TRUE(EndsWith(CUtils::GetErrorText(CKR_VENDOR_DEFINED + 5, false), L"(PKCS#11: 0x80000005)"));
    EXPECT_EQ(CUtils::GetErrorText(CKR_OK, false), QuorPKCS11::LoadResourceString(140, false));
    EXPECT_EQ(CUtils::GetErrorText(CKR_MUTEX_NOT_LOCKED, false), QuorPKCS11::LoadResourceString(223, false));
}

TEST(Pkcs11Errors, SpecTextsByKind)
{
    QuorPKCS11::CPkcs11ErrorIdSpec rv(0xA0, QuorPKCS11::kKindCkRv);
    EXPECT_TRUE(EndsWith(rv.GetText(), L"(PKCS#11: 0x000000a0)"));
    QuorPKCS11::CPkcs11ErrorIdSpec own(117, 0);
    EXPECT_EQ(own.GetText(), QuorPKCS11::LoadResourceString(117, false));
    EXPECT_NE(own.GetText(), QuorPKCS11::kResourceFallbackText);
    // A Win32 code reads the system's text, not the catalogue's.
    QuorPKCS11::CPkcs11ErrorIdSpec win(Tavi::CErrorIdSpec(160, 2));
    EXPECT_EQ(win.GetText(), Tavi::CErrorIdSpec(160, 2).GetText());
}

TEST(Pkcs11Errors, MissingCatalogueGivesTheFallback)
{
    velmora::test::TempDir empty;
    QuorPKCS11::SetResourceDirectory(empty.path().wstring());
    EXPECT_EQ(QuorPKCS11::LoadResourceString(140, false), L"Error initialize resource QuorPKCS11Res.dll");
    EXPECT_EQ(QuorPKCS11::LoadResourceString(140, true), L"");
    // The code part stays readable: text 225 is quiet and so empty.
    EXPECT_EQ(CUtils::GetErrorText(CKR_PIN_INCORRECT, true),
              L"Error initialize resource QuorPKCS11Res.dll (0x000000a0)");
    QuorPKCS11::SetResourceDirectory(empty.path().wstring() + L"/");
    EXPECT_EQ(QuorPKCS11::GetResourceModule(), empty.path().wstring() + L"/QuorPKCS11Res.txt");
}

TEST(Pkcs11Errors, UnknownIdGivesTheFallback)
{
    EXPECT_EQ(QuorPKCS11::LoadResourceString(9999, false), QuorPKCS11::kResourceFallbackText);
}

} // namespace
