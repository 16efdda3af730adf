// Tavi::CComUtils: conversions between COM values and core values.
#pragma once

#include "core/base/tavi_blob.h"
#include "platform/com/variant.h"

namespace Tavi {

class CComUtils {
public:
    // The bytes of a VT_ARRAY|VT_UI1 VARIANT, from the lower to the upper bound, replace the
    // blob's content. Any other VARIANT raises CExceptionImplEx<CComUtils> (the module's string
    // 32000); a failure to copy the array raises CAtlException with its HRESULT.
    static void VariantToBytes(const VARIANT& variant, CBlob& out);
};

} // namespace Tavi
