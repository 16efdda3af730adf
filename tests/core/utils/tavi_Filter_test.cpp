// ctest-labels: unit
#include "core/utils/tavi_Filter.h"

#include "core/base/tavi_exception.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Tavi;

namespace {

// One condition against one row text; nullopt = raises 444.
struct Case {
    const char* name;
    int type;
    int criteria;
    std::wstring value;
    std::wstring row;
    std::optional<bool> expected;
    std::wstring lower = L"";
    std::wstring upper = L"";
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr int T = FILTER_VALUE_TEXT;
constexpr int D = FILTER_VALUE_TIME;

} // namespace

class FilterCriteria : public ::testing::TestWithParam<Case> {};

TEST_P(FilterCriteria, ComparesTheRowTextWithTheCondition)
{
    const Case& c = GetParam();
    CFilter filter;
    CFilterEntry cond(0, L"Issued to", c.type, c.criteria, c.value);
    cond.m_strLowerBound = c.lower;
    cond.m_strUpperBound = c.upper;
    filter.m_listEntries.push_back(cond);
    const CFilterEntry row(c.row, 0);
    if (c.expected) {
        EXPECT_EQ(filter.Match(row), *c.expected);
    } else {
        try {
            filter.Match(row);
            FAIL() << "nothing raised";
        } catch (const CException& e) {
            EXPECT_EQ(GetOriginalErrorCode(e), 444);
            EXPECT_EQ(e.GetInfo().m_strExtra, L"Unsupported MATCH_CRITERIA type");
            EXPECT_EQ(e.GetInfo().m_strTypeName, L"Tavi::CFilterNode");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FilterCriteria,
    ::testing::Values(
        // Text: equality and affixes ignore case, in Cyrillic too.
        Case{"equal_case", T, MATCH_EQUAL, L"ivanov", L"IVANOV", true},
        Case{"equal_prefix_only", T, MATCH_EQUAL, L"ivan", L"IVANOV", false},
        Case{"equal_cyrillic", T, MATCH_EQUAL, L"иванов", L"ИВАНОВ", true},
        Case{"begins", T, MATCH_BEGINS_WITH, L"iva", L"Ivanov", true},
        Case{"begins_longer_value", T, MATCH_BEGINS_WITH, L"ivanova", L"Ivanov", false},
        Case{"begins_empty", T, MATCH_BEGINS_WITH, L"", L"Ivanov", true},
        Case{"contains", T, MATCH_CONTAINS, L"ivan", L"IVANOV", true},
        Case{"contains_middle", T, MATCH_CONTAINS, L"ANO", L"ivanov", true},
        Case{"contains_empty", T, MATCH_CONTAINS, L"", L"anything", true},
        Case{"contains_not", T, MATCH_CONTAINS, L"petr", L"IVANOV", false},
        Case{"contains_cyrillic", T, MATCH_CONTAINS, L"ван", L"ИВАНОВ", true},
        Case{"ends", T, MATCH_ENDS_WITH, L"NOV", L"ivanov", true},
        Case{"ends_not", T, MATCH_ENDS_WITH, L"iva", L"ivanov", false},
        Case{"ends_value_longer", T, MATCH_ENDS_WITH, L"xivanov", L"ivanov", false},
        // Text ordering is case-sensitive and ordinal.
        Case{"less", T, MATCH_LESS, L"b", L"a", true},
        Case{"less_case", T, MATCH_LESS, L"a", L"B", true},
        Case{"less_equal_same", T, MATCH_LESS_OR_EQUAL, L"abc", L"abc", true},
        Case{"greater", T, MATCH_GREATER, L"abc", L"abd", true},
        Case{"greater_prefix", T, MATCH_GREATER, L"ab", L"abc", true},
        Case{"greater_equal_not", T, MATCH_GREATER_OR_EQUAL, L"b", L"a", false},
        Case{"between", T, MATCH_BETWEEN, L"", L"m", true, L"a", L"z"},
        Case{"between_bounds", T, MATCH_BETWEEN, L"", L"z", true, L"a", L"z"},
        Case{"between_above", T, MATCH_BETWEEN, L"", L"za", false, L"a", L"z"},
        Case{"between_below", T, MATCH_BETWEEN, L"", L"A", false, L"a", L"z"},
        // Any type other than time is text.
        Case{"type_7_is_text", 7, MATCH_CONTAINS, L"b", L"abc", true},
        // Times compare on the value's length: a day matches any time of it.
        Case{"time_day", D, MATCH_EQUAL, L"20240229", L"20240229123000Z", true},
        Case{"time_other_day", D, MATCH_EQUAL, L"20240228", L"20240229123000Z", false},
        Case{"time_less", D, MATCH_LESS, L"2024", L"20231231235959Z", true},
        Case{"time_less_same_year", D, MATCH_LESS, L"2024", L"20240101000000Z", false},
        Case{"time_less_equal", D, MATCH_LESS_OR_EQUAL, L"2024", L"20240101000000Z", true},
        Case{"time_greater", D, MATCH_GREATER, L"202402", L"20240301000000Z", true},
        Case{"time_greater_equal", D, MATCH_GREATER_OR_EQUAL, L"202403", L"20240229000000Z", false},
        Case{"time_case", D, MATCH_EQUAL, L"20240229123000z", L"20240229123000Z", true},
        // Unsupported criteria raise 444.
        Case{"time_begins", D, MATCH_BEGINS_WITH, L"2024", L"2024", std::nullopt},
        Case{"time_contains", D, MATCH_CONTAINS, L"2024", L"2024", std::nullopt},
        Case{"time_ends", D, MATCH_ENDS_WITH, L"2024", L"2024", std::nullopt},
        Case{"time_between", D, MATCH_BETWEEN, L"", L"2024", std::nullopt, L"2023", L"2025"},
        Case{"text_5", T, 5, L"x", L"x", std::nullopt},
        Case{"text_minus_1", T, -1, L"x", L"x", std::nullopt},
        Case{"text_11", T, 11, L"x", L"x", std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

namespace {

CFilterEntry Cond(int column, int criteria, const std::wstring& value)
{
    return CFilterEntry(column, L"", FILTER_VALUE_TEXT, criteria, value);
}

std::list<CFilterEntry> Row(std::initializer_list<std::pair<int, std::wstring>> cols)
{
    std::list<CFilterEntry> row;
    for (const auto& c : cols)
        row.emplace_back(c.second, c.first);
    return row;
}

} // namespace

TEST(Filter, InactiveConditionsPassEveryRow)
{
    CFilter filter;
    EXPECT_EQ(filter.GetMode(), FILTER_MODE_ALL);
    filter.m_listEntries.push_back(Cond(0, MATCH_NONE, L"x"));
    filter.m_listEntries.push_back(Cond(1, MATCH_NONE, L"y"));
    EXPECT_EQ(filter.GetActiveEntryCount(), 0);
    EXPECT_TRUE(filter.Match(Row({{0, L"a"}, {1, L"b"}})));
    EXPECT_TRUE(filter.Match(std::list<CFilterEntry>{}));
    filter.SetMode(FILTER_MODE_ALL | FILTER_MODE_NOT);
    EXPECT_FALSE(filter.Match(Row({{0, L"a"}})));
}

TEST(Filter, ModesCombineTheConditions)
{
    CFilterNode node(FILTER_MODE_ALL);
    node.m_listEntries.push_back(Cond(0, MATCH_EQUAL, L"ivanov"));
    node.m_listEntries.push_back(Cond(1, MATCH_NONE, L"ignored"));
    node.m_listEntries.push_back(Cond(2, MATCH_CONTAINS, L"ca"));
    EXPECT_EQ(node.GetActiveEntryCount(), 2);

    const auto both = Row({{0, L"Ivanov"}, {1, L"-"}, {2, L"Root CA"}});
    const auto first = Row({{0, L"Ivanov"}, {2, L"Root"}});
    const auto second = Row({{0, L"Petrov"}, {2, L"Root CA"}});
    const auto noColumn2 = Row({{0, L"Ivanov"}});
    const auto neither = Row({{0, L"Petrov"}, {2, L"Root"}});

    struct Expect {
        int mode;
        bool both, first, second, noColumn2, neither;
    };
    for (const Expect& e : {Expect{FILTER_MODE_ALL, true, false, false, false, false},
                            Expect{FILTER_MODE_ANY, true, true, true, true, false},
                            Expect{FILTER_MODE_ALL | FILTER_MODE_NOT, false, true, true, true, true},
                            Expect{FILTER_MODE_ANY | FILTER_MODE_NOT, false, false, false, false, true},
                            // Neither bit: the last active condition decides.
                            Expect{0, true, false, true, false, false}}) {
        node.SetMode(e.mode);
        EXPECT_EQ(node.Match(both), e.both) << "mode " << e.mode;
        EXPECT_EQ(node.Match(first), e.first) << "mode " << e.mode;
        EXPECT_EQ(node.Match(second), e.second) << "mode " << e.mode;
        EXPECT_EQ(node.Match(noColumn2), e.noColumn2) << "mode " << e.mode;
        EXPECT_EQ(node.Match(neither), e.neither) << "mode " << e.mode;
    }
}

TEST(Filter, ARowColumnOfMinusOneIsComparedWithEveryCondition)
{
    CFilter filter;
    filter.m_listEntries.push_back(Cond(3, MATCH_BEGINS_WITH, L"iv"));
    filter.m_listEntries.push_back(Cond(5, MATCH_ENDS_WITH, L"ov"));
    EXPECT_TRUE(filter.Match(CFilterEntry(L"Ivanov", -1)));
    EXPECT_FALSE(filter.Match(CFilterEntry(L"Ivanov", 4)));
    EXPECT_FALSE(filter.Match(CFilterEntry(L"Ivanova", -1)));
}

TEST(Filter, ModeAnyStopsAtTheFirstMatchBeforeAnUnsupportedCondition)
{
    CFilterNode node(FILTER_MODE_ANY);
    node.m_listEntries.push_back(Cond(0, MATCH_EQUAL, L"a"));
    node.m_listEntries.push_back(CFilterEntry()); // criterion -1: active, unsupported
    EXPECT_TRUE(node.Match(CFilterEntry(L"a", 0)));
    EXPECT_THROW(node.Match(CFilterEntry(L"b", -1)), CException);
    // Not evaluated when no row column reaches it.
    node.m_listEntries.back().m_nColumn = 9;
    EXPECT_FALSE(node.Match(CFilterEntry(L"b", 0)));
}

TEST(Filter, EntriesCompareAllMembersExactly)
{
    const CFilterEntry a(1, L"Issued to", FILTER_VALUE_TEXT, MATCH_EQUAL, L"Ivanov");
    CFilterEntry b = a;
    EXPECT_TRUE(a == b);
    b.m_strValue = L"IVANOV";
    EXPECT_TRUE(a != b);
    b = a;
    b.m_strLowerBound = L"x";
    EXPECT_FALSE(a == b);
    b = a;
    b.m_strColumnName = L"Issued by";
    EXPECT_FALSE(a == b);

    CFilterEntry cleared = a;
    cleared.Clear();
    EXPECT_TRUE(cleared == CFilterEntry());
    EXPECT_EQ(cleared.m_nColumn, -1);
    EXPECT_EQ(cleared.m_nCriteria, -1);
    EXPECT_EQ(cleared.m_nType, -1);
    EXPECT_TRUE(cleared.IsActive());
    const CFilterEntry rowEntry(L"text", 2);
    EXPECT_EQ(rowEntry.m_nCriteria, -1);
    EXPECT_EQ(rowEntry.m_nType, -1);
    EXPECT_TRUE(rowEntry.m_strColumnName.empty());
}
