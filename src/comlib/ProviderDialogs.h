// The dialogs that the provider objects open: the provider property sheet, the providers dialog
// and the wizard that connects a removable key carrier. They come with the dialog layer, which
// installs them here; until then the methods that need them fail with E_NOTIMPL.
#pragma once

#include "comlib/QuorCryptoApi.h"
#include "core/crypto/tavi_ProvInfo.h"

#include <memory>

class IProviderDialogs {
public:
    virtual ~IProviderDialogs() = default;
    // Each runs modally and returns when the user closed it.
    virtual void ShowProviderSheet(const Tavi::Crypto::CProvInfo& provider) = 0;
    virtual void ShowProvidersDialog() = 0;
    virtual void ConnectRemovableKeyCarrier() = 0;
};

// The installed dialogs (null: none) and their replacement.
QUORCRYPTO_API std::shared_ptr<IProviderDialogs> GetProviderDialogs();
QUORCRYPTO_API void SetProviderDialogs(std::shared_ptr<IProviderDialogs> dialogs);
// The installed dialogs; without them a Kelu exception with E_NOTIMPL.
std::shared_ptr<IProviderDialogs> RequireProviderDialogs();
