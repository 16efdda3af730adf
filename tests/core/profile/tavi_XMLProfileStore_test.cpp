// ctest-labels: unit
#include "core/profile/tavi_XMLProfileStore.h"

#include "core/profile/tavi_RegProfileStore.h"
#include "core/profile/tavi_XmlPolicyProfile.h"
#include "core/profile/tavi_XmlProfile.h"
#include "core/xml/tavi_XMLEngineLibXML2.h"
#include "platform/win/unicode.h"
#include "support/blob_helpers.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/profile_values.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace Tavi;
using namespace Tavi::TaviProfile;
using velmora::test::ErrorChain;
using velmora::test::OriginalCode;
using velmora::test::ReadFile;
using velmora::test::WriteFile;

extern char** environ;

namespace {

const std::wstring kId = L"{0A1B2C3D-0000-4000-8000-00000000C0DE}";

std::wstring W(const std::filesystem::path& path) { return velmora::win::Utf8ToWide(path.string()); }

// Every value the XML form keeps set away from its default; the values it does not keep set too.
void FillProfile(CTaviProfile& p, int seed)
{
    velmora::test::FillProfileValues(p, seed);
    p.ID = L"{0A1B2C3D-0000-4000-8000-00000000000" + std::to_wstring(seed) + L"}";
    p.Name = L"Profile \u2116" + std::to_wstring(seed);
    p.RevocationTimeout = -1;
    p.SenderCertificate = CBlob(4, nullptr);
    p.InputFiles = {L"/tmp/a"};
    p.OutputFiles = {L"/tmp/b"};
    p.DetachedFiles = {L"/tmp/c"};
    p.AdditionalArchiveFilenames = {L"/tmp/d"};
    p.ArchiveFilename = L"archive.zip";
    p.EmailInfo.SetRecipients(L"a@example.org");
    p.EmailInfo.SetSubject(L"s");
    p.EmailInfo.SetBody(L"b");
    p.EmailInfo.SetAttachments({L"/tmp/e"});
    p.EmailInfo.SetDisableEmailControls(1);
    Crypto::COids sign;
    sign["1.2.643.2.2.34.6"] = L"Signing";
    sign["1.3.6.1.5.5.7.3.4"] = L"E-mail <protected>";
    p.Policy.NewSignatureParams.CertificatePolicy.SetSignatureRequiredOIDs(sign);
    Crypto::COids enc;
    enc["1.3.6.1.5.5.7.3.1"] = L"Server";
    p.Policy.EncipherParams.CertificatePolicy.SetEncryptRequiredOIDs(enc);
    p.Policy.DecipherParams.UsePolicy = L"{11111111-2222-3333-4444-555555555555}";
    p.Policy.VerifySignatureParams.UsePolicy.clear();
    p.Policy.NewSignatureParams.SignComment = L"not kept";
    p.Policy.EncipherParams.AllowedAlgs = {L"not kept"};
}

// The values the XML form keeps are equal.
void ExpectKeptValuesEqual(const CTaviProfile& a, const CTaviProfile& b)
{
    EXPECT_EQ(a.ID, b.ID);
    EXPECT_EQ(a.Name, b.Name);
    velmora::test::ExpectSameProfileValues(a, b, true);
}

CXmlProfile ReadProfileXml(const std::string& children)
{
    CXMLEngineLibXML2 doc;
    doc.Parse("<Profile>" + children + "</Profile>");
    CXmlProfile profile;
    profile.ReadFromXML(doc);
    return profile;
}

class XMLProfileStoreTest : public ::testing::Test {
protected:
    velmora::test::TempDir dir;
    std::filesystem::path file = dir / "profiles.xml";
};

TEST_F(XMLProfileStoreTest, DefaultProfileIsWrittenInTheFileLayout)
{
    CXMLProfileStore store(W(file));
    CTaviProfile profile;
    profile.ID = kId;
    profile.Name = L"Default";
    store.AddProfile(profile);
    store.SetDefaultProfile(profile);
    store.Save();
    EXPECT_EQ(ReadFile(file), ReadFile(std::filesystem::path(VELMORA_FIXTURES_DIR) / "profile/default_profile_store.xml"));

    CXMLProfileStore again(W(file));
    again.Load();
    EXPECT_EQ(again.IsLoaded(), 1);
    CTaviProfile read;
    again.GetDefaultProfile(read);
    ExpectKeptValuesEqual(read, profile);
}

TEST_F(XMLProfileStoreTest, EmptyStoreWritesOnlyTheDefaultIdAndDictionary)
{
    CXMLProfileStore store(W(file));
    store.Save();
    EXPECT_EQ(ReadFile(file), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                              "<ProfileStore>\n"
                              "    <Profiles>\n"
                              "        <DefaultProfileID />\n"
                              "    </Profiles>\n"
                              "    <OIDsDictionary />\n"
                              "</ProfileStore>\n");
    CXMLProfileStore again(W(file));
    again.Load();
    unsigned count = 1;
    EXPECT_EQ(again.GetCount(count), 0u);
    EXPECT_EQ(again.IsLoaded(), 1);
}

TEST_F(XMLProfileStoreTest, FullProfilesRoundTripExceptWhatTheFormDoesNotKeep)
{
    CXMLProfileStore store(W(file));
    CTaviProfile first, second;
    FillProfile(first, 1);
    FillProfile(second, 2);
    store.AddProfile(first);
    store.AddProfile(second);
    store.SetDefaultProfile(second);
    Crypto::COids user;
    user["1.2.3.4"] = L"Mine";
    user["1.2.3.10"] = L"Yours";
    store.GetUserOIDsDictionary().SetOids(user);
    store.Save();
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find("<RevocationTimeout>4294967295</RevocationTimeout>"), std::string::npos);
    EXPECT_NE(text.find("<SignTSPWindow>-1</SignTSPWindow>"), std::string::npos);
    // Blobs: lower-case pairs each with a blank, a line feed after every 16th, no blank at the end.
    EXPECT_NE(text.find("<SignCertificate>06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 \n16 17 18 19</SignCertificate>"),
              std::string::npos);
    EXPECT_NE(text.find("<Description>v101 \xC3\xA9\xD0\x96 &lt;&amp;&gt; \xF0\x9F\x98\x80</Description>"),
              std::string::npos);

