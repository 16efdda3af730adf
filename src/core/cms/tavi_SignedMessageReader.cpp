#include "core/cms/tavi_SignedMessageReader.h"

#include "core/base/tavi_exception.h"
#include "core/cms/tavi_MessageSource.h"
#include "core/crypto/tavi_Asn1.h"

#include <cstring>

TAVI_SOURCE_FILE("src/crypto/tavi_SignedMessageReader")

namespace Tavi {

namespace {

constexpr int kMaxDepth = 64;
const unsigned char kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

[[noreturn]] void Malformed() { TAVI_THROW(CSignedMessageReader, CErrorIdSpec(528, 0)); }

struct Tlv {
    unsigned char tag = 0;
    bool indefinite = false;
    std::uint64_t length = 0;
    unsigned char raw[10] = {};
    std::size_t rawSize = 0;
    std::uint64_t end = 0; // position after the content (definite lengths)

    bool IsEnd() const { return tag == 0 && !indefinite && length == 0; }
};

class Walker {
public:
    explicit Walker(CMessageSource& source) : m_src(source) {}

    std::uint64_t Pos() const { return m_src.Position(); }

    Tlv Header()
    {
        Tlv t;
        m_src.ReadExact(&t.tag, 1);
        t.raw[t.rawSize++] = t.tag;
        if ((t.tag & 0x1F) == 0x1F)
            Malformed(); // no element of a SignedData uses a high tag number
        unsigned char first = 0;
        m_src.ReadExact(&first, 1);
        t.raw[t.rawSize++] = first;
        if (first == 0x80) {
            if (!(t.tag & 0x20))
                Malformed(); // only constructed elements may have an indefinite length
            t.indefinite = true;
        } else if (first < 0x80) {
            t.length = first;
        } else {
            const int n = first & 0x7F;
            if (n > 8)
                Malformed();
            m_src.ReadExact(t.raw + t.rawSize, static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
                t.length = (t.length << 8) | t.raw[t.rawSize + static_cast<std::size_t>(i)];
            t.rawSize += static_cast<std::size_t>(n);
            if (t.length > (std::uint64_t(1) << 62))
                Malformed();
        }
        if (t.tag == 0 && (t.indefinite || t.length != 0))
            Malformed();
        t.end = t.indefinite ? 0 : Pos() + t.length;
        return t;
    }

    Tlv Expect(unsigned char tag)
    {
        Tlv t = Header();
        if (t.tag != tag)
            Malformed();
        return t;
    }

    // The element whose header was read, whole, appended to out.
    void Copy(const Tlv& t, CBlob& out, int depth = 0)
    {
        if (depth > kMaxDepth)
            Malformed();
        Room(out, t.rawSize);
        out.insert(out.end(), t.raw, t.raw + t.rawSize);
        if (!t.indefinite) {
            Room(out, t.length);
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(t.length));
            m_src.ReadExact(out.data() + at, static_cast<std::size_t>(t.length));
            return;
        }
        for (;;) {
            Tlv child = Header();
            if (child.IsEnd()) {
                Room(out, 2);
                out.push_back(0);
                out.push_back(0);
                return;
            }
            Copy(child, out, depth + 1);
        }
    }

private:
    void Room(const CBlob& out, std::uint64_t more)
    {
        if (more > CSignedMessageReader::kMaxStructure || out.size() + more > CSignedMessageReader::kMaxStructure)
            Malformed();
    }

    CMessageSource& m_src;
};

// The algorithm OIDs of a digestAlgorithms SET (whole element, DER or BER).
std::vector<std::string> DigestOids(const CBlob& set)
{
    std::vector<std::string> oids;
    const unsigned char* content = nullptr;
    std::uint64_t length = 0, total = 0;
    CAsnUtils::ParseHeader(set.data(), set.size(), &content, &length, &total);
    const unsigned char* end = set.data() + set.size();
    while (content < end && *content == 0x30) {
        const unsigned char* inner = nullptr;
        std::uint64_t innerLength = 0, innerTotal = 0;
        CAsnUtils::ParseHeader(content, static_cast<std::size_t>(end - content), &inner, &innerLength, &innerTotal);
        if (innerTotal == 0 || innerTotal > static_cast<std::uint64_t>(end - content) || inner >= end ||
            *inner != 0x06)
            Malformed();
        std::string oid;
        CAsnUtils::DecodeOid(oid, inner, static_cast<std::size_t>(end - inner), true);
        oids.push_back(oid);
        content += innerTotal;
    }
    return oids;
}

} // namespace

CSignedMessageReader::Survey CSignedMessageReader::Probe(CMessageSource& source)
{
    Survey survey;
    Walker w(source);
    w.Expect(0x30);
    CBlob contentType, skip, digestAlgorithms;
    w.Copy(w.Expect(0x06), contentType);
    if (contentType.size() != sizeof kSignedDataOid ||
        std::memcmp(contentType.data(), kSignedDataOid, sizeof kSignedDataOid) != 0)
        Malformed();
    w.Expect(0xA0);
    w.Expect(0x30);
    w.Copy(w.Expect(0x02), skip);
    w.Copy(w.Expect(0x31), digestAlgorithms);
    survey.digestOids = DigestOids(digestAlgorithms);
    Tlv encap = w.Expect(0x30);
    w.Copy(w.Expect(0x06), skip);
    if (!encap.indefinite && w.Pos() >= encap.end)
        return survey;
    Tlv next = w.Header();
    if (next.IsEnd())
        return survey;
    if (next.tag != 0xA0)
        Malformed();
    survey.detached = 0;
    return survey;
}

} // namespace Tavi
