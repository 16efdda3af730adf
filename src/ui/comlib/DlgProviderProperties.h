// CDlgProviderProperties: the property sheet of one provider (no Apply): basic information, key
// containers (which the user can delete) and algorithms.
#pragma once

#include "core/crypto/tavi_ProvInfo.h"
#include "platform/ui/property_sheet.h"

#include <string>
#include <vector>

class QTreeWidget;

namespace velmora::dialogs {

// Sorting rows by the texts of one column, without regard to case; a click on the sort column
// flips its direction, a click on another makes it the sort column with its own direction.
class CListViewSortingHelper {
public:
    explicit CListViewSortingHelper(int columns) : m_ascending(columns, true) {}
    void Clear() { m_texts.clear(); }
    void Register(int row, int column, const std::wstring& text) { m_texts[{row, column}] = text; }
    void Click(int column);
    int SortColumn() const { return m_column; }
    bool Ascending() const { return m_ascending.at(m_column); }
    // Sorts the list's rows (row numbers are the rows' item data).
    void Sort(QTreeWidget* list) const;

private:
    std::map<std::pair<int, int>, std::wstring> m_texts;
    std::vector<bool> m_ascending;
    int m_column = 0;
};

class CDlgProviderPropertyCommon : public ui::PropertyPage {
public:
    CDlgProviderPropertyCommon();
    std::wstring m_strName;
    std::wstring m_strTypeName;
    int m_nType = 0;

protected:
    bool OnInitDialog() override;
};

class CDlgProviderPropertyConteiners : public ui::PropertyPage {
public:
    CDlgProviderPropertyConteiners();
    const Tavi::Crypto::CProvInfo* m_pProvInfo = nullptr;
    std::vector<Tavi::Crypto::CKeyContainer> m_Containers;
    bool IsSorted() const { return m_bSorted; }
    void FillList();
    // The container menu's "Delete container" on the selected rows.
    void DeleteSelected();
    // Whether the row of the container takes the floppy-drive image.
    static bool IsFat12Container(DWORD provType, const std::wstring& uniqueName);

protected:
    bool OnInitDialog() override;

private:
    void OnContextMenu();
    QTreeWidget* m_list = nullptr;
    CListViewSortingHelper m_sorter{1};
    bool m_bSorted = false;
};

class CDlgProviderPropertyAlgorithm : public ui::PropertyPage {
public:
    CDlgProviderPropertyAlgorithm();
    Tavi::Crypto::CProvInfo m_ProvInfo;

protected:
    bool OnInitDialog() override;

private:
    QTreeWidget* m_list = nullptr;
    CListViewSortingHelper m_sorter{8};
};

class CDlgProviderProperties : public ui::PropertySheet {
public:
    explicit CDlgProviderProperties(QWidget* parent = nullptr);
    void SetProvInfo(const Tavi::Crypto::CProvInfo* info);

    CDlgProviderPropertyCommon m_common;
    CDlgProviderPropertyConteiners m_containers;
    CDlgProviderPropertyAlgorithm m_algorithms;

protected:
    void OnInitDialog() override;

private:
    const Tavi::Crypto::CProvInfo* m_pProvInfo = nullptr;
};

} // namespace velmora::dialogs
