// CDlgCryptoProviders: the list of the installed providers; "Parameters" (or a double click)
// opens the property sheet of the selected one.
#pragma once

#include "core/crypto/tavi_ProvInfo.h"
#include "platform/ui/dialog.h"

#include <functional>

class QTreeWidget;

namespace velmora::dialogs {

class CDlgProviderProperties;

class CDlgCryptoProviders : public ui::Dialog {
public:
    static constexpr int kIdList = 221;
    static constexpr int kIdParameters = 264;
    static constexpr int kIdRefresh = 265;
    static constexpr int kIdClose = 266;

    explicit CDlgCryptoProviders(QWidget* parent = nullptr);

    const Tavi::Crypto::CProvInfos& Providers() const { return m_ProvInfos; }
    void FillList();
    void OpenProperties();
    // Tests watch the sheet: called with it built and given its provider, instead of running it
    // modally when the hook returns true.
    std::function<bool(CDlgProviderProperties&)> onSheet;

protected:
    bool OnInitDialog() override;

private:
    QTreeWidget* m_list = nullptr;
    Tavi::Crypto::CProvInfos m_ProvInfos;
};

} // namespace velmora::dialogs
