// Context handles (provider and key handles, certificate contexts, window handles) that travel
// through VARIANTs: always as VT_UI8, so that a 64-bit pointer is never cut to 32 bits.
#pragma once

#include "platform/com/variant.h"

#include <cstdint>

namespace velmora::com {

// Clears out, then stores the handle as VT_UI8.
HRESULT HandleToVariant(std::uintptr_t handle, VARIANT* out);
template <class T> HRESULT HandleToVariant(T* handle, VARIANT* out)
{
    return HandleToVariant(reinterpret_cast<std::uintptr_t>(handle), out);
}

// Reads a handle from VT_UI8 or VT_I8 (also by reference, or through VT_VARIANT|VT_BYREF);
// VT_EMPTY gives 0. Any other type, the 32-bit ones included, is DISP_E_TYPEMISMATCH: a handle
// that passed through 32 bits may have lost its upper half.
HRESULT VariantToHandle(const VARIANT& value, std::uintptr_t* handle);

} // namespace velmora::com
