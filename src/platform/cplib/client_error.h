// The failure of the time-stamp and OCSP client libraries: a standard exception with a Windows
// error code (a Win32 code, a WinHTTP code or an HRESULT such as TRUST_E_TIME_STAMP) and a text.
#pragma once

#include "platform/win/winerror.h"
#include "platform/win/wintypes.h"

#include <stdexcept>
#include <string>

namespace velmora::pkiclient {

// A time-stamp whose signature, certificate or content cannot be verified.
constexpr DWORD TRUST_E_TIME_STAMP = 0x80096005u;
// A signed object without a signature (a stamp without its token).
constexpr DWORD TRUST_E_NOSIGNATURE = 0x800B0100u;
// The revocation status could not be had from the responder's answer.
constexpr DWORD CRYPT_E_NO_REVOCATION_CHECK = 0x80092012u;
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004u;
constexpr DWORD NTE_BAD_SIGNATURE = 0x80090006u;
constexpr DWORD NTE_BAD_ALGID = 0x80090008u;
constexpr DWORD CERT_E_UNTRUSTEDROOT = 0x800B0109u;

class ClientError : public std::runtime_error {
public:
    ClientError(DWORD code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    DWORD code() const { return m_code; }

private:
    DWORD m_code;
};

// Raises ClientError; the reasons OpenSSL left on the thread's queue are appended to the text
// (and the queue cleared).
[[noreturn]] void Fail(DWORD code, const std::string& message);

// Writes size bytes in the two-call manner: a null buffer asks for the size in *length; a short
// buffer raises ERROR_MORE_DATA (with the size needed in *length); a null length raises
// ERROR_INVALID_PARAMETER.
void AnswerBytes(const void* data, size_t size, BYTE* buffer, DWORD* length);

} // namespace velmora::pkiclient
