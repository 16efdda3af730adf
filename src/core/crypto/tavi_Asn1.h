// CAsnUtils: the hand-written DER routines of the core where the structure encoder does not reach:
// identifier and length octets, wrapping content into an element and taking it out again, and
// object identifiers between dotted text and DER.
#pragma once

#include "core/base/tavi_blob.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavi {

class CAsnUtils {
public:
    // The length value that stands for the indefinite form in both directions.
    static constexpr std::uint64_t kIndefiniteLength = ~std::uint64_t(0);

    CAsnUtils() = delete;

    // Writes the identifier octet (the low 8 bits of identifier) and the length octets into buffer
    // (room for 6 octets); returns their count (2 to 6). Lengths from 4,294,967,295 up (other than
    // the indefinite value) raise 444.
    static int EncodeHeader(unsigned char* buffer, int identifier, std::uint64_t length);
    // Header, content, and the end-of-contents octets when both flags are set.
    static CBlob WrapTag(int identifier, const CBlob& content, bool indefinite = false, bool endOfContents = false);
    // Reads the header at data; each output is written only when its pointer is given. The declared
    // length is not compared with size. Failures come out wrapped as 528.
    static unsigned char ParseHeader(const unsigned char* data, std::size_t size, const unsigned char** content,
                                     std::uint64_t* length, std::uint64_t* total);
    // All octets after the header (the declared length is not applied). Failures come out as 528.
    static CBlob UnwrapTag(const CBlob& element);
    // OID content (or a whole OBJECT IDENTIFIER element) to dotted text; returns the octets read.
    static std::size_t DecodeOid(std::string& oid, const unsigned char* data, std::size_t size, bool withHeader);
    static std::size_t DecodeOid(std::string& oid, const CBlob& data, bool withHeader);
    // Dotted text to OID content, or to the whole element with withHeader.
    static CBlob EncodeOid(const std::string& oid, bool withHeader);
};

} // namespace Tavi
