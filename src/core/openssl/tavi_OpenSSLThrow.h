// Shared throwing helpers of the OpenSSL wrapper classes (each .cpp names its source file first).
#pragma once

#include "core/base/tavi_OpenSSLErrors.h"
#include "core/base/tavi_blob.h"
#include "core/base/tavi_exception.h"

// A failed OpenSSL call: the thread's OpenSSL error queue as a literal text (kind 4).
#define TAVI_THROW_OPENSSL(T) TAVI_THROW(T, ::Tavi::CErrorIdSpec(::Tavi::GetOpenSSLErrorText(), 4))

namespace Tavi::Crypto::detail {

// The DER of an OpenSSL object: the length first, then the encoding into a blob of that length.
// Null when either step fails (the caller throws with the queue text).
template <class Obj>
bool EncodeDer(int (*i2d)(Obj*, unsigned char**), Obj* object, CBlob& out)
{
    if (object == nullptr)
        return false;
    const int length = i2d(object, nullptr);
    if (length <= 0)
        return false;
    unsigned char* p = out.GetBuffer(static_cast<size_t>(length));
    return i2d(object, &p) > 0;
}

template <class Obj>
bool EncodeDer(int (*i2d)(const Obj*, unsigned char**), const Obj* object, CBlob& out)
{
    if (object == nullptr)
        return false;
    const int length = i2d(object, nullptr);
    if (length <= 0)
        return false;
    unsigned char* p = out.GetBuffer(static_cast<size_t>(length));
    return i2d(object, &p) > 0;
}

} // namespace Tavi::Crypto::detail
