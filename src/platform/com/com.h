// The COM-like runtime: everything most code needs.
#pragma once

#include "platform/com/atlexcept.h"
#include "platform/com/bstr.h"
#include "platform/com/ccombstr.h"
#include "platform/com/ccomvariant.h"
#include "platform/com/comerror.h"
#include "platform/com/comptr.h"
#include "platform/com/comtypes.h"
#include "platform/com/dispatch.h"
#include "platform/com/errorinfo.h"
#include "platform/com/objectimpl.h"
#include "platform/com/safearray.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
