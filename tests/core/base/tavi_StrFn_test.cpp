// ctest-labels: unit
#include "core/base/tavi_StrFn.h"
#include "core/base/tavi_exception.h"

#include <gtest/gtest.h>

#include <climits>

using namespace Tavi;

namespace {

// Runs a parse; returns the error id (0 when none) and leaves the output for inspection.
template <class F>
int IdOf(F&& f)
{
    try {
        f();
        return 0;
    } catch (const CException& e) {
        return GetOriginalErrorCode(e);
    }
}

} // namespace

TEST(StrFn, ToIntTable)
{
    struct Case {
        const wchar_t* text;
        int minimum, maximum;
        int error;  // 0 or 602
        int value;  // the output, also when the check fails
    } cases[] = {
        {L"42", 1, 100, 0, 42},
        {L"0", 1, 100, 602, 0},     // out of range, output already written
        {L"7", 10, 1, 0, 7},        // minimum above maximum: no range
        {L"12abc", 1, 0, 602, 12},
        {L" 12", 1, 100, 0, 12},
        {L"-1", -5, 5, 0, -1},
        {L"-5", 1, 0, 0, -5},
        {L"", 1, 0, 0, 0},          // no digits at all: 0
        {L"abc", 1, 0, 602, 0},
        {L"  ", 1, 0, 602, 0},      // blanks only: nothing consumed
        {L"+9", 1, 0, 0, 9},
        {L"4294967295", 1, 0, 0, -1},   // 32 bits, read as signed
        {L"4294967296", 1, 0, 602, -1}, // beyond 32 bits: reported, not silently saturated
        {L"-4294967296", 1, 0, 602, -1},
        {L"99999999999999999999999", 1, 0, 602, -1},
    };
    for (const auto& c : cases) {
        int out = 12345;
        EXPECT_EQ(IdOf([&] { CStrFn::ToInt(c.text, out, c.minimum, c.maximum); }), c.error) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
        LONG lout = 12345;
        EXPECT_EQ(IdOf([&] { CStrFn::ToLong(c.text, lout, c.minimum, c.maximum); }), c.error) << c.text;
        EXPECT_EQ(lout, c.value) << c.text;
    }
}

TEST(StrFn, ToUIntComparesWithoutSign)
{
    struct Case {
        const wchar_t* text;
        unsigned minimum, maximum;
        int error;
        unsigned value;
    } cases[] = {
        {L"-1", 0, 10, 602, 4294967295u},
        {L"-5", 1, 0, 0, 4294967291u},
        {L"4294967295", 0, UINT_MAX, 0, 4294967295u},
        {L"4294967296", 1, 0, 602, 4294967295u},
        {L"10", 0, 10, 0, 10},
        {L"11", 0, 10, 602, 11},
    };
    for (const auto& c : cases) {
        unsigned out = 7;
        EXPECT_EQ(IdOf([&] { CStrFn::ToUInt(c.text, out, c.minimum, c.maximum); }), c.error) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
}

TEST(StrFn, ToBoolTable)
{
    struct Case {
        const wchar_t* text;
        int error;
        bool value;
    } cases[] = {
        {L"YES", 0, true},      {L"Enabled", 0, true}, {L"true", 0, true},  {L"+", 0, true},
        {L"2", 0, true},        {L"0", 0, false},      {L"No", 0, false},   {L"DISABLE", 0, false},
        {L"-", 0, false},       {L"", 0, false},       {L"maybe", 602, false}, {L"1x", 602, true},
    };
    for (const auto& c : cases) {
        bool out = !c.value;
        EXPECT_EQ(IdOf([&] { CStrFn::ToBool(c.text, out); }), c.error) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
}

TEST(StrFn, ToBlob)
{
    CBlob out;
    EXPECT_EQ(IdOf([&] { CStrFn::ToBlob(L"", out, false); }), 602);
    out.Assign("x", 1);
    EXPECT_EQ(IdOf([&] { CStrFn::ToBlob(L"", out, true); }), 0);
    EXPECT_TRUE(out.empty());
    CStrFn::ToBlob(L"0a ff", out, false);
    EXPECT_EQ(out.ToString(), std::string("\x0a\xff"));
    EXPECT_EQ(IdOf([&] { CStrFn::ToBlob(L"zz", out, true); }), 13);
    EXPECT_EQ(IdOf([&] { CStrFn::ToBlob(L"\u00e9", out, true); }), 13);
}
