// The registry stand-in: the Windows-named C API, the C++ helpers, transactions and the
// policy overlay.
#pragma once

#include "platform/registry/hive.h"
#include "platform/registry/policy.h"
#include "platform/registry/regkey.h"
#include "platform/registry/transaction.h"
#include "platform/registry/winreg.h"
