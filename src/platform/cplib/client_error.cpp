#include "platform/cplib/client_error.h"

#include <openssl/err.h>

#include <cstring>

namespace velmora::pkiclient {

void Fail(DWORD code, const std::string& message)
{
    std::string text = message;
    const char* data = nullptr;
    int flags = 0;
    unsigned long error;
    while ((error = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
        char reason[256];
        ERR_error_string_n(error, reason, sizeof reason);
        text += "; ";
        text += reason;
        if (data && (flags & ERR_TXT_STRING) && *data) {
            text += " (";
            text += data;
            text += ")";
        }
    }
    throw ClientError(code, text);
}

void AnswerBytes(const void* data, size_t size, BYTE* buffer, DWORD* length)
{
    if (!length)
        throw ClientError(ERROR_INVALID_PARAMETER, "no length given");
    if (size > 0xFFFFFFFFu)
        throw ClientError(ERROR_INVALID_DATA, "the value is too large");
    if (!buffer) {
        *length = static_cast<DWORD>(size);
        return;
    }
    if (*length < size) {
        *length = static_cast<DWORD>(size);
        throw ClientError(ERROR_MORE_DATA, "the buffer is too small");
    }
    if (size)
        std::memcpy(buffer, data, size);
    *length = static_cast<DWORD>(size);
}

} // namespace velmora::pkiclient
