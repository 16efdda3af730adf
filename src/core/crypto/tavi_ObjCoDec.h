// CObjCoDec: the gateway between CryptoAPI structures and their DER encodings, over
// CryptEncodeObjectEx/CryptDecodeObjectEx in their two-call form. A decoded structure lies at the
// start of the output blob, everything it points to behind it; it is valid while that blob is
// neither resized, assigned nor appended to.
#pragma once

#include "core/base/tavi_blob.h"
#include "platform/capi/wincrypt.h"

namespace Tavi::Crypto {

class CObjCoDec {
public:
    static constexpr DWORD kDefaultEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

    CObjCoDec() = delete;

    static void EncodeObject(DWORD encodingType, LPCSTR structType, const void* structInfo, DWORD flags,
                             CBlob& encoded);
    static void EncodeObject(LPCSTR structType, const void* structInfo, CBlob& encoded, DWORD flags = 0,
                             DWORD encodingType = kDefaultEncoding);
    static DWORD CalcEncodeObjectLen(LPCSTR structType, const void* structInfo, DWORD flags = 0,
                                     DWORD encodingType = kDefaultEncoding);
    static void DecodeObject(LPCSTR structType, const BYTE* encoded, DWORD encodedSize, CBlob& decoded,
                             DWORD flags = 0, DWORD encodingType = kDefaultEncoding);
    static void DecodeObject(DWORD encodingType, LPCSTR structType, const CBlob& encoded, DWORD flags,
                             CBlob& decoded);
    static void DecodeObject(LPCSTR structType, const CBlob& encoded, CBlob& decoded, DWORD flags = 0,
                             DWORD encodingType = kDefaultEncoding);
};

} // namespace Tavi::Crypto
