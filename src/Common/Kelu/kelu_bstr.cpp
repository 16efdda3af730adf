#include "Common/Kelu/kelu_bstr.h"

#include "Common/Kelu/kelu_exception.h"
#include "Common/Kelu/kelu_resstring.h"

TAVI_SOURCE_FILE("Common/Kelu/kelu_bstr")

namespace Kelu {

void CBSTR::Copy(BSTR* target, BSTR source, bool targetIsSet)
{
    if (!target)
        KELU_THROW(CBSTR, E_INVALIDARG, IDS_KELU_INVALID_ARGUMENT);
    if (!targetIsSet)
        *target = nullptr;
    AllocByteLen(target, source, SysStringByteLen(source));
}

void CBSTR::AllocByteLen(BSTR* target, const void* bytes, UINT length)
{
    if (!target)
        KELU_THROW(CBSTR, E_INVALIDARG, IDS_KELU_INVALID_ARGUMENT);
    // Allocate before freeing: the source may be the string in the slot.
    BSTR fresh = SysAllocStringByteLen(static_cast<const char*>(bytes), length);
    SysFreeString(*target);
    *target = fresh;
    if (!fresh)
        KELU_THROW(CBSTR, E_OUTOFMEMORY, IDS_KELU_OUT_OF_MEMORY);
}

} // namespace Kelu
