// Buffers for PINs: wiped before their memory is given back, so a PIN does not linger in freed
// memory after a login.
#pragma once

#include <openssl/crypto.h>

#include <string>

namespace QuorPKCS11 {

// Overwrites the characters of a text (its whole capacity) and empties it.
template <class Char>
void WipeText(std::basic_string<Char>& text)
{
    if (text.capacity() > 0)
        OPENSSL_cleanse(text.data(), text.capacity() * sizeof(Char));
    text.clear();
}

// A text that wipes itself when it goes.
template <class Char>
class CWipedText {
public:
    CWipedText() = default;
    explicit CWipedText(std::basic_string<Char> text) : m_text(std::move(text)) {}
    ~CWipedText() { WipeText(m_text); }
    CWipedText(const CWipedText&) = delete;
    CWipedText& operator=(const CWipedText&) = delete;

    std::basic_string<Char>& get() { return m_text; }
    const std::basic_string<Char>& get() const { return m_text; }

private:
    std::basic_string<Char> m_text;
};

using CWipedPin = CWipedText<wchar_t>;
using CWipedUtf8 = CWipedText<char>;

} // namespace QuorPKCS11
