#include "ui/comlib/DlgCryptoProviders.h"

#include "platform/ui/string_table.h"
#include "ui/UiStrings.h"
#include "ui/comlib/DlgProviderProperties.h"
#include "ui/comlib/ProviderSource.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace velmora::dialogs {

namespace {

using namespace velmora::ui;

DialogTemplate ProvidersTemplate()
{
    DialogTemplate t;
    t.id = 215;
    t.caption = L"Cryptoproviders";
    t.cx = 246;
    t.cy = 239;
    t.controls = {
        {CDlgCryptoProviders::kIdList, ControlClass::ListView, L"", 7, 7, 232, 206, kListMode | kSingleSel},
        {CDlgCryptoProviders::kIdParameters, ControlClass::DefPushButton, L"Parameters", 63, 218, 50, 14},
        {CDlgCryptoProviders::kIdRefresh, ControlClass::PushButton, L"Refresh", 7, 218, 50, 14},
        {CDlgCryptoProviders::kIdClose, ControlClass::PushButton, L"Close", 189, 218, 50, 14},
    };
    return t;
}

} // namespace

CDlgCryptoProviders::CDlgCryptoProviders(QWidget* parent) : Dialog(ProvidersTemplate(), parent)
{
    m_list = ControlAs<QTreeWidget>(kIdList);
    OnCommand(kIdClose, Notify::Clicked, [this] { EndDialog(kIdClose); });
    OnCommand(kIdParameters, Notify::Clicked, [this] { OpenProperties(); });
    OnCommand(kIdRefresh, Notify::Clicked, [this] { FillList(); });
    OnCommand(kIdList, Notify::SelChange, [this] { EnableControl(kIdParameters, !m_list->selectedItems().isEmpty()); });
    OnCommand(kIdList, Notify::DoubleClick, [this] { OpenProperties(); });
    // Esc leaves the dialog open; the close box ends it with 0.
    SetEscapeIgnored(true);
    OnClose([this] { EndDialog(0); });
}

bool CDlgCryptoProviders::OnInitDialog()
{
    EnableControl(kIdParameters, false);
    FillList();
    return true;
}

void CDlgCryptoProviders::FillList()
{
    m_ProvInfos.clear();
    ProviderSource().Read(m_ProvInfos, Tavi::Crypto::PROVINFO_GENERAL, std::wstring());
    m_list->clear();
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({QString::fromStdWString(LoadUiString(kQuorCryptoStrings, 117))});
    m_list->header()->resizeSection(0, 200);
    for (size_t i = 0; i < m_ProvInfos.size(); ++i) {
        auto* item = new QTreeWidgetItem(QStringList{QString::fromStdWString(m_ProvInfos[i].m_strName)});
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        m_list->addTopLevelItem(item);
    }
    EnableControl(kIdParameters, !m_list->selectedItems().isEmpty());
}

void CDlgCryptoProviders::OpenProperties()
{
    QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    std::wstring name = selected.front()->text(0).toStdWString();
    Tavi::Crypto::CProvInfos full;
    ProviderSource().Read(full, Tavi::Crypto::PROVINFO_CONTAINERS, name);
    if (full.size() != 1)
        return;
    CDlgProviderProperties sheet(this);
    sheet.SetProvInfo(&full.front());
    if (onSheet && onSheet(sheet))
        return;
    sheet.DoModal();
}

} // namespace velmora::dialogs
