#include "core/base/tavi_ComUtils.h"

#include "Common/Kelu/kelu_resstring.h"
#include "core/base/tavi_exception.h"
#include "platform/com/atlexcept.h"
#include "platform/com/safearray.h"

TAVI_SOURCE_FILE("src/tavi_ComUtils")

namespace Tavi {

void CComUtils::VariantToBytes(const VARIANT& variant, CBlob& out)
{
    if (variant.vt != (VT_ARRAY | VT_UI1) || !variant.parray)
        TAVI_THROW(CComUtils, CErrorIdSpec(Kelu::CResString(Kelu::IDS_KELU_NOT_BYTE_ARRAY).str(), 3));
    // Work on a copy, as the array belongs to the caller.
    SAFEARRAY* copy = nullptr;
    HRESULT hr = SafeArrayCopy(variant.parray, &copy);
    if (FAILED(hr))
        ATL::AtlThrow(hr);
    struct Owner {
        SAFEARRAY* array;
        bool accessed = false;
        ~Owner()
        {
            if (accessed)
                SafeArrayUnaccessData(array);
            SafeArrayDestroy(array);
        }
    } owner{copy};
    VARTYPE type = VT_EMPTY;
    LONG lower = 0, upper = -1;
    if (FAILED(hr = SafeArrayGetVartype(copy, &type)) || FAILED(hr = SafeArrayGetLBound(copy, 1, &lower)) ||
        FAILED(hr = SafeArrayGetUBound(copy, 1, &upper)))
        ATL::AtlThrow(hr);
    // The VARIANT's type must match the array it holds.
    if (type != VT_UI1 && type != VT_I1)
        ATL::AtlThrow(DISP_E_TYPEMISMATCH);
    void* data = nullptr;
    if (FAILED(hr = SafeArrayAccessData(copy, &data)))
        ATL::AtlThrow(hr);
    owner.accessed = true;
    size_t count = upper >= lower ? static_cast<size_t>(static_cast<long long>(upper) - lower + 1) : 0;
    out.Clear();
    out.Append(data, count);
}

} // namespace Tavi