    CXMLProfileStore again(W(file));
    again.Load();
    unsigned count = 0;
    ASSERT_EQ(again.GetCount(count), 2u);
    EXPECT_EQ(again.GetDefaultProfileID(), second.ID);
    EXPECT_EQ(again.GetUserOIDsDictionary().GetOids(), user);
    CTaviProfile read;
    again.GetProfile(0, read);
    ExpectKeptValuesEqual(read, first);
    again.GetProfile(1, read);
    ExpectKeptValuesEqual(read, second);

    // The documented losses: back at their defaults.
    const CTaviProfile defaults;
    EXPECT_TRUE(read.SenderCertificate.empty());
    EXPECT_EQ(read.EncryptCryptoProviderName.second, 0);
    EXPECT_TRUE(read.InputFiles.empty() && read.OutputFiles.empty() && read.DetachedFiles.empty());
    EXPECT_TRUE(read.AdditionalArchiveFilenames.empty() && read.ArchiveFilename.empty());
    EXPECT_EQ(read.CrlUpdateEngine, defaults.CrlUpdateEngine);
    EXPECT_EQ(read.SignAndEncryptStartWindow, 0);
    EXPECT_EQ(read.SignAndEncryptFinalWindow, 0);
    EXPECT_EQ(read.SignAndEncryptFormatOptions, 0);
    EXPECT_EQ(read.SignAndEncryptP7M, defaults.SignAndEncryptP7M);
    EXPECT_EQ(read.SignAndEncryptPEM, defaults.SignAndEncryptPEM);
    EXPECT_TRUE(read.EmailInfo.GetRecipients().empty() && read.EmailInfo.GetSubject().empty());
    EXPECT_TRUE(read.EmailInfo.GetBody().empty() && read.EmailInfo.GetAttachments().empty());
    EXPECT_EQ(read.EmailInfo.GetDisableEmailControls(), 0);
    // The policy keeps the four UsePolicy values and the two built-in dictionaries only.
    const auto& policy = read.Policy;
    EXPECT_EQ(policy.NewSignatureParams.CertificatePolicy.GetSignatureRequiredOIDs(),
              second.Policy.NewSignatureParams.CertificatePolicy.GetSignatureRequiredOIDs());
    EXPECT_EQ(policy.EncipherParams.CertificatePolicy.GetEncryptRequiredOIDs(),
              second.Policy.EncipherParams.CertificatePolicy.GetEncryptRequiredOIDs());
    EXPECT_EQ(policy.DecipherParams.UsePolicy, second.Policy.DecipherParams.UsePolicy);
    EXPECT_EQ(policy.VerifySignatureParams.UsePolicy, L"");
    EXPECT_EQ(policy.NewSignatureParams.UsePolicy, CPolicyProfile::SignaturePolicyID);
    EXPECT_EQ(policy.EncipherParams.UsePolicy, CPolicyProfile::EncryptionPolicyID);
    EXPECT_TRUE(policy.NewSignatureParams.SignComment.empty());
    EXPECT_TRUE(policy.EncipherParams.AllowedAlgs.empty());

