// The provider dialogs the COM library's objects open (through SetProviderDialogs): the property
// sheet of one provider and the providers dialog, each run modally on the GUI thread.
#pragma once

#include "comlib/ProviderDialogs.h"

namespace velmora::dialogs {

class CProviderDialogsQt : public IProviderDialogs {
public:
    void ShowProviderSheet(const Tavi::Crypto::CProvInfo& provider) override;
    void ShowProvidersDialog() override;
    // The key-carrier wizard is not among these dialogs yet: E_NOTIMPL.
    void ConnectRemovableKeyCarrier() override;
};

} // namespace velmora::dialogs
