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
    if (!source) {
        AllocByteLen(target, nullptr, 0);
        return;
    }
    // The copy keeps the source's kind (text or bytes) with its byte length.
    BSTR fresh = velmora::com::CopyBstr(source);
    if (!fresh)
        KELU_THROW(CBSTR, E_OUTOFMEMORY, IDS_KELU_OUT_OF_MEMORY);
    SysFreeString(*target);
    *target = fresh;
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
