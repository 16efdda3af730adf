#include "platform/capi/asn1_der.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace capi::der {

void Fail(HRESULT hr, DWORD index)
{
    throw Failure{hr, index};
}

// ---- Element parsing ----------------------------------------------------------------------------

Element ParseElement(const std::uint8_t* data, std::size_t size, unsigned depth)
{
    if (depth > kMaxDepth) {
        Fail(CRYPT_E_ASN1_LARGE);
    }
    if (data == nullptr || size < 2) {
        Fail(CRYPT_E_ASN1_EOD);
    }
    Element e;
    e.begin = data;
    e.depth = depth;
    e.id = data[0];
    std::size_t pos = 1;
    if ((e.id & 0x1F) == 0x1F) {
        // High tag number: base-128 octets, at most four of them.
        std::uint32_t number = 0;
        for (int i = 0;; ++i) {
            if (pos >= size) {
                Fail(CRYPT_E_ASN1_EOD);
            }
            if (i == 4) {
                Fail(CRYPT_E_ASN1_LARGE);
            }
            const std::uint8_t b = data[pos++];
            number = (number << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) {
                break;
            }
        }
        e.number = number < 31 ? 31 : number; // a high form never matches a single-octet tag
    } else {
        e.number = e.id & 0x1F;
        if (e.id == 0) {
            Fail(CRYPT_E_ASN1_CORRUPT); // identifier 0 only ends indefinite contents
        }
    }
    if (pos >= size) {
        Fail(CRYPT_E_ASN1_EOD);
    }
    const std::uint8_t first = data[pos++];
    std::size_t length = 0;
    if (first < 0x80) {
        length = first;
    } else if (first == 0x80) {
        if (!e.Constructed()) {
            Fail(CRYPT_E_ASN1_CORRUPT);
        }
        e.indefinite = true;
    } else {
        const unsigned count = first & 0x7F;
        if (count == 0x7F) {
            Fail(CRYPT_E_ASN1_CORRUPT);
        }
        if (count > size - pos) {
            Fail(CRYPT_E_ASN1_EOD);
        }
        for (unsigned i = 0; i < count; ++i) {
            if (length > (SIZE_MAX >> 8)) {
                Fail(CRYPT_E_ASN1_LARGE);
            }
            length = (length << 8) | data[pos++];
        }
    }
    e.content = data + pos;
    if (!e.indefinite) {
        if (length > size - pos) {
            Fail(CRYPT_E_ASN1_EOD);
        }
        e.length = length;
        e.size = pos + length;
        return e;
    }
    // Indefinite length: walk the contents up to the end-of-contents octets.
    const std::uint8_t* p = e.content;
    std::size_t left = size - pos;
    for (;;) {
        if (left < 2) {
            Fail(CRYPT_E_ASN1_NOEOD);
        }
        if (p[0] == 0 && p[1] == 0) {
            break;
        }
        const Element child = ParseElement(p, left, depth + 1);
        p += child.size;
        left -= child.size;
    }
    e.length = static_cast<std::size_t>(p - e.content);
    e.size = static_cast<std::size_t>(p + 2 - data);
    return e;
}

Reader::Reader(const std::uint8_t* data, std::size_t size, unsigned depth) : m_p(data), m_left(size), m_depth(depth)
{
    if (data == nullptr) {
        m_left = 0;
    }
}

Reader::Reader(const Element& constructed)
    : m_p(constructed.content), m_left(constructed.length), m_depth(constructed.depth + 1)
{
    if (!constructed.Constructed()) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
}

Element Reader::Next()
{
    if (m_left == 0) {
        Fail(CRYPT_E_ASN1_EOD);
    }
    Element e = ParseElement(m_p, m_left, m_depth);
    m_p += e.size;
    m_left -= e.size;
    return e;
}

