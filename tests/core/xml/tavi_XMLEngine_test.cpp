// ctest-labels: unit
#include "core/xml/tavi_XMLEngineLibXML2.h"
#include "core/base/tavi_exception.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace Tavi;
using velmora::test::ReadFile;
using velmora::test::TempDir;
using velmora::test::WriteFile;

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
const std::filesystem::path kFixtures = std::filesystem::path(VELMORA_FIXTURES_DIR) / "xml";

struct Raised {
    int id = -3; // -3: nothing raised, -1: not a core exception
    std::string type;
    std::string text; // the whole description, all records
};

Raised Catch(const std::function<void()>& fn)
{
    Raised r;
    try {
        fn();
    } catch (const CException& e) {
        r.id = GetOriginalErrorCode(e);
        r.type = ToAnsi(e.GetInfos().back().m_strTypeName);
        r.text = ToAnsi(e.FormatDescription(false, true));
    } catch (...) {
        r.id = -1;
    }
    return r;
}

std::string Serialize(CXMLEngineLibXML2& engine, const std::string& indent = "    ")
{
    std::string out;
    engine.Serialize(out, indent);
    return out;
}

std::string Serialize(const CXMLNode& root, const std::string& indent = "    ")
{
    CXMLEngineLibXML2 engine(root);
    return Serialize(engine, indent);
}

// Content equality: names, values, CDATA flags, attributes and element children; comments and
// empty lines are layout, which reading drops.
::testing::AssertionResult SameContent(const CXMLNode& a, const CXMLNode& b, const std::string& where = "/")
{
    const std::string here = where + a.GetName();
    if (a.GetName() != b.GetName())
        return ::testing::AssertionFailure() << here << ": name " << b.GetName();
    if (a.GetValue() != b.GetValue())
        return ::testing::AssertionFailure() << here << ": value '" << ToAnsi(a.GetValue()) << "' vs '"
                                             << ToAnsi(b.GetValue()) << "'";
    if (a.IsCData() != b.IsCData())
        return ::testing::AssertionFailure() << here << ": CDATA flag";
    if (a.GetAttributes() != b.GetAttributes())
        return ::testing::AssertionFailure() << here << ": attributes";
    auto elements = [](const CXMLNode& n) {
        std::vector<const CXMLNode*> out;
        for (const CXMLNode* c : n.GetChildren())
            if (!dynamic_cast<const CXMLNodeComment*>(c) && !dynamic_cast<const CXMLNodeEmptyLine*>(c))
                out.push_back(c);
        return out;
    };
    auto ca = elements(a), cb = elements(b);
    if (ca.size() != cb.size())
        return ::testing::AssertionFailure() << here << ": " << ca.size() << " vs " << cb.size() << " children";
    for (size_t i = 0; i < ca.size(); ++i)
        if (auto r = SameContent(*ca[i], *cb[i], here + "/"); !r)
            return r;
    return ::testing::AssertionSuccess();
}

CXMLNode* Add(CXMLNode& parent, const std::string& name, const std::wstring& value, bool cdata = false)
{
    CXMLNode* n = parent.AddChild(CXMLNode(name, value));
    n->SetCData(cdata);
    return n;
}

// A tree with every kind of node and the text that needs care.
CXMLNode RichTree()
{
    CXMLNode root("Profiles", L"");
    root.GetAttributes().push_back(CXMLAttribute("Version", 2));
    root.AddChild(CXMLNodeComment(L"Profiles of the user"));
    CXMLNode* profile = Add(root, "Profile", L"");
    profile->GetAttributes().push_back(CXMLAttribute("Title", L"a&b \"q\" <c>"));
    Add(*profile, "Name", L"x < y & z > w");
    CXMLNode* flags = Add(*profile, "Flags", L"");
    flags->GetAttributes().push_back(CXMLAttribute("On", true));
    Add(*profile, "Data", L"<raw & ]]> text>", true);
    root.AddChild(CXMLNodeEmptyLine());
    CXMLNode* mixed = Add(root, "Mixed", L"text");
    Add(*mixed, "Inner", L"1");
    return root;
}

} // namespace

