#include "ui/InstallDialogs.h"

#include "comlib/ProviderDialogs.h"
#include "pkcs11/PinPrompt.h"
#include "platform/ui/gui_thread.h"
#include "ui/UiStrings.h"
#include "ui/comlib/ProviderDialogsQt.h"
#include "ui/pkcs11/PinWindow.h"

namespace velmora::dialogs {

void InstallDialogs()
{
    RegisterDialogStrings();
    QuorPKCS11::SetDefaultPinCallback([](std::vector<QuorPKCS11::CSlot>& slots, QuorPKCS11::CPinRequest* request,
                                         CK_USER_TYPE userType, void* context) {
        return ui::AskGuiThread<std::wstring>(
            [&] { return QuorPKCS11::CPinWindow::GetPin(slots, request, userType, context); });
    });
    SetProviderDialogs(std::make_shared<CProviderDialogsQt>());
}

} // namespace velmora::dialogs
