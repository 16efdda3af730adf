// CBase64LineWriter: the Base64 text form of a message as the suite writes it: every 48 bytes
// become one line of 64 characters ended by "\r\n"; the last, shorter piece ends with the usual
// "=" padding. Fewer than 48 bytes are held between calls; nothing is written for no bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace Tavi {

class CBase64LineWriter {
public:
    // Receives the text of whole lines; returns false to stop (the writer then reports failure).
    using Sink = std::function<bool(const char* text, std::size_t size)>;

    static constexpr std::size_t kPiece = 48;

    explicit CBase64LineWriter(Sink sink);

    bool Write(const void* data, std::size_t size);
    // Writes what is held as the last line.
    bool Finish();

private:
    bool Emit(const unsigned char* piece, std::size_t size);

    Sink m_sink;
    std::string m_pending;
};

} // namespace Tavi
