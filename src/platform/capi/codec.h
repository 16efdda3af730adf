// Internal interface of the structure codec: one encoder and one decoder per struct type, and the
// pieces that several families share (algorithm identifiers, general names).
//
// An encoder appends the DER of the structure to `out`. A decoder parses the element at `data`
// (bytes after it are ignored) and allocates its top-level structure first, so that the structure
// lies at the start of the flat buffer.
#pragma once

#include "platform/capi/asn1_der.h"
#include "platform/capi/flat_alloc.h"
#include "platform/capi/wincrypt.h"

#include <vector>

namespace capi::codec {

using der::Bytes;

using EncodeFn = void (*)(const void* info, DWORD flags, Bytes& out);
using DecodeFn = void (*)(const BYTE* data, std::size_t size, DWORD flags, FlatAlloc& flat);

struct Entry {
    EncodeFn encode;
    DecodeFn decode;
};
// The codec of a struct type (a small number or a dotted OID); null when there is none.
const Entry* FindCodec(LPCSTR structType);

// ---- Shared pieces ----------------------------------------------------------------------------------
void EncodeAlgId(const CRYPT_ALGORITHM_IDENTIFIER& alg, Bytes& out);
void DecodeAlgId(const der::Element& e, CRYPT_ALGORITHM_IDENTIFIER& alg, FlatAlloc& flat);
// GeneralName / GeneralNames. The content of GeneralNames is appended; callers wrap it in their tag.
void EncodeAltNameEntry(const CERT_ALT_NAME_ENTRY& entry, Bytes& out);
void EncodeAltNamesContent(const CERT_ALT_NAME_INFO& info, Bytes& out);
void DecodeAltNameEntry(const der::Element& e, CERT_ALT_NAME_ENTRY& entry, FlatAlloc& flat);
void DecodeAltNamesContent(const der::Element& constructed, CERT_ALT_NAME_INFO& info, FlatAlloc& flat);
// An OID string copied into the flat buffer.
inline LPSTR CopyOid(const der::Element& e, FlatAlloc& flat) { return flat.CopyString(der::OidText(e)); }
// A count that a CryptoAPI structure can hold.
DWORD CheckedCount(std::size_t n);
// The elements inside a constructed element, in order.
std::vector<der::Element> Children(const der::Element& constructed);

// ---- Families ------------------------------------------------------------------------------------------
// Basic values (codec_basic.cpp).
void EncodeOctetString(const void*, DWORD, Bytes&);
void DecodeOctetString(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeBits(const void*, DWORD, Bytes&);
void EncodeBitsTrimmed(const void*, DWORD, Bytes&);
void DecodeBits(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeInteger(const void*, DWORD, Bytes&);
void DecodeInteger(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeMultiByteInteger(const void*, DWORD, Bytes&);
void EncodeMultiByteUInt(const void*, DWORD, Bytes&);
void DecodeMultiByteInteger(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void DecodeMultiByteUInt(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeEnumerated(const void*, DWORD, Bytes&);
void DecodeEnumerated(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeChoiceOfTime(const void*, DWORD, Bytes&);
void EncodeUtcTime(const void*, DWORD, Bytes&);
void DecodeChoiceOfTime(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeObjectIdentifier(const void*, DWORD, Bytes&);
void DecodeObjectIdentifier(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeSequenceOfAny(const void*, DWORD, Bytes&);
void DecodeSequenceOfAny(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodePublicKeyInfo(const void*, DWORD, Bytes&);
void DecodePublicKeyInfo(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeBasicConstraints2(const void*, DWORD, Bytes&);
void DecodeBasicConstraints2(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeEnhancedKeyUsage(const void*, DWORD, Bytes&);
void DecodeEnhancedKeyUsage(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeCertTemplate(const void*, DWORD, Bytes&);
void DecodeCertTemplate(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeSmimeCapabilities(const void*, DWORD, Bytes&);
void DecodeSmimeCapabilities(const BYTE*, std::size_t, DWORD, FlatAlloc&);
// Extensions and attributes (codec_ext.cpp).
// The Extensions SEQUENCE (or the SET OF Attribute) at e into a counted array.
void DecodeExtensionList(const der::Element& e, DWORD& count, PCERT_EXTENSION& array, FlatAlloc& flat);
void DecodeAttributeList(const der::Element& e, DWORD& count, PCRYPT_ATTRIBUTE& array, FlatAlloc& flat);
void EncodeExtensions(const void*, DWORD, Bytes&);
void DecodeExtensions(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeAttribute(const void*, DWORD, Bytes&);
void DecodeAttribute(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeAttributes(const void*, DWORD, Bytes&);
void DecodeAttributes(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodePolicies(const void*, DWORD, Bytes&);
void DecodePolicies(const BYTE*, std::size_t, DWORD, FlatAlloc&);
// Names and name values (codec_name.cpp).
void EncodeName(const void*, DWORD, Bytes&);
void DecodeName(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeUnicodeName(const void*, DWORD, Bytes&);
void DecodeUnicodeName(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeNameValue(const void*, DWORD, Bytes&);
void DecodeNameValue(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeUnicodeNameValue(const void*, DWORD, Bytes&);
void DecodeUnicodeNameValue(const BYTE*, std::size_t, DWORD, FlatAlloc&);
// Alternative names, key identifiers, distribution points, information access (codec_altname.cpp).
void EncodeAltName(const void*, DWORD, Bytes&);
void DecodeAltName(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeAuthorityKeyId(const void*, DWORD, Bytes&);
void DecodeAuthorityKeyId(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeAuthorityKeyId2(const void*, DWORD, Bytes&);
void DecodeAuthorityKeyId2(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeCrlDistPoints(const void*, DWORD, Bytes&);
void DecodeCrlDistPoints(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeInfoAccess(const void*, DWORD, Bytes&);
void DecodeInfoAccess(const BYTE*, std::size_t, DWORD, FlatAlloc&);

// Signed contents, the TBSCertificate and the request info (codec_cert.cpp).
void EncodeSignedContent(const void*, DWORD, Bytes&);
void DecodeSignedContent(const BYTE*, std::size_t, DWORD, FlatAlloc&);
void EncodeCertToBeSigned(const void*, DWORD, Bytes&);
void EncodeRequestToBeSigned(const void*, DWORD, Bytes&);
void DecodeRequestToBeSigned(const BYTE*, std::size_t, DWORD, FlatAlloc&);

} // namespace capi::codec
