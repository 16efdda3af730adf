// CSessionKeyStream: encrypts and decrypts file content chunk by chunk with a session key, outside
// any CMS structure (the content that follows an encrypted header). Block ciphers run in CBC with
// the cipher's own padding off; the last chunk carries the suite's padding: p - 1 zero bytes and a
// byte holding p - 1, p between 1 and the block length. GOST 28147-89 runs in CFB (RFC 4357) and
// is not padded. Lengths are 64-bit; one chunk (1 MiB rounded up to the block) is held at a time.
#pragma once

#include "core/base/tavi_blob.h"
#include "platform/capi/cryptprov.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>

namespace Tavi {

class CSessionKeyStream {
public:
    // One encrypted chunk, the last with final set; false stops the encryption.
    using Output = std::function<bool(const unsigned char* data, std::size_t size, bool final)>;

    static constexpr std::size_t kChunk = 0x100000;

    // The algorithm, key bytes and IV of a session key of our providers (exportable or not).
    explicit CSessionKeyStream(HCRYPTKEY key);
    // The same from its parts; iv empty: zero bytes of the cipher's IV length.
    CSessionKeyStream(ALG_ID algorithm, const CBlob& key, const CBlob& iv);
    CSessionKeyStream(const CSessionKeyStream&) = delete;
    CSessionKeyStream& operator=(const CSessionKeyStream&) = delete;
    virtual ~CSessionKeyStream();

    // Reads input from its position to its end. Empty input gives no output at all.
    // Errors: 547 around the cause (a null argument 32000; read 30, callback false: its last
    // error, or 1223 when it left none).
    virtual void Encrypt(std::istream* input, const Output& output);
    // Writes and flushes the plain bytes once per chunk. Errors: 548 around the cause (damaged
    // data or a wrong key: NTE_BAD_DATA, write 29).
    virtual void Decrypt(std::istream* input, std::ostream* output);

    bool Padded() const { return m_bPadded; }
    std::size_t BlockLength() const { return m_nBlock; }
    std::size_t ChunkLength() const { return m_nChunk; }

    // The suite's padding for a final chunk of length bytes (block > 1): the count p to append.
    static std::size_t PaddingLength(std::uint64_t length, std::size_t block);
    // Checks and removes the padding of a decrypted final chunk; returns the plain length or
    // raises NTE_BAD_DATA (kind 2).
    static std::size_t StripPadding(const unsigned char* data, std::size_t length, std::size_t block);

private:
    void Init(ALG_ID algorithm, const CBlob& key, const CBlob& iv);
    void Run(bool encrypt, std::istream* input, const Output* output, std::ostream* plain);

    ALG_ID m_algorithm = 0;
    CBlob m_key;
    CBlob m_iv;
    std::size_t m_nBlock = 1;
    std::size_t m_nChunk = kChunk;
    bool m_bPadded = false;
};

} // namespace Tavi
