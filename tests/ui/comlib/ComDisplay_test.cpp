// The COM library's Display methods reach the installed dialogs: the providers dialog and the
// property sheet of a provider, over the real provider enumeration and key containers.
#include "Common/Kelu/kelu_msgbox.h"
#include "comlib/comlib_client.h"
#include "platform/capi/cryptprov.h"
#include "platform/ui/services.h"
#include "support/qt_app.h"
#include "ui/InstallDialogs.h"
#include "ui/comlib/DlgCryptoProviders.h"
#include "ui/comlib/DlgProviderProperties.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>

using namespace velmora::dialogs;

namespace {

constexpr const wchar_t* kProvider = L"Velmora Software RSA and AES Provider";

class ComDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        velmora::test::QtApp();
        comlib_test::RegisterProviders();
        InstallDialogs();
        m_services = std::make_shared<velmora::ui::ScriptedServices>();
        m_previous = velmora::ui::SetServices(m_services);
    }
    void TearDown() override { velmora::ui::SetServices(m_previous); }

    // Calls act on the modal dialog of type T once it is up (polled by a timer).
    template <class T>
    void WhenShown(QTimer& timer, std::function<void(T&)> act)
    {
        QObject::connect(&timer, &QTimer::timeout, [act] {
            if (auto* d = dynamic_cast<T*>(QApplication::activeModalWidget()))
                act(*d);
        });
        timer.start(20);
    }

    std::shared_ptr<velmora::ui::ScriptedServices> m_services;
    std::shared_ptr<velmora::ui::IUiServices> m_previous;
};

TEST_F(ComDisplayTest, ProvidersDisplayShowsTheInstalledProviders)
{
    auto providers = comlib_test::Create<ICryptoProviders>(CLSID_CryptoProviders);
    ASSERT_TRUE(providers);
    std::vector<std::wstring> rows;
    QTimer timer;
    WhenShown<CDlgCryptoProviders>(timer, [&](CDlgCryptoProviders& d) {
        auto* list = d.ControlAs<QTreeWidget>(CDlgCryptoProviders::kIdList);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows.push_back(list->topLevelItem(i)->text(0).toStdWString());
        d.EndDialog(CDlgCryptoProviders::kIdClose);
    });
    EXPECT_EQ(providers->Display(), S_OK);
    EXPECT_NE(std::find(rows.begin(), rows.end(), kProvider), rows.end());
}

TEST_F(ComDisplayTest, ProviderSheetListsAndDeletesARealContainer)
{
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextW(&prov, L"ui-test-container", kProvider, PROV_RSA_AES, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, 0, &key));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);

    auto providers = comlib_test::Create<ICryptoProviders>(CLSID_CryptoProviders);
    CComPtr<ICryptoProvider> provider;
    LONG count = 0;
    ASSERT_EQ(providers->get_Count(&count), S_OK);
    for (LONG i = 0; i < count && !provider; ++i) {
        CComPtr<ICryptoProvider> item;
        CComBSTR name;
        if (providers->get_Item(i, &item) == S_OK && item->get_Name(&name) == S_OK &&
            comlib_test::Text(name) == kProvider)
            provider = item;
    }
    ASSERT_TRUE(provider);
    std::vector<std::wstring> before, after;
    m_services->answers = {velmora::ui::kIdAnswerYes};
    QTimer timer;
    WhenShown<CDlgProviderProperties>(timer, [&](CDlgProviderProperties& sheet) {
        sheet.SetActivePage(1);
        auto* list = sheet.m_containers.ControlAs<QTreeWidget>(221);
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            before.push_back(list->topLevelItem(i)->text(0).toStdWString());
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            list->topLevelItem(i)->setSelected(list->topLevelItem(i)->text(0) == "ui-test-container");
        sheet.m_containers.DeleteSelected();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            after.push_back(list->topLevelItem(i)->text(0).toStdWString());
        sheet.PressButton(velmora::ui::kIdCancel);
    });
    EXPECT_EQ(provider->Display(), S_OK);
    EXPECT_NE(std::find(before.begin(), before.end(), L"ui-test-container"), before.end());
    EXPECT_EQ(std::find(after.begin(), after.end(), L"ui-test-container"), after.end());
    EXPECT_FALSE(CryptAcquireContextW(&prov, L"ui-test-container", kProvider, PROV_RSA_AES, 0));
}

TEST_F(ComDisplayTest, HelperMessageBoxesGoToTheServices)
{
    EXPECT_EQ(Kelu::ShowMessage(L"Something failed", nullptr, L"Error", MB_ICONWARNING), IDOK);
    ASSERT_EQ(m_services->Count("message"), 1u);
    EXPECT_EQ(m_services->calls[0].text, L"Something failed");
    EXPECT_EQ(m_services->calls[0].style, MB_ICONWARNING);
}

} // namespace
