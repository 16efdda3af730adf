// ctest-labels: unit
// Attributes and certificate extensions: exact bytes, views built on demand that point only into
// the objects, filters, XML forms and their round trips, the readable-value handlers.
#include "core/crypto/tavi_PKITypes.h"
#include "core/xml/tavi_XMLNode.h"
#include "core/base/tavi_exception.h"
#include "platform/capi/oids.h"

#include "support/blob_helpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using velmora::test::Hex;
using Tavi::CBlob;
using Tavi::CXMLNode;
using namespace Tavi::Crypto;

std::string Hex(const CBlob& b)
{
    std::string s;
    char buf[4];
    for (unsigned char x : b) {
        std::snprintf(buf, sizeof buf, "%02X", x);
        s += buf;
    }
    return s;
}

const char* const kKeyUsageValue = "03 02 05 A0";
const char* const kBasicConstraintsValue = "30 03 01 01 FF";
const char* const kSanValue = "30 0D 82 0B 65 78 61 6D 70 6C 65 2E 63 6F 6D";

CCertExtensions ThreeExtensions()
{
    CCertExtensions list;
    list.push_back(CCertExtension(szOID_KEY_USAGE, Hex(kKeyUsageValue), true));
    list.push_back(CCertExtension(szOID_BASIC_CONSTRAINTS2, Hex(kBasicConstraintsValue), false));
    list.push_back(CCertExtension(szOID_SUBJECT_ALT_NAME2, Hex(kSanValue), false));
    return list;
}

// Every pointer of the built view leads into the list's own extensions.
void ExpectViewInside(const CCertExtensions& list)
{
    const CERT_EXTENSIONS* view = list.GetCertExtensions();
    ASSERT_EQ(list.size(), view->cExtension);
    EXPECT_EQ(view->rgExtension, list.GetExtensionArray());
    std::size_t i = 0;
    for (const CCertExtension& ext : list) {
        const CERT_EXTENSION& entry = view->rgExtension[i++];
        EXPECT_EQ(ext.GetObjId().c_str(), entry.pszObjId);
        EXPECT_EQ(ext.GetCritical() ? TRUE : FALSE, entry.fCritical);
        EXPECT_EQ(ext.GetValue().GetSize(), entry.Value.cbData);
        EXPECT_EQ(ext.GetValue().GetData(), entry.Value.pbData);
    }
}

TEST(CCertExtensions, EmptyListIsTheEmptySequence)
{
    CCertExtensions empty;
    EXPECT_EQ("3000", Hex(empty.Encode()));
    CCertExtensions decoded = ThreeExtensions();
    decoded.Decode(Hex("30 00"));
    EXPECT_TRUE(decoded.empty());
    decoded.BuildView();
    EXPECT_EQ(0u, decoded.GetCertExtensions()->cExtension);
    EXPECT_EQ(nullptr, decoded.GetExtensionArray());
}

TEST(CCertExtensions, EncodesDecodesAndBuildsAViewIntoItself)
{
    CCertExtensions list = ThreeExtensions();
    const CBlob der = list.Encode();
    CCertExtensions decoded;
    decoded.Decode(der);
    ASSERT_EQ(3u, decoded.size());
    EXPECT_TRUE(decoded.front().GetCritical());
    EXPECT_FALSE(decoded.back().GetCritical());
    EXPECT_EQ(Hex(der), Hex(decoded.Encode()));

    // A copy builds its own view; the source may go away.
    auto source = std::make_unique<CCertExtensions>(decoded);
    source->BuildView();
    CCertExtensions copy(*source);
    source.reset();
    copy.BuildView();
    ExpectViewInside(copy);

    // The array can be handed back as CryptoAPI structures.
    CCertExtensions fromView(copy.GetCertExtensions()->cExtension, copy.GetExtensionArray());
    EXPECT_EQ(Hex(der), Hex(fromView.Encode()));
}

