// ctest-labels: unit
#include "core/crypto/tavi_AltName.h"
#include "core/crypto/tavi_ObjCoDec.h"
#include "core/base/tavi_exception.h"

#include "support/blob_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmora::test::Hex;
using velmora::test::OriginalCode;
using Tavi::CBlob;
using Tavi::CXMLNode;
using namespace Tavi::Crypto;

// GeneralNames with one name of every kind, in choice order:
// otherName 1.2.3.4 {UTF8String "AB"}, rfc822 "a@b.c", dNS "a.b", x400Address, directoryName CN=ABC,
// ediPartyName {partyName "AB"}, URI "h:/", iPAddress 192.168.0.1, registeredID 1.2.3.4.
const char kEveryKind[] = "30 47 a0 0b 06 03 2a 03 04 a0 04 0c 02 41 42 81 05 61 40 62 2e 63 82 03 61 2e 62 "
                          "a3 02 30 00 a4 10 30 0e 31 0c 30 0a 06 03 55 04 03 0c 03 41 42 43 "
                          "a5 06 a1 04 0c 02 41 42 86 03 68 3a 2f 87 04 c0 a8 00 01 88 03 2a 03 04";

TEST(CCertAltNameInfo, EveryKindDecodesAndEncodesAgain)
{
    const CBlob der = Hex(kEveryKind);
    CCertAltNameInfo names;
    names.Decode(der);
    ASSERT_EQ(names.size(), 9u);
    DWORD choice = 1;
    for (const CCertAltNameEntry& entry : names) {
        EXPECT_EQ(entry.GetAltNameChoice(), choice++);
    }
    EXPECT_EQ(names.Encode(), der);

    // The view, once built, is the structure that X509_ALTERNATE_NAME encodes.
    names.BuildView();
    CBlob viaView;
    CObjCoDec::EncodeObject(X509_ALTERNATE_NAME, names.GetCertAltNameInfo(), viaView);
    EXPECT_EQ(viaView, der);

    auto it = names.begin();
    EXPECT_EQ(it->GetOtherNameId(), "1.2.3.4");
    EXPECT_EQ(it->GetOtherNameValue(), Hex("0c 02 41 42"));
    EXPECT_EQ((++it)->GetRfc822Name(), L"a@b.c");
    EXPECT_EQ((++it)->GetDNSName(), L"a.b");
    EXPECT_EQ((++it)->GetX400Address(), Hex("30 00"));
    ++it;
    EXPECT_EQ(it->GetDirectoryName().size(), 1u);
    EXPECT_EQ(it->GetText(), L"CN=ABC");
    EXPECT_EQ((++it)->GetEdiPartyName(), Hex("a1 04 0c 02 41 42"));
    EXPECT_EQ((++it)->GetURL(), L"h:/");
    EXPECT_EQ((++it)->GetText(), L"c0 a8 00 01");
    EXPECT_EQ((++it)->GetRegisteredID(), L"1.2.3.4");

    // A copy outlives its source and encodes the same.
    auto* source = new CCertAltNameInfo(names);
    CCertAltNameInfo copy(*source);
    delete source;
    EXPECT_EQ(copy.Encode(), der);

    CXMLNode parent("P", L"");
    names.WriteToXMLTree(parent);
    const CXMLNode* general = parent.GetChild(0);
    EXPECT_EQ(general->GetName(), "GeneralNames");
    ASSERT_EQ(general->GetChildCount(), 9);
    const char* expected[] = {"OtherName", "Rfc822Name", "DNSName", "X400Address", "DirectoryName",
                              "EDIPartyName", "UniformResourceIdentifier", "IPAddress", "RegisteredID"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(general->GetChild(i)->GetName(), expected[i]);
    }
    EXPECT_EQ(general->GetChild(7)->GetValue(), L"c0 a8 00 01");
}