TEST(XMLEngineWrite, ProfilesNameExampleByteForByte)
{
    CXMLNode root("Profiles", L"");
    root.AddChild(CXMLNode("Name", L"abc"));
    EXPECT_EQ(Serialize(root), kDecl + "<Profiles>\n    <Name>abc</Name>\n</Profiles>\n");
    EXPECT_EQ(Serialize(root, ""), kDecl + "<Profiles><Name>abc</Name></Profiles>");

    // A tree built elsewhere is assigned to an engine and written the same way.
    CXMLEngineLibXML2 engine;
    engine.Parse("<Old><Gone/></Old>");
    engine = root;
    EXPECT_EQ(Serialize(engine), kDecl + "<Profiles>\n    <Name>abc</Name>\n</Profiles>\n");
}

TEST(XMLEngineFile, TypedValuesRoundTripThroughTheFile)
{
    CXMLNode root("Settings", L"");
    root.AddChild(CXMLNode("Int", -5));
    root.AddChild(CXMLNode("UInt", 4294967295UL));
    root.AddChild(CXMLNode("Flag", true))->GetAttributes().push_back(CXMLAttribute("Count", 12u));
    CXMLNode* lng = root.AddChild(CXMLNode("Long", L""));
    lng->SetValue(-2147483647L - 1);
    root.AddChild(CXMLNode("Bytes", CBlob("\x00\xff\x10 xyz\x7f abcdefghijk", 20)));

    TempDir dir;
    CXMLEngineLibXML2(root).SaveToFile((dir / "typed.xml").wstring());
    CXMLEngineLibXML2 back;
    back.LoadFromFile((dir / "typed.xml").wstring());
    int i = 0;
    unsigned long ul = 0;
    bool flag = false;
    DWORD count = 0;
    long l = 0;
    CBlob bytes;
    EXPECT_EQ(back.FindByPath("Int")->GetValue(i, -10, 10), -5);
    EXPECT_EQ(back.FindByPath("UInt")->GetValue(ul), 4294967295UL);
    EXPECT_TRUE(back.FindByPath("Flag")->GetValue(flag));
    EXPECT_EQ(back.FindByPath("Flag")->GetAttributes()[0].GetValue(count, 1, 100), 12u);
    EXPECT_EQ(back.FindByPath("Long")->GetValue(l), -2147483647L - 1);
    EXPECT_EQ(back.FindByPath("Bytes")->GetValue(bytes, false), CBlob("\x00\xff\x10 xyz\x7f abcdefghijk", 20));
}

TEST(XMLEngineWrite, GoldenLayoutOfEveryKindOfNode)
{
    const std::string expected = kDecl +
                                 "<Profiles Version=\"2\">\n"
                                 "    <!-- Profiles of the user -->\n"
                                 "    <Profile Title=\"a&amp;b &quot;q&quot; &lt;c&gt;\">\n"
                                 "        <Name>x &lt; y &amp; z &gt; w</Name>\n"
                                 "        <Flags On=\"True\" />\n"
                                 "        <Data><![CDATA[<raw & ]]]]><![CDATA[> text>]]></Data>\n"
                                 "    </Profile>\n"
                                 "\n"
                                 "    <Mixed>\n"
                                 "    text\n"
                                 "        <Inner>1</Inner>\n"
                                 "    </Mixed>\n"
                                 "</Profiles>\n";
    EXPECT_EQ(Serialize(RichTree()), expected);
}

