// A streaming reader of BER: identifier and length octets read exactly (never ahead of what is
// asked, so the next reader of the same BIO starts where this one stopped), definite and
// indefinite lengths, constructed strings, nesting bounded. Contents are passed on in chunks, so
// memory stays bounded whatever the size of the element; only the elements a caller asks to
// keep are held, each under a size cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/bio.h>

namespace velmora::cmsext {

// Malformed or truncated input, or a structure other than the one expected. `reason` is the
// OpenSSL reason code reported for it (library CMS).
class BerError : public std::runtime_error {
public:
    explicit BerError(const std::string& text, int reason = 0) : std::runtime_error(text), m_reason(reason) {}
    int Reason() const { return m_reason; }

private:
    int m_reason;
};

inline constexpr int kMaxBerDepth = 64;
inline constexpr std::size_t kChunk = 64 * 1024;

// Exact reads from a BIO, counting the position.
class BerSource {
public:
    explicit BerSource(BIO* bio) : m_bio(bio) {}
    // Reads n bytes or throws (truncated input).
    void ReadExact(unsigned char* p, std::size_t n);
    // Reads up to n bytes (n > 0); 0 only at the end of the input.
    std::size_t ReadSome(unsigned char* p, std::size_t n);
    std::uint64_t Position() const { return m_pos; }

private:
    BIO* m_bio;
    std::uint64_t m_pos = 0;
};

struct BerHeader {
    unsigned char raw[16] = {};  // the identifier and length octets as read
    std::size_t rawSize = 0;
    int tagClass = 0;            // 0 universal, 1 application, 2 context-specific, 3 private
    bool constructed = false;
    std::uint32_t tag = 0;
    bool indefinite = false;
    std::uint64_t length = 0;    // contents length when definite

    bool Is(int cls, std::uint32_t number, bool cons) const {
        return tagClass == cls && tag == number && constructed == cons;
    }
    bool IsEndOfContents() const { return tagClass == 0 && tag == 0 && !constructed && !indefinite && length == 0; }
};

// Reads one header. At a clean end of input (no byte at all) returns false when allowEnd is set.
bool ReadBerHeader(BerSource& src, BerHeader& h, bool allowEnd = false);

using BerSink = std::function<void(const unsigned char*, std::size_t)>;

// The children of a constructed element whose header has just been read. After Next gives a
// child, the caller consumes that child whole before asking for the next one.
class BerFrame {
public:
    BerFrame(BerSource& src, const BerHeader& parent);
    // The next child's header; false at the end of the parent (its end-of-contents read).
    bool Next(BerHeader& child);
    // Throws unless the parent has no more children.
    void ExpectEnd();

private:
    BerSource* m_src;
    bool m_indefinite;
    std::uint64_t m_end;
    bool m_done = false;
};

// Passes the element (header, contents, end-of-contents octets) on as read; depth counts the
// nesting levels already entered.
void CopyBerElement(BerSource& src, const BerHeader& h, const BerSink& sink, int depth = 0);
// The element's bytes, or a throw when they pass maxBytes.
std::vector<unsigned char> ReadBerElement(BerSource& src, const BerHeader& h, std::size_t maxBytes, int depth = 0);
// Reads and drops the element's contents.
void SkipBerContent(BerSource& src, const BerHeader& h, int depth = 0);
// The contents octets of the element: a primitive element's bytes, or the encodings of a
// constructed element's children (its end-of-contents octets left out).
void BerContentOctets(BerSource& src, const BerHeader& h, const BerSink& sink, int depth = 0);

// Pull reader of the value of a string whose header has just been read: a primitive string's
// bytes, or the bytes of the primitive OCTET STRING segments of a constructed one, in order.
class BerStringReader {
public:
    BerStringReader(BerSource& src, const BerHeader& h);
    // Up to n bytes (n > 0); 0 once the whole string has been read.
    std::size_t Read(unsigned char* p, std::size_t n);

private:
    BerSource* m_src;
    std::vector<BerFrame> m_frames;
    std::uint64_t m_leftInSegment = 0;
};

// DER helpers for the small structures the layer builds itself.
void AppendDerLength(std::vector<unsigned char>& out, std::size_t length);
std::vector<unsigned char> DerWrap(unsigned char tag, const std::vector<unsigned char>& contents);

} // namespace velmora::cmsext
