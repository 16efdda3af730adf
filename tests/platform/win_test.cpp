// ctest-labels: unit
#include "platform/win/windows.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using namespace velmora::win;

TEST(HResult, Win32CodesBecomeFacilityWin32)
{
    EXPECT_EQ(HRESULT_FROM_WIN32(5), E_ACCESSDENIED);
    EXPECT_EQ(HRESULT_FROM_WIN32(1223), HRESULT_CANCELLED);
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<DWORD>(E_FAIL)), E_FAIL); // already an HRESULT
    EXPECT_TRUE(IS_FACILITY_WIN32(E_INVALIDARG));
    EXPECT_FALSE(IS_FACILITY_WIN32(E_FAIL));
    EXPECT_EQ(HRESULT_CODE(E_INVALIDARG), 87);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

TEST(SystemMessage, KnowsWin32CodesAndTheirHResults)
{
    EXPECT_FALSE(FormatSystemMessage(ERROR_ACCESS_DENIED).empty());
    EXPECT_EQ(FormatSystemMessage(static_cast<DWORD>(E_ACCESSDENIED)), FormatSystemMessage(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(FormatSystemMessage(0x12345678).empty());
}

TEST(Guid, TextFormsRoundTrip)
{
    const GUID g = MakeGuid("{243CF830-9C2C-4E47-9EF9-2F9FADFCD3B1}");
    EXPECT_EQ(g.Data1, 0x243CF830u);
    EXPECT_EQ(g.Data2, 0x9C2C);
    EXPECT_EQ(g.Data3, 0x4E47);
    EXPECT_EQ(g.Data4[0], 0x9E);
    EXPECT_EQ(g.Data4[7], 0xB1);
    EXPECT_EQ(GuidToString(g), L"{243CF830-9C2C-4E47-9EF9-2F9FADFCD3B1}");
    EXPECT_EQ(GuidToStringA(g, false), "243CF830-9C2C-4E47-9EF9-2F9FADFCD3B1");
    EXPECT_EQ(GuidFromString(std::wstring_view(L"243cf830-9c2c-4e47-9ef9-2f9fadfcd3b1")), g);

    wchar_t buf[39];
    EXPECT_EQ(StringFromGUID2(g, buf, 39), 39);
    EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);
    CLSID parsed;
    EXPECT_EQ(CLSIDFromString(buf, &parsed), S_OK);
    EXPECT_EQ(parsed, g);
}

TEST(Guid, RejectsMalformedText)
{
    for (const char* bad : {"", "{243CF830-9C2C-4E47-9EF9-2F9FADFCD3B1", "243CF830-9C2C-4E47-9EF9-2F9FADFCD3BG",
                            "243CF8309-C2C-4E47-9EF9-2F9FADFCD3B1", "(243CF830-9C2C-4E47-9EF9-2F9FADFCD3B1)"})
        EXPECT_FALSE(GuidFromString(std::string_view(bad)).has_value()) << bad;
}

TEST(Guid, NewGuidsAreVersion4AndDistinct)
{
    GUID a = NewGuid(), b = NewGuid();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.Data3 >> 12, 4);
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
}

TEST(FileTime, UnixEpochAndBack)
{
    FILETIME ft = UnixToFileTime(0);
    EXPECT_EQ(FileTimeToTicks(ft), 116444736000000000ull);
    EXPECT_EQ(FileTimeToUnix(UnixToFileTime(1700000000)), 1700000000);
}

TEST(FileTime, SystemTimeRoundTrip)
{
    SYSTEMTIME st{};
    st.wYear = 2024;
    st.wMonth = 2;
    st.wDay = 29;
    st.wHour = 23;
    st.wMinute = 59;
    st.wSecond = 58;
    st.wMilliseconds = 123;
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 2024);
    EXPECT_EQ(back.wMonth, 2);
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wDayOfWeek, 4); // a Thursday
    EXPECT_EQ(back.wHour, 23);
    EXPECT_EQ(back.wMilliseconds, 123);
}

TEST(FileTime, ImpossibleDatesAreRefused)
{
    SYSTEMTIME st{};
    st.wYear = 2023;
    st.wMonth = 2;
    st.wDay = 29;
    FILETIME ft;
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    st.wMonth = 13;
    st.wDay = 1;
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
}

TEST(LastError, IsPerThread)
{
    SetLastError(42);
    DWORD other = 1;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 42u);
}

TEST(Unicode, Utf16LeCarriesCharactersBeyondTheBmp)
{
    const std::wstring text = L"A\u0416\U0001F600z";
    auto bytes = WideToUtf16LeBytes(text);
    ASSERT_EQ(bytes.size(), 10u); // A, Zhe, a surrogate pair, z
    EXPECT_EQ(bytes[0], 'A');
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[4], 0x3D); // high surrogate D83D, low byte first
    EXPECT_EQ(bytes[5], 0xD8);
    EXPECT_EQ(Utf16LeBytesToWide(bytes.data(), bytes.size()), text);
    EXPECT_EQ(Utf16Length(text), 5u);
    EXPECT_EQ(WideToUtf16LeBytes(L"a", true).size(), 4u);
}

TEST(Unicode, MalformedInputIsReportedOrReplaced)
{
    std::wstring out;
    const std::uint8_t loneSurrogate[] = {0x3D, 0xD8, 'a', 0};
    EXPECT_FALSE(TryUtf16LeBytesToWide(loneSurrogate, sizeof loneSurrogate, out));
    EXPECT_EQ(out, L"\uFFFDa");

    struct Case {
        const char* utf8;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"\xD0\x96", true},          // Zhe
        {"\xF0\x9F\x98\x80", true},  // U+1F600
        {"\xD0", false},             // truncated
        {"\xC0\xAF", false},         // overlong '/'
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xFF", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TryUtf8ToWide(c.utf8, out), c.valid) << c.utf8;

    EXPECT_EQ(WideToUtf8(L"\u0416\U0001F600"), "\xD0\x96\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToWide("\xD0\x96\xF0\x9F\x98\x80"), L"\u0416\U0001F600");
    std::string narrow;
    EXPECT_FALSE(TryWideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800)), narrow));
}

TEST(ErrnoMap, CommonRuntimeErrors)
{
    EXPECT_EQ(Win32FromErrno(ENOENT), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Win32FromErrno(EACCES), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Win32FromErrno(ENOSPC), ERROR_DISK_FULL);
    EXPECT_EQ(Win32FromErrno(EEXIST), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(SetLastErrorFromErrno(EINVAL), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