TEST(XMLEngineWrite, TextThatNeedsCareStaysWellFormedAndRoundTrips)
{
    CXMLNode root("\xd0\x9f\xd1\x80\xd0\xbe\xd1\x84\xd0\xb8\xd0\xbb\xd0\xb8", L""); // "Профили"
    root.GetAttributes().push_back(CXMLAttribute("\xd0\x98\xd0\xbc\xd1\x8f", L"\u0418\u0432\u0430\u043d & \"\u041f\""));
    root.GetAttributes().push_back(CXMLAttribute("Blanks", L"a\tb\nc\r\nd  e"));
    Add(root, "Cyrillic", L"\u0422\u0435\u043a\u0441\u0442 \u0441 \u0431\u0443\u043a\u0432\u0430\u043c\u0438");
    Add(root, "Padded", L"  x  ");
    Add(root, "LineEnds", L"one\r\ntwo\rthree\nfour");
    Add(root, "Percent", L"100% %s %d");
    Add(root, "Astral", L"\U0001F600 \u00e9");
    Add(root, "Entities", L"a &amp; b &lt; <c> \"d\" 'e'");
    Add(root, "CData", L"<x> & y", true);
    Add(root, "CDataEnd", L"]]>]]]>x]]", true);
    Add(root, "CDataOnlyEnd", L"]]>", true);
    CXMLNode* blob = Add(root, "Blob", L"");
    CBlob bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    blob->SetValue(bytes);
    root.AddChild(CXMLNodeComment(L"a -- b --- c-"));

    for (const std::string indent : {"    ", "", "\t"}) {
        const std::string text = Serialize(root, indent);
        CXMLEngineLibXML2 back;
        ASSERT_NO_THROW(back.Parse(text)) << text;
        EXPECT_TRUE(SameContent(root, back)) << text;
        EXPECT_EQ(back.GetAnsiName(), "\xcf\xf0\xee\xf4\xe8\xeb\xe8");
        EXPECT_EQ(back.GetAttributes()[0].GetAnsiName(), "\xc8\xec\xff");
        CBlob read;
        EXPECT_EQ(back.FindByPath("Blob")->GetValue(read, false), bytes);
    }
    const std::string text = Serialize(root);
    EXPECT_NE(text.find("<!-- a - - b - - - c- -->"), std::string::npos);
    EXPECT_NE(text.find("Blanks=\"a&#9;b&#10;c&#13;&#10;d  e\""), std::string::npos);
    EXPECT_NE(text.find("\xd0\xa2\xd0\xb5\xd0\xba\xd1\x81\xd1\x82"), std::string::npos); // UTF-8 in the file
}

