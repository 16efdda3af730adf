#include "platform/cmsext/ber_walker.h"

#include <algorithm>
#include <climits>

#include <openssl/asn1.h>
#include <openssl/err.h>

namespace velmora::cmsext {

namespace {

[[noreturn]] void Fail(const std::string& text) { throw BerError(text, ASN1_R_BAD_OBJECT_HEADER); }

void CheckDepth(int depth) {
    if (depth > kMaxBerDepth) throw BerError("BER nesting deeper than 64 levels", ASN1_R_NESTED_TOO_DEEP);
}

} // namespace

void BerSource::ReadExact(unsigned char* p, std::size_t n) {
    while (n > 0) {
        std::size_t got = ReadSome(p, n);
        if (got == 0) throw BerError("BER input ends inside an element", ASN1_R_TOO_LONG);
        p += got;
        n -= got;
    }
}

std::size_t BerSource::ReadSome(unsigned char* p, std::size_t n) {
    int want = static_cast<int>(std::min<std::size_t>(n, INT_MAX / 2));
    int got = BIO_read(m_bio, p, want);
    if (got <= 0) {
        if (got < 0 && !BIO_eof(m_bio) && BIO_should_retry(m_bio))
            throw BerError("BER input is not ready (non-blocking input is not supported)", ERR_R_BIO_LIB);
        return 0;
    }
    m_pos += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
}

bool ReadBerHeader(BerSource& src, BerHeader& h, bool allowEnd) {
    h = BerHeader{};
    unsigned char b = 0;
    if (src.ReadSome(&b, 1) == 0) {
        if (allowEnd) return false;
        throw BerError("BER input ends before an element", ASN1_R_TOO_LONG);
    }
    h.raw[h.rawSize++] = b;
    h.tagClass = b >> 6;
    h.constructed = (b & 0x20) != 0;
    h.tag = b & 0x1f;
    if (h.tag == 0x1f) {
        h.tag = 0;
        for (int i = 0;; ++i) {
            if (i == 4) Fail("BER tag number too large");
            src.ReadExact(&b, 1);
            h.raw[h.rawSize++] = b;
            if (i == 0 && b == 0x80) Fail("BER tag number with a leading zero");
            h.tag = (h.tag << 7) | (b & 0x7f);
            if ((b & 0x80) == 0) break;
        }
    }
    src.ReadExact(&b, 1);
    h.raw[h.rawSize++] = b;
    if (b < 0x80) {
        h.length = b;
    } else if (b == 0x80) {
        if (!h.constructed) Fail("indefinite length on a primitive BER element");
        h.indefinite = true;
    } else {
        int count = b & 0x7f;
        if (count > 8 || b == 0xff) Fail("BER length too large");
        for (int i = 0; i < count; ++i) {
            src.ReadExact(&b, 1);
            h.raw[h.rawSize++] = b;
            h.length = (h.length << 8) | b;
        }
        if (h.length > (std::uint64_t{1} << 62)) Fail("BER length too large");
    }
    return true;
}

BerFrame::BerFrame(BerSource& src, const BerHeader& parent)
    : m_src(&src), m_indefinite(parent.indefinite), m_end(src.Position() + parent.length) {
    if (!parent.constructed) Fail("a primitive BER element has no children");
}

bool BerFrame::Next(BerHeader& child) {
    if (m_done) return false;
    if (!m_indefinite) {
        std::uint64_t pos = m_src->Position();
        if (pos == m_end) {
            m_done = true;
            return false;
        }
        if (pos > m_end) Fail("a BER element runs past its parent");
    }
    ReadBerHeader(*m_src, child);
    if (m_indefinite && child.IsEndOfContents()) {
        m_done = true;
        return false;
    }
    if (child.tagClass == 0 && child.tag == 0) Fail("misplaced BER end-of-contents");
    if (!m_indefinite && !child.indefinite &&
        (child.length > m_end - std::min(m_end, m_src->Position())))
        Fail("a BER element runs past its parent");
    return true;
}

void BerFrame::ExpectEnd() {
    BerHeader extra;
    if (Next(extra)) Fail("unexpected BER element");
}

void CopyBerElement(BerSource& src, const BerHeader& h, const BerSink& sink, int depth) {
    CheckDepth(depth);
    sink(h.raw, h.rawSize);
    if (!h.indefinite) {
        std::vector<unsigned char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(h.length, kChunk)));
        std::uint64_t left = h.length;
        while (left > 0) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
            src.ReadExact(buf.data(), n);
            sink(buf.data(), n);
            left -= n;
        }
        return;
    }
    BerFrame frame(src, h);
    BerHeader child;
    while (frame.Next(child)) CopyBerElement(src, child, sink, depth + 1);
    static const unsigned char eoc[2] = {0, 0};
    sink(eoc, 2);
}

