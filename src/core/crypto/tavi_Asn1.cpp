#include "core/crypto/tavi_Asn1.h"

#include "core/base/tavi_exception.h"
#include "platform/win/winerror.h"

#include <cctype>
#include <climits>

TAVI_SOURCE_FILE("src/tavi_Asn1")

namespace Tavi {

namespace {
constexpr int kTooMuchData = 444;
constexpr int kMalformed = 527;
constexpr int kWrapped = 528;
constexpr int kBadOid = 32000;

void AppendBase128(CBlob& out, std::uint64_t value)
{
    unsigned char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 0) {
        --count;
        const unsigned char d = static_cast<unsigned char>(digits[count] | (count > 0 ? 0x80 : 0));
        out.Append(&d, 1);
    }
}

// Reads one arc the way "%d" does: leading blanks, an optional sign, then digits; whatever
// follows the digits up to the next "." is ignored. False when there is no number, or it is
// negative or beyond a 32-bit signed integer.
bool ReadArc(const std::string& text, std::size_t pos, std::int64_t& value)
{
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        if (value > INT_MAX) {
            return false;
        }
        ++pos;
    }
    if (pos == start) {
        return false;
    }
    return !(negative && value != 0);
}
} // namespace

int CAsnUtils::EncodeHeader(unsigned char* buffer, int identifier, std::uint64_t length)
{
    buffer[0] = static_cast<unsigned char>(identifier & 0xFF);
    if (length == kIndefiniteLength) {
        buffer[1] = 0x80;
        return 2;
    }
    if (length >= 0xFFFFFFFFull) {
        TAVI_THROW(CAsnUtils, CErrorIdSpec(kTooMuchData, 0), L"TODO: Too much data");
    }
    if (length < 0x80) {
        buffer[1] = static_cast<unsigned char>(length);
        return 2;
    }
    int octets = 1;
    while (octets < 4 && (length >> (8 * octets)) != 0) {
        ++octets;
    }
    buffer[1] = static_cast<unsigned char>(0x80 | octets);
    for (int i = 0; i < octets; ++i) {
        buffer[2 + i] = static_cast<unsigned char>(length >> (8 * (octets - 1 - i)));
    }
    return 2 + octets;
}

CBlob CAsnUtils::WrapTag(int identifier, const CBlob& content, bool indefinite, bool endOfContents)
{
    unsigned char header[6];
    const int n = EncodeHeader(header, identifier, indefinite ? kIndefiniteLength : content.GetSize());
    CBlob out(header, static_cast<std::size_t>(n));
    out.Append(content);
    if (indefinite && endOfContents) {
        const unsigned char eoc[2] = {0, 0};
        out.Append(eoc, 2);
    }
    return out;
}