TEST(XMLEngineWrite, WhatXmlCannotCarryIsRefusedAndLeavesTheOutput)
{
    struct Case {
        const char* label;
        std::function<void(CXMLNode&)> spoil;
    };
    const std::vector<Case> cases = {
        {"control character in text", [](CXMLNode& r) { Add(r, "A", std::wstring(L"a\x01" L"b")); }},
        {"NUL in text", [](CXMLNode& r) { Add(r, "A", std::wstring(L"a\0b", 3)); }},
        {"control character in CDATA", [](CXMLNode& r) { Add(r, "A", L"a\x1b", true); }},
        {"form feed in an attribute",
         [](CXMLNode& r) { r.GetAttributes().push_back(CXMLAttribute("k", std::wstring(L"\f"))); }},
        {"U+FFFE", [](CXMLNode& r) { Add(r, "A", std::wstring(1, wchar_t(0xFFFE))); }},
        {"lone surrogate", [](CXMLNode& r) { Add(r, "A", std::wstring(1, wchar_t(0xD800))); }},
        {"beyond Unicode", [](CXMLNode& r) { Add(r, "A", std::wstring(1, wchar_t(0x110000))); }},
        {"control character in a comment", [](CXMLNode& r) { r.AddChild(CXMLNodeComment(L"\x07")); }},
        {"element name with a blank", [](CXMLNode& r) { Add(r, "a b", L""); }},
        {"element name with a digit first", [](CXMLNode& r) { Add(r, "1x", L""); }},
        {"element name with markup", [](CXMLNode& r) { Add(r, "a><b", L""); }},
        {"element without a name", [](CXMLNode& r) { r.AddChild(CXMLNode()); }},
        {"attribute name with a quote",
         [](CXMLNode& r) { r.GetAttributes().push_back(CXMLAttribute("k\"", L"v")); }},
        {"attribute twice",
         [](CXMLNode& r) {
             r.GetAttributes().push_back(CXMLAttribute("k", L"1"));
             r.GetAttributes().push_back(CXMLAttribute("k", L"2"));
         }},
        {"malformed UTF-8 name", [](CXMLNode& r) { Add(r, "a\xff", L""); }},
    };
    for (const Case& c : cases) {
        CXMLNode root("Root", L"");
        c.spoil(root);
        CXMLEngineLibXML2 engine(root);
        std::string out = "untouched";
        Raised r = Catch([&] { engine.Serialize(out, "    "); });
        EXPECT_EQ(r.id, 87) << c.label;
        EXPECT_EQ(r.type, "Tavi::CXMLEngineLibXML2") << c.label;
        EXPECT_EQ(out, "untouched") << c.label;
    }
    // The refusal says what and where.
    CXMLNode root("Root", L"");
    Add(root, "Name", std::wstring(L"a\x01"));
    Raised r = Catch([&] { Serialize(root); });
    EXPECT_NE(r.text.find("U+0001"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("'Name'"), std::string::npos) << r.text;
}

TEST(XMLEngineRead, ValuesAttributesCommentsAndBlanks)
{
    CXMLEngineLibXML2 engine;
    engine.Parse("<Root a=\"1\" b=\"x &amp; &#1071;\">\n"
                 "  <!-- dropped -->\n"
                 "  <Padded>  x  </Padded>\n"
                 "  <OnlyBreaks>\n\n    <Empty k=\"v\"/>\n  </OnlyBreaks>\n"
                 "  <Amp>a &amp; b</Amp>\n"
                 "  <C><![CDATA[a & b]]></C>\n"
                 "  <Pi><?target data?></Pi>\n"
                 "</Root>");
    EXPECT_EQ(engine.GetName(), "Root");
    ASSERT_EQ(engine.GetAttributes().size(), 2u);
    EXPECT_EQ(engine.GetAttributes()[1].GetValue(), L"x & \u042f");
    EXPECT_EQ(engine.GetValue(), L"");
    ASSERT_EQ(engine.GetChildCount(), 5);
    EXPECT_EQ(engine.GetChild(0)->GetValue(), L"  x  ");
    const CXMLNode* breaks = engine.GetChild(1);
    EXPECT_EQ(breaks->GetValue(), L"");
    ASSERT_EQ(breaks->GetChildCount(), 1);
    EXPECT_EQ(breaks->GetChild(0)->GetAttributes()[0], CXMLAttribute("k", L"v"));
    EXPECT_EQ(engine.GetChild(2)->GetValue(), L"a & b");
    EXPECT_FALSE(engine.GetChild(2)->IsCData());
    EXPECT_EQ(engine.GetChild(3)->GetValue(), L"a & b");
    EXPECT_TRUE(engine.GetChild(3)->IsCData());
    EXPECT_EQ(engine.GetChild(4)->GetValue(), L""); // a processing instruction is no value
    EXPECT_EQ(engine.GetDocumentEncoding(), L"UTF-8");

    // An element written with attributes only reads back with them.
    CXMLNode root("Root", L"");
    Add(root, "Flags", L"")->GetAttributes().push_back(CXMLAttribute("On", true));
    CXMLEngineLibXML2 back;
    back.Parse(Serialize(root));
    EXPECT_TRUE(SameContent(root, back));
}

TEST(XMLEngineRead, DeclaredEncodingIsConvertedAndRecorded)
{
    CXMLEngineLibXML2 engine;
    engine.Parse("<?xml version=\"1.0\" encoding=\"windows-1251\"?><\xc8\xec\xff>\xc0\xc1</\xc8\xec\xff>");
    EXPECT_EQ(engine.GetDocumentEncoding(), L"windows-1251");
    EXPECT_EQ(engine.GetName(), "\xd0\x98\xd0\xbc\xd1\x8f");
    EXPECT_EQ(engine.GetAnsiName(), "\xc8\xec\xff");
    EXPECT_EQ(engine.GetValue(), L"\u0410\u0411");
    // Written back, it is UTF-8.
    EXPECT_EQ(Serialize(engine, ""), kDecl + "<\xd0\x98\xd0\xbc\xd1\x8f>\xd0\x90\xd0\x91</\xd0\x98\xd0\xbc\xd1\x8f>");
}

TEST(XMLEngineRead, ParsingAddsToTheCurrentContent)
{
    CXMLEngineLibXML2 engine;
    engine.Parse("<R><A/></R>");
    engine.Parse("<S x=\"1\"><B/></S>");
    EXPECT_EQ(engine.GetName(), "S");
    ASSERT_EQ(engine.GetChildCount(), 2);
    EXPECT_EQ(engine.GetChild(0)->GetName(), "A");
    EXPECT_EQ(engine.GetChild(1)->GetName(), "B");
}

TEST(XMLEngineRead, MalformedTextRaises459AndLeavesTheEngineAsItWas)
{
    const std::vector<std::string> inputs = {
        "",
        "   \n",
        "not xml",
        "<a>",
        "<a></b>",
        "<a/><b/>",
        "<a>&undeclared;</a>",
        "<a x=\"1\" x=\"2\"/>",
        "<a>\x01</a>",
        std::string("<a>\0</a>", 8),
        "<a>\xff\xfe</a>",
        "<?xml version=\"1.0\"?>",
        "<a b=\"<\"/>",
        ReadFile(kFixtures / "malformed.xml"),
        ReadFile(kFixtures / "mismatched.xml"),
    };
    for (const std::string& input : inputs) {
        CXMLEngineLibXML2 engine;
        engine.SetName("Kept");
        engine.AddChild(CXMLNode("Child", L"v"));
        const CXMLNode before(engine);
        Raised r = Catch([&] { engine.Parse(input); });
        EXPECT_EQ(r.id, 459) << input;
        EXPECT_EQ(r.type, "Tavi::CXMLEngineLibXML2") << input;
        EXPECT_TRUE(SameContent(before, engine)) << input;
        EXPECT_EQ(Catch([&] { engine.Parse(input, nullptr, 0); }).id, 459) << input;
    }
    // libxml2's message, with its line, is in the description.
    CXMLEngineLibXML2 engine;
    Raised r = Catch([&] { engine.Parse(ReadFile(kFixtures / "mismatched.xml")); });
    EXPECT_NE(r.text.find("line "), std::string::npos) << r.text;
}

TEST(XMLEngineFile, SaveThenLoadAndAFailedLoadNeverCostsTheFile)
{
    TempDir dir;
    const std::filesystem::path path = dir / "profiles.xml";
    CXMLNode root = RichTree();
    CXMLEngineLibXML2 engine(root);
    engine.SaveToFile(path.wstring());
    EXPECT_EQ(ReadFile(path), Serialize(engine));

    CXMLEngineLibXML2 loaded;
    loaded.LoadFromFile(path.wstring());
    CXMLNode expected = root;
    expected.RemoveChild(3); // "Mixed": a value beside children does not read back as written
    loaded.RemoveChild(1);
    EXPECT_TRUE(SameContent(expected, loaded));

    // A file that does not parse raises; nothing is left to be saved over it.
    const std::string broken = ReadFile(kFixtures / "malformed.xml");
    WriteFile(path, broken);
    CXMLEngineLibXML2 victim;
    EXPECT_EQ(Catch([&] { victim.LoadFromFile(path.wstring()); }).id, 459);
    EXPECT_EQ(ReadFile(path), broken);

    // A tree that cannot be written leaves the old file whole.
    WriteFile(path, "old content");
    CXMLNode bad("Root", L"");
    Add(bad, "A", std::wstring(L"\x02"));
    CXMLEngineLibXML2 badEngine(bad);
    EXPECT_EQ(Catch([&] { badEngine.SaveToFile(path.wstring()); }).id, 87);
    EXPECT_EQ(ReadFile(path), "old content");

    EXPECT_NE(Catch([&] { loaded.LoadFromFile((dir / "missing.xml").wstring()); }).id, -3);
}

TEST(XMLEngineRead, ProgressReportsLinesDividedBy200)
{
    std::string text = "<?xml version=\"1.0\"?>\n<Root>\n"; // lines 1 and 2
    for (int line = 3; line <= 450; ++line)
        text += "  <A>" + std::to_string(line) + "</A>\n";
    text += "</Root>\n";

    std::vector<std::int32_t> reports;
    auto callback = [](std::int32_t* progress, std::uintptr_t context) {
        reinterpret_cast<std::vector<std::int32_t>*>(context)->push_back(*progress);
    };
    CXMLEngineLibXML2 engine;
    const std::int32_t line = engine.Parse(text, callback, reinterpret_cast<std::uintptr_t>(&reports));
    EXPECT_GE(line, 450);
    EXPECT_LE(line, 451);
    ASSERT_EQ(reports.size(), 449u); // one per element, the root last
    EXPECT_EQ(reports.back(), 2);
    EXPECT_EQ(reports.front(), 0);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(engine.GetChildCount(), 448);
    EXPECT_EQ(engine.GetLastChild()->GetValue(), L"450");

    // With progress, text that begins with a blank is layout.
    CXMLEngineLibXML2 a, b;
    EXPECT_EQ(a.Parse("<R>\n<V> x</V></R>", nullptr, 0), 2);
    EXPECT_EQ(a.GetChild(0)->GetValue(), L"");
    b.Parse("<R>\n<V> x</V></R>");
    EXPECT_EQ(b.GetChild(0)->GetValue(), L" x");
}

// ---- Hostile documents ---------------------------------------------------------------------

namespace {

// The fixture with its relative system ids made absolute, so that a parser that followed them
// would find the files wherever the test runs.
std::string WithAbsoluteIds(const std::string& name)
{
    std::string text = ReadFile(kFixtures / name);
    for (const char* id : {"xxe_secret.txt", "xxe_defaults.dtd"}) {
        const std::string absolute = (kFixtures / id).string();
        for (size_t pos; (pos = text.find(std::string("\"") + id + "\"")) != std::string::npos;)
            text.replace(pos + 1, std::strlen(id), absolute);
    }
    return text;
}

} // namespace

TEST(XMLEngineHostile, EntityDeclarationsAreRefusedBeforeAnyExpansionOrFileRead)
{
    const std::string marker = "VELMORA-XXE-MARKER";
    ASSERT_NE(ReadFile(kFixtures / "xxe_secret.txt").find(marker), std::string::npos);
    for (const char* name : {"billion_laughs.xml", "xxe_local_file.xml", "xxe_parameter_entity.xml"}) {
        for (const std::string& text : {ReadFile(kFixtures / name), WithAbsoluteIds(name)}) {
            CXMLEngineLibXML2 engine;
            Raised r = Catch([&] { engine.Parse(text); });
            EXPECT_EQ(r.id, 459) << name;
            EXPECT_NE(r.text.find("entity declarations are not accepted"), std::string::npos) << r.text;
            EXPECT_EQ(r.text.find(marker), std::string::npos) << r.text;
            EXPECT_TRUE(engine.IsEmpty()) << name;
        }
        CXMLEngineLibXML2 engine;
        EXPECT_EQ(Catch([&] { engine.LoadFromFile((kFixtures / name).wstring()); }).id, 459) << name;
    }
    // The signature reader uses the same parser.
    const std::string bomb = ReadFile(kFixtures / "billion_laughs.xml");
    EXPECT_EQ(Catch([&] { CXMLEngineLibXML2::GetSignatureCertificate(CBlob(bomb.data(), bomb.size())); }).id, 459);
}

TEST(XMLEngineHostile, DocumentTypeDeclarationsStayInert)
{
    // The external DTD is neither loaded nor applied: its default attribute never appears.
    for (const std::string& text : {ReadFile(kFixtures / "external_dtd.xml"), WithAbsoluteIds("external_dtd.xml"),
                                    ReadFile(kFixtures / "internal_dtd.xml")}) {
        CXMLEngineLibXML2 engine;
        ASSERT_NO_THROW(engine.Parse(text)) << text;
        ASSERT_EQ(engine.GetChildCount(), 1);
        EXPECT_TRUE(engine.GetChild(0)->GetAttributes().empty());
        EXPECT_EQ(Serialize(engine).find("VELMORA-DTD-MARKER"), std::string::npos);
    }
    // Proof that the external DTD is not even read: a broken one would fail the parse.
    TempDir dir;
    WriteFile(dir / "broken.dtd", "<!ELEMENT <<< this is not a DTD");
    std::string text = ReadFile(kFixtures / "external_dtd.xml");
    const std::string id = "\"xxe_defaults.dtd\"";
    text.replace(text.find(id), id.size(), "\"" + (dir / "broken.dtd").string() + "\"");
    CXMLEngineLibXML2 engine;
    ASSERT_NO_THROW(engine.Parse(text));
    EXPECT_EQ(engine.GetChild(0)->GetValue(), L"plain & simple");

    // No network either: an http system id is not fetched (and nothing waits for it).
    CXMLEngineLibXML2 net;
    ASSERT_NO_THROW(net.Parse("<!DOCTYPE R SYSTEM \"http://127.0.0.1:9/r.dtd\"><R>v</R>"));
    EXPECT_EQ(net.GetValue(), L"v");
}

TEST(XMLEngineHostile, DeepNestingIsRefused)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "<a>";
    for (int i = 0; i < 5000; ++i)
        text += "</a>";
    CXMLEngineLibXML2 engine;
    EXPECT_EQ(Catch([&] { engine.Parse(text); }).id, 459);
}

