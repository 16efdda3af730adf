// Name lists and distinguished-name texts of Tavi::CUtils.
#include "core/base/tavi_exception.h"
#include "core/utils/tavi_utils.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Tavi::CUtils;

std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& separators)
{
    CUtils::StringList items;
    CUtils::SplitQuoted(text, items, separators);
    return {items.begin(), items.end()};
}

// The code of the oldest record (the raising level).
int RaisedCode(const std::function<void()>& call, std::wstring* extra = nullptr)
{
    try {
        call();
    } catch (const Tavi::CException& e) {
        if (extra != nullptr) {
            *extra = e.GetInfos().back().m_strExtra;
        }
        return Tavi::GetOriginalErrorCode(e);
    }
    return -1;
}

TEST(UtilsNames, SplitQuotedTable)
{
    struct Case {
        std::wstring text;
        std::wstring separators;
        std::vector<std::wstring> items;
    };
    const Case cases[] = {
        {L"CN=\"Smith, John\";O=Acme", L",;", {L"CN=\"Smith, John\"", L"O=Acme"}},
        {L"a,,b", L",", {L"a", L"", L"b"}},
        {L"a, b,", L",", {L"a", L"b", L""}},
        {L"", L",", {}},
        {L"  one  ", L",", {L"one"}},
        {L"CN=a+OU=b", L"+", {L"CN=a", L"OU=b"}},
        {L"x=\"a;b\"\"c\"", L";", {L"x=\"a;b\"\"c\""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.items, Split(c.text, c.separators)) << c.text;
    }
}

TEST(UtilsNames, SplitQuotedUnterminated)
{
    std::wstring extra;
    EXPECT_EQ(532, RaisedCode([] { Split(L"CN=\"Smith, John", L",;"); }, &extra));
    EXPECT_EQ(L"CN", extra);

    CUtils::StringList items;
    EXPECT_EQ(531, RaisedCode([&] { CUtils::SplitQuoted(L"x,\"abc", items, L","); }));
    EXPECT_EQ((CUtils::StringList{L"x"}), items);
}

TEST(UtilsNames, ParseNameValuePairs)
{
    CUtils::NameValuePairs pairs;
    CUtils::ParseNameValuePairs({L" CN = \"Smith, John\" ", L"O=\"a\"\"b\"", L"E="}, pairs, false, true, true);
    const CUtils::NameValuePairs expected{{L"CN", L"Smith, John"}, {L"O", L"a\"b"}, {L"E", L""}};
    EXPECT_EQ(expected, pairs);

    // Without stripping and undoubling the value stays as written.
    CUtils::ParseNameValuePairs({L"O=\"a\"\"b\""}, pairs, false, false, false);
    EXPECT_EQ(L"\"a\"\"b\"", pairs.front().second);

    EXPECT_EQ(530, RaisedCode([&] { CUtils::ParseNameValuePairs({L"Acme"}, pairs, false, true, true); }));
    EXPECT_EQ(530, RaisedCode([&] { CUtils::ParseNameValuePairs({L" =x"}, pairs, false, true, true); }));
    std::wstring extra;
    EXPECT_EQ(532, RaisedCode([&] { CUtils::ParseNameValuePairs({L"CN= "}, pairs, true, true, true); }, &extra));
    EXPECT_EQ(L"CN", extra);
}

TEST(UtilsNames, FormatAndJoin)
{
    CUtils::StringList items{L"keep"};
    CUtils::FormatNameValuePairs({{L"CN", L"Smith, John"}, {L"O", L"say \"hi\""}, {L"C", L"RU"}}, items, L",;", true);
    EXPECT_EQ((CUtils::StringList{L"keep", L"CN=\"Smith, John\"", L"O=say \"\"hi\"\"", L"C=RU"}), items);

    std::wstring joined = L"old";
    CUtils::Join(joined, {L"a", L"b", L"c"}, L", ");
    EXPECT_EQ(L"a, b, c", joined);
    CUtils::Join(joined, {}, L", ");
    EXPECT_EQ(L"", joined);
}

TEST(UtilsNames, OrderDNParts)
{
    CUtils::StringList items{L"X=1", L"OU=IT", L"C=RU", L"O=Acme", L"CN=John", L"OU=Dev", L"cn=low", L"DC=ru"};
    CUtils::OrderDNParts(items);
    EXPECT_EQ((CUtils::StringList{L"CN=John", L"O=Acme", L"OU=IT", L"OU=Dev", L"C=RU", L"DC=ru", L"X=1", L"cn=low"}),
              items);
}

TEST(UtilsNames, NormalizeDNTable)
{
    struct Case {
        std::wstring dn;
        std::wstring normalized;
    };
    const Case cases[] = {
        {L"O=Acme; CN=John ,C=RU", L"CN=John, O=Acme, C=RU"},
        {L"CN=\"Smith, John\", O=Acme", L"CN=Smith, John, O=Acme"},
        {L"cn=john, O=Acme", L"O=Acme, cn=john"},
        {L"O=\"say \"\"hi\"\"\"", L"O=say \"hi\""},
        {L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.normalized, CUtils::NormalizeDN(c.dn, true)) << c.dn;
    }
    EXPECT_EQ(87, RaisedCode([] { CUtils::NormalizeDN(L"", false); }));
    EXPECT_EQ(530, RaisedCode([] { CUtils::NormalizeDN(L"Acme", true); }));
}

TEST(UtilsNames, LeadingValueAndAttribute)
{
    EXPECT_EQ(L"Acme", CUtils::GetLeadingRDNValue(L"OU=IT, O=Acme", false));
    EXPECT_EQ(L"John", CUtils::GetLeadingRDNValue(L"C=RU, CN=John", false));
    EXPECT_EQ(L"Smith, John", CUtils::GetLeadingRDNValue(L"O=A, CN=\"Smith, John\"", false));
    EXPECT_EQ(L"", CUtils::GetLeadingRDNValue(L"", true));
    EXPECT_EQ(87, RaisedCode([] { CUtils::GetLeadingRDNValue(L"", false); }));

    const std::wstring dn = L"CN=John, O=Acme, 1.2.643.3.131.1.1=007700000000, street=Main";
    EXPECT_EQ(L"Acme", CUtils::GetDNAttribute(dn, L"O"));
    EXPECT_EQ(L"John", CUtils::GetDNAttribute(dn, L"cn"));
    EXPECT_EQ(L"John", CUtils::GetDNAttribute(dn, L"2.5.4.3"));
    // Aliases and dotted OIDs meet through the alias table, in both directions.
    EXPECT_EQ(L"007700000000", CUtils::GetDNAttribute(dn, L"INN"));
    EXPECT_EQ(L"007700000000", CUtils::GetDNAttribute(dn, L"\u0418\u041D\u041D"));
    EXPECT_EQ(L"Main", CUtils::GetDNAttribute(dn, L"SA"));
    EXPECT_EQ(L"none", CUtils::GetDNAttribute(dn, L"OU", L"none"));
    EXPECT_EQ(87, RaisedCode([&] { CUtils::GetDNAttribute(dn, L"OU"); }));
    EXPECT_EQ(L"d", CUtils::GetDNAttribute(L"", L"OU", L"d"));
}

} // namespace