TEST(CCertExtensions, EncodeFollowsChangesWithoutAView)
{
    CCertExtensions list = ThreeExtensions();
    list.BuildView();
    list.pop_front(); // the view now holds a pointer to a removed extension; Encode does not use it
    list.front().SetCritical(true);
    CCertExtensions decoded;
    decoded.Decode(list.Encode());
    ASSERT_EQ(2u, decoded.size());
    EXPECT_EQ(szOID_BASIC_CONSTRAINTS2, decoded.front().GetObjId());
    EXPECT_TRUE(decoded.front().GetCritical());
}

TEST(CCertExtensions, DecodeFailureKeepsTheListAndIsWrapped)
{
    CCertExtensions list = ThreeExtensions();
    try {
        list.Decode(Hex("30 05 30 03 06 01"));
        FAIL();
    } catch (const Tavi::CException& e) {
        EXPECT_NE(std::wstring::npos, e.GetInfos().front().m_strTypeName.find(L"CCertExtensions"));
    }
    EXPECT_EQ(3u, list.size());
}

TEST(CCertExtensions, FindExtensionReturnsTheFirst)
{
    CCertExtensions list = ThreeExtensions();
    list.push_back(CCertExtension(szOID_KEY_USAGE, Hex("03 01 00"), false));
    const CCertExtension* found = static_cast<const CCertExtensions&>(list).FindExtension(szOID_KEY_USAGE);
    ASSERT_NE(nullptr, found);
    EXPECT_TRUE(found->GetCritical());
    EXPECT_EQ(&list.front(), list.FindExtension(szOID_KEY_USAGE));
    EXPECT_EQ(nullptr, list.FindExtension("1.2.3"));
}

TEST(CCertExtensions, ToCryptAttributeHoldsTheEncoding)
{
    CCertExtensions list = ThreeExtensions();
    CCryptAttribute attribute = list.ToCryptAttribute();
    attribute.BuildView();
    const CRYPT_ATTRIBUTE* view = attribute.GetCryptAttribute();
    EXPECT_STREQ("1.3.6.1.4.1.311.2.1.14", view->pszObjId);
    ASSERT_EQ(1u, view->cValue);
    EXPECT_EQ(Hex(list.Encode()), Hex(CBlob(view->rgValue[0].pbData, view->rgValue[0].cbData)));
    EXPECT_EQ(attribute.front().GetBlob().GetData(), view->rgValue[0].pbData);
}

TEST(CCertExtension, SetCopiesAndTheViewHasNullForAnEmptyOid)
{
    std::string oid = szOID_KEY_USAGE;
    std::vector<BYTE> value = {0x03, 0x02, 0x05, 0xA0};
    CERT_EXTENSION given{oid.data(), 7, {4, value.data()}};
    CCertExtension ext(&given);
    oid.assign("x");
    value.assign(4, 0);
    EXPECT_TRUE(ext.GetCritical()); // any non-zero value
    ext.BuildView();
    EXPECT_STREQ(szOID_KEY_USAGE, ext.GetCertExtension()->pszObjId);
    EXPECT_EQ(TRUE, ext.GetCertExtension()->fCritical);
    EXPECT_EQ(ext.GetValue().GetData(), ext.GetCertExtension()->Value.pbData);

    ext.Set(ext.GetCertExtension()); // from its own view
    EXPECT_EQ("030205A0", Hex(ext.GetValue()));

    ext.Clear();
    ext.BuildView();
    EXPECT_EQ(nullptr, ext.GetCertExtension()->pszObjId);
    EXPECT_EQ(nullptr, ext.GetCertExtension()->Value.pbData);
    EXPECT_FALSE(ext.GetCritical());
}

// ---- XML ---------------------------------------------------------------------------------------