    // Saving what was read gives the same file (the sealed PINs aside, which differ per seal).
    const std::filesystem::path copy = dir / "copy.xml";
    CXMLProfileStore rewritten(W(copy));
    rewritten = again;
    EXPECT_EQ(rewritten.GetFilePath(), W(copy));
    rewritten.Save();
    auto withoutPins = [](std::string text) {
        for (const char* pin : {"SignPIN", "EncryptPIN", "DecryptPIN"}) {
            const std::string open = std::string("<") + pin + ">", close = std::string("</") + pin + ">";
            for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1))
                text.erase(at + open.size(), text.find(close, at) - at - open.size());
        }
        return text;
    };
    EXPECT_EQ(withoutPins(ReadFile(copy)), withoutPins(ReadFile(file)));
}

// One element of a "Profile" and what it reads as.
struct ValueCase {
    const char* element;
    const char* text; // null: the element is not in the profile
    const char* expected; // the field after reading ("" for an empty blob or text), or null when
                          // the read must fail
    int error;            // the original id of the failure
};

std::string FieldText(const CTaviProfile& p, const std::string& element)
{
    if (element == "SignDetach")
        return std::to_string(p.Detach);
    if (element == "RevocationTimeout")
        return std::to_string(p.RevocationTimeout);
    if (element == "SignCertificate")
        return velmora::test::HexText(p.SignCertificate);
    if (element == "Ctls")
        return std::to_string(p.Ctls.size()) + " lists";
    if (element == "SignType")
        return velmora::win::WideToUtf8(p.SignUsage);
    return velmora::win::WideToUtf8(p.Description);
}

TEST(XmlProfileValues, CaseTable)
{
    const ValueCase cases[] = {
        {"SignDetach", "-1", "-1", 0},
        {"SignDetach", "", "0", 0},
        {"SignDetach", " 7", "7", 0},
        {"SignDetach", "4294967295", "-1", 0},
        {"SignDetach", "4294967296", nullptr, 602},
        {"SignDetach", "12a", nullptr, 602},
        {"SignDetach", "0x0A", nullptr, 602},
        {"SignDetach", "word", nullptr, 602},
        {"RevocationTimeout", nullptr, "60000", 0},
        {"SignCertificate", "0x0A", "0A", 0},
        {"SignCertificate", "0a-0b\n0C 1\t2\r\n", "0A0B0C12", 0},
        {"SignCertificate", "abc", "0ABC", 0},
        {"SignCertificate", "", "", 0},
        {"SignCertificate", "0a zz", nullptr, 13},
        {"Ctls", "01 02", "0 lists", 0}, // no serialized store: logged, the profile reads on
        {"Ctls", "", "0 lists", 0},
        {"Ctls", "no hex", nullptr, 13},
        {"SignType", "  usage  ", "  usage  ", 0},
        {"Description", "   ", "", 0},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " = \"" + (c.text ? c.text : "(none)") + "\"");
        const std::string xml =
            c.text ? "<" + std::string(c.element) + ">" + c.text + "</" + c.element + ">" : std::string();
        if (!c.expected) {
            const std::vector<int> chain = ErrorChain([&] { ReadProfileXml(xml); });
            ASSERT_FALSE(chain.empty());
            EXPECT_EQ(chain.back(), c.error);
            continue;
        }
        EXPECT_EQ(FieldText(ReadProfileXml(xml), c.element), c.expected);
    }
}

