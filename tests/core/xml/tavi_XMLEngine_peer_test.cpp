// ctest-labels: unit peer
// What the XML engine writes is read by other parsers: xmllint (libxml2's own checker) and
// Python's expat-based ElementTree, which also gives back the texts for comparison.
#include "core/xml/tavi_XMLEngineLibXML2.h"
#include "core/base/tavi_exception.h"
#include "support/run_command.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <string>

using namespace Tavi;
using velmora::test::HaveProgram;
using velmora::test::ReadFile;
using velmora::test::RunCommand;
using velmora::test::TempDir;

namespace {

// A document with everything the writer has to take care of.
CXMLNode HardTree()
{
    CXMLNode root("\xd0\x9f\xd1\x80\xd0\xbe\xd1\x84\xd0\xb8\xd0\xbb\xd0\xb8", L""); // "Профили"
    root.GetAttributes().push_back(CXMLAttribute("Title", L"a&b \"q\" <c>\t\r\n\u0416"));
    root.AddChild(CXMLNodeComment(L"comment -- with --- hyphens-"));
    root.AddChild(CXMLNode("Text", L"x < y & z > w\r\n\u0422\u0435\u043a\u0441\u0442 \U0001F600"));
    CXMLNode* cdata = root.AddChild(CXMLNode("CData", L"<a> ]]> b ]]]]> c]]"));
    cdata->SetCData(true);
    root.AddChild(CXMLNodeEmptyLine());
    CXMLNode* nested = root.AddChild(CXMLNode("Nested", L""));
    nested->AddChild(CXMLNode("Leaf", L""))->GetAttributes().push_back(CXMLAttribute("On", true));
    return root;
}

// Prints every element's tag, attributes and text as Python reads them, one per line, with
// repr() so that control characters show.
const char* kPythonDump = R"PY(
import sys, xml.etree.ElementTree as ET
sys.stdout.reconfigure(encoding="utf-8")
root = ET.parse(sys.argv[1]).getroot()
for e in root.iter():
    print(repr((e.tag, sorted(e.attrib.items()), e.text if len(e) == 0 else None)))
)PY";

} // namespace

TEST(XMLEnginePeer, XmllintAcceptsWhatWeWrite)
{
    if (!HaveProgram("xmllint"))
        GTEST_SKIP() << "xmllint (package libxml2-utils) is not installed";
    TempDir dir;
    const auto path = dir / "hard.xml";
    CXMLEngineLibXML2 engine(HardTree());
    engine.SaveToFile(path.wstring());
    auto r = RunCommand({"xmllint", "--noout", "--nonet", path.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err << ReadFile(path);
}

TEST(XMLEnginePeer, PythonReadsTheSameTexts)
{
    if (!HaveProgram("python3"))
        GTEST_SKIP() << "python3 is not installed";
    TempDir dir;
    const auto path = dir / "hard.xml";
    CXMLEngineLibXML2 engine(HardTree());
    engine.SaveToFile(path.wstring());
    auto r = RunCommand({"python3", "-c", kPythonDump, path.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err << ReadFile(path);
    const std::string expected =
        "('\xd0\x9f\xd1\x80\xd0\xbe\xd1\x84\xd0\xb8\xd0\xbb\xd0\xb8', [('Title', 'a&b \"q\" <c>\\t\\r\\n\xd0\x96')], None)\n"
        "('Text', [], 'x < y & z > w\\r\\n\xd0\xa2\xd0\xb5\xd0\xba\xd1\x81\xd1\x82 \xf0\x9f\x98\x80')\n"
        "('CData', [], '<a> ]]> b ]]]]> c]]')\n"
        "('Nested', [], None)\n"
        "('Leaf', [('On', 'True')], None)\n";
    EXPECT_EQ(r.out, expected) << ReadFile(path);
}