TEST(CCertExtensionXml, WritesOidCriticalValueAndDerValue)
{
    CXMLNode parent("P", L"");
    ThreeExtensions().WriteToXMLTree(parent);
    const CXMLNode* list = parent.FindByPath("Extensions");
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(3, list->GetChildCount());

    const CXMLNode* critical = list->GetChild(0);
    ASSERT_EQ(4, critical->GetChildCount());
    EXPECT_EQ("OID", critical->GetChild(0)->GetName());
    EXPECT_EQ("Critical", critical->GetChild(1)->GetName());
    EXPECT_EQ(L"True", critical->GetChild(1)->GetValue());
    EXPECT_EQ("Value", critical->GetChild(2)->GetName());
    EXPECT_EQ("DerValue", critical->GetChild(3)->GetName());
    EXPECT_EQ(L"03 02 05 a0", critical->GetChild(3)->GetValue());

    const CXMLNode* san = list->GetChild(2);
    ASSERT_EQ(3, san->GetChildCount()); // no "Critical" when not critical
    EXPECT_EQ(L"2.5.29.17", san->GetChild(0)->GetValue());
    EXPECT_EQ(L"", san->GetChild(1)->GetValue());
    EXPECT_TRUE(san->GetChild(1)->IsLeaf());
}

TEST(CCertExtensionXml, RoundTripKeepsOidValueAndCriticality)
{
    const CCertExtensions original = ThreeExtensions();
    CXMLNode parent("P", L"");
    original.WriteToXMLTree(parent);
    CCertExtensions back;
    back.ReadFromXML(*parent.FindByPath("Extensions"));
    ASSERT_EQ(3u, back.size());
    EXPECT_EQ(Hex(original.Encode()), Hex(back.Encode()));
    EXPECT_TRUE(back.front().GetCritical());
}

TEST(CCertExtensionXml, ReadTakesDerValueFirstAndSkipsOtherChildren)
{
    CXMLNode list("Extensions", L"");
    list.AddChild(CXMLNode("Comment", L"ignored"));
    CXMLNode ext("Extension", L"");
    ext.AddChild(CXMLNode("Value", L"ignored"));
    ext.AddChild(CXMLNode("OID", L"2.5.29.19"));
    ext.AddChild(CXMLNode("Critical", L"no"));
    ext.AddChild(CXMLNode("DerValue", L"30 03 01 01 ff"));
    list.AddChild(ext);
    CXMLNode emptyValue("Extension", L"");
    emptyValue.AddChild(CXMLNode("OID", L"1.2.3.4"));
    emptyValue.AddChild(CXMLNode("DerValue", L""));
    list.AddChild(emptyValue);
    CXMLNode nothing("Extension", L"");
    nothing.AddChild(CXMLNode("OID", L"1.2.3.5"));
    list.AddChild(nothing);

    CCertExtensions read;
    read.ReadFromXML(list);
    ASSERT_EQ(2u, read.size());
    EXPECT_EQ("2.5.29.19", read.front().GetObjId());
    EXPECT_FALSE(read.front().GetCritical());
    EXPECT_EQ("30030101FF", Hex(read.front().GetValue()));
    EXPECT_EQ("1.2.3.4", read.back().GetObjId());
    EXPECT_TRUE(read.back().GetValue().empty());
}

TEST(CCertExtensionXml, ReadFailuresAreWrapped)
{
    CCertExtensions list = ThreeExtensions();
    try {
        list.ReadFromXML(CXMLNode("Extension", L""));
        FAIL();
    } catch (const Tavi::CException& e) {
        EXPECT_EQ(87, Tavi::GetOriginalErrorCode(e));
        EXPECT_NE(std::wstring::npos, e.GetInfos().front().m_strTypeName.find(L"CCertExtensions"));
    }
    EXPECT_TRUE(list.empty());

    // A bad flag after a good extension: the good one stays.
    CXMLNode element("Extensions", L"");
    CXMLNode good("Extension", L"");
    good.AddChild(CXMLNode("OID", L"1.2.3"));
    good.AddChild(CXMLNode("DerValue", L"05 00"));
    element.AddChild(good);
    CXMLNode bad("Extension", L"");
    bad.AddChild(CXMLNode("OID", L"1.2.4"));
    bad.AddChild(CXMLNode("Critical", L"maybe"));
    bad.AddChild(CXMLNode("DerValue", L"05 00"));
    element.AddChild(bad);
    try {
        list.ReadFromXML(element);
        FAIL();
    } catch (const Tavi::CException& e) {
        EXPECT_EQ(602, Tavi::GetOriginalErrorCode(e));
    }
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("1.2.3", list.front().GetObjId());
}