TEST(XmlProfileValues, LaterDuplicatesWinAndUnknownElementsAreIgnored)
{
    const CXmlProfile p = ReadProfileXml("<Unknown>1</Unknown><SignDetach>1</SignDetach><signdetach>9</signdetach>"
                                         "<SignDetach>5</SignDetach><Name>a</Name><Name>b</Name>"
                                         "<Profile><SignPEM>0</SignPEM></Profile>");
    EXPECT_EQ(p.Detach, 5);
    EXPECT_EQ(p.Name, L"b");
    EXPECT_EQ(p.SignPEM, 1);
    EXPECT_EQ(p.ID, L"");
    EXPECT_EQ(p.RevocationTimeout, 60000);
}

TEST(XmlProfileValues, OutputFolderFollowsTheDefaultPath)
{
    CXmlProfile p = ReadProfileXml("<DefaultPath>/data</DefaultPath>");
    EXPECT_EQ(p.OutputFolder, L"/data");
    EXPECT_EQ(p.SecurityControlMode, 1);
    p = ReadProfileXml("<DefaultPath>/data</DefaultPath><OutputFolder /><SecurityControlMode>0</SecurityControlMode>");
    EXPECT_EQ(p.OutputFolder, L"/data");
    EXPECT_EQ(p.SecurityControlMode, 0);
    p = ReadProfileXml("<DefaultPath>/data</DefaultPath><OutputFolder>/out</OutputFolder>");
    EXPECT_EQ(p.OutputFolder, L"/out");
}

TEST(XmlProfileValues, AWrongElementOrAFailedReadLeavesTheProfileAsItWas)
{
    CXmlProfile p;
    p.Name = L"kept";
    CXMLEngineLibXML2 doc;
    doc.Parse("<Profiles><Name>x</Name></Profiles>");
    EXPECT_EQ(OriginalCode([&] { p.ReadFromXML(doc); }), 459);
    CXMLEngineLibXML2 bad;
    bad.Parse("<Profile><Name>x</Name><SignPEM>x</SignPEM></Profile>");
    EXPECT_EQ(OriginalCode([&] { p.ReadFromXML(bad); }), 602);
    EXPECT_EQ(p.Name, L"kept");
}

TEST(XmlPolicyProfile, ReadsOnlyWhatTheFormKeeps)
{
    const std::wstring sig = CPolicyProfile::SignaturePolicyID, enc = CPolicyProfile::EncryptionPolicyID;
    const std::string s = velmora::win::WideToUtf8(sig), e = velmora::win::WideToUtf8(enc);
    const std::string eku = "<EKU><OID><Value>1.2.3</Value><FriendlyName>x</FriendlyName></OID></EKU>";
    CXMLEngineLibXML2 doc;
    doc.Parse("<PolicyProfile><CertificatePolicies>"
              "<Policy>" + eku + "<PolicyID>" + s + "</PolicyID></Policy>"       // EKU before its ID
              "<Policy><PolicyID>{00000000-0000-0000-0000-000000000000}</PolicyID>" + eku + "</Policy>"
              "<Policy><PolicyID>" + e + "</PolicyID>" + eku + "</Policy>"
              "</CertificatePolicies>"
              "<DechipherParameters><UsePolicy>a</UsePolicy><UsePolicy /></DechipherParameters>"
              "<Other><UsePolicy>b</UsePolicy></Other></PolicyProfile>");
    CXmlPolicyProfile policy;
    policy.NewSignatureParams.SignComment = L"reset";
    policy.ReadFromXML(doc);
    EXPECT_TRUE(policy.NewSignatureParams.CertificatePolicy.GetSignatureRequiredOIDs().empty());
    EXPECT_EQ(policy.EncipherParams.CertificatePolicy.GetEncryptRequiredOIDs().size(), 1u);
    EXPECT_EQ(policy.DecipherParams.UsePolicy, L"");
    EXPECT_EQ(policy.NewSignatureParams.UsePolicy, sig);
    EXPECT_EQ(policy.EncipherParams.UsePolicy, enc);
    EXPECT_TRUE(policy.NewSignatureParams.SignComment.empty());

    CXMLEngineLibXML2 wrong;
    wrong.Parse("<Policy />");
    policy.DecipherParams.UsePolicy = L"kept";
    EXPECT_EQ(OriginalCode([&] { policy.ReadFromXML(wrong); }), 459);
    EXPECT_EQ(policy.DecipherParams.UsePolicy, L"kept");
}