unsigned char CAsnUtils::ParseHeader(const unsigned char* data, std::size_t size, const unsigned char** content,
                                     std::uint64_t* length, std::uint64_t* total)
{
    TAVI_TRY
    {
        if (data == nullptr) {
            TAVI_THROW(CAsnUtils, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
        }
        if (size < 2) {
            TAVI_THROW(CAsnUtils, CErrorIdSpec(kMalformed, 0));
        }
        std::size_t headerSize = 2;
        std::uint64_t value = 0;
        const unsigned char first = data[1];
        if (first < 0x80) {
            value = first;
        } else if (first == 0x80) {
            value = kIndefiniteLength;
        } else {
            const std::size_t count = first & 0x7F;
            if (count > 8 || size < 2 + count) {
                TAVI_THROW(CAsnUtils, CErrorIdSpec(kMalformed, 0));
            }
            for (std::size_t i = 0; i < count; ++i) {
                value = (value << 8) | data[2 + i];
            }
            headerSize += count;
        }
        if (content != nullptr) {
            *content = data + headerSize;
        }
        if (length != nullptr) {
            *length = value;
        }
        if (total != nullptr) {
            *total = headerSize + value; // modulo 2^64: meaningless for the indefinite form
        }
        return data[0];
    }
    TAVI_CATCH_WRAP(CAsnUtils, kWrapped, std::wstring())
}

CBlob CAsnUtils::UnwrapTag(const CBlob& element)
{
    TAVI_TRY
    {
        if (element.GetSize() < 2) {
            TAVI_THROW(CAsnUtils, CErrorIdSpec(kMalformed, 0));
        }
        const unsigned char first = element.GetData()[1];
        const std::size_t headerSize = 2 + ((first & 0x80) ? (first & 0x7F) : 0);
        if (headerSize > element.GetSize()) {
            TAVI_THROW(CAsnUtils, CErrorIdSpec(kWrapped, 0));
        }
        return CBlob(element.GetData() + headerSize, element.GetSize() - headerSize);
    }
    TAVI_CATCH_WRAP(CAsnUtils, kWrapped, std::wstring())
}

std::size_t CAsnUtils::DecodeOid(std::string& oid, const unsigned char* data, std::size_t size, bool withHeader)
{
    const unsigned char* content = data;
    std::size_t contentLength = size;
    std::size_t consumed = 0;
    if (withHeader) {
        std::uint64_t length = 0;
        const unsigned char id = ParseHeader(data, size, &content, &length, nullptr);
        if (id != 0x06) {
            TAVI_THROW(CAsnUtils, CErrorIdSpec(kWrapped, 0));
        }
        const std::size_t headerSize = static_cast<std::size_t>(content - data);
        // The content must lie within the bytes given (this also refuses the indefinite form).
        if (length > size - headerSize) {
            TAVI_THROW(CAsnUtils, CErrorIdSpec(kMalformed, 0));
        }
        contentLength = static_cast<std::size_t>(length);
        consumed = headerSize;
    } else if (data == nullptr && size != 0) {
        TAVI_THROW(CAsnUtils, CErrorIdSpec(static_cast<int>(ERROR_INVALID_PARAMETER), 2));
    }
    if (contentLength == 0) {
        TAVI_THROW(CAsnUtils, CErrorIdSpec(kMalformed, 0));
    }
    oid.clear();
    std::uint64_t accumulator = 0;
    bool first = true;
    bool open = false;
    for (std::size_t i = 0; i < contentLength; ++i) {
        const unsigned char b = content[i];
        accumulator = (accumulator << 7) + (b & 0x7F);
        open = (b & 0x80) != 0;
        if (open) {
            continue;
        }
        if (first) {
            const std::uint64_t x = accumulator < 80 ? accumulator / 40 : 2;
            oid += std::to_string(x) + ".";
            accumulator -= 40 * x;
            first = false;
        }
        oid += std::to_string(static_cast<std::uint32_t>(accumulator)) + ".";
        accumulator = 0;
    }
    if (open) {
        TAVI_THROW(CAsnUtils, CErrorIdSpec(kMalformed, 0));
    }
    oid.pop_back(); // the final "."
    return consumed + contentLength;
}

std::size_t CAsnUtils::DecodeOid(std::string& oid, const CBlob& data, bool withHeader)
{
    return DecodeOid(oid, data.GetData(), data.GetSize(), withHeader);
}

CBlob CAsnUtils::EncodeOid(const std::string& oid, bool withHeader)
{
    CBlob content;
    if (!oid.empty()) {
        std::int64_t firstArc = 0;
        std::size_t pos = 0;
        for (int index = 0;; ++index) {
            std::int64_t value = 0;
            if (!ReadArc(oid, pos, value)) {
                TAVI_THROW(CAsnUtils, CErrorIdSpec(kBadOid, 0));
            }
            if (index == 0) {
                firstArc = value;
            } else if (index == 1) {
                AppendBase128(content, static_cast<std::uint64_t>(40 * firstArc + value));
            } else {
                AppendBase128(content, static_cast<std::uint64_t>(value));
            }
            const std::size_t dot = oid.find('.', pos);
            if (dot == std::string::npos) {
                break;
            }
            pos = dot + 1;
        }
    }
    return withHeader ? WrapTag(0x06, content) : content;
}

} // namespace Tavi
