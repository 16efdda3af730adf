// Guarded: the one frame of every entry point of the CAdES library.
#pragma once

#include "platform/capi/asn1_der.h"
#include "platform/cplib/client_error.h"
#include "platform/win/lasterror.h"

#include <new>

namespace velmora::cades {

template <class Body>
BOOL Guarded(Body&& body)
{
    try {
        body();
        return TRUE;
    } catch (const Failure& f) {
        ::SetLastError(f.code);
    } catch (const velmora::pkiclient::ClientError& e) {
        ::SetLastError(e.code());
    } catch (const ::capi::der::Failure& f) {
        ::SetLastError(static_cast<DWORD>(f.hr));
    } catch (const std::bad_alloc&) {
        ::SetLastError(kOutOfMemory);
    } catch (...) {
        ::SetLastError(kUnexpected);
    }
    return FALSE;
}

} // namespace velmora::cades