// A file that cannot be read whole fails Load, leaves the store empty, and Save does not replace it.
TEST_F(XMLProfileStoreTest, ABadValueFailsLoadAndSaveKeepsTheFile)
{
    CXMLProfileStore store(W(file));
    CTaviProfile a, b;
    FillProfile(a, 1);
    FillProfile(b, 2);
    store.AddProfile(a);
    store.AddProfile(b);
    store.Save();
    std::string text = ReadFile(file);
    const size_t second = text.find("<SignDetach>", text.find("</Profile>"));
    ASSERT_NE(second, std::string::npos);
    text.insert(text.find('<', second + 1), "x");
    WriteFile(file, text);

    CXMLProfileStore broken(W(file));
    velmora::test::LogCapture log;
    const std::vector<int> chain = ErrorChain([&] { broken.Load(); });
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain.front(), 147);
    EXPECT_EQ(chain.back(), 602);
    EXPECT_TRUE(log.Contains("SignDetach")) << "the failing element is named";
    unsigned count = 1;
    EXPECT_EQ(broken.GetCount(count), 0u);
    EXPECT_TRUE(broken.LoadFailed());
    EXPECT_EQ(broken.IsLoaded(), 0);

    EXPECT_EQ(ErrorChain([&] { broken.Save(); }), std::vector<int>{kUnreadStoreFile});
    EXPECT_EQ(ReadFile(file), text);

    // Once the file is mended and read, saving works again.
    text.erase(text.find("x</SignDetach>"), 1);
    WriteFile(file, text);
    broken.Load();
    EXPECT_EQ(broken.GetCount(count), 2u);
    broken.Save();
}

