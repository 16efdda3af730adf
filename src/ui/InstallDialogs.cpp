#include "ui/InstallDialogs.h"

#include "Common/Kelu/kelu_msgbox.h"
#include "comlib/ProviderDialogs.h"
#include "pkcs11/PinPrompt.h"
#include "platform/ui/gui_thread.h"
#include "platform/ui/services.h"
#include "ui/UiStrings.h"
#include "ui/comlib/ProviderDialogsQt.h"
#include "ui/pkcs11/PinWindow.h"

#include <QApplication>

namespace velmora::dialogs {

namespace {

// The COM helpers' message boxes (of the core linked into this program) go to the UI services.
class CKeluMessageBoxes : public Kelu::IMessageBoxService {
public:
    int Show(HWND, const std::wstring& text, const std::wstring& caption, UINT style) override
    {
        return ui::AskGuiThread<int>(
            [&] { return ui::Services().MessageBox(QApplication::activeWindow(), text, caption, style); });
    }
};

} // namespace

void InstallDialogs()
{
    RegisterDialogStrings();
    Kelu::SetMessageBoxService(std::make_shared<CKeluMessageBoxes>());
    QuorPKCS11::SetDefaultPinCallback([](std::vector<QuorPKCS11::CSlot>& slots, QuorPKCS11::CPinRequest* request,
                                         CK_USER_TYPE userType, void* context) {
        return ui::AskGuiThread<std::wstring>(
            [&] { return QuorPKCS11::CPinWindow::GetPin(slots, request, userType, context); });
    });
    SetProviderDialogs(std::make_shared<CProviderDialogsQt>());
}

} // namespace velmora::dialogs
