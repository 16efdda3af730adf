#include "ui/comlib/AssociationExtension.h"

#include "core/base/tavi_exception.h"
#include "core/utils/tavi_utils.h"
#include "platform/ui/string_table.h"
#include "ui/UiStrings.h"
#include "ui/comlib/FileAssociations.h"

#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>

TAVI_SOURCE_FILE("comlib/AssociationExtension")

namespace velmora::dialogs {

namespace {

using namespace velmora::ui;

DialogTemplate AssociationTemplate()
{
    DialogTemplate t;
    t.id = 1464;
    t.caption = L"Register additional extensions";
    t.cx = 272;
    t.cy = 132;
    t.controls = {
        {kIdOk, ControlClass::DefPushButton, L"OK", 218, 109, 50, 16},
        {CAssociationExtension::kIdList, ControlClass::ListView, L"", 0, 31, 271, 72, kCheckBoxes},
        {kNoControlId, ControlClass::Static, L"Select the file extensions, that are associated\nwith Velmora", 31, 8,
         227, 21},
        {kNoControlId, ControlClass::Icon, L"", 5, 7, 20, 20, 0, 0, "association"},
        {CAssociationExtension::kIdMarkAll, ControlClass::PushButton, L"Mark all", 9, 111, 54, 14},
        {CAssociationExtension::kIdDropAll, ControlClass::PushButton, L"Drop all", 67, 111, 59, 14},
    };
    return t;
}

} // namespace

CAssociationExtension::CAssociationExtension(std::vector<std::wstring> extensions,
                                             std::vector<std::wstring> descriptions, std::vector<int> kinds,
                                             QWidget* parent)
    : Dialog(AssociationTemplate(), parent), m_extensions(std::move(extensions)),
      m_descriptions(std::move(descriptions)), m_kinds(std::move(kinds))
{
    m_list = ControlAs<QTreeWidget>(kIdList);
    OnCommand(kIdOk, Notify::Clicked, [this] { OnOk(); });
    OnCommand(kIdCancel, Notify::Clicked, [this] { EndDialog(kIdCancel); });
    OnCommand(kIdMarkAll, Notify::Clicked, [this] { SetAll(true); });
    OnCommand(kIdDropAll, Notify::Clicked, [this] { SetAll(false); });
}

bool CAssociationExtension::OnInitDialog()
{
    m_list->setColumnCount(4);
    m_list->setHeaderLabels({QString(), QString::fromStdWString(LoadUiString(kQuorCryptoStrings, 1457)),
                             QString::fromStdWString(LoadUiString(kQuorCryptoStrings, 1470)),
                             QString::fromStdWString(LoadUiString(kQuorCryptoStrings, 1471))});
    const int widths[4] = {25, 80, 130, 168};
    for (int c = 0; c < 4; ++c)
        m_list->header()->resizeSection(c, widths[c]);
    size_t rows = std::min({m_extensions.size(), m_descriptions.size(), m_kinds.size()});
    for (size_t i = 0; i < rows; ++i) {
        bool signature = m_kinds[i] != 0;
        auto* item = new QTreeWidgetItem(QStringList{
            QString(), QString::fromStdWString(m_extensions[i]), QString::fromStdWString(m_descriptions[i]),
            signature ? QString::fromStdWString(LoadUiString(kQuorCryptoStrings, 1443))
                      : QStringLiteral("шифрованные файлы")});
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The box shows the extension's present state: OK then changes only what the user changed.
        bool registered = false;
        try {
            registered = FileAssociations().IsRegistered(m_extensions[i], signature);
        } catch (const std::exception& e) {
            Tavi::detail::LogCaught(s_szTaviSourceFile, __LINE__, e);
        }
        item->setCheckState(0, registered ? Qt::Checked : Qt::Unchecked);
        m_list->addTopLevelItem(item);
    }
    return true;
}

void CAssociationExtension::SetAll(bool checked)
{
    for (int row = 0; row < m_list->topLevelItemCount(); ++row)
        m_list->topLevelItem(row)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void CAssociationExtension::OnOk()
{
    IFileAssociations& associations = FileAssociations();
    const QString signatureText = QString::fromStdWString(LoadUiString(kQuorCryptoStrings, 1443));
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = m_list->topLevelItem(row);
        std::wstring extension = item->text(1).toStdWString();
        bool signature = item->text(3) == signatureText;
        // Each row is handled on its own: a failure is logged and the next row follows.
        try {
            if (item->checkState(0) == Qt::Checked) {
                if (associations.IsRegistered(extension, signature)) {
                    std::vector<std::wstring> opened = associations.OpenedWithSigwright();
                    bool already = std::any_of(opened.begin(), opened.end(),
                                               [&](const std::wstring& e) { return Tavi::CUtils::ToLower(e) == Tavi::CUtils::ToLower(extension); });
                    if (!already)
                        associations.SetToSigwright(extension);
                } else {
                    associations.Register(extension, signature);
                    associations.SetToSigwright(extension);
                }
            } else {
                associations.RemoveFromList(extension, signature);
                associations.RemoveSuiteClass(extension, false);
            }
        } catch (const std::exception& e) {
            Tavi::detail::LogCaught(s_szTaviSourceFile, __LINE__, e);
        }
    }
    EndDialog(kIdOk);
}

int DisplayDlgAssociationExtension(const std::vector<std::wstring>& extensions,
                                   const std::vector<std::wstring>& descriptions, const std::vector<int>& kinds,
                                   QWidget* owner)
{
    CAssociationExtension dialog(extensions, descriptions, kinds, owner);
    dialog.DoModal();
    return 0;
}

} // namespace velmora::dialogs
