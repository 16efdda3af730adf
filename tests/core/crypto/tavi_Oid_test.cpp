// COid and COids: the OID dictionary and its XML form.
#include "core/crypto/tavi_Oid.h"
#include "core/xml/tavi_XMLNode.h"
#include "core/base/tavi_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace {

using Tavi::CXMLNode;
using Tavi::Crypto::COid;
using Tavi::Crypto::COids;

int RaisedCode(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Tavi::CException& e) {
        return Tavi::GetOriginalErrorCode(e);
    }
    return -1;
}

CXMLNode OidElement(const std::wstring& oid, const std::wstring& name)
{
    CXMLNode node("OID", L"");
    node.AddChild(CXMLNode("Value", oid));
    node.AddChild(CXMLNode("FriendlyName", name));
    return node;
}

TEST(Oid, WritesInKeyOrderAndReadsBack)
{
    COids oids;
    oids.Add(COid("1.2.9", L"nine"), false);
    oids.Add(COid("1.2.10", L"ten"), false);
    oids.Add(COid("", L""), false);
    CXMLNode root("Root", L"");
    oids.WriteToXMLTree(root);
    const CXMLNode* list = root.FindByPath("OIDs");
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(3, list->GetChildCount());
    EXPECT_EQ(L"", list->GetChild(0)->FindByPath("Value")->GetValue());
    EXPECT_EQ(L"1.2.10", list->GetChild(1)->FindByPath("Value")->GetValue());
    EXPECT_EQ(L"1.2.9", list->GetChild(2)->FindByPath("Value")->GetValue());
    // Both children are written, also when empty.
    EXPECT_NE(nullptr, list->GetChild(0)->FindByPath("FriendlyName"));

    COids back;
    back.ReadFromXML(*list);
    using Map = std::map<std::string, std::wstring>;
    EXPECT_EQ(static_cast<const Map&>(oids), static_cast<const Map&>(back));
}

TEST(Oid, ReadRulesOfTheList)
{
    for (const char* name : {"OIDs", "OIDsDictionary", "EKU"}) {
        CXMLNode list(name, L"");
        list.AddChild(OidElement(L"1.3.6.1.5.5.7.3.2", L"first"));
        list.AddChild(CXMLNode("Other", L"x"));
        list.AddChild(OidElement(L"1.3.6.1.5.5.7.3.2", L"second"));
        COids oids;
        oids.Add(COid("9.9", L"old"), false);
        oids.ReadFromXML(list);
        ASSERT_EQ(1u, oids.size()) << name;
        EXPECT_EQ(L"first", oids.at("1.3.6.1.5.5.7.3.2")) << name;
        CXMLNode root("Root", L"");
        oids.WriteToXMLTree(root);
        EXPECT_NE(nullptr, root.FindByPath("OIDs")) << name;
    }
    COids oids;
    oids.Add(COid("9.9", L"old"), false);
    EXPECT_EQ(597, RaisedCode([&] { oids.ReadFromXML(CXMLNode("Oids", L"")); }));
    EXPECT_EQ(1u, oids.size());
    oids.ReadFromXML(CXMLNode("OIDs", L""));
    EXPECT_TRUE(oids.empty());
}

TEST(Oid, ReadRulesOfOneOid)
{
    CXMLNode twoValues("OID", L"");
    twoValues.AddChild(CXMLNode("Value", L"1.1"));
    twoValues.AddChild(CXMLNode("Value", L"1.2"));
    COid oid("x", L"y");
    oid.ReadFromXML(twoValues);
    EXPECT_EQ("1.2", oid.GetOid());
    EXPECT_EQ(L"", oid.GetName());

    COid untouched("x", L"y");
    EXPECT_EQ(459, RaisedCode([&] { untouched.ReadFromXML(CXMLNode("Oid", L"")); }));
    EXPECT_EQ("x", untouched.GetOid());

    CXMLNode noValue("OIDs", L"");
    CXMLNode onlyName("OID", L"");
    onlyName.AddChild(CXMLNode("FriendlyName", L"\u0418\u041D\u041D"));
    noValue.AddChild(onlyName);
    COids oids;
    oids.ReadFromXML(noValue);
    EXPECT_EQ(L"\u0418\u041D\u041D", oids.at(""));
}

TEST(Oid, AddExisting)
{
    COids oids;
    oids.Add(COid("1.2", L"old"), false);
    EXPECT_EQ(458, RaisedCode([&] { oids.Add(COid("1.2", L"new"), false); }));
    oids.Add(COid("1.2", L"new"), true);
    EXPECT_EQ(L"old", oids.at("1.2"));
}

} // namespace
