// CBase64Engine: Base64 text to bytes and back, in one call or chunk by chunk, with PEM-style
// armour lines (-----BEGIN X----- / -----END X-----) and a pass-through fallback: in decode mode
// the first chunk decides whether the stream is Base64 text at all, so a message file may be
// given as DER or as Base64/PEM.
//
// Calling order: construct (or SetMode / SetPassThrough), then SetArmour and SetLineLength
// (choosing a mode resets the line length), then Process calls, the last one final.
//
// The static decoders are shared with CBlob and the Base64 test of CUtils.
#pragma once

#include "core/base/tavi_blob.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavi {

class CBase64Engine {
public:
    CBase64Engine(bool setMode = false, int mode = 0);

    // active 0, no mode, first flag set, nothing pending, line length 64; the armour lines are
    // emptied only with full.
    void Reset(bool full);
    // 1 encodes, 0 decodes.
    void SetMode(int mode);
    void SetPassThrough();
    // The active flag; when active and mode is given, the mode is stored through it.
    int GetMode(int* mode) const;
    // Null means empty.
    void SetArmour(const char* header, const char* footer);
    // 0: no line breaks; positive: CR LF after every line of that many characters.
    void SetLineLength(size_t length);

    // The output room the next Process call with this input length needs.
    size_t GetOutputSize(size_t inputLength, bool final) const;
    // Processes one chunk into the caller's output; returns the bytes written.
    size_t Process(const void* input, size_t inputLength, void* output, size_t outputSize, bool final);
    // Processes one chunk into the engine's own buffer, whose address is stored through output;
    // it stays valid until the next call or the engine's destruction.
    size_t Process(const void* input, size_t inputLength, unsigned char** output, bool final);
    size_t Process(const void* input, size_t inputLength, const unsigned char** output, bool final);

    // ---- The coders ------------------------------------------------------------------------
    // The encoded size of n bytes with CR LF after every complete line of lineLength characters
    // (0: no breaks).
    static size_t EncodedSize(size_t n, size_t lineLength);
    // Encodes n bytes; lineLength 0 writes no line breaks. Returns the characters written, or
    // (size_t)-1 when the room cannot hold them.
    static size_t EncodeBlock(const unsigned char* data, size_t n, size_t lineLength, char* out, size_t room);
    // Stream decoder: decodes complete groups of 4 positions ('=' takes a position, characters
    // outside the alphabet are skipped). Returns the characters consumed (-1 for a null argument,
    // -2 when the output room is exceeded) and replaces *room with the bytes written.
    static long long DecodeStream(const char* text, size_t length, unsigned char* out, size_t* room);
    // One-shot tolerant decoder: every character outside the alphabet ('=' included) is
    // skipped; stops at the length or at a NUL where a new group begins. With a null output it
    // only counts. Returns false when the room was exceeded; *room becomes the byte count.
    static bool DecodeTolerant(const char* text, size_t length, unsigned char* out, size_t* room);

private:
    size_t ProcessEncode(const unsigned char* input, size_t n, unsigned char* out, size_t room, bool final);
    size_t ProcessDecode(const unsigned char* input, size_t n, unsigned char* out, size_t room, bool final);
    // Input bytes that encode to whole output lines when line breaking is on.
    size_t LineUnitBytes() const;

    std::int32_t m_nActive = 0;
    std::int32_t m_nMode = -10;
    unsigned char m_bFirst = 1;
    unsigned char m_bFinished = 0;
    CBlob m_pending;
    std::string m_strHeader;
    std::string m_strFooter;
    size_t m_nLineLength = 64;
    CBlob m_output;
};

} // namespace Tavi
