// Helpers of the time-stamp and OCSP client tests: a certificate put into or taken out of one of
// the current user's system stores, and the code of a client library failure.
#pragma once

#include "platform/cplib/client_error.h"

#include <string>
#include <vector>

namespace velmora::test {

// Adds the DER certificate to the user's system store (present) or deletes it from there; the
// test fails when the store cannot be opened.
void SetCertificateInUserStore(const wchar_t* storeName, const std::vector<unsigned char>& der, bool present);

// The code of the ClientError f raises; 0 when it raises none.
template <class F>
DWORD ClientErrorOf(F&& f)
{
    try {
        f();
    } catch (const pkiclient::ClientError& e) {
        return e.code();
    }
    return 0;
}

} // namespace velmora::test