std::vector<unsigned char> ReadBerElement(BerSource& src, const BerHeader& h, std::size_t maxBytes, int depth) {
    std::vector<unsigned char> out;
    if (!h.indefinite && h.length > maxBytes) throw BerError("BER element too large", ASN1_R_TOO_LONG);
    CopyBerElement(src, h, [&](const unsigned char* p, std::size_t n) {
        if (out.size() + n > maxBytes) throw BerError("BER element too large", ASN1_R_TOO_LONG);
        out.insert(out.end(), p, p + n);
    }, depth);
    return out;
}

void SkipBerContent(BerSource& src, const BerHeader& h, int depth) {
    BerHeader copy = h;
    copy.rawSize = 0;
    CopyBerElement(src, copy, [](const unsigned char*, std::size_t) {}, depth);
}

void BerContentOctets(BerSource& src, const BerHeader& h, const BerSink& sink, int depth) {
    CheckDepth(depth);
    if (!h.indefinite) {
        BerHeader copy = h;
        copy.rawSize = 0;
        CopyBerElement(src, copy, sink, depth);
        return;
    }
    BerFrame frame(src, h);
    BerHeader child;
    while (frame.Next(child)) CopyBerElement(src, child, sink, depth + 1);
}

BerStringReader::BerStringReader(BerSource& src, const BerHeader& h) : m_src(&src) {
    if (h.constructed)
        m_frames.emplace_back(src, h);
    else
        m_leftInSegment = h.length;
}

std::size_t BerStringReader::Read(unsigned char* p, std::size_t n) {
    for (;;) {
        if (m_leftInSegment > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_leftInSegment));
            std::size_t got = m_src->ReadSome(p, want);
            if (got == 0) throw BerError("BER input ends inside a string", ASN1_R_TOO_LONG);
            m_leftInSegment -= got;
            return got;
        }
        if (m_frames.empty()) return 0;
        BerHeader child;
        if (!m_frames.back().Next(child)) {
            m_frames.pop_back();
            continue;
        }
        if (!child.Is(0, V_ASN1_OCTET_STRING, child.constructed))
            throw BerError("a segment of a constructed string is not an OCTET STRING", ASN1_R_BAD_OBJECT_HEADER);
        if (child.constructed) {
            CheckDepth(static_cast<int>(m_frames.size()) + 1);
            m_frames.emplace_back(*m_src, child);
        } else {
            m_leftInSegment = child.length;
        }
    }
}

void AppendDerLength(std::vector<unsigned char>& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<unsigned char>(length));
        return;
    }
    unsigned char bytes[sizeof(std::size_t)];
    int count = 0;
    for (std::size_t v = length; v != 0; v >>= 8) bytes[count++] = static_cast<unsigned char>(v & 0xff);
    out.push_back(static_cast<unsigned char>(0x80 | count));
    while (count > 0) out.push_back(bytes[--count]);
}

std::vector<unsigned char> DerWrap(unsigned char tag, const std::vector<unsigned char>& contents) {
    std::vector<unsigned char> out;
    out.reserve(contents.size() + 10);
    out.push_back(tag);
    AppendDerLength(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

} // namespace velmora::cmsext
