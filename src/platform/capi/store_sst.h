// The serialized-store byte form (the SST file form), byte-compatible with CryptoAPI's:
//
//   header   DWORD 0, then the four bytes "CERT"
//   element  DWORD id, DWORD encoding type (1), DWORD length, the bytes
//   end      an element of id 0 and length 0 (twelve zero bytes)
//
// A context is written as its properties (ids below CERT_CERT_PROP_ID's range, each in its
// serialized form) followed by the context element itself: 32 a certificate, 33 a CRL, 34 a CTL.
// Reading checks every length against what is left, refuses property values that are not
// well-formed for their id, properties without a context and unknown element ids
// (CRYPT_E_FILE_ERROR); input that ends at an element boundary without the end element is taken
// as ended. Handle properties (1, 5) are neither written nor read.
#pragma once

#include "platform/capi/store_internal.h"

#include <vector>

namespace capi::sst {

constexpr DWORD kCertElement = 32;
constexpr DWORD kCrlElement = 33;
constexpr DWORD kCtlElement = 34;
// The image of a store without contexts.
extern const BYTE kEmptyStore[20];

// False with the last error (CRYPT_E_FILE_ERROR, or ERROR_INVALID_PARAMETER for a bad property
// value) for malformed input; the contexts themselves are not decoded here.
bool Read(const BYTE* data, std::size_t size, std::vector<store::Snapshot>& out);
void Write(const std::vector<store::Snapshot>& items, std::vector<BYTE>& out);

// A property list alone (elements without header or end element), as the system stores keep it.
void WriteProperties(const store::Properties& properties, std::vector<BYTE>& out);
bool ReadProperties(const BYTE* data, std::size_t size, store::Properties& out);

} // namespace capi::sst
