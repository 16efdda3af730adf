// ctest-labels: unit
#include "core/xml/tavi_XMLNode.h"
#include "core/xml/tavi_XMLSerialization.h"
#include "core/base/tavi_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Tavi;

namespace {

// The id of the oldest record of the core exception that fn raises (-1: something else, -3: none).
int RaisedId(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const CException& e) {
        return GetOriginalErrorCode(e);
    } catch (...) {
        return -1;
    }
    return -3;
}

std::string TypeNameOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const CException& e) {
        return ToAnsi(e.GetInfos().back().m_strTypeName);
    }
    return {};
}

CBlob Bytes(size_t n)
{
    CBlob b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i);
    return b;
}

} // namespace

TEST(XMLNode, TypedSettersWriteTheFixedTextForms)
{
    CXMLNode n("N", true);
    EXPECT_EQ(n.GetValue(), L"True");
    n.SetValue(false);
    EXPECT_EQ(n.GetValue(), L"False");
    n.SetValue(-7);
    EXPECT_EQ(n.GetValue(), L"-7");
    n.SetValue(-70000L);
    EXPECT_EQ(n.GetValue(), L"-70000");
    n.SetValue(4294967295UL);
    EXPECT_EQ(n.GetValue(), L"4294967295");
    n.SetValue(static_cast<DWORD>(17)); // DWORD goes through the unsigned form
    EXPECT_EQ(n.GetValue(), L"17");
    n.SetValue("\xd0\x90\xd0\x91"); // narrow text is UTF-8 here
    EXPECT_EQ(n.GetValue(), L"\u0410\u0411");
    n.SetValue(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(n.GetValue(), L"");

    // 17 bytes: 16 pairs each followed by a blank, a line feed, then the last pair.
    n.SetValue(Bytes(17));
    EXPECT_EQ(n.GetValue(), L"00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n10");
    CBlob back;
    EXPECT_EQ(n.GetValue(back, false), Bytes(17));

    CXMLAttribute a("A", Bytes(2));
    EXPECT_EQ(a.GetValue(), L"00 01");
    a.SetValue(true);
    EXPECT_EQ(a.GetValue(), L"True");
    EXPECT_EQ(CXMLAttribute("A", 5u).GetValue(), L"5");
}

TEST(XMLNode, TypedGettersParseOrRaise602)
{
    struct BoolCase {
        const wchar_t* text;
        bool expected;
    };
    for (const BoolCase& c : std::vector<BoolCase>{{L"True", true}, {L"yes", true}, {L"1", true}, {L"False", false},
                                                   {L"no", false}, {L"-", false}, {L"0", false}}) {
        bool out = !c.expected;
        EXPECT_EQ(CXMLNode("B", c.text).GetValue(out), c.expected) << ToAnsi(c.text);
        EXPECT_EQ(CXMLAttribute("B", c.text).GetValue(out), c.expected) << ToAnsi(c.text);
    }
    bool flag = false;
    EXPECT_EQ(RaisedId([&] { CXMLNode("B", L"maybe").GetValue(flag); }), 602);

    int i = 0;
    EXPECT_EQ(CXMLNode("I", L"42").GetValue(i, 1, 100), 42);
    EXPECT_EQ(RaisedId([&] { CXMLNode("I", L"0").GetValue(i, 1, 100); }), 602);
    EXPECT_EQ(i, 0); // the parsed value is stored before the range check
    EXPECT_EQ(RaisedId([&] { CXMLNode("I", L"12abc").GetValue(i); }), 602);

    long l = 0;
    EXPECT_EQ(CXMLNode("L", L"-5").GetValue(l, -10, 10), -5);
    EXPECT_EQ(RaisedId([&] { CXMLNode("L", L"11").GetValue(l, -10, 10); }), 602);
    EXPECT_EQ(l, 11);

    unsigned long ul = 0;
    EXPECT_EQ(CXMLNode("U", L"4294967295").GetValue(ul), 4294967295UL);
    EXPECT_EQ(RaisedId([&] { CXMLNode("U", L"-1").GetValue(ul, 0, 10); }), 602);
    EXPECT_EQ(ul, 4294967295UL);
    DWORD dw = 0;
    EXPECT_EQ(CXMLAttribute("U", L"7").GetValue(dw, 1, 9), 7u);
    EXPECT_EQ(RaisedId([&] { CXMLAttribute("U", L"70").GetValue(dw, 1, 9); }), 602);

    CBlob blob;
    EXPECT_EQ(RaisedId([&] { CXMLNode().GetValue(blob, false); }), 602);
    EXPECT_TRUE(CXMLNode().GetValue(blob, true).empty());
}

TEST(XMLNode, EmptyNamesAndBadIndexesRaise)
{
    CXMLNode n;
    EXPECT_EQ(RaisedId([&] { n.GetChild(0); }), 444);
    EXPECT_EQ(RaisedId([&] { n.GetLastChild(); }), 444);
    EXPECT_EQ(RaisedId([&] { n.RemoveChild(0); }), 32000);
    EXPECT_EQ(RaisedId([&] { n.SetName(""); }), 32000);
    EXPECT_EQ(RaisedId([&] { CXMLNode("", L"x"); }), 32000);
    EXPECT_EQ(RaisedId([&] { CXMLAttribute("", 1); }), 32000);
    EXPECT_EQ(TypeNameOf([&] { n.GetChild(0); }), "Tavi::CXMLNode");
    EXPECT_EQ(TypeNameOf([&] { CXMLAttribute("", true); }), "Tavi::CXMLAttribute");

    n.AddChild(CXMLNode("A", L""));
    EXPECT_EQ(RaisedId([&] { n.GetChild(1); }), 444);
    EXPECT_EQ(RaisedId([&] { n.GetChild(-1); }), 444);
    EXPECT_EQ(RaisedId([&] { n.RemoveChild(1); }), 32000);
    CXMLNode stranger("S", L"");
    EXPECT_EQ(RaisedId([&] { n.RemoveChild(&stranger); }), 32000);
    EXPECT_EQ(n.GetChildCount(), 1); // failures leave the node unchanged
}

TEST(XMLNode, FindByPathFollowsOnlyTheFirstMatch)
{
    CXMLNode root("Root", L"");
    CXMLNode* a1 = root.AddChild(CXMLNode("A", L"first"));
    a1->AddChild(CXMLNode("C", L"c"));
    CXMLNode* a2 = root.AddChild(CXMLNode("A", L"second"));
    CXMLNode* b = a2->AddChild(CXMLNode("B", L"b"));

    struct Case {
        const char* path;
        const CXMLNode* expected;
    };
    for (const Case& c : std::vector<Case>{{"A", a1},
                                           {"A/C", a1->GetChild(0)},
                                           {"A/B", nullptr}, // the first A has no B; the second is not tried
                                           {"A/C/", a1->GetChild(0)},
                                           {"/A", nullptr},
                                           {"A//C", nullptr},
                                           {"", nullptr},
                                           {"a", nullptr},
                                           {"Root", nullptr}}) {
        EXPECT_EQ(root.FindByPath(c.path), c.expected) << c.path;
        const CXMLNode& constRoot = root;
        EXPECT_EQ(constRoot.FindByPath(c.path), c.expected) << c.path;
    }
    EXPECT_EQ(a2->FindByPath("B"), b);
    EXPECT_EQ(root.FindPath({"A", "C"}, 2), &root);
    EXPECT_EQ(root.FindPath({"A"}, 2), nullptr);
}

TEST(XMLNode, ChildrenAreOwnedClones)
{
    CXMLNode root("Root", L"");
    CXMLNodeComment comment(L"note");
    CXMLNode* stored = root.AddChild(comment);
    ASSERT_NE(stored, &comment);
    EXPECT_NE(dynamic_cast<CXMLNodeComment*>(stored), nullptr);
    EXPECT_NE(dynamic_cast<CXMLNodeEmptyLine*>(root.AddChild(CXMLNodeEmptyLine())), nullptr);

    stored->SetValue(L"changed");
    comment.SetValue(L"argument changed later");
    EXPECT_EQ(root.GetChild(0)->GetValue(), L"changed");
    EXPECT_EQ(root.GetLastChild(), root.GetChild(1));

    root.AddChild(CXMLNode("X", 1));
    root.RemoveChild(1);
    ASSERT_EQ(root.GetChildCount(), 2);
    EXPECT_EQ(root.GetChild(1)->GetName(), "X");
    root.RemoveChild(root.GetChild(0));
    ASSERT_EQ(root.GetChildCount(), 1);
    EXPECT_EQ(root.GetChild(0)->GetName(), "X");
    EXPECT_FALSE(root.IsLeaf());
}

TEST(XMLNode, CopiesAreDeepAndEqualityComparesChildObjects)
{
    EXPECT_TRUE(CXMLNode() == CXMLNode());
    EXPECT_TRUE(CXMLNode().IsEmpty());
    EXPECT_FALSE(CXMLNode("A", L"").IsEmpty());
    CXMLNode flagged;
    flagged.SetCData(true);
    EXPECT_FALSE(flagged.IsEmpty());

    CXMLNode leaf("A", L"v");
    leaf.GetAttributes().push_back(CXMLAttribute("k", L"1"));
    EXPECT_TRUE(CXMLNode(leaf) == leaf); // no children: equal by content
    CXMLNode other(leaf);
    other.GetAttributes()[0].SetValue(L"2");
    EXPECT_TRUE(other != leaf);

    CXMLNode tree("Root", L"");
    tree.AddChild(leaf)->AddChild(CXMLNodeComment(L"c"));
    CXMLNode copy(tree);
    EXPECT_FALSE(copy == tree); // other child objects
    ASSERT_EQ(copy.GetChildCount(), 1);
    EXPECT_NE(copy.GetChild(0), tree.GetChild(0));
    EXPECT_EQ(copy.GetChild(0)->GetAttributes(), leaf.GetAttributes());
    EXPECT_NE(dynamic_cast<const CXMLNodeComment*>(copy.GetChild(0)->GetChild(0)), nullptr);
    copy.GetChild(0)->SetValue(L"changed");
    EXPECT_EQ(tree.GetChild(0)->GetValue(), L"v");

    // Assigning a node's own descendant to it is safe.
    tree = *tree.GetChild(0);
    EXPECT_EQ(tree.GetName(), "A");
    EXPECT_EQ(tree.GetValue(), L"v");
    ASSERT_EQ(tree.GetChildCount(), 1);
    EXPECT_EQ(tree.GetChild(0)->GetValue(), L"c");

    std::unique_ptr<CXMLNode> clone(copy.Clone());
    EXPECT_EQ(clone->GetName(), "Root");
    EXPECT_EQ(clone->GetChildCount(), 1);
}

TEST(XMLNode, NamesKeepACodePage1251Copy)
{
    CXMLNode n("\xd0\x90\xd0\x91\xd0\x92", L""); // three Cyrillic letters, six UTF-8 bytes
    EXPECT_EQ(n.GetName().size(), 6u);
    EXPECT_EQ(n.GetAnsiName(), "\xc0\xc1\xc2");
    n.SetName("Plain");
    EXPECT_EQ(n.GetAnsiName(), "Plain");
    // A name that code page 1251 cannot hold is still set; its copy is empty.
    n.SetName("\xe4\xb8\xad");
    EXPECT_EQ(n.GetName(), "\xe4\xb8\xad");
    EXPECT_EQ(n.GetAnsiName(), "");
    CXMLAttribute a("\xd0\xaf", L"");
    EXPECT_EQ(a.GetAnsiName(), "\xdf");
}

TEST(XMLSerialization, BaseOperationsRaise504)
{
    CXMLSerialization base("Tag");
    EXPECT_EQ(base.GetTagName(), "Tag");
    base.SetTagName("Other");
    EXPECT_EQ(base.GetTagName(), "Other");
    CXMLNode parent("P", L"");
    EXPECT_EQ(RaisedId([&] { base.ReadFromXML(parent); }), 504);
    EXPECT_EQ(RaisedId([&] { base.WriteToXMLTree(parent); }), 504);
    EXPECT_EQ(TypeNameOf([&] { base.WriteToXMLTree(parent); }), "Tavi::CXMLSerialization");
    EXPECT_TRUE(parent.IsLeaf());
}
