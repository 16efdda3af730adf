// The protected form in which stores keep passwords and PINs.
//
// ProtectStoredPassword seals the password's UTF-16LE code units with the user's data
// protection (platform/capi/dpapi.h: AES-256-GCM under the user's key file), so a stored
// password cannot be read without that key. An empty password gives an empty blob.
// UnprotectStoredPassword reverses it: a blob of fewer than two 16-bit units (0 to 3 bytes)
// gives an empty password; a blob that does not open (another user's or another machine's key,
// a changed blob) gives an empty password and a WARN line that never holds the secret.
#pragma once

#include "core/base/tavi_blob.h"

#include <string>

namespace Tavi::TaviProfile {

// The raising class of ProtectStoredPassword: CExceptionImplEx<CStoredPassword> with the Win32
// code (kind 2) when the data protection fails (the key file cannot be made or read).
class CStoredPassword {
};

CBlob ProtectStoredPassword(const std::string& password);
std::string UnprotectStoredPassword(const CBlob& blob);

} // namespace Tavi::TaviProfile
