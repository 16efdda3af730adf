// The DER/BER codec under CryptEncodeObjectEx/CryptDecodeObjectEx: a bounds-checked TLV reader that
// accepts BER (long and indefinite lengths, constructed strings) and a DER writer.
//
// Every read stays inside the bytes it was given, nesting is limited to kMaxDepth, and a malformed
// input raises der::Failure with a CRYPT_E_ASN1_* code; the API entry points turn it into the
// thread's last error.
#pragma once

#include "platform/capi/wincrypt.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace capi::der {

using Bytes = std::vector<std::uint8_t>;

// A failure inside the codec. `index` carries CryptoAPI's error location where one applies
// (the X509_UNICODE_NAME value index), else kNoIndex.
struct Failure {
    HRESULT hr;
    DWORD index;
};
constexpr DWORD kNoIndex = 0xFFFFFFFFu;
[[noreturn]] void Fail(HRESULT hr, DWORD index = kNoIndex);

constexpr unsigned kMaxDepth = 64;

// Identifier octets.
enum Tag : std::uint8_t {
    kBoolean = 0x01,
    kInteger = 0x02,
    kBitString = 0x03,
    kOctetString = 0x04,
    kNull = 0x05,
    kOid = 0x06,
    kEnumerated = 0x0A,
    kUtf8String = 0x0C,
    kNumericString = 0x12,
    kPrintableString = 0x13,
    kTeletexString = 0x14,
    kVideotexString = 0x15,
    kIa5String = 0x16,
    kUtcTime = 0x17,
    kGeneralizedTime = 0x18,
    kGraphicString = 0x19,
    kVisibleString = 0x1A,
    kGeneralString = 0x1B,
    kUniversalString = 0x1C,
    kBmpString = 0x1E,
    kSequence = 0x30,
    kSet = 0x31,
    kConstructed = 0x20,
    kContext = 0x80,
};
constexpr std::uint8_t ContextTag(unsigned n, bool constructed)
{
    return static_cast<std::uint8_t>(kContext | (constructed ? kConstructed : 0) | n);
}

// One element as found in the input.
struct Element {
    std::uint8_t id = 0;        // first identifier octet
    std::uint32_t number = 0;   // tag number (also for the high-tag-number form)
    bool indefinite = false;
    unsigned depth = 0;         // nesting level of this element
    const std::uint8_t* begin = nullptr;   // the identifier octet
    std::size_t size = 0;                  // the whole element, end-of-contents octets included
    const std::uint8_t* content = nullptr;
    std::size_t length = 0;                // content octets, without end-of-contents octets

    bool Constructed() const { return (id & kConstructed) != 0; }
    // The element has exactly this single-octet identifier.
    bool Is(std::uint8_t tag) const { return number < 31 && id == tag; }
    // Same class and number in either form (BER may give strings constructed).
    bool IsForm(std::uint8_t primitiveTag) const
    {
        return number < 31 && (id & ~kConstructed) == (primitiveTag & ~kConstructed);
    }
};

// Parses the element at data (at most size octets). Fails with CRYPT_E_ASN1_EOD when it runs
// past the end, CRYPT_E_ASN1_CORRUPT on malformed headers, CRYPT_E_ASN1_LARGE when nested too deep.
Element ParseElement(const std::uint8_t* data, std::size_t size, unsigned depth);

// Walks the elements one after another inside a span (the content of a constructed element).
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size, unsigned depth);
    // The content of a constructed element, one level deeper (CRYPT_E_ASN1_BADTAG when primitive).
    explicit Reader(const Element& constructed);

    bool AtEnd() const { return m_left == 0; }
    Element Next();
    // The next element must carry this identifier (CRYPT_E_ASN1_BADTAG otherwise).
    Element Expect(std::uint8_t tag);
    // Takes the next element when it carries this identifier.
    bool NextIf(std::uint8_t tag, Element& out);
    bool PeekIs(std::uint8_t tag) const;
    // Fails with CRYPT_E_ASN1_CORRUPT when elements are left over.
    void ExpectEnd() const;

private:
    const std::uint8_t* m_p;
    std::size_t m_left;
    unsigned m_depth;
};

// The content of an element that must be a SEQUENCE (CRYPT_E_ASN1_BADTAG otherwise).
Reader EnterSequence(const Element& e);

// The top-level element of an input: it must begin at data[0]; bytes after it are ignored.
Element ParseTop(const BYTE* data, std::size_t size, std::uint8_t expectedTag);

// ---- Content readers ------------------------------------------------------------------------------

// The octets of a string type: primitive content, or the concatenated segments of a constructed
// (BER) string of the same type.
Bytes StringOctets(const Element& e);
std::string OidText(const Element& e);
bool BooleanValue(const Element& e);
// INTEGER content as CryptoAPI keeps it: little-endian, two's complement, as encoded.
Bytes IntegerLittleEndian(const Element& e);
std::int32_t Int32Value(const Element& e);
std::uint32_t UInt32Value(const Element& e);
void BitStringValue(const Element& e, Bytes& bits, DWORD& unusedBits);
FILETIME TimeValue(const Element& e);

// ---- Writer ----------------------------------------------------------------------------------------

void AppendHeader(Bytes& out, std::uint8_t tag, std::size_t length);
void AppendTlv(Bytes& out, std::uint8_t tag, const void* content, std::size_t length);
inline void AppendTlv(Bytes& out, std::uint8_t tag, const Bytes& content)
{
    AppendTlv(out, tag, content.data(), content.size());
}
Bytes Tlv(std::uint8_t tag, const Bytes& content);
// Raw, already encoded bytes (an element given by the caller), checked to be one whole element.
void AppendRawElement(Bytes& out, const BYTE* data, DWORD size);
void AppendRaw(Bytes& out, const void* data, std::size_t size);

// Dotted text to OID content; CRYPT_E_ASN1_ERROR for text that is not an OID.
Bytes OidContent(const char* text);
void AppendOid(Bytes& out, const char* text);
void AppendBoolean(Bytes& out, bool value);
// A little-endian two's-complement blob as INTEGER (redundant sign octets dropped); with
// asUnsigned the blob is an unsigned magnitude (a 0 octet is put in front when needed).
void AppendIntegerLE(Bytes& out, std::uint8_t tag, const BYTE* le, std::size_t size, bool asUnsigned);
void AppendInt64(Bytes& out, std::uint8_t tag, std::int64_t value);
// Unused bits are cleared in the last octet, as DER wants.
void AppendBitString(Bytes& out, const BYTE* bits, std::size_t size, DWORD unusedBits);
// UTCTime for 1950-2049 (or always, when utcOnly: then outside that range CRYPT_E_BAD_ENCODE),
// GeneralizedTime otherwise; whole seconds, "Z".
void AppendTime(Bytes& out, const FILETIME& time, bool utcOnly);
// DER SET OF: the elements sorted as octet strings.
Bytes SetOf(std::vector<Bytes> elements);

} // namespace capi::der