// Text split by a comment, a processing instruction, CDATA or a child element is one value: the
// pieces are joined (white space around them that is only layout stays out).
TEST(XMLEngineRead, TextSplitByOtherNodesIsJoined)
{
    struct Case {
        const char* xml;
        const wchar_t* value;
        bool cdata;
        int children;
        bool progress;
    };
    const Case cases[] = {
        {"<r>PAY-TO: alice<!-- x -->bob</r>", L"PAY-TO: alicebob", false, 0, false},
        {"<r>PAY-TO: alice<!-- x -->bob</r>", L"PAY-TO: alicebob", false, 0, true},
        {"<r>a<?pi x?>b</r>", L"ab", false, 0, false},
        {"<r>a<![CDATA[<b>]]>c</r>", L"a<b>c", true, 0, false},
        {"<r>a<c/>b<d>inner</d>c</r>", L"abc", false, 2, false},
        {"<r>a<!---->  <!---->b</r>", L"a  b", false, 0, false},
        {"<r>\n  <c/>\n  text\n</r>", L"\n  text\n", false, 1, false},
        {"<r>\n  <c/>\n  text <!-- -->\n</r>", L"\n  text ", false, 1, false},
        {"<r>  x  </r>", L"  x  ", false, 0, false},
        {"<r>\n  <c/>\n</r>", L"", false, 1, false},
    };
    for (const auto& c : cases) {
        CXMLEngineLibXML2 engine;
        if (c.progress)
            engine.Parse(c.xml, nullptr, 0);
        else
            engine.Parse(c.xml);
        EXPECT_EQ(engine.GetValue(), c.value) << c.xml;
        EXPECT_EQ(engine.IsCData(), c.cdata) << c.xml;
        EXPECT_EQ(engine.GetChildCount(), c.children) << c.xml;
    }
    // Nested elements too.
    CXMLEngineLibXML2 engine;
    engine.Parse("<r><Pay>to: alice<!-- x --> and bob</Pay></r>");
    ASSERT_EQ(engine.GetChildCount(), 1);
    EXPECT_EQ(engine.GetChild(0)->GetValue(), L"to: alice and bob");
}

