#include "ui/comlib/ProviderDialogsQt.h"

#include "platform/com/comerror.h"
#include "platform/ui/gui_thread.h"
#include "ui/comlib/DlgCryptoProviders.h"
#include "ui/comlib/DlgProviderProperties.h"

#include <QApplication>

namespace velmora::dialogs {

void CProviderDialogsQt::ShowProviderSheet(const Tavi::Crypto::CProvInfo& provider)
{
    ui::RunOnGuiThread(
        [&] {
            CDlgProviderProperties sheet(QApplication::activeWindow());
            sheet.SetProvInfo(&provider);
            sheet.DoModal();
        },
        true);
}

void CProviderDialogsQt::ShowProvidersDialog()
{
    ui::RunOnGuiThread(
        [] {
            CDlgCryptoProviders dialog(QApplication::activeWindow());
            dialog.DoModal();
        },
        true);
}

void CProviderDialogsQt::ConnectRemovableKeyCarrier() { throw _com_error(E_NOTIMPL); }

} // namespace velmora::dialogs
