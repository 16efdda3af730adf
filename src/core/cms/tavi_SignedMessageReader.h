// CSignedMessageReader: the survey of a signed file before it is read: whether the message is
// detached and which digest algorithms it names, from the head of the message in DER or BER, as
// CMessageSource hands it out. Anything but a SignedData head raises 528.
#pragma once

#include "core/base/tavi_blob.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tavi {

class CMessageSource;

class CSignedMessageReader {
public:
    // The most the surveyed elements may hold.
    static constexpr std::size_t kMaxStructure = 1u << 20;

    struct Survey {
        int detached = 1;                    // 1 when no eContent follows the eContentType
        std::vector<std::string> digestOids; // of the digestAlgorithms SET, in order
    };

    // Reads the head of a SignedData message up to its eContentType and what follows it.
    static Survey Probe(CMessageSource& source);
};

} // namespace Tavi