namespace {
// Lowers the reading limits for one test.
class ScopedXMLLimits {
public:
    explicit ScopedXMLLimits(const CXMLLimits& limits) : m_saved(GetXMLLimits()) { SetXMLLimits(limits); }
    ~ScopedXMLLimits() { SetXMLLimits(m_saved); }
    ScopedXMLLimits(const ScopedXMLLimits&) = delete;
    ScopedXMLLimits& operator=(const ScopedXMLLimits&) = delete;

private:
    CXMLLimits m_saved;
};
} // namespace

// Documents beyond the limits (nodes, attributes per element, size) are refused with 459 before
// they are parsed, and leave the engine as it was; markup inside comments, CDATA and quoted
// values is not counted.
TEST(XMLEngineHostile, DocumentsBeyondTheLimitsAreRefused)
{
    CXMLLimits limits;
    limits.m_nMaxNodes = 4;
    limits.m_nMaxAttributes = 3;
    limits.m_nMaxDocumentSize = 100;
    ScopedXMLLimits scoped(limits);
    struct Case {
        const char* xml;
        bool refused;
    };
    const Case cases[] = {
        {"<r a=\"1\" b=\"2\" c=\"3\"/>", false},
        {"<r a=\"1\" b=\"2\" c=\"3\" d=\"4\"/>", true},
        {"<r><a x='1' y='2' z='3' w='4'/></r>", true},
        {"<r a=\"x=y>\" b='=' c=\"=\"/>", false},
        {"<r><a/><b/><c/></r>", false},
        {"<r><a/><b/><c/><d/></r>", true},
        {"<r><!--1--><!--2--><!--3--><!--4--></r>", true},
        {"<r><?a?><?b?><?c?><?d?></r>", true},
        {"<r><![CDATA[<a/><a/><a/><a/>]]></r>", false},
        {"<r><!-- <a/><a/><a/><a/> --></r>", false},
        {"<!DOCTYPE r [<!ELEMENT r ANY>]><r><a/></r>", false},
        {"<r>0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789</r>",
         true},
    };
    for (const auto& c : cases) {
        CXMLEngineLibXML2 engine;
        engine.SetName("Before");
        const Raised r = Catch([&] { engine.Parse(c.xml); });
        EXPECT_EQ(r.id, c.refused ? 459 : -3) << c.xml << " " << r.text;
        EXPECT_EQ(engine.GetName(), c.refused ? "Before" : "r") << c.xml;
    }
}

