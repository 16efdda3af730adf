#include "core/cms/tavi_Base64TextDecoder.h"

#include "core/base/tavi_exception.h"

TAVI_SOURCE_FILE("src/crypto/tavi_Base64TextDecoder")

namespace Tavi {

namespace {

int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::size_t CBase64TextDecoder::Decode(const unsigned char* text, std::size_t size, unsigned char* out)
{
    std::size_t written = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = text[i];
        if (c == '\n' || c == '\r') {
            m_lineStart = true;
            m_skipLine = false;
            continue;
        }
        if (m_skipLine)
            continue;
        if (m_lineStart && c == '-') {
            m_skipLine = true;
            continue;
        }
        m_lineStart = false;
        if (c == ' ' || c == '\t')
            continue;
        if (c == '=') {
            m_padded = true;
            continue;
        }
        const int v = Base64Value(c);
        if (v < 0 || m_padded)
            TAVI_THROW(CBase64TextDecoder, CErrorIdSpec(528, 0));
        m_quad = (m_quad << 6) | static_cast<unsigned>(v);
        if (++m_quadCount == 4) {
            out[written++] = static_cast<unsigned char>(m_quad >> 16);
            out[written++] = static_cast<unsigned char>(m_quad >> 8);
            out[written++] = static_cast<unsigned char>(m_quad);
            m_quad = 0;
            m_quadCount = 0;
        }
    }
    return written;
}

std::size_t CBase64TextDecoder::Finish(unsigned char* out)
{
    if (m_quadCount == 0)
        return 0;
    if (m_quadCount == 1)
        TAVI_THROW(CBase64TextDecoder, CErrorIdSpec(528, 0));
    const unsigned q = m_quad << (6 * (4 - m_quadCount));
    const std::size_t n = m_quadCount == 2 ? 1 : 2;
    out[0] = static_cast<unsigned char>(q >> 16);
    if (n == 2)
        out[1] = static_cast<unsigned char>(q >> 8);
    m_quad = 0;
    m_quadCount = 0;
    return n;
}

} // namespace Tavi
