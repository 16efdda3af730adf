#include "core/base/tavi_OpenSSLErrors.h"

#include "core/base/tavi_exception.h"
#include "platform/win/unicode.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

TAVI_SOURCE_FILE("src/tavi_OpenSSLErrors")

namespace Tavi {

std::wstring GetOpenSSLErrorText()
{
    try {
        // A pthread_t on Linux, which is an unsigned long: stable for the life of the thread.
        const unsigned long threadId = static_cast<unsigned long>(CRYPTO_THREAD_get_current_id());
        std::string text;
        while (const unsigned long code = ERR_get_error()) {
            char error[256];
            ERR_error_string_n(code, error, sizeof error);
            char line[4096];
            const int n = BIO_snprintf(line, sizeof line, "thread:%lu:%s\n", threadId, error);
            if (n > 0)
                text.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
        }
        if (text.empty())
            return L"<There is no more details supplied>";
        return velmora::win::Utf8ToWide(text);
    } catch (...) {
        ERR_clear_error();
        return L"<There is no more details supplied>";
    }
}

std::wstring getSafeString(const char* text)
{
    if (!text)
        return L"getSafeString : undefined string";
    return velmora::win::Utf8ToWide(text);
}

std::wstring getSafeString(const wchar_t* text)
{
    if (!text)
        return L"getSafeString : undefined string";
    return text;
}

std::wstring GetNegativeCodeText(int code) { return code == -2 ? L"Internal error" : L"Unknown error"; }

std::wstring FormatHex32(std::uint32_t value) { return FormatString(L"0x%08x", static_cast<unsigned>(value)); }

} // namespace Tavi
