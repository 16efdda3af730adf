// The 32-bit little-endian numbers of key blobs and of the header-based (FTA) frames: a field there
// is its 32-bit length followed by its bytes.
#pragma once

#include "core/base/tavi_blob.h"

#include <cstddef>
#include <cstdint>

namespace Tavi {

inline std::uint32_t U32LeAt(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void AppendU32Le(CBlob& out, std::uint32_t v)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    out.Append(b, 4);
}

// Appends the field's length and the field; false, with nothing appended, when the length does not
// fit 32 bits.
inline bool AppendLengthAndField(CBlob& out, const CBlob& field)
{
    if (field.size() > 0xFFFFFFFFu)
        return false;
    AppendU32Le(out, static_cast<std::uint32_t>(field.size()));
    out.Append(field);
    return true;
}

} // namespace Tavi
