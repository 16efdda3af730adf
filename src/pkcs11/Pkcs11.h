// The PKCS#11 interface as the token engine uses it: the native Linux ABI of p11-kit's header
// (CK_ULONG is unsigned long, structures are not packed, CK_UNAVAILABLE_INFORMATION is ~0UL).
#pragma once

#include <p11-kit/pkcs11.h>

namespace QuorPKCS11 {

// The DER of the GOST R 34.10-2001 CryptoPro-A parameter set, 1.2.643.2.2.35.1.
inline constexpr unsigned char kGostCryptoProAParams[] = {0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};

} // namespace QuorPKCS11
