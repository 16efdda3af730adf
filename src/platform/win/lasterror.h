// The calling thread's last error code, as the Windows API keeps it.
#pragma once

#include "platform/win/wintypes.h"

DWORD GetLastError();
void SetLastError(DWORD code);
