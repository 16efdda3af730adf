// The providers dialog and the provider property sheet over a scripted provider source: rows,
// the Parameters button, the sheet's pages, container deletion, sorting and the FAT12 image rule.
#include "platform/capi/algid.h"
#include "platform/ui/services.h"
#include "support/qt_app.h"
#include "ui/UiStrings.h"
#include "ui/comlib/DlgCryptoProviders.h"
#include "ui/comlib/DlgProviderProperties.h"
#include "ui/comlib/ProviderSource.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <cstring>

using namespace velmora::dialogs;
using Tavi::Crypto::CKeyContainer;
using Tavi::Crypto::CProvInfo;
using Tavi::Crypto::CProvInfos;

namespace {

class ScriptedSource : public IProviderSource {
public:
    void Read(CProvInfos& list, int level, const std::wstring& name) override
    {
        reads.push_back({level, name});
        list.clear();
        for (const CProvInfo& p : providers)
            if (name.empty() || p.m_strName == name)
                list.push_back(p);
    }
    void EnumContainers(const CProvInfo&, std::vector<CKeyContainer>& out) override
    {
        ++enumerations;
        if (failEnum)
            throw std::runtime_error("no engine for this provider");
        out.insert(out.end(), containers.begin(), containers.end());
    }
    void DeleteContainer(const CProvInfo&, const std::wstring& name) override
    {
        deleted.push_back(name);
        containers.erase(std::remove_if(containers.begin(), containers.end(),
                                        [&](const CKeyContainer& c) { return c.m_strContainerName == name; }),
                         containers.end());
    }

    std::vector<CProvInfo> providers;
    std::vector<CKeyContainer> containers;
    std::vector<std::pair<int, std::wstring>> reads;
    std::vector<std::wstring> deleted;
    int enumerations = 0;
    bool failEnum = false;
};

Tavi::Crypto::CAlgInfo Alg(ALG_ID id, const char* name, DWORD len, const char* longName)
{
    PROV_ENUMALGS_EX raw{};
    raw.aiAlgid = id;
    raw.dwDefaultLen = len;
    raw.dwMinLen = len;
    raw.dwMaxLen = len;
    std::strncpy(raw.szName, name, sizeof raw.szName - 1);
    std::strncpy(raw.szLongName, longName, sizeof raw.szLongName - 1);
    return Tavi::Crypto::CAlgInfo(raw);
}

std::vector<std::wstring> Rows(QTreeWidget* list, int column = 0)
{
    std::vector<std::wstring> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.push_back(list->topLevelItem(i)->text(column).toStdWString());
    return rows;
}

class ProviderDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        velmora::test::QtApp();
        RegisterDialogStrings();
        m_source = std::make_shared<ScriptedSource>();
        m_previousSource = SetProviderSource(m_source);
        m_services = std::make_shared<velmora::ui::ScriptedServices>();
        m_previousServices = velmora::ui::SetServices(m_services);
        m_source->providers = {CProvInfo(1, L"Alpha Provider", L"RSA Full"), CProvInfo(75, L"Beta Provider", L"GOST"),
                               CProvInfo(24, L"Gamma Provider", L"RSA AES")};
    }
    void TearDown() override
    {
        SetProviderSource(m_previousSource);
        velmora::ui::SetServices(m_previousServices);
    }

    std::shared_ptr<ScriptedSource> m_source;
    std::shared_ptr<IProviderSource> m_previousSource;
    std::shared_ptr<velmora::ui::ScriptedServices> m_services;
    std::shared_ptr<velmora::ui::IUiServices> m_previousServices;
};

TEST_F(ProviderDialogsTest, ProvidersDialogListsAndOpensTheSheetOfOneProvider)
{
    CDlgCryptoProviders d;
    std::vector<std::wstring> sheets;
    d.onSheet = [&](CDlgProviderProperties& sheet) {
        sheets.push_back(sheet.m_common.m_strName);
        return true;
    };
    d.Start();
    auto* list = d.ControlAs<QTreeWidget>(CDlgCryptoProviders::kIdList);
    EXPECT_EQ(d.windowTitle(), "Cryptoproviders");
    EXPECT_EQ(Rows(list), (std::vector<std::wstring>{L"Alpha Provider", L"Beta Provider", L"Gamma Provider"}));
    EXPECT_EQ(list->headerItem()->text(0), "Name");
    EXPECT_FALSE(d.IsControlEnabled(CDlgCryptoProviders::kIdParameters));
    d.OpenProperties(); // nothing selected: nothing happens
    EXPECT_TRUE(sheets.empty());

    list->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(d.IsControlEnabled(CDlgCryptoProviders::kIdParameters));
    d.ControlAs<QPushButton>(CDlgCryptoProviders::kIdParameters)->click();
    EXPECT_EQ(sheets, std::vector<std::wstring>{L"Beta Provider"});
    EXPECT_EQ(m_source->reads.back(), (std::pair<int, std::wstring>{Tavi::Crypto::PROVINFO_CONTAINERS, L"Beta Provider"}));
    d.SaveImage(velmora::test::PicturePath("providers_dialog"));

    // A name found twice, or not found again, opens no sheet.
    m_source->providers.push_back(CProvInfo(1, L"Beta Provider", L"Twin"));
    d.OpenProperties();
    m_source->providers.clear();
    d.OpenProperties();
    EXPECT_EQ(sheets.size(), 1u);

    // Refresh rebuilds the one column and the rows from the source.
    m_source->providers = {CProvInfo(1, L"Delta Provider", L"RSA Full")};
    d.ControlAs<QPushButton>(CDlgCryptoProviders::kIdRefresh)->click();
    EXPECT_EQ(Rows(list), std::vector<std::wstring>{L"Delta Provider"});
    EXPECT_EQ(list->columnCount(), 1);
    EXPECT_FALSE(d.IsControlEnabled(CDlgCryptoProviders::kIdParameters));
}

