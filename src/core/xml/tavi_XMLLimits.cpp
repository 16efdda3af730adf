#include "core/xml/tavi_XMLLimits.h"

#include "core/xml/tavi_XMLEngine.h"

#include <cstring>
#include <mutex>

namespace Tavi {

namespace {

std::mutex g_limitsMutex;
CXMLLimits g_limits;

// The position just past the first occurrence of the marker at or after pos; size when none.
size_t PastMarker(const char* data, size_t size, size_t pos, const char* marker)
{
    const size_t length = std::strlen(marker);
    while (pos + length <= size) {
        const void* hit = std::memchr(data + pos, marker[0], size - pos);
        if (!hit)
            return size;
        pos = static_cast<size_t>(static_cast<const char*>(hit) - data);
        if (pos + length <= size && std::memcmp(data + pos, marker, length) == 0)
            return pos + length;
        ++pos;
    }
    return size;
}

// The position of the '>' that closes the markup begun before pos (size when none), skipping
// quoted values and, for a document type declaration, its bracketed internal subset. Counts the
// '=' signs outside quotes: an element's attributes.
size_t TagEnd(const char* data, size_t size, size_t pos, bool subset, size_t& equals)
{
    int depth = 0;
    char quote = 0;
    for (; pos < size; ++pos) {
        const char c = data[pos];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '=') {
            ++equals;
        } else if (subset && c == '[') {
            ++depth;
        } else if (subset && c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            break;
        }
    }
    return pos;
}

bool StartsWith(const char* data, size_t size, size_t pos, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return pos + length <= size && std::memcmp(data + pos, prefix, length) == 0;
}

} // namespace

CXMLLimits GetXMLLimits()
{
    std::lock_guard lock(g_limitsMutex);
    return g_limits;
}

void SetXMLLimits(const CXMLLimits& limits)
{
    std::lock_guard lock(g_limitsMutex);
    g_limits = limits;
}

std::string CheckXMLLimits(const char* data, size_t size, const CXMLLimits& limits)
{
    if (size > limits.m_nMaxDocumentSize)
        return FormatStringA("the document is too large (%zu bytes, at most %zu)", size, limits.m_nMaxDocumentSize);
    size_t nodes = 0;
    size_t pos = 0;
    while (pos < size) {
        const void* hit = std::memchr(data + pos, '<', size - pos);
        if (!hit)
            break;
        pos = static_cast<size_t>(static_cast<const char*>(hit) - data) + 1;
        if (StartsWith(data, size, pos, "!--")) {
            pos = PastMarker(data, size, pos + 3, "-->");
        } else if (StartsWith(data, size, pos, "![CDATA[")) {
            pos = PastMarker(data, size, pos + 8, "]]>");
        } else if (StartsWith(data, size, pos, "?")) {
            pos = PastMarker(data, size, pos + 1, "?>");
        } else if (StartsWith(data, size, pos, "!")) {
            size_t ignored = 0;
            pos = TagEnd(data, size, pos, true, ignored);
            continue; // a document type declaration is not a node of the tree
        } else if (StartsWith(data, size, pos, "/")) {
            continue; // an end tag
        } else {
            size_t attributes = 0;
            pos = TagEnd(data, size, pos, false, attributes);
            if (attributes > limits.m_nMaxAttributes)
                return FormatStringA("an element has more than %zu attributes", limits.m_nMaxAttributes);
        }
        if (++nodes > limits.m_nMaxNodes)
            return FormatStringA("the document has more than %zu nodes", limits.m_nMaxNodes);
    }
    return std::string();
}

} // namespace Tavi
