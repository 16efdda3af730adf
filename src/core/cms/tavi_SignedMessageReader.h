// CSignedMessageReader: one pass over a CMS SignedData message in DER or BER (indefinite lengths,
// constructed OCTET STRINGs), as CMessageSource hands it out. The encapsulated content streams
// to a sink piece by piece; everything else (version, digest algorithms, certificates, CRLs,
// signer infos) is kept and rebuilt as the detached form of the message in DER, which OpenSSL
// then parses. Memory stays bounded by the size of that detached form, whatever the content's.
//
// Malformed or truncated input raises 528; the cancel flag of the source raises 1223.
#pragma once

#include "core/base/tavi_blob.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tavi {

class CMessageSource;

class CSignedMessageReader {
public:
    // The most the message without its content may hold.
    static constexpr std::size_t kMaxStructure = 32u << 20;

    struct Result {
        CBlob detachedForm;                  // the message without eContent, DER
        std::vector<std::string> digestOids; // of the digestAlgorithms SET, in order
        bool hasContent = false;             // an eContent was present (attached)
        std::uint64_t contentSize = 0;
    };
    using DigestsSink = std::function<void(const std::vector<std::string>&)>;
    using ContentSink = std::function<void(const unsigned char*, std::size_t)>;

    // Reads the whole message. onDigests runs before any content passes; content runs for every
    // piece of the content.
    static Result Read(CMessageSource& source, const DigestsSink& onDigests, const ContentSink& content);
    // Reads only up to the eContentType: 1 when no content follows (detached), 0 when it does.
    static int ProbeDetached(CMessageSource& source);
};

} // namespace Tavi