// The default limits: a thousand attributes on an element and a million nodes.
TEST(XMLEngineHostile, DefaultLimitsAreAThousandAttributesAndAMillionNodes)
{
    const auto attributes = [](int count) {
        std::string text = "<r";
        for (int i = 0; i < count; ++i)
            text += " a" + std::to_string(i) + "='v'";
        return text + "/>";
    };
    const auto elements = [](size_t count) {
        std::string text = "<r>";
        for (size_t i = 0; i + 1 < count; ++i)
            text += "<a/>";
        return text + "</r>";
    };
    CXMLEngineLibXML2 engine;
    EXPECT_EQ(Catch([&] { engine.Parse(attributes(1000)); }).id, -3);
    EXPECT_EQ(engine.GetAttributes().size(), 1000u);
    EXPECT_EQ(Catch([&] { CXMLEngineLibXML2().Parse(attributes(1001)); }).id, 459);
    EXPECT_EQ(Catch([&] { CXMLEngineLibXML2().Parse(attributes(40000)); }).id, 459);
    EXPECT_EQ(Catch([&] { CXMLEngineLibXML2().Parse(elements(1000001)); }).id, 459);
}

// ---- Signer certificate of an XML signature -------------------------------------------------

namespace {

std::string SignatureDocument(const std::string& x509Data, const char* ns = "http://www.w3.org/2000/09/xmldsig#")
{
    return std::string("<Doc><Body>data</Body><ds:Signature xmlns:ds=\"") + ns +
           "\"><ds:SignedInfo/><ds:SignatureValue>AAAA</ds:SignatureValue><ds:KeyInfo>" + x509Data +
           "</ds:KeyInfo></ds:Signature></Doc>";
}

CBlob Certificate(const std::string& text) { return CXMLEngineLibXML2::GetSignatureCertificate(CBlob(text.data(), text.size())); }

} // namespace

