// The ends of OpenSSL's streaming calls over our own readers and writers: a BIO made from a
// CMessageBio reads the decoded message from a CMessageSource and hands what OpenSSL writes to a
// function. A C++ exception cannot cross OpenSSL's frames: the first one is kept, the BIO reports
// a failure from then on, and the caller raises it again (or its own error) once the call returns.
#pragma once

#include "platform/openssl/ossl_ptr.h"

#include <cstddef>
#include <exception>
#include <functional>

namespace Tavi {

class CMessageSource;

struct CMessageBio {
    // Gives false when the bytes could not be written.
    using Writer = std::function<bool(const char* data, std::size_t size)>;

    CMessageSource* source = nullptr;
    Writer writer;
    std::exception_ptr error;

    // A new BIO over this context, which must outlive it; null when OpenSSL cannot make one.
    velmora::ossl::BioPtr NewBio();
    bool Failed() const { return static_cast<bool>(error); }
    void RethrowIfFailed() const
    {
        if (error)
            std::rethrow_exception(error);
    }
};

} // namespace Tavi
