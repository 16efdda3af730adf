// CBase64TextDecoder: Base64 message text to bytes, chunk by chunk. Lines beginning with '-' are
// armour lines and are skipped whole ("----- BEGIN PKCS7 SIGNED -----", "-----BEGIN CMS-----");
// spaces, tabs and line ends are ignored; any other character outside the alphabet, or text after
// the padding, is malformed (528).
#pragma once

#include <cstddef>

namespace Tavi {

class CBase64TextDecoder {
public:
    // Decodes size characters into out (room for size * 3 / 4 + 3 bytes); returns the bytes written.
    std::size_t Decode(const unsigned char* text, std::size_t size, unsigned char* out);
    // The bytes of a last incomplete group (0 to 2) into out; a single dangling character is 528.
    std::size_t Finish(unsigned char* out);

private:
    bool m_lineStart = true;
    bool m_skipLine = false;
    bool m_padded = false;
    unsigned m_quad = 0;
    int m_quadCount = 0;
};

} // namespace Tavi
