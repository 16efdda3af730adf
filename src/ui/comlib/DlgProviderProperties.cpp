#include "ui/comlib/DlgProviderProperties.h"

#include "core/base/tavi_exception.h"
#include "core/utils/tavi_utils.h"
#include "platform/ui/artwork.h"
#include "platform/ui/services.h"
#include "platform/ui/string_table.h"
#include "ui/ErrorText.h"
#include "ui/UiStrings.h"
#include "ui/comlib/ProviderSource.h"

#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>
#include <QWidget>

#include <algorithm>

TAVI_SOURCE_FILE("comlib/DlgProviderProperties")

namespace velmora::dialogs {

namespace {

using namespace velmora::ui;

std::wstring Str(int id) { return LoadUiString(kQuorCryptoStrings, id); }

DialogTemplate PageTemplate(int id, const std::wstring& caption, std::vector<ControlDef> controls)
{
    DialogTemplate t;
    t.id = id;
    t.caption = caption;
    t.cx = 338;
    t.cy = 143;
    t.controls = std::move(controls);
    return t;
}

// A failure while listing or deleting containers: logged and shown; the page stays usable.
void ReportFailure(QWidget* owner, const std::exception* e)
{
    std::wstring text;
    if (e) {
        Tavi::detail::LogCaught(s_szTaviSourceFile, __LINE__, *e);
        text = ErrorText(*e);
    } else {
        Tavi::detail::LogCaught(s_szTaviSourceFile, __LINE__, std::runtime_error("Unknown internal error"));
        text = L"Unknown internal error";
    }
    Services().MessageBox(owner, text, L"Error", kMbIconWarning);
}

} // namespace

void CListViewSortingHelper::Click(int column)
{
    if (column == m_column) {
        m_ascending[column] = !m_ascending[column];
    } else {
        bool own = m_ascending.at(column);
        std::fill(m_ascending.begin(), m_ascending.end(), true);
        m_ascending[column] = own;
        m_column = column;
    }
}

void CListViewSortingHelper::Sort(QTreeWidget* list) const
{
    std::vector<QTreeWidgetItem*> items;
    while (list->topLevelItemCount() > 0)
        items.push_back(list->takeTopLevelItem(0));
    auto text = [&](QTreeWidgetItem* item) {
        auto it = m_texts.find({item->data(0, Qt::UserRole).toInt(), m_column});
        return it == m_texts.end() ? std::wstring() : Tavi::CUtils::ToLower(it->second);
    };
    bool ascending = Ascending();
    std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return ascending ? text(a) < text(b) : text(b) < text(a);
    });
    for (QTreeWidgetItem* item : items)
        list->addTopLevelItem(item);
}

CDlgProviderPropertyCommon::CDlgProviderPropertyCommon()
    : PropertyPage(PageTemplate(216, L"Basic information",
                                {{kNoControlId, ControlClass::Static, L"Cryptoprovider name:", 7, 9, 72, 9},
                                 {222, ControlClass::Edit, L"", 82, 7, 246, 14, kReadOnly},
                                 {kNoControlId, ControlClass::Static, L"Cryptoprovider type:", 7, 27, 72, 9},
                                 {233, ControlClass::Edit, L"", 82, 25, 246, 14, kReadOnly},
                                 {kNoControlId, ControlClass::Static, L"Type number:", 7, 46, 72, 9},
                                 {234, ControlClass::Edit, L"", 82, 44, 40, 14, kReadOnly}}))
{
}

bool CDlgProviderPropertyCommon::OnInitDialog()
{
    SetControlText(222, m_strName);
    SetControlText(233, m_strTypeName);
    SetControlText(234, std::to_wstring(m_nType));
    return true;
}

CDlgProviderPropertyConteiners::CDlgProviderPropertyConteiners()
    : PropertyPage(PageTemplate(217, L"Key containers", {{221, ControlClass::ListView, L"", 7, 7, 324, 129, kIconView}}))
{
    m_list = ControlAs<QTreeWidget>(221);
    OnCommand(221, ui::Notify::RightClick, [this] { OnContextMenu(); });
    OnColumnClick(221, [this](int column) {
        m_sorter.Click(column);
        m_sorter.Sort(m_list);
        m_bSorted = true;
    });
}

