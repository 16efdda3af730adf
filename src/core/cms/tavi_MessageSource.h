// CMessageSource: the decoded bytes of a message file, read in 1 MiB pieces with pread.
//
// The form is decided by the content, never by the name: a file whose first byte is a SEQUENCE
// tag (0x30) is DER/BER and passes as it is; anything else is read as Base64 text, bare or
// between armour lines ("----- BEGIN PKCS7 SIGNED -----", OpenSSL's "-----BEGIN CMS-----" …):
// lines beginning with '-' are skipped, white space is ignored, and a character outside the
// alphabet is malformed input (528).
#pragma once

#include "core/base/tavi_blob.h"
#include "core/cms/tavi_Base64TextDecoder.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Tavi {

class CMessageSource {
public:
    static constexpr std::size_t kPieceSize = 0x100000;

    // Opens the file for reading; errors are the Windows codes of the failure (kind 2).
    explicit CMessageSource(const std::wstring& path);
    ~CMessageSource();
    CMessageSource(const CMessageSource&) = delete;
    CMessageSource& operator=(const CMessageSource&) = delete;

    bool IsBase64() const { return m_base64; }
    std::uint64_t FileSize() const { return m_fileSize; }
    // File bytes consumed so far (for progress).
    std::uint64_t FileOffset() const { return m_fileOffset; }
    // Decoded bytes handed out so far.
    std::uint64_t Position() const { return m_position; }

    // Up to size decoded bytes into out; 0 at the end. A set cancel flag raises 1223 (kind 2).
    std::size_t Read(void* out, std::size_t size);
    // Exactly size bytes, else 528 (the message ends early).
    void ReadExact(void* out, std::size_t size);
    // True when no decoded byte is left.
    bool AtEnd();

    void SetCancel(const std::atomic<int>* cancel) { m_cancel = cancel; }

private:
    bool Fill();

    int m_fd = -1;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_fileOffset = 0;
    std::uint64_t m_position = 0;
    bool m_base64 = false;
    bool m_finished = false;
    CBase64TextDecoder m_decoder;
    CBlob m_raw;
    CBlob m_decoded;
    std::size_t m_decodedPos = 0;
    const std::atomic<int>* m_cancel = nullptr;
};

} // namespace Tavi
