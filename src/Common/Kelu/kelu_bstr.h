// Kelu::CBSTR: checked BSTR copy and allocation for COM methods. Failures raise
// Kelu::CExceptionImpl<Kelu::CBSTR>.
#pragma once

#include "platform/com/bstr.h"

namespace Kelu {

class CBSTR {
public:
    // Copies source (exact byte length; a null source gives an empty BSTR, not a null one) into
    // the slot target. When targetIsSet is false the slot holds nothing valid and is not freed.
    static void Copy(BSTR* target, BSTR source, bool targetIsSet);
    // Replaces the BSTR in the slot with one holding length bytes (zeros when bytes is null).
    static void AllocByteLen(BSTR* target, const void* bytes, UINT length);
};

} // namespace Kelu
