#include "core/cms/tavi_Base64LineWriter.h"

#include <openssl/evp.h>

#include <utility>

namespace Tavi {

CBase64LineWriter::CBase64LineWriter(Sink sink) : m_sink(std::move(sink)) {}

bool CBase64LineWriter::Emit(const unsigned char* piece, std::size_t size)
{
    unsigned char line[4 * kPiece / 3 + 3];
    const int n = EVP_EncodeBlock(line, piece, static_cast<int>(size));
    line[n] = '\r';
    line[n + 1] = '\n';
    return m_sink(reinterpret_cast<const char*>(line), static_cast<std::size_t>(n) + 2);
}

bool CBase64LineWriter::Write(const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    if (!m_pending.empty()) {
        const std::size_t take = std::min(size, kPiece - m_pending.size());
        m_pending.append(reinterpret_cast<const char*>(p), take);
        p += take;
        size -= take;
        if (m_pending.size() < kPiece) {
            return true;
        }
        if (!Emit(reinterpret_cast<const unsigned char*>(m_pending.data()), kPiece)) {
            return false;
        }
        m_pending.clear();
    }
    for (; size >= kPiece; p += kPiece, size -= kPiece) {
        if (!Emit(p, kPiece)) {
            return false;
        }
    }
    m_pending.assign(reinterpret_cast<const char*>(p), size);
    return true;
}

bool CBase64LineWriter::Finish()
{
    if (m_pending.empty()) {
        return true;
    }
    const bool ok = Emit(reinterpret_cast<const unsigned char*>(m_pending.data()), m_pending.size());
    m_pending.clear();
    return ok;
}

} // namespace Tavi