// A save that fails while the document is built or written leaves the file as it was.
TEST_F(XMLProfileStoreTest, AFailedSaveKeepsTheOldFile)
{
    CXMLProfileStore store(W(file));
    CTaviProfile profile;
    store.AddProfile(profile);
    store.Save();
    const std::string before = ReadFile(file);
    profile.Description = L"bell \u0007"; // XML 1.0 cannot carry it
    store.AddProfile(profile);
    EXPECT_EQ(OriginalCode([&] { store.Save(); }), 87);
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(XMLProfileStoreTest, MissingOrForeignFilesFailLoad)
{
    CXMLProfileStore missing(W(file));
    EXPECT_EQ(ErrorChain([&] { missing.Load(); }).front(), 147);
    missing.Save(); // nothing was there to lose
    EXPECT_TRUE(std::filesystem::exists(file));

    for (const char* text : {"not xml", "<Profiles />", "<ProfileStore><Profiles>", ""}) {
        SCOPED_TRACE(text);
        WriteFile(file, text);
        CXMLProfileStore store(W(file));
        EXPECT_EQ(OriginalCode([&] { store.Load(); }), 459);
        EXPECT_EQ(OriginalCode([&] { store.Save(); }), kUnreadStoreFile);
        EXPECT_EQ(ReadFile(file), text);
    }
}

TEST_F(XMLProfileStoreTest, UnknownElementsDuplicatesAndEqualIds)
{
    WriteFile(file, "<ProfileStore><Other /><Profiles><Profile><ID>a</ID></Profile><Unknown />"
                    "<DefaultProfileID>a</DefaultProfileID><Profile><ID>a</ID><Name>2</Name></Profile>"
                    "<DefaultProfileID>b</DefaultProfileID></Profiles>"
                    "<OIDsDictionary><OID><Value>1.2</Value><FriendlyName>n</FriendlyName></OID></OIDsDictionary>"
                    "</ProfileStore>");
    CXMLProfileStore store(W(file));
    store.GetDefaultSettings().Name = L"cleared by Load";
    store.Load();
    unsigned count = 0;
    EXPECT_EQ(store.GetCount(count), 2u);
    EXPECT_EQ(store.GetDefaultProfileID(), L"b");
    EXPECT_EQ(store.GetUserOIDsDictionary().GetCount(), 1u);
    EXPECT_TRUE(store.GetDefaultSettings().Name.empty());
}

// XML from outside: neither entities nor DTDs are expanded or fetched.
TEST_F(XMLProfileStoreTest, ExternalEntitiesAndDtdsAreNeitherExpandedNorFetched)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    const std::filesystem::path secret = dir / "secret.txt";
    WriteFile(secret, "TOP-SECRET");

    const std::string documents[] = {
        "<!DOCTYPE ProfileStore [<!ENTITY x SYSTEM \"file://" + secret.string() + "\">]>"
        "<ProfileStore><Profiles><Profile><Name>&x;</Name></Profile></Profiles></ProfileStore>",
        "<!DOCTYPE ProfileStore [<!ENTITY x SYSTEM \"" + url + "\">]>"
        "<ProfileStore><Profiles><Profile><Name>&x;</Name></Profile></Profiles></ProfileStore>",
        "<!DOCTYPE ProfileStore [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><ProfileStore />",
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        WriteFile(file, text);
        CXMLProfileStore store(W(file));
        EXPECT_EQ(OriginalCode([&] { store.Load(); }), 459);
        unsigned count = 1;
        EXPECT_EQ(store.GetCount(count), 0u);
    }
    // An external DTD is not loaded: the entity it might declare stays unexpanded, nothing is fetched.
    WriteFile(file, "<!DOCTYPE ProfileStore SYSTEM \"" + url + "\"><ProfileStore><Profiles><Profile><Name>n&x;</Name>"
                    "</Profile></Profiles></ProfileStore>");
    CXMLProfileStore store(W(file));
    store.Load();
    CTaviProfile read;
    store.GetProfile(0, read);
    EXPECT_EQ(read.Name, L"n");

    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "the parser connected to " << url;
    ::close(listener);
}

// Saves two different stores in turn, as fast as it can, until it is killed.
VELMORA_TEST_CHILD(XmlProfileSaver)
{
    const std::wstring path = velmora::win::Utf8ToWide(std::getenv("VELMORA_TEST_STORE_FILE"));
    CXMLProfileStore stores[2] = {CXMLProfileStore(path), CXMLProfileStore(path)};
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < 40 + 60 * s; ++i) {
            CTaviProfile p;
            FillProfile(p, 1);
            p.ID = std::to_wstring(i);
            p.Name = s ? L"B" : L"A";
            stores[s].AddProfile(p);
        }
    }
    for (unsigned n = 0;; ++n)
        stores[n % 2].Save();
}

TEST_F(XMLProfileStoreTest, KillDuringSaveLeavesTheOldOrTheNewFile)
{
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string child = velmora::test::ChildArgument("XmlProfileSaver");
    std::string brief = "--gtest_brief=1";
    setenv("VELMORA_TEST_STORE_FILE", file.c_str(), 1);
    int outcomes[2] = {0, 0};
    for (int round = 0; round < 6; ++round) {
        char* argv[] = {const_cast<char*>(exe.c_str()), child.data(), brief.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
        // Let it save a few times, then kill it wherever it is.
        for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + 37 * round));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself: " << status;

        CXMLProfileStore store(W(file));
        store.Load();
        unsigned count = 0;
        store.GetCount(count);
        CTaviProfile last;
        store.GetProfile(count - 1, last);
        ASSERT_TRUE((count == 40 && last.Name == L"A") || (count == 100 && last.Name == L"B")) << count;
        ++outcomes[count == 100];
    }
    unsetenv("VELMORA_TEST_STORE_FILE");
    EXPECT_GT(outcomes[0] + outcomes[1], 0);
}

} // namespace