// Handlers that stand in for the module of the extension-value classes.
struct HandlerCalls {
    static inline std::string lastOid;
    static inline bool criticalGiven = false;
    static inline bool critical = false;
};

void WriteReadable(const std::string& oid, const CBlob& value, CXMLNode& node)
{
    if (oid == szOID_KEY_USAGE) {
        node.AddChild(CXMLNode("Shown", value));
    }
}

void ReadReadable(const std::string& oid, const CXMLNode& node, bool criticalGiven, bool critical,
                  CCertExtensions& target)
{
    HandlerCalls::lastOid = oid;
    HandlerCalls::criticalGiven = criticalGiven;
    HandlerCalls::critical = critical;
    CBlob value;
    node.GetChild(0)->GetValue(value, true);
    target.push_back(CCertExtension(oid, value, !criticalGiven || critical));
}

class ReadableValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        CExtensionValueXmlHandlers handlers;
        handlers.write = WriteReadable;
        handlers.read = ReadReadable;
        m_previous = SetExtensionValueXmlHandlers(handlers);
    }
    void TearDown() override { SetExtensionValueXmlHandlers(m_previous); }
    CExtensionValueXmlHandlers m_previous;
};

TEST_F(ReadableValues, WriteShowsTheValueAndReadUsesItWithoutDerValue)
{
    CXMLNode parent("P", L"");
    ThreeExtensions().WriteToXMLTree(parent);
    EXPECT_EQ(L"03 02 05 a0", parent.FindByPath("Extensions/Extension/Value/Shown")->GetValue());

    CXMLNode element("Extensions", L"");
    CXMLNode ext("Extension", L"");
    ext.AddChild(CXMLNode("OID", L"2.5.29.32"));
    ext.AddChild(CXMLNode("Critical", L"False"));
    CXMLNode value("Value", L"");
    value.AddChild(CXMLNode("Any", L"05 00"));
    ext.AddChild(value);
    element.AddChild(ext);
    CCertExtensions read;
    read.ReadFromXML(element);
    EXPECT_EQ("2.5.29.32", HandlerCalls::lastOid);
    EXPECT_TRUE(HandlerCalls::criticalGiven);
    EXPECT_FALSE(HandlerCalls::critical);
    ASSERT_EQ(1u, read.size());
    EXPECT_FALSE(read.front().GetCritical());
}

TEST(CCertExtensionXml, WithoutHandlersValueStaysEmptyAndAddsNothing)
{
    const CExtensionValueXmlHandlers previous = SetExtensionValueXmlHandlers(CExtensionValueXmlHandlers{});
    CXMLNode element("Extensions", L"");
    CXMLNode ext("Extension", L"");
    ext.AddChild(CXMLNode("OID", L"2.5.29.15"));
    CXMLNode value("Value", L"");
    value.AddChild(CXMLNode("KeyUsage", L""));
    ext.AddChild(value);
    element.AddChild(ext);
    CCertExtensions read;
    read.ReadFromXML(element);
    EXPECT_TRUE(read.empty());
    SetExtensionValueXmlHandlers(previous);
}

// ---- Attributes --------------------------------------------------------------------------------