Element Reader::Expect(std::uint8_t tag)
{
    Element e = Next();
    if (!e.Is(tag)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    return e;
}

bool Reader::PeekIs(std::uint8_t tag) const
{
    return m_left > 0 && m_p[0] == tag && (tag & 0x1F) != 0x1F;
}

bool Reader::NextIf(std::uint8_t tag, Element& out)
{
    if (!PeekIs(tag)) {
        return false;
    }
    out = Next();
    return true;
}

void Reader::ExpectEnd() const
{
    if (m_left != 0) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
}

Reader EnterSequence(const Element& e)
{
    if (!e.Is(kSequence))
        Fail(CRYPT_E_ASN1_BADTAG);
    return Reader(e);
}

Element ParseTop(const BYTE* data, std::size_t size, std::uint8_t expectedTag)
{
    Element e = ParseElement(data, size, 0);
    if (!e.Is(expectedTag)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    return e;
}

// ---- Content readers ---------------------------------------------------------------------------------

namespace {

void CollectString(const Element& e, std::uint8_t primitive, Bytes& out)
{
    if (!e.IsForm(primitive)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    if (!e.Constructed()) {
        out.insert(out.end(), e.content, e.content + e.length);
        return;
    }
    Reader r(e);
    while (!r.AtEnd()) {
        CollectString(r.Next(), primitive, out);
    }
}

void CollectBits(const Element& e, Bytes& bits, DWORD& unused, bool& closed)
{
    if (!e.IsForm(kBitString)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    if (e.Constructed()) {
        Reader r(e);
        while (!r.AtEnd()) {
            CollectBits(r.Next(), bits, unused, closed);
        }
        return;
    }
    // A segment after one with unused bits breaks the string.
    if (closed || e.length == 0) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    const std::uint8_t u = e.content[0];
    if (u > 7 || (u != 0 && e.length == 1)) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    bits.insert(bits.end(), e.content + 1, e.content + e.length);
    unused = u;
    closed = u != 0;
}

// An unsigned number of any size in base 10^9 limbs, least significant first; enough for the
// arcs of object identifiers (2.25.<UUID> has 128-bit arcs).
class BigArc {
public:
    void MulAdd(std::uint32_t mul, std::uint32_t add)
    {
        std::uint64_t carry = add;
        for (auto& limb : m_limbs) {
            const std::uint64_t v = std::uint64_t(limb) * mul + carry;
            limb = static_cast<std::uint32_t>(v % kBase);
            carry = v / kBase;
        }
        while (carry != 0) {
            m_limbs.push_back(static_cast<std::uint32_t>(carry % kBase));
            carry /= kBase;
        }
    }
    // Divides by d and returns the remainder.
    std::uint32_t Div(std::uint32_t d)
    {
        std::uint64_t rem = 0;
        for (std::size_t i = m_limbs.size(); i-- > 0;) {
            const std::uint64_t v = rem * kBase + m_limbs[i];
            m_limbs[i] = static_cast<std::uint32_t>(v / d);
            rem = v % d;
        }
        Trim();
        return static_cast<std::uint32_t>(rem);
    }
    void Sub(std::uint32_t v) // v < kBase and *this >= v
    {
        std::int64_t borrow = v;
        for (auto& limb : m_limbs) {
            std::int64_t x = std::int64_t(limb) - borrow;
            borrow = 0;
            if (x < 0) {
                x += kBase;
                borrow = 1;
            }
            limb = static_cast<std::uint32_t>(x);
            if (borrow == 0) {
                break;
            }
        }
        Trim();
    }
    bool IsZero() const { return m_limbs.empty(); }
    bool Below(std::uint32_t v) const { return m_limbs.empty() || (m_limbs.size() == 1 && m_limbs[0] < v); }
    std::uint32_t Low() const { return m_limbs.empty() ? 0 : m_limbs[0]; }
    std::string ToDecimal() const
    {
        if (m_limbs.empty()) {
            return "0";
        }
        std::string s = std::to_string(m_limbs.back());
        for (std::size_t i = m_limbs.size() - 1; i-- > 0;) {
            std::string part = std::to_string(m_limbs[i]);
            s += std::string(9 - part.size(), '0') + part;
        }
        return s;
    }

private:
    void Trim()
    {
        while (!m_limbs.empty() && m_limbs.back() == 0) {
            m_limbs.pop_back();
        }
    }
    static constexpr std::uint64_t kBase = 1000000000;
    std::vector<std::uint32_t> m_limbs;
};

constexpr std::size_t kMaxArcOctets = 64;

} // namespace

Bytes StringOctets(const Element& e)
{
    Bytes out;
    CollectString(e, static_cast<std::uint8_t>(e.id & ~kConstructed), out);
    return out;
}

std::string OidText(const Element& e)
{
    if (!e.Is(kOid)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    if (e.length == 0) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    std::string text;
    std::size_t i = 0;
    bool first = true;
    while (i < e.length) {
        BigArc arc;
        std::size_t octets = 0;
        for (;;) {
            if (i >= e.length) {
                Fail(CRYPT_E_ASN1_CORRUPT); // the content ends inside an arc
            }
            if (++octets > kMaxArcOctets) {
                Fail(CRYPT_E_ASN1_LARGE);
            }
            const std::uint8_t b = e.content[i++];
            arc.MulAdd(128, b & 0x7F);
            if ((b & 0x80) == 0) {
                break;
            }
        }
        if (first) {
            first = false;
            std::uint32_t top = 2;
            if (arc.Below(40)) {
                top = 0;
            } else if (arc.Below(80)) {
                top = 1;
            }
            arc.Sub(top * 40);
            text = std::to_string(top);
        }
        text += '.';
        text += arc.ToDecimal();
    }
    return text;
}

bool BooleanValue(const Element& e)
{
    if (!e.Is(kBoolean)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    if (e.length != 1) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    return e.content[0] != 0;
}

Bytes IntegerLittleEndian(const Element& e)
{
    if (e.Constructed() || e.length == 0) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    return Bytes(std::make_reverse_iterator(e.content + e.length), std::make_reverse_iterator(e.content));
}

namespace {
// The INTEGER's value when it fits in 64 bits; CRYPT_E_ASN1_LARGE otherwise.
std::int64_t Int64Value(const Element& e)
{
    if (e.Constructed() || e.length == 0) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    std::size_t start = 0;
    while (e.length - start > 1 && ((e.content[start] == 0 && !(e.content[start + 1] & 0x80)) ||
                                    (e.content[start] == 0xFF && (e.content[start + 1] & 0x80)))) {
        ++start;
    }
    if (e.length - start > 8) {
        Fail(CRYPT_E_ASN1_LARGE);
    }
    std::uint64_t v = (e.content[start] & 0x80) ? ~std::uint64_t(0) : 0;
    for (std::size_t i = start; i < e.length; ++i) {
        v = (v << 8) | e.content[i];
    }
    return static_cast<std::int64_t>(v);
}
} // namespace

std::int32_t Int32Value(const Element& e)
{
    const std::int64_t v = Int64Value(e);
    if (v < INT32_MIN || v > INT32_MAX) {
        Fail(CRYPT_E_ASN1_LARGE);
    }
    return static_cast<std::int32_t>(v);
}

std::uint32_t UInt32Value(const Element& e)
{
    const std::int64_t v = Int64Value(e);
    if (v < 0 || v > std::int64_t(UINT32_MAX)) {
        Fail(CRYPT_E_ASN1_LARGE);
    }
    return static_cast<std::uint32_t>(v);
}

void BitStringValue(const Element& e, Bytes& bits, DWORD& unusedBits)
{
    bits.clear();
    unusedBits = 0;
    bool closed = false;
    if (e.Constructed() && e.length == 0) {
        return;
    }
    CollectBits(e, bits, unusedBits, closed);
}

namespace {

bool Digits(const std::string& s, std::size_t pos, std::size_t count, int& value)
{
    if (pos + count > s.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Days from 1601-01-01 to the given date (proleptic Gregorian).
std::int64_t DaysFrom1601(int y, int m, int d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t daysFrom1970 = era * 146097 + doe - 719468;
    return daysFrom1970 + 134774; // 1601-01-01 .. 1970-01-01
}

void CivilFromDays1601(std::int64_t days, int& y, int& m, int& d)
{
    std::int64_t z = days - 134774 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

} // namespace

FILETIME TimeValue(const Element& e)
{
    const bool utc = e.IsForm(kUtcTime);
    if (!utc && !e.IsForm(kGeneralizedTime)) {
        Fail(CRYPT_E_ASN1_BADTAG);
    }
    const Bytes octets = StringOctets(e);
    const std::string s(octets.begin(), octets.end());
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    std::size_t pos = 0;
    if (utc) {
        if (!Digits(s, 0, 2, year)) {
            Fail(CRYPT_E_ASN1_CORRUPT);
        }
        year += year >= 50 ? 1900 : 2000;
        pos = 2;
    } else {
        if (!Digits(s, 0, 4, year)) {
            Fail(CRYPT_E_ASN1_CORRUPT);
        }
        pos = 4;
    }
    if (!Digits(s, pos, 2, month) || !Digits(s, pos + 2, 2, day) || !Digits(s, pos + 4, 2, hour)) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    pos += 6;
    // Minutes are required in UTCTime, optional in GeneralizedTime; seconds optional in both.
    if (Digits(s, pos, 2, minute)) {
        pos += 2;
        if (Digits(s, pos, 2, second)) {
            pos += 2;
        }
    } else if (utc) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    if (!utc && pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        int scale = 100;
        const std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            millis += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) {
            Fail(CRYPT_E_ASN1_CORRUPT);
        }
    }
    int offsetMinutes = 0;
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh = 0, om = 0;
        if (!Digits(s, pos + 1, 2, oh) || !Digits(s, pos + 3, 2, om) || oh > 23 || om > 59) {
            Fail(CRYPT_E_ASN1_CORRUPT);
        }
        offsetMinutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 5;
    } else if (utc) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    if (pos != s.size() || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60 ||
        year < 1601) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    if (day > DaysInMonth(year, month)) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    if (second == 60) {
        second = 59; // a leap second is shown as the second before it
    }
    const std::int64_t seconds =
        DaysFrom1601(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    if (seconds < 0) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    return velmora::win::TicksToFileTime(static_cast<std::uint64_t>(seconds) * 10'000'000u +
                                         static_cast<std::uint64_t>(millis) * 10'000u);
}

// ---- Writer ---------------------------------------------------------------------------------------------

void AppendHeader(Bytes& out, std::uint8_t tag, std::size_t length)
{
    out.push_back(tag);
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::uint8_t octets[sizeof(std::size_t)];
    unsigned count = 0;
    for (std::size_t v = length; v != 0; v >>= 8) {
        octets[count++] = static_cast<std::uint8_t>(v & 0xFF);
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    while (count > 0) {
        out.push_back(octets[--count]);
    }
}

void AppendTlv(Bytes& out, std::uint8_t tag, const void* content, std::size_t length)
{
    AppendHeader(out, tag, length);
    AppendRaw(out, content, length);
}

Bytes Tlv(std::uint8_t tag, const Bytes& content)
{
    Bytes out;
    out.reserve(content.size() + 6);
    AppendTlv(out, tag, content);
    return out;
}

void AppendRaw(Bytes& out, const void* data, std::size_t size)
{
    if (size != 0) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), p, p + size);
    }
}

void AppendRawElement(Bytes& out, const BYTE* data, DWORD size)
{
    if (data == nullptr || size == 0) {
        Fail(CRYPT_E_ASN1_EOD);
    }
    const Element e = ParseElement(data, size, 0);
    if (e.size != size) {
        Fail(CRYPT_E_ASN1_CORRUPT);
    }
    AppendRaw(out, data, size);
}

Bytes OidContent(const char* text)
{
    if (text == nullptr || *text == '\0') {
        Fail(CRYPT_E_ASN1_ERROR);
    }
    std::vector<std::string> arcs;
    std::string arc;
    for (const char* p = text;; ++p) {
        if (*p == '.' || *p == '\0') {
            if (arc.empty() || arc.size() > 100) {
                Fail(CRYPT_E_ASN1_ERROR);
            }
            arcs.push_back(arc);
            arc.clear();
            if (*p == '\0') {
                break;
            }
        } else if (*p >= '0' && *p <= '9') {
            arc += *p;
        } else {
            Fail(CRYPT_E_ASN1_ERROR);
        }
    }
    if (arcs.size() < 2 || arcs[0].size() != 1 || arcs[0][0] > '2') {
        Fail(CRYPT_E_ASN1_ERROR);
    }
    const std::uint32_t top = static_cast<std::uint32_t>(arcs[0][0] - '0');
    Bytes out;
    for (std::size_t i = 1; i < arcs.size(); ++i) {
        BigArc value;
        for (char c : arcs[i]) {
            value.MulAdd(10, static_cast<std::uint32_t>(c - '0'));
        }
        if (i == 1) {
            if (top < 2 && !value.Below(40)) {
                Fail(CRYPT_E_ASN1_ERROR);
            }
            value.MulAdd(1, top * 40); // top * 40 + second, for a second arc of any size
        }
        std::uint8_t digits[kMaxArcOctets * 2];
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<std::uint8_t>(value.Div(128));
        } while (!value.IsZero() && count < sizeof(digits));
        if (!value.IsZero()) {
            Fail(CRYPT_E_ASN1_ERROR);
        }
        while (count > 0) {
            const std::uint8_t d = digits[--count];
            out.push_back(count > 0 ? static_cast<std::uint8_t>(d | 0x80) : d);
        }
    }
    return out;
}

void AppendOid(Bytes& out, const char* text)
{
    AppendTlv(out, kOid, OidContent(text));
}

void AppendBoolean(Bytes& out, bool value)
{
    const std::uint8_t v = value ? 0xFF : 0x00;
    AppendTlv(out, kBoolean, &v, 1);
}

void AppendIntegerLE(Bytes& out, std::uint8_t tag, const BYTE* le, std::size_t size, bool asUnsigned)
{
    Bytes be;
    if (le != nullptr && size != 0) {
        be.assign(std::make_reverse_iterator(le + size), std::make_reverse_iterator(le));
    }
    if (be.empty()) {
        be.push_back(0);
    }
    std::size_t start = 0;
    if (asUnsigned) {
        while (be.size() - start > 1 && be[start] == 0) {
            ++start;
        }
        be.erase(be.begin(), be.begin() + static_cast<std::ptrdiff_t>(start));
        if (be[0] & 0x80) {
            be.insert(be.begin(), 0);
        }
    } else {
        while (be.size() - start > 1 && ((be[start] == 0 && !(be[start + 1] & 0x80)) ||
                                         (be[start] == 0xFF && (be[start + 1] & 0x80)))) {
            ++start;
        }
        be.erase(be.begin(), be.begin() + static_cast<std::ptrdiff_t>(start));
    }
    AppendTlv(out, tag, be);
}

void AppendInt64(Bytes& out, std::uint8_t tag, std::int64_t value)
{
    BYTE le[8];
    auto u = static_cast<std::uint64_t>(value);
    for (auto& b : le) {
        b = static_cast<BYTE>(u & 0xFF);
        u >>= 8;
    }
    AppendIntegerLE(out, tag, le, sizeof(le), false);
}

void AppendBitString(Bytes& out, const BYTE* bits, std::size_t size, DWORD unusedBits)
{
    if (unusedBits > 7 || (size == 0 && unusedBits != 0) || (size != 0 && bits == nullptr)) {
        Fail(E_INVALIDARG);
    }
    AppendHeader(out, kBitString, size + 1);
    out.push_back(static_cast<std::uint8_t>(unusedBits));
    AppendRaw(out, bits, size);
    if (size != 0) {
        out.back() &= static_cast<std::uint8_t>(0xFF << unusedBits);
    }
}

void AppendTime(Bytes& out, const FILETIME& time, bool utcOnly)
{
    const std::uint64_t ticks = velmora::win::FileTimeToTicks(time);
    const std::uint64_t seconds = ticks / 10'000'000u;
    int y = 0, m = 0, d = 0;
    CivilFromDays1601(static_cast<std::int64_t>(seconds / 86400), y, m, d);
    const unsigned rest = static_cast<unsigned>(seconds % 86400);
    char text[32];
    const bool asUtc = y >= 1950 && y < 2050;
    if (utcOnly && !asUtc) {
        Fail(CRYPT_E_BAD_ENCODE);
    }
    if (asUtc) {
        std::snprintf(text, sizeof(text), "%02d%02d%02d%02u%02u%02uZ", y % 100, m, d, rest / 3600, rest / 60 % 60,
                      rest % 60);
    } else {
        std::snprintf(text, sizeof(text), "%04d%02d%02d%02u%02u%02uZ", y, m, d, rest / 3600, rest / 60 % 60,
                      rest % 60);
    }
    AppendTlv(out, asUtc ? kUtcTime : kGeneralizedTime, text, std::strlen(text));
}

Bytes SetOf(std::vector<Bytes> elements)
{
    std::stable_sort(elements.begin(), elements.end(), [](const Bytes& a, const Bytes& b) {
        const std::size_t n = std::min(a.size(), b.size());
        const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
        return c != 0 ? c < 0 : a.size() < b.size();
    });
    Bytes content;
    for (const auto& e : elements) {
        content.insert(content.end(), e.begin(), e.end());
    }
    return Tlv(kSet, content);
}

} // namespace capi::der
