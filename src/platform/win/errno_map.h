// Maps C runtime errors (errno) to Win32 error codes, for places where a runtime failure is
// reported with a Windows code (error ids of kind 2).
#pragma once

#include "platform/win/wintypes.h"

namespace velmora::win {

DWORD Win32FromErrno(int err);

// Sets the thread's last error from errno and returns it.
DWORD SetLastErrorFromErrno(int err);

} // namespace velmora::win
