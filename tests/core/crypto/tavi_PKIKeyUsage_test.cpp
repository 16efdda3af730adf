// ctest-labels: unit
// Basic constraints, key usage and the certificate template values: exact bytes, extensions made
// from them, XML forms and failures.
#include "core/crypto/tavi_PKIKeyUsage.h"
#include "core/xml/tavi_XMLNode.h"
#include "core/base/tavi_exception.h"
#include "platform/capi/oids.h"

#include "support/blob_helpers.h"

#include <gtest/gtest.h>

#include <string>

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

std::vector<std::string> ChildNames(const CXMLNode* node)
{
    std::vector<std::string> names;
    for (const CXMLNode* child : node->GetChildren()) {
        names.push_back(child->GetName());
    }
    return names;
}

// ---- Key usage ----------------------------------------------------------------------------------

struct KeyUsageCase {
    DWORD bits;
    const char* der;
    DWORD decoded; // what the DER decodes to
    std::vector<std::string> shown;
    const wchar_t* value;
};

class KeyUsageBytes : public ::testing::TestWithParam<KeyUsageCase> {};

TEST_P(KeyUsageBytes, EncodesDecodesAndWrites)
{
    const KeyUsageCase& c = GetParam();
    CCertKeyUsage usage(c.bits);
    EXPECT_EQ(c.der, Hex(usage.Encode()));
    CCertKeyUsage decoded(0x7777);
    decoded.Decode(usage.Encode());
    EXPECT_EQ(c.decoded, decoded.GetKeyUsage());

    CXMLNode parent("P", L"");
    usage.WriteToXMLTree(parent);
    EXPECT_EQ(c.shown, ChildNames(parent.FindByPath("KeyUsage/Bits")));
    EXPECT_EQ(c.value, parent.FindByPath("KeyUsage/Value")->GetValue());

    const CCertExtension ext = usage.ToExtension();
    EXPECT_EQ(szOID_KEY_USAGE, ext.GetObjId());
    EXPECT_TRUE(ext.GetCritical());
    EXPECT_EQ(c.der, Hex(ext.GetValue()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyUsageBytes,
    ::testing::Values(
        KeyUsageCase{0xA0, "030205A0", 0xA0, {"DigitalSignature", "KeyEncipherment"}, L"a0"},
        KeyUsageCase{0x8001, "0303070180", 0x8001, {"EncipherOnly", "DecipherOnly"}, L"8001"},
        KeyUsageCase{0x100, "030100", 0, {}, L"100"},
        KeyUsageCase{0x06, "03020106", 0x06, {"KeyCertSign", "CRLSign"}, L"6"},
        KeyUsageCase{0x80FF, "030307FF80", 0x80FF,
                     {"DigitalSignature", "NonRepudiation", "KeyEncipherment", "DataEncipherment", "KeyAgreement",
                      "KeyCertSign", "CRLSign", "EncipherOnly", "DecipherOnly"},
                     L"80ff"},
        KeyUsageCase{0, "030100", 0, {}, L"0"}));

TEST(CCertKeyUsage, ReadsValueFirstThenBits)
{
    auto element = [](const wchar_t* value) {
        CXMLNode node("KeyUsage", L"");
        if (value != nullptr) {
            node.AddChild(CXMLNode("Value", value));
        }
        CXMLNode bits("Bits", L"");
        bits.AddChild(CXMLNode("CRLSign", L""));
        bits.AddChild(CXMLNode("crlsign", L"")); // names are case-sensitive
        bits.AddChild(CXMLNode("DecipherOnly", L""));
        node.AddChild(bits);
        return node;
    };
    CCertKeyUsage usage;
    usage.ReadFromXML(element(L"86"));
    EXPECT_EQ(0x86u, usage.GetKeyUsage());
    usage.ReadFromXML(element(L"  0x80ffzz"));
    EXPECT_EQ(0x80FFu, usage.GetKeyUsage());
    usage.ReadFromXML(element(L"zz"));
    EXPECT_EQ(0x8002u, usage.GetKeyUsage());
    usage.ReadFromXML(element(nullptr));
    EXPECT_EQ(0x8002u, usage.GetKeyUsage());
    usage.ReadFromXML(CXMLNode("KeyUsage", L""));
    EXPECT_EQ(0u, usage.GetKeyUsage());
}

TEST(CCertKeyUsage, WrongElementAndBadDerAreWrappedAndLeaveItEmpty)
{
    CCertKeyUsage usage(0xA0);
    try {
        usage.ReadFromXML(CXMLNode("KeyUsages", L""));
        FAIL();
    } catch (const Tavi::CException& e) {
        EXPECT_EQ(87, Tavi::GetOriginalErrorCode(e));
        EXPECT_NE(std::wstring::npos, e.GetInfos().front().m_strTypeName.find(L"CCertKeyUsage"));
    }
    EXPECT_EQ(0u, usage.GetKeyUsage());

    usage.SetKeyUsage(0xA0);
    EXPECT_THROW(usage.Decode(Hex("04 01 00")), Tavi::CException);
    EXPECT_EQ(0u, usage.GetKeyUsage());
}

TEST(CCertKeyUsage, AddAndTest)
{
    CCertKeyUsage usage;
    usage.AddKeyUsage(0x80).AddKeyUsage(0x8000);
    EXPECT_EQ(0x8080u, usage.GetKeyUsage());
    EXPECT_EQ(0x80u, usage.TestKeyUsage(0x81));
    EXPECT_EQ(0u, usage.TestKeyUsage(0x01));
    usage.Clear();
    EXPECT_EQ(0u, usage.GetKeyUsage());
}

// ---- Basic constraints ------------------------------------------------------------------------------

TEST(CBasicConstraints2, EncodesDecodesAndWrites)
{
    struct Case {
        BOOL ca;
        BOOL hasPathLen;
        DWORD pathLen;
        const char* der;
        std::vector<std::string> children;
    };
    const Case cases[] = {
        {TRUE, FALSE, 0, "30030101FF", {"CA"}},
        {TRUE, TRUE, 0, "30060101FF020100", {"CA", "PathLenConstraint"}},
        {FALSE, FALSE, 0, "3000", {"CA"}},
        {TRUE, TRUE, 300, "30070101FF0202012C", {"CA", "PathLenConstraint"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.der);
        CBasicConstraints2 bc(c.ca, c.hasPathLen, c.pathLen);
        EXPECT_EQ(c.der, Hex(bc.Encode()));
        CBasicConstraints2 decoded(TRUE, TRUE, 9);
        decoded.Decode(Hex(c.der));
        EXPECT_EQ(c.ca != FALSE, decoded.IsCA());
        if (c.hasPathLen) {
            ASSERT_NE(nullptr, decoded.GetPathLenConstraint());
            EXPECT_EQ(c.pathLen, *decoded.GetPathLenConstraint());
        } else {
            EXPECT_EQ(nullptr, decoded.GetPathLenConstraint());
            EXPECT_FALSE(decoded.GetBasicConstraintsInfo()->fPathLenConstraint);
        }
        CXMLNode parent("P", L"");
        bc.WriteToXMLTree(parent);
        EXPECT_EQ(c.children, ChildNames(parent.FindByPath("BasicConstraints")));
        EXPECT_EQ(c.ca ? L"True" : L"False", parent.FindByPath("BasicConstraints/CA")->GetValue());
        if (c.hasPathLen) {
            EXPECT_EQ(std::to_wstring(c.pathLen), parent.FindByPath("BasicConstraints/PathLenConstraint")->GetValue());
        }
        const CCertExtension ext = bc.ToExtension(true);
        EXPECT_EQ(szOID_BASIC_CONSTRAINTS2, ext.GetObjId());
        EXPECT_TRUE(ext.GetCritical());
    }
}

TEST(CBasicConstraints2, SettersAndFailedDecode)
{
    CBasicConstraints2 bc;
    const DWORD two = 2;
    bc.SetPathLenConstraint(&two);
    bc.SetCA(true);
    EXPECT_EQ(2u, *bc.GetPathLenConstraint());
    bc.SetPathLenConstraint(nullptr);
    EXPECT_EQ(nullptr, bc.GetPathLenConstraint());
    EXPECT_EQ(0u, bc.GetBasicConstraintsInfo()->dwPathLenConstraint);

    bc.SetCA(true);
    try {
        bc.Decode(Hex("30 03 01 01"));
        FAIL();
    } catch (const Tavi::CException& e) {
        EXPECT_NE(std::wstring::npos, e.GetInfos().front().m_strTypeName.find(L"CBasicConstraints2"));
    }
    EXPECT_FALSE(bc.IsCA()); // cleared
}

// ---- Certificate templates ----------------------------------------------------------------------

TEST(CCertTemplate, BmpStringAndXml)
{
    CCertTemplate tmpl(L"User");
    EXPECT_EQ("1E080055007300650072", Hex(tmpl.Encode()));
    CCertTemplate decoded;
    decoded.Decode(tmpl.Encode());
    EXPECT_EQ(L"User", decoded.GetTemplateName());

    CCertTemplate cyrillic(L"Пользователь");
    CCertTemplate back;
    back.Decode(cyrillic.Encode());
    EXPECT_EQ(L"Пользователь", back.GetTemplateName());

    CXMLNode parent("Value", L"");
    tmpl.WriteToXMLTree(parent);
    EXPECT_EQ(L"User", parent.FindByPath("CertTemplate")->GetValue());
    EXPECT_TRUE(parent.FindByPath("CertTemplate")->IsLeaf());
    CCertTemplate read;
    read.ReadFromXML(parent);
    EXPECT_EQ(L"User", read.GetTemplateName());

    const CCertExtension ext = tmpl.ToExtension(false);
    EXPECT_EQ("1.3.6.1.4.1.311.20.2", ext.GetObjId());
    EXPECT_FALSE(ext.GetCritical());
}

TEST(CCertTemplate, FailuresKeepTheName)
{
    CCertTemplate tmpl(L"User");
    try {
        tmpl.ReadFromXML(CXMLNode("Value", L""));
        FAIL();
    } catch (const Tavi::CException& e) {
        EXPECT_EQ(444, Tavi::GetOriginalErrorCode(e));
    }
    EXPECT_THROW(tmpl.Decode(Hex("02 01 05")), Tavi::CException);
    EXPECT_EQ(L"User", tmpl.GetTemplateName());
}

TEST(CCertTemplate_v2, DecodesAndKeepsItsOwnOid)
{
    // SEQUENCE { OID 1.2.3.4, INTEGER 100, INTEGER 3 }
    CCertTemplate_v2 tmpl;
    tmpl.Decode(Hex("30 0B 06 03 2A 03 04 02 01 64 02 01 03"));
    EXPECT_EQ("1.2.3.4", tmpl.GetObjId());
    EXPECT_EQ(tmpl.GetObjId().c_str(), tmpl.GetCertTemplateExt()->pszObjId);
    EXPECT_EQ(100u, tmpl.GetMajorVersion());
    ASSERT_NE(nullptr, tmpl.GetMinorVersion());
    EXPECT_EQ(3u, *tmpl.GetMinorVersion());

    CCertTemplate_v2 copy(tmpl);
    tmpl.Clear();
    EXPECT_EQ(nullptr, tmpl.GetCertTemplateExt()->pszObjId);
    EXPECT_EQ(copy.GetObjId().c_str(), copy.GetCertTemplateExt()->pszObjId);

    CERT_TEMPLATE_EXT noOid{nullptr, 1, FALSE, 7};
    CCertTemplate_v2 empty(&noOid);
    EXPECT_EQ("", empty.GetObjId());
    EXPECT_EQ(nullptr, empty.GetMinorVersion());
    EXPECT_EQ(1u, empty.GetMajorVersion());
}

} // namespace