bool CDlgProviderPropertyConteiners::OnInitDialog()
{
    m_list->setIconSize(QSize(16, 16));
    m_bSorted = false;
    FillList();
    return true;
}

bool CDlgProviderPropertyConteiners::IsFat12Container(DWORD provType, const std::wstring& uniqueName)
{
    if (provType != 2 && provType != 71 && provType != 75)
        return false;
    std::wstring rest = uniqueName;
    if (Tavi::CUtils::ToLower(rest.substr(0, 4)) == L"\\\\.\\") {
        size_t slash = rest.find(L'\\', 4);
        rest = slash == std::wstring::npos ? std::wstring() : rest.substr(slash + 1);
    }
    return Tavi::CUtils::ToLower(rest.substr(0, 5)) == L"fat12" && rest.find(L'\\') != std::wstring::npos;
}

void CDlgProviderPropertyConteiners::FillList()
{
    m_list->clear();
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({QString::fromStdWString(Str(126))});
    m_list->header()->resizeSection(0, 350);
    m_sorter.Clear();
    if (m_Containers.empty() && m_pProvInfo) {
        try {
            ProviderSource().EnumContainers(*m_pProvInfo, m_Containers);
        } catch (const std::exception& e) {
            ReportFailure(this, &e);
        } catch (...) {
            ReportFailure(this, nullptr);
        }
    }
    QIcon floppy(ArtworkPixmap("floppy", QSize(16, 16)));
    QIcon container(ArtworkPixmap("container", QSize(16, 16)));
    std::vector<std::wstring> names; // the names inserted so far, for the sorted insertion
    for (size_t i = 0; i < m_Containers.size(); ++i) {
        const auto& c = m_Containers[i];
        auto* item = new QTreeWidgetItem(QStringList{QString::fromStdWString(c.m_strContainerName)});
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        bool fat12 = m_pProvInfo && IsFat12Container(m_pProvInfo->m_dwProvType, c.m_strUniqueName);
        item->setIcon(0, fat12 ? floppy : container);
        m_sorter.Register(static_cast<int>(i), 0, c.m_strContainerName);
        int at = static_cast<int>(i);
        if (m_bSorted) {
            std::wstring key = Tavi::CUtils::ToLower(c.m_strContainerName);
            at = static_cast<int>(std::upper_bound(names.begin(), names.end(), key) - names.begin());
            names.insert(names.begin() + at, key);
        }
        m_list->insertTopLevelItem(at, item);
    }
    m_list->setHeaderHidden(false); // report view from the first fill on
}

void CDlgProviderPropertyConteiners::OnContextMenu()
{
    if (m_list->selectedItems().isEmpty())
        return;
    QMenu menu(this);
    QAction* remove = menu.addAction(QString::fromStdWString(Str(127)));
    if (menu.exec(LastContextPoint()) == remove)
        DeleteSelected();
}

void CDlgProviderPropertyConteiners::DeleteSelected()
{
    QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty() || !m_pProvInfo)
        return;
    std::vector<int> indexes;
    std::wstring names;
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = m_list->topLevelItem(row);
        if (!item->isSelected())
            continue;
        int index = item->data(0, Qt::UserRole).toInt();
        if (index < 0 || index >= static_cast<int>(m_Containers.size()))
            continue; // a row without a container of the list
        indexes.push_back(index);
        names += L"\n\r - " + m_Containers[index].m_strContainerName;
    }
    std::wstring question = Str(1259);
    size_t at = question.find(L"%s");
    if (at != std::wstring::npos)
        question.replace(at, 2, names);
    if (Services().MessageBox(this, question, Str(129), kMbYesNo | kMbDefButton2 | kMbIconWarning) != kIdAnswerYes)
        return;
    // Delete exactly the listed containers; the first failure stops.
    std::vector<std::wstring> toDelete;
    for (int index : indexes)
        toDelete.push_back(m_Containers[index].m_strContainerName);
    try {
        for (const std::wstring& name : toDelete) {
            if (name.empty())
                continue;
            ProviderSource().DeleteContainer(*m_pProvInfo, name);
            auto it = std::find_if(m_Containers.begin(), m_Containers.end(),
                                   [&](const auto& c) { return c.m_strContainerName == name; });
            if (it != m_Containers.end())
                m_Containers.erase(it);
        }
    } catch (const std::exception& e) {
        ReportFailure(this, &e);
    } catch (...) {
        ReportFailure(this, nullptr);
    }
    FillList();
}

