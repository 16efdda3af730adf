// The file-association dialog over the XDG associations: rows start from the present state, Mark
// all / Drop all, what OK registers and removes, and refused extensions.
#include "platform/registry/regkey.h"
#include "platform/registry/winreg.h"
#include "support/blob_helpers.h"
#include "support/qt_app.h"
#include "ui/UiStrings.h"
#include "ui/comlib/AssociationExtension.h"
#include "ui/comlib/FileAssociations.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace velmora::dialogs;

namespace {

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::wstring List(bool signature)
{
    velmora::registry::RegKey key;
    std::wstring text;
    if (key.Open(HKEY_CURRENT_USER, CXdgFileAssociations::kOverlaysKey) == 0)
        key.QueryString(signature ? L"RegisterExtensionSignature" : L"RegisterExtensionEncrypt", text);
    return text;
}

class AssociationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        velmora::test::QtApp();
        RegisterDialogStrings();
        std::filesystem::remove_all(CXdgFileAssociations::DataHome());
        velmora::registry::RegKey key;
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, CXdgFileAssociations::kOverlaysKey), 0);
        key.SetString(L"RegisterExtensionSignature", L"");
        key.SetString(L"RegisterExtensionEncrypt", L"");
    }

    // Runs the dialog over the rows, lets act drive it, then presses the button.
    void Run(std::function<void(CAssociationExtension&)> act, int button)
    {
        CAssociationExtension d({L"p7s", L"sgn", L"enx"}, {L"Velmora.p7s", L"", L"other.desktop"}, {1, 1, 0});
        d.Start();
        act(d);
        if (button == velmora::ui::kIdCancel)
            d.reject(); // Esc: the dialog has no Cancel button
        else
            d.ControlAs<QPushButton>(button)->click();
        EXPECT_TRUE(d.IsEnded());
    }
    static Qt::CheckState Box(CAssociationExtension& d, int row) { return d.List()->topLevelItem(row)->checkState(0); }

    CXdgFileAssociations m_xdg;
};

TEST_F(AssociationTest, RowsStartFromThePresentStateAndOkKeepsWhatWasNotUnticked)
{
    m_xdg.Register(L"p7s", true);
    m_xdg.SetToSigwright(L"p7s");
    std::string before = ReadFile(CXdgFileAssociations::MimeAppsList());
    Run(
        [&](CAssociationExtension& d) {
            EXPECT_EQ(d.windowTitle(), "Register additional extensions");
            ASSERT_EQ(d.List()->topLevelItemCount(), 3);
            EXPECT_EQ(d.List()->headerItem()->text(1), "Extension ");
            EXPECT_EQ(d.List()->topLevelItem(0)->text(3), "signature files");
            EXPECT_EQ(d.List()->topLevelItem(2)->text(3), QString::fromUtf8("шифрованные файлы"));
            EXPECT_EQ(Box(d, 0), Qt::Checked);
            EXPECT_EQ(Box(d, 1), Qt::Unchecked);
            d.SaveImage(velmora::test::PicturePath("association_dialog"));
        },
        velmora::ui::kIdOk);
    // p7s stays registered and untouched (already opened with the message editor); nothing else is added.
    EXPECT_TRUE(m_xdg.IsRegistered(L"p7s", true));
    EXPECT_EQ(ReadFile(CXdgFileAssociations::MimeAppsList()), before);
    EXPECT_EQ(List(true), L"p7s");
    EXPECT_EQ(List(false), L"");
}

TEST_F(AssociationTest, MarkAllRegistersEveryExtensionForTheMessageEditor)
{
    Run([](CAssociationExtension& d) { d.ControlAs<QPushButton>(CAssociationExtension::kIdMarkAll)->click(); },
        velmora::ui::kIdOk);
    EXPECT_EQ(List(true), L"p7s;sgn");
    EXPECT_EQ(List(false), L"enx");
    std::string apps = ReadFile(CXdgFileAssociations::MimeAppsList());
    EXPECT_NE(apps.find("[Default Applications]\napplication/x-velmora-p7s=sigwright.desktop;"), std::string::npos) << apps;
    EXPECT_NE(apps.find("application/x-velmora-enx=sigwright.desktop;"), std::string::npos);
    EXPECT_NE(apps.find("[Added Associations]"), std::string::npos);
    std::string package = ReadFile(CXdgFileAssociations::DataHome() / "mime/packages/velmora-sgn.xml");
    EXPECT_NE(package.find("<glob pattern=\"*.sgn\"/>"), std::string::npos);
    auto opened = m_xdg.OpenedWithSigwright();
    EXPECT_EQ(opened.size(), 3u);
}

TEST_F(AssociationTest, DropAllRemovesFromTheListsAndTheSuitesTypes)
{
    for (const wchar_t* e : {L"p7s", L"sgn"}) {
        m_xdg.Register(e, true);
        m_xdg.SetToSigwright(e);
    }
    Run([](CAssociationExtension& d) { d.ControlAs<QPushButton>(CAssociationExtension::kIdDropAll)->click(); },
        velmora::ui::kIdOk);
    EXPECT_EQ(List(true), L"");
    EXPECT_FALSE(std::filesystem::exists(CXdgFileAssociations::DataHome() / "mime/packages/velmora-p7s.xml"));
    // Without taking off, the program entries stay for the desktop to ignore.
    EXPECT_EQ(m_xdg.OpenedWithSigwright().size(), 2u);
}

TEST_F(AssociationTest, CancelChangesNothing)
{
    m_xdg.Register(L"sgn", true);
    Run([](CAssociationExtension& d) { d.ControlAs<QPushButton>(CAssociationExtension::kIdDropAll)->click(); },
        velmora::ui::kIdCancel);
    EXPECT_EQ(List(true), L"sgn");
    CAssociationExtension closed({L"sgn"}, {L""}, {1});
    closed.Start();
    closed.close(); // the close box
    EXPECT_EQ(closed.EndCode(), velmora::ui::kIdCancel);
}

TEST_F(AssociationTest, ExtensionsThatCouldReachAPathAreRefused)
{
    for (const wchar_t* bad : {L"../x", L"a/b", L"", L"p7s\n[Default Applications]", L"a b"})
        EXPECT_EQ(velmora::test::OriginalCode([&] { m_xdg.Register(bad, true); }), 87) << bad;
    EXPECT_EQ(CXdgFileAssociations::MimeType(L".P7S"), "application/x-velmora-p7s");
    EXPECT_FALSE(std::filesystem::exists(CXdgFileAssociations::DataHome() / "mime"));
    // The dialog goes on with the next row after a refused one.
    CAssociationExtension d({L"../x", L"sgn"}, {L"", L""}, {1, 1});
    d.Start();
    d.ControlAs<QPushButton>(CAssociationExtension::kIdMarkAll)->click();
    d.ControlAs<QPushButton>(velmora::ui::kIdOk)->click();
    EXPECT_EQ(d.EndCode(), velmora::ui::kIdOk);
    EXPECT_TRUE(m_xdg.IsRegistered(L"sgn", true));
}

} // namespace
