// Everything of the Windows stand-in layer that most code needs.
#pragma once

#include "platform/win/errno_map.h"
#include "platform/win/filetime.h"
#include "platform/win/guid.h"
#include "platform/win/lasterror.h"
#include "platform/win/unicode.h"
#include "platform/win/winerror.h"
#include "platform/win/wintypes.h"
