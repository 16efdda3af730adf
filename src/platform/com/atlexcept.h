// CAtlException: the exception of the ATL stand-ins. It holds an HRESULT and deliberately does
// not derive from std::exception, so the catch frames of the COM layer tell it apart.
#pragma once

#include "platform/win/wintypes.h"

namespace ATL {

class CAtlException {
public:
    CAtlException(HRESULT hr = E_FAIL) noexcept : m_hr(hr) {}
    operator HRESULT() const noexcept { return m_hr; }

    HRESULT m_hr;
};

[[noreturn]] inline void AtlThrow(HRESULT hr)
{
    throw CAtlException(hr);
}

} // namespace ATL

using ATL::AtlThrow;
using ATL::CAtlException;