TEST_F(ProviderDialogsTest, ProvidersDialogEndCodes)
{
    CDlgCryptoProviders esc;
    esc.Start();
    esc.reject(); // Esc has no handler: the dialog stays
    EXPECT_FALSE(esc.IsEnded());
    esc.close(); // the close box ends with 0
    EXPECT_TRUE(esc.IsEnded());
    EXPECT_EQ(esc.EndCode(), 0);

    CDlgCryptoProviders button;
    button.Start();
    button.ControlAs<QPushButton>(CDlgCryptoProviders::kIdClose)->click();
    EXPECT_EQ(button.EndCode(), CDlgCryptoProviders::kIdClose);
}

TEST_F(ProviderDialogsTest, SheetShowsBasicInformationAndAlgorithms)
{
    CProvInfo p(75, L"Beta Provider", L"GOST R 34.10-2001");
    p.m_EncryptAlgs = {Alg(CALG_AES_256, "AES", 256, "Advanced Encryption Standard (AES)")};
    p.m_HashAlgs = {Alg(CALG_SHA_256, "SHA-256", 256, "Secure Hash Algorithm (SHA-256)"),
                    Alg(0x7fff, "PRIVATE", 1024, "No identifier")};
    p.m_SignAlgs = {Alg(CALG_RSA_SIGN, "RSA_SIGN", 1024, "RSA Signature")};
    CDlgProviderProperties sheet;
    sheet.SetProvInfo(&p);
    sheet.Start();
    EXPECT_EQ(sheet.windowTitle(), "Cryptoprovider parameters");
    EXPECT_TRUE(sheet.findChild<QPushButton*>(QString::number(velmora::ui::kIdApplyNow))->isHidden());
    EXPECT_EQ(sheet.m_common.GetControlText(222), L"Beta Provider");
    EXPECT_EQ(sheet.m_common.GetControlText(233), L"GOST R 34.10-2001");
    EXPECT_EQ(sheet.m_common.GetControlText(234), L"75");
    EXPECT_TRUE(sheet.m_common.ControlAs<QLineEdit>(222)->isReadOnly());
    sheet.SaveImage(velmora::test::PicturePath("provider_sheet"));

    sheet.SetActivePage(2);
    auto* list = sheet.m_algorithms.ControlAs<QTreeWidget>(221);
    ASSERT_EQ(list->columnCount(), 8);
    EXPECT_EQ(list->headerItem()->text(1), "Algorithm type ");
    // Encryption, hashing, (no key exchange), signature; rows numbered across the classes.
    EXPECT_EQ(Rows(list), (std::vector<std::wstring>{L"AES", L"SHA-256", L"PRIVATE", L"RSA_SIGN"}));
    EXPECT_EQ(Rows(list, 1), (std::vector<std::wstring>{L"Encryption", L"Hashing", L"Hashing", L"Digital signature"}));
    EXPECT_EQ(list->topLevelItem(3)->data(0, Qt::UserRole).toInt(), 3);
    EXPECT_EQ(list->topLevelItem(1)->text(7), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(list->topLevelItem(2)->text(7), ""); // no OID
    sheet.SaveImage(velmora::test::PicturePath("provider_sheet_algorithms"));

    // Sorting: the first click on column 0 sorts descending; numbers sort as text.
    list->header()->sectionClicked(0);
    EXPECT_EQ(Rows(list), (std::vector<std::wstring>{L"SHA-256", L"RSA_SIGN", L"PRIVATE", L"AES"}));
    list->header()->sectionClicked(2);
    EXPECT_EQ(Rows(list, 2), (std::vector<std::wstring>{L"1024", L"1024", L"256", L"256"}));
}

TEST_F(ProviderDialogsTest, ContainersAreDeletedExactlyAsAskedAndReadAgainWhenAllAreGone)
{
    m_source->containers = {CKeyContainer(L"one"), CKeyContainer(L"two"), CKeyContainer(L"three")};
    CProvInfo p(1, L"Alpha Provider", L"RSA Full");
    CDlgProviderProperties sheet;
    sheet.SetProvInfo(&p);
    sheet.Start();
    sheet.SetActivePage(1);
    CDlgProviderPropertyConteiners& page = sheet.m_containers;
    auto* list = page.ControlAs<QTreeWidget>(221);
    EXPECT_EQ(Rows(list), (std::vector<std::wstring>{L"one", L"two", L"three"}));
    EXPECT_EQ(list->headerItem()->text(0), "Container name");
    EXPECT_EQ(m_source->enumerations, 1);

    list->topLevelItem(0)->setSelected(true);
    list->topLevelItem(2)->setSelected(true);
    m_services->answers = {velmora::ui::kIdAnswerNo};
    page.DeleteSelected();
    EXPECT_TRUE(m_source->deleted.empty());
    ASSERT_EQ(m_services->calls.size(), 1u);
    EXPECT_EQ(m_services->calls[0].caption, L"Attention!!!");
    EXPECT_NE(m_services->calls[0].text.find(L"\n\r - one\n\r - three\n\r\n\r will be removed"), std::wstring::npos);
    EXPECT_EQ(m_services->calls[0].style & velmora::ui::kMbDefButton2, velmora::ui::kMbDefButton2);

    m_services->answers = {velmora::ui::kIdAnswerYes};
    page.DeleteSelected();
    EXPECT_EQ(m_source->deleted, (std::vector<std::wstring>{L"one", L"three"}));
    EXPECT_EQ(Rows(list), std::vector<std::wstring>{L"two"});
    EXPECT_EQ(m_source->enumerations, 1);

    // Deleting the last one empties the list; the fill after it reads the provider again.
    m_source->containers.push_back(CKeyContainer(L"four"));
    list->topLevelItem(0)->setSelected(true);
    m_services->answers = {velmora::ui::kIdAnswerYes};
    page.DeleteSelected();
    EXPECT_EQ(m_source->enumerations, 2);
    EXPECT_EQ(Rows(list), std::vector<std::wstring>{L"four"});
}

TEST_F(ProviderDialogsTest, ContainersAfterASortAreInsertedInOrderAndFailuresAreShown)
{
    m_source->containers = {CKeyContainer(L"b"), CKeyContainer(L"C"), CKeyContainer(L"a")};
    CProvInfo p(1, L"Alpha Provider", L"RSA Full");
    CDlgProviderProperties sheet;
    sheet.SetProvInfo(&p);
    sheet.Start();
    sheet.SetActivePage(1);
    auto* list = sheet.m_containers.ControlAs<QTreeWidget>(221);
    EXPECT_EQ(Rows(list), (std::vector<std::wstring>{L"b", L"C", L"a"}));
    list->header()->sectionClicked(0);
    EXPECT_TRUE(sheet.m_containers.IsSorted());
    sheet.m_containers.FillList();
    EXPECT_EQ(Rows(list), (std::vector<std::wstring>{L"a", L"b", L"C"}));

    m_source->failEnum = true;
    CDlgProviderProperties failing;
    failing.SetProvInfo(&p);
    failing.Start();
    failing.SetActivePage(1);
    EXPECT_EQ(failing.m_containers.ControlAs<QTreeWidget>(221)->topLevelItemCount(), 0);
    ASSERT_EQ(m_services->Count("message"), 1u);
    EXPECT_EQ(m_services->calls[0].caption, L"Error");
    EXPECT_NE(m_services->calls[0].text.find(L"no engine"), std::wstring::npos);
}

TEST(ContainerImage, Fat12CarriersTakeTheFloppyImage)
{
    struct Case {
        DWORD type;
        const wchar_t* unique;
        bool floppy;
    } cases[] = {
        {75, L"\\\\.\\FAT12_1234\\keys", false}, // "FAT12" right after the prefix
        {75, L"\\\\.\\Reader\\FAT12_1234\\keys", true},
        {75, L"\\\\.\\reader\\fat12_x\\k", true},
        {75, L"FAT12_1234\\keys", true},
        {75, L"FAT12_1234", false}, // no backslash after it
        {75, L"\\\\.\\Reader\\FAT12_1234", false},
        {2, L"FAT12\\x", true},
        {71, L"FAT12\\x", true},
        {1, L"FAT12\\x", false}, // other provider types never
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDlgProviderPropertyConteiners::IsFat12Container(c.type, c.unique), c.floppy) << c.type;
}

} // namespace