TEST(XMLEngineSignature, TakesTheFirstX509CertificateOfKeyInfo)
{
    // "Velmora cert DER!" in Base64, broken over lines as signatures carry it.
    const std::string b64 = "VmVsbW9yYSBj\nZXJ0IERFUiE=\n";
    const CBlob expected("Velmora cert DER!", 17);
    EXPECT_EQ(Certificate(SignatureDocument("<ds:X509Data><ds:X509IssuerSerial/><ds:X509Certificate>" + b64 +
                                            "</ds:X509Certificate><ds:X509Certificate>AAAA</ds:X509Certificate>"
                                            "</ds:X509Data>")),
              expected);
    // The signature as the root element, default namespace.
    EXPECT_EQ(Certificate("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><KeyInfo><X509Data>"
                          "<X509Certificate>" + b64 + "</X509Certificate></X509Data></KeyInfo></Signature>"),
              expected);
    EXPECT_TRUE(Certificate(SignatureDocument("<ds:X509Data><ds:X509IssuerSerial/></ds:X509Data>")).empty());

    struct Case {
        std::string document;
        int id;
    };
    for (const Case& c : std::vector<Case>{
             {"<Doc/>", 545},
             {SignatureDocument(""), 519},
             {"<Doc><ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/></Doc>", 545},
             {SignatureDocument("<ds:X509Data/>", "urn:not-dsig"), 545},
             {"<Doc><Signature><KeyInfo><X509Data/></KeyInfo></Signature></Doc>", 545}, // no namespace
             {"<Doc>", 459},
             {"", 459}}) {
        Raised r = Catch([&] { Certificate(c.document); });
        EXPECT_EQ(r.id, c.id) << c.document;
        EXPECT_EQ(r.type, "Tavi::CXMLEngineLibXML2") << c.document;
    }
}
