// The process-wide default PIN prompt: the user interface registers it; until one is registered
// a PIN request without a callback of its own fails with 50 (ERROR_NOT_SUPPORTED, kind 2).
#pragma once

#include "pkcs11/Session.h"

namespace QuorPKCS11 {

// Registers the prompt used when a caller gives none (an empty function removes it).
void SetDefaultPinCallback(PinCallback callback);
// The registered prompt, or one that raises 50 when none is registered.
PinCallback GetDefaultPinCallback();

} // namespace QuorPKCS11