TEST(CCryptAttribute, ViewEncodeAndDecode)
{
    std::vector<BYTE> v1 = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    std::vector<BYTE> v2 = {0x05, 0x00};
    CRYPT_ATTR_BLOB values[] = {{static_cast<DWORD>(v1.size()), v1.data()}, {2, v2.data()}};
    std::string oid = "1.2.840.113549.1.9.3";
    CRYPT_ATTRIBUTE given{oid.data(), 2, values};
    CCryptAttribute attribute(&given);
    oid.assign("x");
    v1.assign(v1.size(), 0);

    ASSERT_EQ(2u, attribute.size());
    EXPECT_EQ("1.2.840.113549.1.9.3", attribute.GetObjId());
    const CBlob der = attribute.Encode(); // the members as they are; no view is needed
    // DER orders the SET OF values.
    EXPECT_EQ("301A06092A864886F70D010903310D050006092A864886F70D010701", Hex(der));

    attribute.BuildView();
    const CRYPT_ATTRIBUTE* view = attribute.GetCryptAttribute();
    EXPECT_EQ(attribute.GetObjId().c_str(), view->pszObjId);
    ASSERT_EQ(2u, view->cValue);
    std::size_t i = 0;
    for (const CCryptBlob& value : attribute) {
        EXPECT_EQ(value.GetBlob().GetData(), view->rgValue[i++].pbData);
    }

    CCryptAttribute decoded;
    decoded.Decode(der);
    EXPECT_EQ(attribute.GetObjId(), decoded.GetObjId());
    ASSERT_EQ(2u, decoded.size());
    EXPECT_EQ("0500", Hex(decoded.front().GetBlob()));

    decoded.Clear();
    decoded.BuildView();
    EXPECT_EQ(nullptr, decoded.GetCryptAttribute()->pszObjId);
    EXPECT_EQ(nullptr, decoded.GetCryptAttribute()->rgValue);
}

TEST(CCryptAttributes, FilterTakesMatchingEntries)
{
    CRYPT_ATTR_BLOB value{2, const_cast<BYTE*>(reinterpret_cast<const BYTE*>("\x05\x00"))};
    CRYPT_ATTRIBUTE entries[] = {
        {const_cast<char*>("1.2.840.113549.1.9.3"), 1, &value},
        {const_cast<char*>("1.2.840.113549.1.9.4"), 1, &value},
        {nullptr, 1, &value},
    };
    EXPECT_EQ(1u, CCryptAttributes(3, entries, "1.2.840.113549.1.9.3").size());
    EXPECT_EQ(3u, CCryptAttributes(3, entries, "").size());
    EXPECT_EQ(3u, CCryptAttributes(3, entries, nullptr).size());
    EXPECT_EQ(0u, CCryptAttributes(3, entries, "1.2.3").size());

    CCryptAttributes all(3, entries, nullptr, true);
    const CRYPT_ATTRIBUTES* view = all.GetCryptAttributes();
    ASSERT_EQ(3u, view->cAttr);
    std::size_t i = 0;
    for (const CCryptAttribute& attribute : all) {
        EXPECT_EQ(attribute.GetCryptAttribute()->rgValue, view->rgAttr[i].rgValue);
        EXPECT_EQ(attribute.front().GetBlob().GetData(), view->rgAttr[i].rgValue[0].pbData);
        ++i;
    }
    EXPECT_EQ(nullptr, view->rgAttr[2].pszObjId);

    CCryptAttributes copy(all);
    copy.BuildView();
    EXPECT_NE(view->rgAttr, copy.GetCryptAttributes()->rgAttr);
}

TEST(CCryptAttributeXml, ValuesAlternateAndExtensionRequestsAreShown)
{
    CCryptAttribute three;
    three.SetObjId("1.2.3");
    for (const char* v : {"05 00", "01 01 FF", "02 01 05"}) {
        three.emplace_back(Hex(v));
    }
    CXMLNode parent("P", L"");
    three.WriteToXMLTree(parent);
    const CXMLNode* values = parent.FindByPath("Attribute/Values");
    ASSERT_NE(nullptr, values);
    ASSERT_EQ(6, values->GetChildCount());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(i % 2 == 0 ? "Value" : "DerValue", values->GetChild(i)->GetName());
    }
    EXPECT_EQ(L"01 01 ff", values->GetChild(3)->GetValue());

    CCryptAttributes attributes;
    attributes.push_back(ThreeExtensions().ToCryptAttribute());
    CXMLNode out("P", L"");
    attributes.WriteToXMLTree(out);
    const CXMLNode* shown = out.FindByPath("Attributes/Attribute/Values/Value/Extensions");
    ASSERT_NE(nullptr, shown);
    EXPECT_EQ(3, shown->GetChildCount());
    CCertExtensions back;
    back.ReadFromXML(*shown);
    EXPECT_EQ(Hex(ThreeExtensions().Encode()), Hex(back.Encode()));
}

} // namespace