CDlgProviderPropertyAlgorithm::CDlgProviderPropertyAlgorithm()
    : PropertyPage(PageTemplate(218, L"Algorithms", {{221, ControlClass::ListView, L"", 7, 7, 324, 129}}))
{
    m_list = ControlAs<QTreeWidget>(221);
    OnColumnClick(221, [this](int column) {
        m_sorter.Click(column);
        m_sorter.Sort(m_list);
    });
}

bool CDlgProviderPropertyAlgorithm::OnInitDialog()
{
    m_list->clear();
    const int widths[8] = {100, 100, 50, 50, 50, 200, 50, 100};
    QStringList headers;
    for (int id = 109; id <= 116; ++id)
        headers << QString::fromStdWString(Str(id));
    m_list->setColumnCount(8);
    m_list->setHeaderLabels(headers);
    for (int c = 0; c < 8; ++c)
        m_list->header()->resizeSection(c, widths[c]);
    m_sorter.Clear();
    const std::pair<const Tavi::Crypto::CProvInfo::AlgList*, int> classes[] = {
        {&m_ProvInfo.m_EncryptAlgs, 122}, {&m_ProvInfo.m_HashAlgs, 123},
        {&m_ProvInfo.m_KeyxAlgs, 124},    {&m_ProvInfo.m_SignAlgs, 125}};
    int n = 0;
    for (const auto& [algs, textId] : classes) {
        for (const Tavi::Crypto::CAlgInfo& alg : *algs) {
            const char* oid = Tavi::CUtils::AlgIdToOID(alg.aiAlgid);
            std::wstring cells[8] = {
                Tavi::ToWide(std::string(alg.szName, strnlen(alg.szName, sizeof alg.szName))),
                Str(textId),
                std::to_wstring(alg.dwDefaultLen),
                std::to_wstring(alg.dwMinLen),
                std::to_wstring(alg.dwMaxLen),
                Tavi::ToWide(std::string(alg.szLongName, strnlen(alg.szLongName, sizeof alg.szLongName))),
                std::to_wstring(alg.aiAlgid),
                oid ? Tavi::ToWide(oid) : std::wstring(),
            };
            QStringList texts;
            for (int c = 0; c < 8; ++c) {
                texts << QString::fromStdWString(cells[c]);
                m_sorter.Register(n, c, cells[c]);
            }
            auto* item = new QTreeWidgetItem(texts);
            item->setData(0, Qt::UserRole, n);
            m_list->addTopLevelItem(item);
            ++n;
        }
    }
    return true;
}

CDlgProviderProperties::CDlgProviderProperties(QWidget* parent) : PropertySheet(Str(108), true, parent)
{
    AddPage(&m_common);
    AddPage(&m_containers);
    AddPage(&m_algorithms);
}

void CDlgProviderProperties::SetProvInfo(const Tavi::Crypto::CProvInfo* info)
{
    m_pProvInfo = info;
    m_common.m_strName = info->m_strName;
    m_common.m_nType = static_cast<int>(info->m_dwProvType);
    m_common.m_strTypeName = info->m_strTypeName;
    m_containers.m_pProvInfo = info;
    m_algorithms.m_ProvInfo = *info;
}

void CDlgProviderProperties::OnInitDialog()
{
    // Centred by the window manager on its screen.
}

} // namespace velmora::dialogs