TEST(CCertAltNameEntry, KindsAndTheirGetters)
{
    CCertAltNameEntry ip;
    ip.SetIPAddress(CCryptBlob(Hex("c0 a8 00 01")));
    EXPECT_EQ(ip.GetText(), L"c0 a8 00 01");
    EXPECT_EQ(ip.GetIPAddress().GetBlob(), Hex("c0 a8 00 01"));
    EXPECT_EQ(ip.GetCertAltNameEntry()->IPAddress.cbData, 4u);

    CCertAltNameEntry mail(L"user@example.org", CERT_ALT_NAME_RFC822_NAME);
    EXPECT_EQ(mail.GetRfc822Name(), L"user@example.org");
    EXPECT_EQ(OriginalCode([&] { mail.GetURL(); }), 508);
    EXPECT_EQ(OriginalCode([&] { mail.SetText(L"x", CERT_ALT_NAME_IP_ADDRESS); }), 507);
    EXPECT_EQ(OriginalCode([&] { mail.SetName(CCertName(), CERT_ALT_NAME_URL); }), 507);
    EXPECT_EQ(OriginalCode([&] { mail.SetBlob(CCryptBlob(), CERT_ALT_NAME_DNS_NAME); }), 507);

    CERT_ALT_NAME_ENTRY unknown{};
    unknown.dwAltNameChoice = 10;
    EXPECT_EQ(OriginalCode([&] { CCertAltNameEntry bad(&unknown); }), 507);

    CCertName name(std::wstring(L"CN=Test, O=Org"), CERT_X500_NAME_STR);
    CCertAltNameEntry dir(name, CERT_ALT_NAME_DIRECTORY_NAME);
    EXPECT_EQ(dir.GetDirectoryName().size(), 2u);
    EXPECT_EQ(dir.GetText(), L"O=Org, CN=Test");
    CCertAltNameEntry dirCopy(dir);
    EXPECT_EQ(dirCopy.GetDirectoryNameDer(), dir.GetDirectoryNameDer());
    EXPECT_NE(dirCopy.GetCertAltNameEntry()->DirectoryName.pbData, dir.GetCertAltNameEntry()->DirectoryName.pbData);
}

TEST(CCertAltNameEntry, EmptyValuesCopyButDoNotWrite)
{
    CCertAltNameEntry empty;
    EXPECT_EQ(empty.GetAltNameChoice(), 0u);
    CCertAltNameEntry copy(empty);
    EXPECT_EQ(copy.GetAltNameChoice(), 0u);
    CCertAltNameEntry assigned(L"a.b", CERT_ALT_NAME_DNS_NAME);
    assigned = empty;
    EXPECT_EQ(assigned.GetAltNameChoice(), 0u);
    EXPECT_TRUE(assigned.GetText().empty());

    CXMLNode parent("P", L"");
    EXPECT_EQ(OriginalCode([&] { empty.WriteToXMLTree(parent); }), 507);

    CCertAltNameInfo list;
    list.push_back(empty);
    CCertAltNameInfo listCopy(list);
    EXPECT_EQ(listCopy.size(), 1u);

    CCertAltNameInfo none;
    none.BuildView();
    EXPECT_EQ(none.GetCertAltNameInfo()->cAltEntry, 0u);
    EXPECT_EQ(none.GetCertAltNameInfo()->rgAltEntry, nullptr);
    none.WriteToXMLTree(parent);
    EXPECT_EQ(parent.GetLastChild()->GetName(), "GeneralNames");
    EXPECT_EQ(parent.GetLastChild()->GetChildCount(), 0);
}

TEST(CCertAltNameInfo, CopiesClearsAndReleasesViews)
{
    CCertAltNameInfo names;
    names.push_back(CCertAltNameEntry(L"http://x/", CERT_ALT_NAME_URL));
    names.BuildView();
    CCertAltNameInfo copy(names);
    copy.BuildView();
    EXPECT_NE(copy.GetCertAltNameInfo()->rgAltEntry, names.GetCertAltNameInfo()->rgAltEntry);
    EXPECT_NE(copy.GetCertAltNameInfo()->rgAltEntry[0].pwszURL, names.GetCertAltNameInfo()->rgAltEntry[0].pwszURL);
    copy.Clear();
    EXPECT_EQ(copy.GetCertAltNameInfo()->cAltEntry, 0u);
    copy = names;
    EXPECT_EQ(copy.size(), 1u);
}

} // namespace
