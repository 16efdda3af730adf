// Name attribute values: the mapping between ASN.1 string types and CryptoAPI value types, the
// CryptoAPI representations of values (X509_NAME keeps 8-bit strings as their octets and gives
// BMPString and UTF8String as UTF-16LE; the X509_UNICODE_* types give every string as UTF-16LE),
// the choice of a string type for text, and the text of a value.
#pragma once

#include "platform/capi/asn1_der.h"
#include "platform/capi/wincrypt.h"

#include <string>

namespace capi::names {

using der::Bytes;

// CERT_RDN_* type of a universal string tag; 0 when the tag is not one of them.
DWORD ValueTypeFromTag(std::uint8_t tag);
std::uint8_t TagFromValueType(DWORD type);

struct DecodedValue {
    DWORD type = 0;
    Bytes bytes;
    std::size_t terminator = 0; // zero octets to put after the bytes (not counted)
};
// A value element in the representation of X509_NAME (unicode false) or X509_UNICODE_NAME.
DecodedValue DecodeValue(const der::Element& e, bool unicode, DWORD flags);

// Appends the DER of a value. `oid` (may be null) guides the choice for CERT_RDN_ANY_TYPE.
// On a character the type cannot hold fails with CRYPT_E_INVALID_*_STRING and the character's
// index as the failure index.
void EncodeValue(DWORD valueType, const CERT_RDN_VALUE_BLOB& value, bool unicode, DWORD flags, const char* oid,
                 Bytes& out);

// The string type that CertStrToNameW / X509_UNICODE_NAME choose for text of an attribute.
DWORD ChooseValueType(const char* oid, const std::wstring& text, DWORD flags);

// Text of a value given in the X509_NAME representation (octet and encoded values as "#" and
// upper-case hexadecimal).
std::wstring ValueToText(DWORD valueType, const BYTE* data, std::size_t size, bool ie4Utf8);

bool IsPrintableChar(std::uint32_t c);

} // namespace capi::names
