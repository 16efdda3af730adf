#include "core/crypto/tavi_ObjCoDec.h"

#include "core/base/tavi_exception.h"
#include "core/base/tavi_log.h"
#include "platform/win/lasterror.h"

TAVI_SOURCE_FILE("src/crypto/tavi_ObjCoDec")

namespace Tavi::Crypto {

namespace {
constexpr int kEncodeFailed = 197;
constexpr int kDecodeFailed = 198;

[[noreturn]] void ThrowLastError()
{
    const DWORD code = GetLastError();
    TAVI_THROW(CObjCoDec, CErrorIdSpec(static_cast<int>(code), 2));
}
} // namespace

void CObjCoDec::EncodeObject(DWORD encodingType, LPCSTR structType, const void* structInfo, DWORD flags,
                             CBlob& encoded)
{
    TAVI_TRACE(L"EncodeObject");
    TAVI_TRY
    {
        DWORD size = 0;
        if (!CryptEncodeObjectEx(encodingType, structType, structInfo, flags, nullptr, nullptr, &size)) {
            ThrowLastError();
        }
        unsigned char* buffer = encoded.GetBuffer(size);
        if (!CryptEncodeObjectEx(encodingType, structType, structInfo, flags, nullptr, buffer, &size)) {
            ThrowLastError();
        }
    }
    TAVI_CATCH_WRAP(CObjCoDec, kEncodeFailed, std::wstring())
}

void CObjCoDec::EncodeObject(LPCSTR structType, const void* structInfo, CBlob& encoded, DWORD flags,
                             DWORD encodingType)
{
    EncodeObject(encodingType, structType, structInfo, flags, encoded);
}

DWORD CObjCoDec::CalcEncodeObjectLen(LPCSTR structType, const void* structInfo, DWORD flags, DWORD encodingType)
{
    TAVI_TRACE(L"CalcEncodeObjectLen");
    TAVI_TRY
    {
        DWORD size = 0;
        if (!CryptEncodeObjectEx(encodingType, structType, structInfo, flags, nullptr, nullptr, &size)) {
            ThrowLastError();
        }
        return size;
    }
    TAVI_CATCH_WRAP(CObjCoDec, kEncodeFailed, std::wstring())
}

void CObjCoDec::DecodeObject(LPCSTR structType, const BYTE* encoded, DWORD encodedSize, CBlob& decoded, DWORD flags,
                             DWORD encodingType)
{
    TAVI_TRACE(L"DecodeObject");
    TAVI_TRY
    {
        DWORD size = 0;
        if (!CryptDecodeObjectEx(encodingType, structType, encoded, encodedSize, flags, nullptr, nullptr, &size)) {
            ThrowLastError();
        }
        // The blob's buffer comes from the allocator, so it is aligned for any structure.
        unsigned char* buffer = decoded.GetBuffer(size);
        if (!CryptDecodeObjectEx(encodingType, structType, encoded, encodedSize, flags, nullptr, buffer, &size)) {
            ThrowLastError();
        }
    }
    TAVI_CATCH_WRAP(CObjCoDec, kDecodeFailed, std::wstring())
}

void CObjCoDec::DecodeObject(DWORD encodingType, LPCSTR structType, const CBlob& encoded, DWORD flags, CBlob& decoded)
{
    DecodeObject(structType, encoded.GetData(), static_cast<DWORD>(encoded.GetSize()), decoded, flags, encodingType);
}

void CObjCoDec::DecodeObject(LPCSTR structType, const CBlob& encoded, CBlob& decoded, DWORD flags, DWORD encodingType)
{
    DecodeObject(structType, encoded.GetData(), static_cast<DWORD>(encoded.GetSize()), decoded, flags, encodingType);
}

} // namespace Tavi::Crypto
