// CAssociationExtension: the modal dialog in which the user chooses the extensions that open
// with the message editor and carry the suite's overlay icons. Rows start ticked for the
// extensions that are registered now, so OK removes only what the user unticked.
#pragma once

#include "platform/ui/dialog.h"

#include <string>
#include <vector>

class QTreeWidget;

namespace velmora::dialogs {

class CAssociationExtension : public ui::Dialog {
public:
    static constexpr int kIdList = 1005;
    static constexpr int kIdMarkAll = 1006;
    static constexpr int kIdDropAll = 1007;

    // Three parallel lists: extension, the program it is registered on, kind (non-zero: signature files).
    CAssociationExtension(std::vector<std::wstring> extensions, std::vector<std::wstring> descriptions,
                          std::vector<int> kinds, QWidget* parent = nullptr);

    QTreeWidget* List() const { return m_list; }

protected:
    bool OnInitDialog() override;

private:
    void OnOk();
    void SetAll(bool checked);

    std::vector<std::wstring> m_extensions;
    std::vector<std::wstring> m_descriptions;
    std::vector<int> m_kinds;
    QTreeWidget* m_list = nullptr;
};

// Shows the dialog modally over the three lists; returns 0.
int DisplayDlgAssociationExtension(const std::vector<std::wstring>& extensions,
                                   const std::vector<std::wstring>& descriptions, const std::vector<int>& kinds,
                                   QWidget* owner);

} // namespace velmora::dialogs
